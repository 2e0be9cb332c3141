// quillet-contextd against a private session bus: participants, changes and
// their survey, passcodes, malformed requests, and a manager that goes away.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include "broker/context_bus.h"
#include "broker/contextor.h"
#include "wire/secret_hash.h"
#include "testsupport/event_loop.h"
#include "testsupport/qt_print.h"
#include "testsupport/session_bus.h"
#include "testsupport/test_files.h"

namespace quillet::contextd {
namespace {

using testsupport::ContextManagerProcess;
using testsupport::PrivateSessionBus;
using Items = QMap<QString, QString>;

// Used both in the manager's settings and as the lower bound on the measured survey time, so the
// two move together.
constexpr int kSurveyMs = 400;

// Builds the request without sending it. The D-Bus signature follows from the QVariant types in
// `args`, so a test can send a string where an int belongs, or leave arguments out.
QDBusMessage ManagerCall(const QString& member, const QList<QVariant>& args) {
  QDBusMessage m = QDBusMessage::createMethodCall(
      QString::fromLatin1(contextbus::kContextService), QString::fromLatin1(contextbus::kContextPath),
      QString::fromLatin1(contextbus::kContextInterface), member);
  m.setArguments(args);
  return m;
}

// A participant on a bus connection of its own, answering the survey with
// `answer`. In a thread of its own it answers while the test's thread waits
// for a change; on the test's thread it cannot, as a hung program would not.
class Participant : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.quillet.ContextParticipant1")

 public:
  // `name` is Qt's name for the connection and must be unique within the process. A connection of
  // its own also gives the participant its own bus name, without which the manager would take it
  // for part of the instigator's program and not ask it. The bus address comes from the
  // environment, so the bus has to be up first.
  Participant(const QString& name, const QString& answer, bool ownThread)
      : bus_(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), name)),
        name_(name),
        answer_(answer) {
    // Qt runs the exported slots in the thread the object lives in, so the move comes before
    // registerObject: no call can then arrive on the wrong thread.
    if (ownThread) {
      thread_.start();
      moveToThread(&thread_);
    }
    bus_.registerObject(QStringLiteral("/p"), this, QDBusConnection::ExportAllSlots);
  }
  // Unregistering comes first so that no new call is delivered while the thread winds down. The
  // wait is needed because a QThread must not be destroyed while it runs; for a participant on the
  // test's thread, which never started one, it returns at once.
  ~Participant() override {
    bus_.unregisterObject(QStringLiteral("/p"));
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(name_);
  }
  QDBusConnection& Bus() { return bus_; }
  // Blocks until the manager replies and gives the coupon. Coupons count from 1 and an error reply
  // carries only text, which converts to 0, so callers check for a value above 0. The path has to
  // be the one registered in the constructor.
  int Join(const QString& label, bool survey = true, const QString& filter = QStringLiteral("*")) {
    const QDBusMessage r = bus_.call(ManagerCall(
        QStringLiteral("JoinCommonContext"),
        {label, QString(), survey, filter, QVariant::fromValue(QDBusObjectPath("/p"))}));
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage();
    return r.arguments().value(0).toInt();
  }

  // Atomic because the slots may count on the participant's own thread while the test's thread
  // reads.
  std::atomic<int> asked{0}, accepted{0}, canceled{0};

 public slots:
  // The returned text is the survey answer: empty accepts, anything else is the reason for
  // refusing.
  QString ContextChangesPending(int, const QMap<QString, QString>&) {
    ++asked;
    return answer_;
  }
  void ContextChangesAccepted(int) { ++accepted; }
  void ContextChangesCanceled(int) { ++canceled; }

 private:
  QThread thread_;
  QDBusConnection bus_;
  QString name_;
  QString answer_;
};

