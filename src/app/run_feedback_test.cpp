// The runner window while a long tag runs and after runs that did not do all
// they were asked, on the offscreen platform against quillet-devserver: the
// window answering through a 3-second call, the running mark, the ticking
// time and Stop acknowledged at once; a call past its limit keeping the
// connection; stopped, broken and errored runs and a group with a routine
// the server does not have, as the summary, the bar's pixels and its
// accessible description show them.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>
#include <QTimer>

#include "app/internal/main_form.h"
#include "app/internal/progress_image.h"
#include "app/internal/run_loop.h"
#include "app/internal/test_tree_model.h"
#include "app/main_form_testing.h"
#include "testsupport/qt_print.h"
#include "broker/rpc_broker.h"
#include "runner/test_lister.h"
#include "wire/broker_error.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"

namespace quillet::apptest {
namespace {

// Records the calls; the tag named `shortLimit` is called straight through
// the transport with the shortest call limit (50 ms), so a slow reply to it
// times out as a real call does, with the late reply left on the line.
struct RecordingCaller : TagCaller {
  // The caller's own calls and those of inner go through the same broker, so both paths share one
  // line and a reply left over by one is there for the other. The broker is only referenced and
  // must outlive the caller.
  explicit RecordingCaller(TRPCBroker& b) : broker(b), inner(b) {}
  CallReply CallNext(const QString& argument, const QString& delimiter) override {
    arguments << argument;
    // An empty shortLimit sends every call through inner, so a test can turn the short limit on
    // for one run and clear it for the next.
    if (shortLimit.isEmpty() || argument != shortLimit) return inner.CallNext(argument, delimiter);
    TParams params;
    params[0]->SetValue(argument);
    params[0]->SetPType(TParamType::literal);
    QString sec, app;
    const QString reply =
        broker.QNJWinsock().tCall(broker.Socket(), kNextProcedure, broker.RpcVersion(), params, sec, app, 0);
    // This path measures no time, so the reply carries 0 for it.
    return {SplitReplyLines(reply), 0};
  }
  TRPCBroker& broker;
  BrokerTagCaller inner;
  // Holds the arguments in call order, with an empty string for the closing call. It grows over
  // successive runs until a test clears it.
  QStringList arguments;
  QString shortLimit;
};

// The tag passes like a plain one; delayMs only holds its reply back, so the caller waits about
// that many milliseconds.
QJsonObject SlowTag(const QString& name, int ms) {
  QJsonObject tag = Tag(name, "takes its time");
  tag.insert("delayMs", ms);
  return tag;
}

// Looks along the middle row alone and needs one pixel of exactly the stripe colour, so the
// stripes have to cross that row to be seen.
bool BarHasStripes(ProgressImage& bar) {
  const QImage shown = bar.grab().toImage();
  for (int x = 0; x < shown.width(); ++x)
    if (shown.pixelColor(x, shown.height() / 2) == ProgressImage::StripeColor()) return true;
  return false;
}

class RunFeedbackTest : public ListedFormTest<RecordingCaller> {
 protected:
  // A negative tag asks for the routine's own row, otherwise for that tag's row beneath it; the
  // text is read from the result column.
  static QString Result(TForm1& f, int routine, int tag = -1) {
    const QModelIndex node = tag < 0 ? TreeModel(f)->RoutineIndex(routine) : TreeModel(f)->TagIndex(routine, tag);
    return node.siblingAtColumn(TestTreeModel::kResultColumn).data().toString();
  }
  static QString Summary(TForm1& f) { return Label(f, "lblSummary")->text(); }
};

TEST_F(RunFeedbackTest, ALongTagLeavesTheWindowAnsweringShowsItRunningAndStopIsAcknowledgedAtOnce) {
  auto f = Listed(Config({Routine("ZZLONG", "long", {Tag("FAST", "quick"), SlowTag("SLOW", 3000), Tag("AFTER", "not reached")})}),
                  "ZZLONG");
  f->show();
  // A timer every 10 ms measures how long the window goes without handling
  // its events; during the slow call it looks at what the window shows.
  QElapsedTimer clock;
  // A negative last means no tick has been seen yet, so the first tick yields no gap.
  qint64 last = -1, longestGap = 0;
  // Filled in by the timer while the run is on and checked after it. An empty elapsedEarly or
  // elapsedLater also means that sample is still to be taken.
  QString markDuring, stateDuring, stateAfterStop, statusAfterStop, elapsedEarly, elapsedLater;
  bool stopEnabledAfterStop = true, shotTaken = false;
  QString routineDuring;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    // Measured during the slow call only, and not across this test's own
    // work below (a screenshot takes its time).
    const bool inSlowCall = caller_->arguments.size() == 2 && f->Loop().InCall();
    if (last >= 0 && inSlowCall) longestGap = std::max(longestGap, now - last);
    // Sets last when the lambda is left by whichever way, after any screenshot, so that work is
    // not counted in the next gap. It has to stand before the early return, or the ticks outside
    // the slow call would leave last out of date.
    const auto done = qScopeGuard([&] { last = clock.elapsed(); });
    if (!inSlowCall) return;
    // Each tick takes at most one branch. With the 3000 ms call, a tick just past 700 takes the
    // early sample, one past 1000 falls through to the last branch for the screenshot, and one
    // past 1500 asks for the stop, with about half of the call still to come.
    if (elapsedEarly.isEmpty() && now > 700) {
      elapsedEarly = Label(*f, "lblElapsedValue")->text();
      markDuring = Result(*f, 0, 1);
      stateDuring = Label(*f, "lblRunState")->text();
    } else if (elapsedLater.isEmpty() && now > 1500) {
      elapsedLater = Label(*f, "lblElapsedValue")->text();
      // Escape in the tree asks for the stop. The labels and the button are read in the same
      // callback, before the call can end, so the acknowledgement has to be there at once.
      QTest::keyClick(Tree(*f), Qt::Key_Escape);
      stateAfterStop = Label(*f, "lblRunState")->text();
      statusAfterStop = Label(*f, "lblStatus")->text();
      stopEnabledAfterStop = Button(*f, "btnStop")->isEnabled();
      SaveScreenshot(*f, "stop-acknowledged.png");
    } else if (now > 1000 && !shotTaken) {
      shotTaken = true;
      routineDuring = Result(*f, 0);
      SaveScreenshot(*f, "long-tag-running.png");
    }
  });
  clock.start();
  watch.start();
  // The click returns only when the run is over. The watch timer still fires meanwhile because the
  // waiting call runs the event loop.
  Button(*f, "btnRun")->click();
  watch.stop();

  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  // The timer is due every 10 ms, so a gap of 100 ms would be about ten ticks missed.
  EXPECT_LT(longestGap, 100) << "the window went " << longestGap << " ms without answering";
  EXPECT_EQ(markDuring, TestTreeModel::kRunningText);
  EXPECT_EQ(stateDuring, "Running");
  EXPECT_EQ(routineDuring, "\u2713 Passed") << "a routine whose tags are still to come is not \"not all run\"";
  EXPECT_NE(elapsedEarly, elapsedLater) << "Elapsed did not move during the call";
  // The clock starts just before the click and the sample is taken after 700 ms, which leaves some
  // 200 ms for FAST and for a label that lags a little.
  EXPECT_GT(elapsedEarly.toDouble(), 0.5);
  EXPECT_EQ(stateAfterStop, "Stopping after the test in progress\u2026");
  EXPECT_EQ(statusAfterStop, stateAfterStop);
  EXPECT_FALSE(stopEnabledAfterStop);
  // The slow call ran to its end; AFTER was not called; the closing call was.
  EXPECT_EQ(caller_->arguments, QStringList({"FAST^ZZLONG", "SLOW^ZZLONG", ""}));
  EXPECT_EQ(Label(*f, "lblRunState")->text(), "Stopped");
  EXPECT_EQ(Result(*f, 0, 1), "\u2713 Passed");
  EXPECT_EQ(Result(*f, 0, 2), "\u25CB Not run");
  EXPECT_EQ(Result(*f, 0), TestTreeModel::kNotAllRunText) << "a routine with a tag not run is not passed";
  // FAST and SLOW make the 2 tags; AFTER appears only in the ending. The time between the two
  // parts varies, so only the start and the end are compared.
  EXPECT_TRUE(Summary(*f).startsWith("2 tags, 2 tests, 0 failed, 0 errors in ")) << Summary(*f).toStdString();
  EXPECT_TRUE(Summary(*f).endsWith("; 1 tag not run")) << Summary(*f).toStdString();
  EXPECT_TRUE(BarHasStripes(*Bar(*f)));
  EXPECT_TRUE(Bar(*f)->accessibleDescription().contains("run incomplete: 1 tag not run"))
      << Bar(*f)->accessibleDescription().toStdString();
  EXPECT_NE(Label(*f, "lblStatus")->text(), stateAfterStop);  // the status bar is back
}

