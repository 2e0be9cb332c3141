// The run loop without a window, against quillet-devserver: a call that
// waits for its reply runs the event loop (signals, ticks, a Stop taken for
// after the call), no other call gets onto the line meanwhile, and how an
// error that ends a run is classed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "app/internal/run_loop.h"
#include "app/main_form_testing.h"
#include "broker/rpc_broker.h"
#include "runner/test_lister.h"
#include "broker/broker_testing.h"
#include "testsupport/qt_print.h"
#include "wire/broker_error.h"

namespace quillet::apptest {
namespace {

class RunLoopTest : public ::testing::Test {
 protected:
  // A broker signed on to a devserver with `routine`'s tags, listed.
  void Connect(const QJsonArray& routines) {
    ASSERT_TRUE(server_.Start(Config(routines)));
    broker_ = testsupport::BrokerFor(server_.Port());
    broker_->SetConnected(true);
    ASSERT_TRUE(broker_->Connected()) << broker_->RPCBError().toStdString();
    TestLister lister(*broker_);
    listing_ = lister.List(MakeListingRequest(routines[0].toObject().value("name").toString(), {}));
    ASSERT_GT(listing_.tagCount, 0);
  }
  testsupport::DevServer server_;
  std::unique_ptr<TRPCBroker> broker_;
  TestListing listing_;
};

QJsonObject Slow(const char* name, int ms) {
  QJsonObject tag = Tag(name, "slow");
  tag.insert("delayMs", ms);
  return tag;
}

TEST_F(RunLoopTest, ALongCallRunsTheEventLoopAndNothingElseGetsOntoTheLine) {
  Connect({Routine("ZZL", "l", {Slow("SLOW", 800), Tag("NEXT", "not reached")})});
  BrokerTagCaller caller(*broker_);
  TestRun run(listing_, QStringLiteral("^"));
  ASSERT_TRUE(run.Start());
  RunLoop loop;
  QVector<std::pair<int, int>> waiting;
  int ticks = 0;
  int done = 0;
  int refusedCode = 0;
  bool stopNew = false, stopAgain = true;
  qint64 elapsedDuring = 0;
  QObject::connect(&loop, &RunLoop::CallWaiting, [&](int r, int t) {
    waiting.append({r, t});
    try {
      broker_->SetRemoteProcedure(QStringLiteral("QNJ IM HERE"));
      broker_->strCall();  // a second call while the first waits: refused
    } catch (const EBrokerError& e) {
      refusedCode = e.Code;
    }
  });
  QObject::connect(&loop, &RunLoop::Tick, [&] {
    if (++ticks == 3) {
      elapsedDuring = loop.ElapsedNow();
      stopNew = loop.RequestStop();
      stopAgain = loop.RequestStop();
    }
  });
  loop.onCallDone = [&](const TagOutcome&) { ++done; };
  loop.Go(run, caller, *broker_);

  EXPECT_EQ(waiting, (QVector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(refusedCode, 10036);
  EXPECT_TRUE(broker_->Connected());
  EXPECT_GE(ticks, 5);
  EXPECT_GT(elapsedDuring, 200 * 1000 * 1000) << "the time so far counts the call in progress";
  EXPECT_TRUE(stopNew);
  EXPECT_FALSE(stopAgain);
  // The slow tag's own reply, then the closing call: NEXT was not called.
  EXPECT_EQ(done, 2);
  ASSERT_EQ(run.outcomes().size(), 2);
  EXPECT_EQ(run.outcomes()[0].argument, "SLOW^ZZL");
  EXPECT_EQ(run.outcomes()[0].result.verdict(), kTagPassed);
  EXPECT_TRUE(run.outcomes()[1].isClosingCall());
  EXPECT_EQ(loop.ending(), RunLoop::Ending::Stopped);
  EXPECT_FALSE(loop.Running());
  // No timer is left running once the run is over.
  const int before = ticks;
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < 250) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(ticks, before);
}

TEST_F(RunLoopTest, ATimeOutIsNoLostConnection) {
  Connect({Routine("ZZL", "l", {Tag("ONE", "one")})});
  TRPCBroker disconnected;
  struct Case {
    int code;
    const char* action;
    bool connected;
    RunLoop::Ending ending;
  } cases[] = {
      {10060, "recv", true, RunLoop::Ending::TimedOut},
      {10004, "recv", true, RunLoop::Ending::TimedOut},
      {20002, "M error", true, RunLoop::Ending::Failed},
      {10054, "recv", false, RunLoop::Ending::ConnectionLost},
      {10060, "recv", false, RunLoop::Ending::ConnectionLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const EBrokerError e(QStringLiteral("failed"), QString::fromLatin1(c.action), c.code);
    EXPECT_EQ(RunLoop::EndingOf(e, c.connected ? *broker_ : disconnected), c.ending);
  }
}

}  // namespace
}  // namespace quillet::apptest