class ContextManagerTest : public ::testing::Test {
 protected:
  // The map type must be known to QtDBus in this process before items can be sent or received. The
  // bus starts before the manager, which has to connect to it, and a failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    qDBusRegisterMetaType<Items>();
    ASSERT_TRUE(bus.Start());
    // Only "Guarded" has a passcode; any other label joins without one. The change limit of 1500
    // ms is short enough for a test to sleep past it.
    ASSERT_TRUE(manager.Start(QJsonObject{
        {"passcodes", QJsonObject{{"Guarded", HashSecret("s3cret", kMinHashIterations)}}},
        {"surveyTimeoutMs", kSurveyMs},
        {"changeTimeoutMs", 1500}}));
  }

  // Both names have the subject "user", so the filters "user" and "*" cover a change made of them
  // and "patient" does not. The token's value doubles as the secret looked for in the log.
  static CoContextItemCollection UserItems(const QString& name, const QString& token) {
    CoContextItemCollection c;
    c.Add(CoContextItem(QStringLiteral("user.co.name"), name));
    c.Add(CoContextItem(QStringLiteral("user.id.logon.tamseltoken"), token));
    return c;
  }

  // Declared before the manager and so destroyed after it: the manager's process never outlives
  // its bus through the fixture's teardown.
  PrivateSessionBus bus;
  ContextManagerProcess manager;
};

TEST_F(ContextManagerTest, AChangeIsSurveyedAndOneParticipantNotAnsweringDoesNotHoldItUp) {
  Participant answering(QStringLiteral("answering"), QString(), /*ownThread=*/true);
  Participant silent(QStringLiteral("silent"), QString(), /*ownThread=*/false);
  Participant deaf(QStringLiteral("deaf"), QString(), /*ownThread=*/true);
  // Coupons are handed out in joining order and the survey results are listed by coupon, which
  // fixes the order of the answers expected below.
  ASSERT_GT(answering.Join(QStringLiteral("Answering")), 0);
  ASSERT_GT(silent.Join(QStringLiteral("Silent")), 0);
  // Not surveyed, and hears only of the patient subject.
  ASSERT_GT(deaf.Join(QStringLiteral("Deaf"), false, QStringLiteral("patient")), 0);

  TContextorControl instigator;
  // The instigator asks to be surveyed too, yet must not appear among the answers: the manager
  // leaves out whoever ends the change.
  instigator.Run(QStringLiteral("Instigator"), QString(), true, QStringLiteral("*"));
  instigator.StartContextChange();
  // Started after StartContextChange, so that only the survey inside EndContextChange is measured.
  QElapsedTimer clock;
  clock.start();
  const QString outcome =
      instigator.EndContextChange(true, UserItems(QStringLiteral("DEMO,USER"), "QTKSECRET77"));
  const qint64 took = clock.elapsed();

  EXPECT_EQ(outcome, QStringLiteral("committed"));
  EXPECT_EQ(instigator.SurveyAnswers(),
            (QStringList{"Answering: accepted", "Silent: no answer"}));
  // The silent participant makes the survey run to its full limit of 400 ms; 50 ms of slack allows
  // for timer rounding, so at least 350 ms must pass. The upper bound is loose for slow machines,
  // but still shows that the call did not hang.
  EXPECT_GE(took, kSurveyMs - 50);
  EXPECT_LT(took, 4000);
  const CoContextItemCollection now = instigator.CurrentContext();
  // An ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(now.Present("user.id.logon.tamseltoken"), nullptr);
  EXPECT_EQ(now.Present("user.id.logon.tamseltoken")->Value(), "QTKSECRET77");
  EXPECT_EQ(now.Present("user.co.name")->Value(), "DEMO,USER");
  // A name nobody has set gives nullptr, not an item with an empty value.
  EXPECT_EQ(now.Present("user.id.logon.kzid"), nullptr);

  // Told afterwards, the hung one once its thread is free again.
  EXPECT_TRUE(testsupport::RunEventsUntil(
      [&] { return answering.accepted == 1 && silent.accepted == 1; }, 3000));
  // Read only after the wait above. The deaf participant fails both tests in the manager: it
  // declined surveys, and its filter does not cover the "user" items.
  EXPECT_EQ(answering.asked, 1);
  EXPECT_EQ(deaf.asked + deaf.accepted, 0);
  EXPECT_FALSE(manager.Output().contains("QTKSECRET77")) << manager.Output();
}