TEST_F(RunFeedbackTest, RunsThatDidNotDoAllTheyWereAskedNeverReadAsAPass) {
  const auto errored = [](const char* name) {
    return QJsonObject{{"name", name}, {"description", "errs"}, {"errors", 1},
                       {"rows", QJsonArray{Row("Error", "<UNDEFINED>E+1^ZZT")}}};
  };
  // Lets the first call of the procedure through and drops the connection at the second: of three
  // tags OK gets its reply, and OK2 and OK3 make the "2 tags not run".
  const QJsonArray drop{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 1}, {"drop", true}}};
  struct Case {
    const char* what;
    QJsonObject config;
    // True lists the routines through the group button and the fake look-up, false by the
    // routine's name.
    bool group;
    const char* summaryHas;  // besides a red bar
    bool stripes;
    const char* descriptionHas;
  } cases[] = {
      {"only errored tags", Config({Routine("ZZT", "t", {errored("E1"), errored("E2")})}), false, "0 failed, 2 errors", false,
       "failures seen"},
      {"errors, then passes", Config({Routine("ZZT", "t", {errored("E1"), Tag("OK", "passes"), Tag("OK2", "passes")})}),
       false, "0 failed, 1 error in", false, "failures seen"},
      {"a group naming a routine the server does not have",
       WithGroups(Config({Routine("ZZT", "t", {Tag("OK", "passes")})}), {{7, "MIXED", {"ZZT", "ZZNOPE"}}}), true,
       "; routine not found: ZZNOPE", false, "routine not found: ZZNOPE"},
      {"a connection lost after the first tag",
       Config({Routine("ZZT", "t", {Tag("OK", "passes"), Tag("OK2", "passes"), Tag("OK3", "passes")})}, "^", drop),
       false, "; 2 tags not run", true, "run incomplete: 2 tags not run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.Stop();
    messages_.clear();
    // Keeps settings stored by the window of one case from reaching the next.
    TForm1::ForgetWindowSettings();
    // The look-up is given the address of this answer, so it must live until the factory is reset
    // at the end of the round. Its "7" is the number of the MIXED group in the config.
    FakeGroupLookUp::Answer answer{true, "7", "MIXED"};
    if (c.group) UseFakeLookUp(&answer);
    ASSERT_TRUE(StartServer(c.config));
    auto f = MakeForm();
    f->show();
    if (c.group)
      Button(*f, "btnSelectGroup")->click();
    else
      List(*f, "ZZT");
    ASSERT_GT(f->TagCount(), 0);
    Button(*f, "btnRun")->click();
    QCoreApplication::processEvents();
    // The bar is red in all four cases, also where the summary counts 0 failed. The form's own
    // colour and the painted pixel are checked apart, since one could be right without the other.
    EXPECT_EQ(f->BarColor(), QColor(255, 0, 0));
    const QImage bar = Bar(*f)->grab().toImage();
    EXPECT_EQ(bar.pixelColor(1, 1), QColor(255, 0, 0)) << "the bar's pixels";
    EXPECT_TRUE(Summary(*f).contains(c.summaryHas)) << Summary(*f).toStdString();
    EXPECT_EQ(BarHasStripes(*Bar(*f)), c.stripes);
    EXPECT_TRUE(Bar(*f)->accessibleDescription().contains(c.descriptionHas))
        << Bar(*f)->accessibleDescription().toStdString();
    if (c.stripes) {
      EXPECT_EQ(Result(*f, 0), TestTreeModel::kNotAllRunText);
    }
    SetTestGroupLookUpFactory(nullptr);
  }
}