TEST_F(ContextManagerTest, ARefusalCancelsTheChangeAndTellsThoseAsked) {
  TContextorControl first, instigator;
  // Joins without taking part in surveys, so this first commit has nobody to ask. It sets the
  // values that the refused change must leave alone.
  first.Run(QStringLiteral("First"), QString(), false, QStringLiteral("user"));
  first.StartContextChange();
  ASSERT_EQ(first.EndContextChange(true, UserItems("ONE,USER", "T1")), "committed");
  // Joins only after the first commit, so that its counters cover nothing but the changes that
  // follow.
  Participant busy(QStringLiteral("busy"), QStringLiteral("unsaved results"), true);
  ASSERT_GT(busy.Join(QStringLiteral("Busy")), 0);

  instigator.Run(QStringLiteral("Instigator"), QString(), false, QStringLiteral("*"));
  instigator.StartContextChange();
  EXPECT_EQ(instigator.EndContextChange(true, UserItems("TWO,USER", "T2")), "canceled");
  EXPECT_EQ(instigator.SurveyAnswers(), QStringList{"Busy: unsaved results"});
  EXPECT_EQ(instigator.CurrentContext().Present("user.co.name")->Value(), "ONE,USER");
  // The cancellation is a message of its own and may be handled after EndContextChange has
  // returned, hence the wait.
  EXPECT_TRUE(testsupport::RunEventsUntil([&] { return busy.canceled == 1; }, 3000));
  EXPECT_EQ(busy.accepted, 0);

  // A change ended without commit is dropped: nobody is asked, nothing changes.
  instigator.StartContextChange();
  EXPECT_EQ(instigator.EndContextChange(false, UserItems("THREE,USER", "T3")), "canceled");
  // Still 1 from the refused change before: the manager drops an uncommitted change ahead of any
  // survey.
  EXPECT_EQ(busy.asked, 1);
  EXPECT_EQ(instigator.CurrentContext().Present("user.co.name")->Value(), "ONE,USER");
}

TEST_F(ContextManagerTest, AChangeLeftOpenHoldsOthersOffOnlyUntilItLapses) {
  TContextorControl stuck, other;
  stuck.Run(QStringLiteral("Stuck"), QString(), false, QString());
  other.Run(QStringLiteral("Other"), QString(), false, QString());
  stuck.StartContextChange();
  // ADD_FAILURE does not throw, so the catch sees only the control's own error, and a start that
  // wrongly succeeds is still reported.
  try {
    other.StartContextChange();
    ADD_FAILURE() << "a second change started while one was open";
  } catch (const EContextorError& e) {
    EXPECT_TRUE(e.message().contains("in progress")) << e.message();
  }
  // 1700 ms is past the change limit of 1500 ms from SetUp. The manager has no timer for it; the
  // next StartContextChange finds the old change expired and drops it.
  QThread::msleep(1700);
  other.StartContextChange();
  EXPECT_EQ(other.EndContextChange(true, UserItems("OTHER,USER", "T")), "committed");
  // The lapsed change cannot be ended any more.
  EXPECT_THROW(stuck.EndContextChange(true, UserItems("STUCK,USER", "T")), EContextorError);
  // The late attempt by the first control must not have overwritten what the second one committed.
  EXPECT_EQ(other.CurrentContext().Present("user.co.name")->Value(), "OTHER,USER");
}

// "Open" has no entry in the settings, so any passcode is accepted for it, even a non-empty one.
TEST_F(ContextManagerTest, APasscodeIsCheckedForALabelThatHasOne) {
  struct Case {
    const char* label;
    const char* passcode;
    bool joins;
  } cases[] = {
      {"Guarded", "s3cret", true},
      {"Guarded", "S3CRET", false},  // exact, letter case included
      {"Guarded", "", false},
      {"Guarded", "s3cret ", false},
      {"Open", "anything", true},
      {"Open", "", true},
  };
  for (const Case& c : cases) {
    // A new control for each case, so that a join that succeeded cannot carry over into the next
    // one.
    TContextorControl control;
    try {
      control.Run(c.label, c.passcode, false, QString());
      // Reached only when Run did not throw; the catch checks the opposite. Either way one of the
      // two compares the result with `joins`.
      EXPECT_TRUE(c.joins) << c.label << " / " << c.passcode;
    } catch (const EContextorError& e) {
      EXPECT_FALSE(c.joins) << c.label << " / " << c.passcode << ": " << e.message();
      EXPECT_TRUE(e.message().contains("wrong passcode")) << e.message();
    }
    EXPECT_EQ(control.Running(), c.joins);
  }
  // Ignoring case makes one search cover both the right passcode and the "S3CRET" variant.
  EXPECT_FALSE(manager.Output().contains("s3cret", Qt::CaseInsensitive)) << manager.Output();
}

TEST_F(ContextManagerTest, MalformedRequestsAreRefusedWithoutHarmToTheNextOne) {
  // Commits two items first, so that the end of the test can tell a merge from a replacement.
  TContextorControl owner;
  owner.Run(QStringLiteral("Owner"), QString(), false, QString());
  owner.StartContextChange();
  ASSERT_EQ(owner.EndContextChange(true, UserItems("OWNER,USER", "T")), "committed");

  // Requests go out on a bare connection so that they can be malformed. It has its own bus name,
  // and the manager ties the coupon below to that name.
  QDBusConnection raw = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("raw"));
  const QVariant path = QVariant::fromValue(QDBusObjectPath("/p"));
  const int coupon = raw.call(ManagerCall("JoinCommonContext",
                                          {QString("Raw"), QString(), false, QString(), path}))
                         .arguments()
                         .value(0)
                         .toInt();
  ASSERT_GT(coupon, 0);
  // Stays open through all the cases. EndContextChange checks the change before it looks at the
  // items, so without an open one the item cases would fail with kErrorNoSuchChange instead.
  const int change = raw.call(ManagerCall("StartContextChange", {coupon})).arguments().value(0).toInt();
  ASSERT_GT(change, 0);
  // A well-formed request for the open change, in which only the items can be at fault.
  auto end = [&](const Items& items) {
    return ManagerCall("EndContextChange", {coupon, change, true, QVariant::fromValue(items)});
  };
  // Calls with missing or wrongly typed arguments match no slot, so QtDBus itself answers
  // UnknownMethod; the others reach the manager's own checks. The coupon plus 100 and the change
  // plus 7 are numbers not yet handed out, and 70000 characters exceed the value limit of 65536.
  struct Case {
    const char* what;
    QDBusMessage request;
    const char* error;
  } cases[] = {
      {"empty label", ManagerCall("JoinCommonContext", {QString(), QString(), false, QString(), path}),
       contextbus::kErrorMalformed},
      {"control character in the label",
       ManagerCall("JoinCommonContext", {QString("A\nB"), QString(), false, QString(), path}),
       contextbus::kErrorMalformed},
      {"filter", ManagerCall("JoinCommonContext", {QString("F"), QString(), false, QString("user;x"), path}),
       contextbus::kErrorMalformed},
      {"missing arguments", ManagerCall("JoinCommonContext", {QString("M")}),
       "org.freedesktop.DBus.Error.UnknownMethod"},
      {"wrong argument type", ManagerCall("GetContext", {QString("1")}),
       "org.freedesktop.DBus.Error.UnknownMethod"},
      {"someone else's coupon", ManagerCall("GetContext", {coupon + 100}),
       contextbus::kErrorNotParticipant},
      {"item name", end({{"no dots", "v"}}), contextbus::kErrorMalformed},
      {"item name", end({{"user..name", "v"}}), contextbus::kErrorMalformed},
      {"huge value", end({{"user.co.name", QString(70000, 'x')}}), contextbus::kErrorMalformed},
      {"change not started", ManagerCall("EndContextChange", {coupon, change + 7, true,
                                                              QVariant::fromValue(Items{})}),
       contextbus::kErrorNoSuchChange},
  };
  // One connection sends every case in turn, so each also shows that the refusal before it left
  // the manager answering.
  for (const Case& c : cases) {
    const QDBusMessage reply = raw.call(c.request);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.what;
    EXPECT_EQ(reply.errorName(), QString::fromLatin1(c.error)) << c.what << ": " << reply.errorMessage();
    EXPECT_FALSE(reply.errorMessage().isEmpty()) << c.what;
  }
  // The refused end left the change open: it can still be ended properly.
  const QDBusMessage ok = raw.call(end({{"user.co.name", "RAW,USER"}}));
  EXPECT_EQ(ok.type(), QDBusMessage::ReplyMessage) << ok.errorMessage();
  EXPECT_EQ(owner.CurrentContext().Present("user.co.name")->Value(), "RAW,USER");
  // Only the name was in the last change; the token survives from the owner's, because a commit
  // merges items.
  EXPECT_EQ(owner.CurrentContext().Present("user.id.logon.tamseltoken")->Value(), "T");
  EXPECT_TRUE(manager.Running());
  QDBusConnection::disconnectFromBus(QStringLiteral("raw"));
}