TEST_F(RunFeedbackTest, ACallPastItsLimitKeepsTheConnectionAndTheNextRunReadsItsOwnReplies) {
  // The late reply arrives while the user reads the message (the drain takes
  // it), or is still owed at the next Run (the connection is opened anew):
  // either way no tag reads another's reply.
  for (const bool waitForLateReply : {true, false}) {
    SCOPED_TRACE(waitForLateReply ? "late reply arrived" : "late reply still owed");
    server_.Stop();
    messages_.clear();
    // LAST fails on purpose to expose a shifted line: with one reply left over, FIRST would read
    // the old pass of SLOW, SLOW that of FIRST, and LAST that of SLOW, and so show as passed.
    QJsonObject failing = Tag("LAST", "fails", 1, {Row("Failure", "Expected 1 got 2")});
    auto f = Listed(Config({Routine("ZZT", "t", {Tag("FIRST", "passes"), SlowTag("SLOW", 600), failing})}), "ZZT");
    // SLOW replies after 600 ms against a limit of 50 ms, so this call times out with its reply
    // still on the way.
    caller_->shortLimit = "SLOW^ZZT";
    Button(*f, "btnRun")->click();
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains("The tag SLOW^ZZT took longer than the call limit of")) << messages_[0].toStdString();
    EXPECT_TRUE(messages_[0].contains("is kept")) << messages_[0].toStdString();
    EXPECT_FALSE(messages_[0].contains("was lost"));
    EXPECT_TRUE(Broker(*f)->Connected());
    EXPECT_EQ(Label(*f, "lblConnected")->text(), "Connected");
    EXPECT_EQ(Label(*f, "lblRunState")->text(), "Incomplete");
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();

    // About 550 ms of the delay remain after the time-out, so 900 ms lets the reply arrive, and
    // qWait keeps handling events so the window can take it. Without the wait the next Run starts
    // while it is still owed.
    if (waitForLateReply) QTest::qWait(900);
    caller_->shortLimit.clear();
    caller_->arguments.clear();
    messages_.clear();
    Button(*f, "btnRun")->click();
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
    // The second run begins again at FIRST and makes each call, with SLOW now waiting out its
    // delay under the usual limit.
    EXPECT_EQ(caller_->arguments, QStringList({"FIRST^ZZT", "SLOW^ZZT", "LAST^ZZT", ""}));
    EXPECT_EQ(Result(*f, 0, 0), "\u2713 Passed");
    EXPECT_EQ(Result(*f, 0, 1), "\u2713 Passed");
    EXPECT_EQ(Result(*f, 0, 2), "\u2717 Failed") << "a tag read another tag's reply";
    EXPECT_EQ(Label(*f, "lblFailedValue")->text(), "1");
  }
}