// Two different failures: nobody answers at all, and then a new process answers that has no record
// of the coupon.
TEST_F(ContextManagerTest, AManagerGoneMidSessionGivesTheCallerAClearError) {
  TContextorControl control;
  control.Run(QStringLiteral("Quillet"), QString(), true, QStringLiteral("user"));
  manager.Stop();
  try {
    control.CurrentContext();
    ADD_FAILURE() << "no error from a manager that is gone";
  } catch (const EContextorError& e) {
    EXPECT_TRUE(e.message().contains("no longer running")) << e.message();
  }
  // A new manager has a new, empty context and does not know the old coupon.
  ASSERT_TRUE(manager.Start());
  try {
    // Done before anyone joins the new manager, so its list of participants is empty and the old
    // coupon finds nothing.
    control.StartContextChange();
    ADD_FAILURE() << "no error from a manager that does not know the control";
  } catch (const EContextorError& e) {
    EXPECT_TRUE(e.message().contains("no longer knows this program")) << e.message();
  }
  TContextorControl fresh;
  EXPECT_THROW(fresh.CurrentContext(), EContextorError);  // not joined
  fresh.Run(QStringLiteral("Quillet"), QString(), true, QStringLiteral("user"));
  // The context lives in the manager's memory, so nothing from before the stop can show up.
  EXPECT_EQ(fresh.CurrentContext().Count(), 0);
}

// Without a manager on the bus, the first control starts one: through the
// bus's service file when one is installed, itself otherwise.
TEST(ContextManagerStart, TheFirstParticipantBringsTheManagerUp) {
  for (bool serviceFile : {true, false}) {
    SCOPED_TRACE(serviceFile ? "service file" : "started by the control");
    QTemporaryDir services;
    if (serviceFile) {
      // Written before the bus starts, because the directory is handed to the bus at its start.
      ASSERT_TRUE(testsupport::WriteTestFile(
          services.filePath("org.quillet.ContextManager.service"),
          "[D-BUS Service]\nName=org.quillet.ContextManager\nExec=" +
              testsupport::ContextManagerProgram().toUtf8() + "\n"));
    }
    PrivateSessionBus bus;
    // With an empty path the bus has no service file from this test, which leaves the control to
    // start the manager itself.
    ASSERT_TRUE(bus.Start(serviceFile ? services.path() : QString()));
    {
      // The inner scope ends both controls while the bus is still running.
      TContextorControl a, b;
      a.Run(QStringLiteral("A"), QString(), false, QString());
      a.StartContextChange();
      CoContextItemCollection items;
      items.Add(CoContextItem(QStringLiteral("user.co.name"), QStringLiteral("X")));
      a.EndContextChange(true, items);
      b.Run(QStringLiteral("B"), QString(), false, QString());
      // Seeing A's item proves that B reached the same manager: a second one would have an empty
      // context.
      EXPECT_EQ(b.CurrentContext().Present("user.co.name")->Value(), "X");
    }
    bus.Stop();  // the manager ends with its bus
  }
}

}  // namespace
}  // namespace quillet::contextd

#include "context_manager_test.moc"