TEST_F(RunFeedbackTest, AFailureShowsTheLinesAroundItsPlaceWhereTheServerServesThem) {
  QJsonObject routine = Routine("QDERROR", "errors",
                                {Tag("UNDEF", "undefined", 1, {Row("Error", "Undefined variable at UNDEF+3^QDERROR")})});
  routine.insert("source", QJsonArray{"QDERROR ; errors", " Q", "UNDEF ; test: undefined", " N X", " S Y=1",
                                      " W Z", " Q"});
  // Refuses this one procedure, which makes the devserver stand for a server that does not serve
  // source.
  const QJsonArray notOffered{QJsonObject{{"procedure", "utQUILLET-DEV PROCEDURES"}, {"securityError", "no such procedure"}}};
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "a server that serves source" : "any other server");
    server_.Stop();
    auto f = Listed(Config({routine}, "~~^~~", offered ? QJsonArray{} : notOffered), "QDERROR");
    f->show();
    Button(*f, "btnRun")->click();
    Pages(*f)->setCurrentIndex(1);
    // The run has a single failure, so row 0 is it; making it current fills the detail text read
    // below.
    FailureList(*f)->setCurrentIndex(FailureList(*f)->model()->index(0, 0));
    auto* detail = Control<QTextBrowser>(*f, "memDetail");
    EXPECT_EQ(detail->property("quilletPlace").toString(), "UNDEF+3^QDERROR");
    const QStringList lines = detail->property("quilletSourceLines").toStringList();
    if (offered) {
      // Each entry is the line number padded to six characters, a space, then the source line with
      // its own leading blank. The marker takes the first padding character of the failing line.
      EXPECT_EQ(lines, (QStringList{"     3 UNDEF ; test: undefined", "     4  N X", "     5  S Y=1",
                                    "\u25B6    6  W Z", "     7  Q"}));
      EXPECT_TRUE(detail->toPlainText().contains("QDERROR, line 6:")) << detail->toPlainText().toStdString();
      EXPECT_TRUE(detail->toHtml().contains("monospace"));
      SaveScreenshot(*f, "failure-source-lines.png");
    } else {
      EXPECT_TRUE(lines.isEmpty());
      EXPECT_TRUE(detail->toPlainText().contains("UNDEF+3^QDERROR"));
      EXPECT_FALSE(detail->toHtml().contains("underline")) << "the place is plain text, not a link that does nothing";
    }
    // Both rounds must end quietly: a refused procedure means no source lines, not a message or a
    // lost connection.
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
    EXPECT_TRUE(Broker(*f)->Connected());
  }
}

}  // namespace
}  // namespace quillet::apptest
