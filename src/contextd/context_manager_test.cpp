// quillet-contextd against a private session bus: participants, changes and
// their survey, passcodes, malformed requests, and a manager that goes away.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include "broker/context_bus.h"
#include "broker/contextor.h"
#include "contextd/internal/context_manager.h"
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

// Runs the context manager as a process of its own on a private bus and talks to it in two ways:
// through TContextorControl, as a window does, and through messages built by ManagerCall, for
// requests the control would not send. A join yields a coupon, StartContextChange takes the coupon
// and yields a change number, and EndContextChange takes both, surveys the participants and then
// commits or cancels. The fixture gives each of its tests a new bus and manager, so no context
// carries over. Participant plays the surveyed side, with counters the tests read.
constexpr int kSurveyMs = 400;

// Builds the message without sending it. The connection it is later called on decides who the
// manager takes the sender to be, so one request can be tried from several connections. The C++
// types in args become the D-Bus signature, so an int and a QString are not interchangeable here.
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
  // The bus address comes from the environment, so the private bus has to be started first. Qt
  // keeps connections by name for the whole process, so each participant alive at the same time
  // needs a name of its own.
  Participant(const QString& name, const QString& answer, bool ownThread)
      : bus_(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), name)),
        name_(name),
        answer_(answer) {
    if (ownThread) {
      thread_.start();
      // Qt delivers incoming calls in the thread the object lives in. The move comes before
      // registerObject, so that no call can reach the object while it still belongs to the test's
      // thread.
      moveToThread(&thread_);
    }
    bus_.registerObject(QStringLiteral("/p"), this, QDBusConnection::ExportAllSlots);
  }
  // The object is taken off the bus before its thread stops, so no new call is sent to a thread
  // that is ending. For a participant without its own thread, quit and wait return at once.
  // Disconnecting frees the name; the connection itself closes when bus_, the last reference, is
  // destroyed.
  ~Participant() override {
    bus_.unregisterObject(QStringLiteral("/p"));
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(name_);
  }
  QDBusConnection& Bus() { return bus_; }
  // Returns the coupon, or 0 when the join was refused; the EXPECT below does not stop the test,
  // so callers assert that the coupon is above 0. The message wants the passcode second, unlike
  // the parameters here.
  int Join(const QString& label, bool survey = true, const QString& filter = QStringLiteral("*"),
           const QString& passcode = QString()) {
    const QDBusMessage r = bus_.call(ManagerCall(
        QStringLiteral("JoinCommonContext"),
        {label, passcode, survey, filter, QVariant::fromValue(QDBusObjectPath("/p"))}));
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage();
    return r.arguments().value(0).toInt();
  }

  // The slots write these in the participant's thread while the test's thread reads them, hence
  // the atomics.
  std::atomic<int> asked{0}, accepted{0}, canceled{0};
  std::atomic<bool> sawToken{false};
  std::atomic<int> issued{0};

 public slots:
  // An empty answer accepts the change; other text refuses it and is the reason shown to the
  // instigator. sawToken stays set once a token was seen, whatever later surveys carry.
  QString ContextChangesPending(int, const QMap<QString, QString>& proposed) {
    ++asked;
    sawToken = sawToken || proposed.contains(QStringLiteral("user.id.logon.tamseltoken"));
    return answer_;
  }
  void ContextChangesAccepted(int) { ++accepted; }
  void ContextChangesCanceled(int) { ++canceled; }
  // Hands a token for whatever server it is asked about.
  QString IssueSignOnToken(const QString&, QString& logonId) {
    ++issued;
    logonId = QStringLiteral("1^D");
    return QStringLiteral("QTKANY");
  }

 private:
  QThread thread_;
  QDBusConnection bus_;
  QString name_;
  QString answer_;
};

class ContextManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A string map can be put into or read from a D-Bus message only after its type is registered,
    // so this precedes any call that carries items.
    qDBusRegisterMetaType<Items>();
    ASSERT_TRUE(bus.Start());
    // The manager gets only hashes of the passcodes; the tests join with the plain texts s3cret
    // and vault. A participant has 400 ms to answer a survey, and a change left open lapses after
    // 1500 ms; the waits and time limits in the tests are built on these two figures.
    ASSERT_TRUE(manager.Start(QJsonObject{
        {"passcodes", QJsonObject{{"Guarded", HashSecret("s3cret", kMinHashIterations)},
                                  {"BrokerLoginModule#", HashSecret("vault", kMinHashIterations)}}},
        {"surveyTimeoutMs", kSurveyMs},
        {"changeTimeoutMs", 1500}}));
  }

  // Joins `control` as the broker's sign-on publisher, the one label that may
  // set the user's items.
  static void RunAsSignOn(TContextorControl& control, bool survey = false) {
    // The filter * follows all subjects. With survey left false the control is not asked about
    // others' changes, so it does not turn up in their SurveyAnswers.
    control.Run(QStringLiteral("BrokerLoginModule#"), QStringLiteral("vault"), survey,
                QStringLiteral("*"));
  }
  // Patient items need no passcode, so any joined control can commit them, unlike the user items
  // below.
  static CoContextItemCollection PatientItems(const QString& mrn) {
    CoContextItemCollection c;
    c.Add(CoContextItem(QStringLiteral("patient.id.mrn"), mrn));
    return c;
  }
  static CoContextItemCollection UserItems(const QString& name, const QString& token) {
    CoContextItemCollection c;
    c.Add(CoContextItem(QStringLiteral("user.co.name"), name));
    c.Add(CoContextItem(QStringLiteral("user.id.logon.tamseltoken"), token));
    return c;
  }

  // Declared before the manager and so destroyed after it: the manager does not lose its bus while
  // it is being torn down.
  PrivateSessionBus bus;
  ContextManagerProcess manager;
};

TEST_F(ContextManagerTest, AChangeIsSurveyedAndOneParticipantNotAnsweringDoesNotHoldItUp) {
  // The three differ in one respect each: the first can answer, the second lives on the test's
  // thread and cannot while that thread waits in EndContextChange, and the third is not surveyed
  // and follows another subject.
  Participant answering(QStringLiteral("answering"), QString(), /*ownThread=*/true);
  Participant silent(QStringLiteral("silent"), QString(), /*ownThread=*/false);
  Participant deaf(QStringLiteral("deaf"), QString(), /*ownThread=*/true);
  ASSERT_GT(answering.Join(QStringLiteral("Answering")), 0);
  ASSERT_GT(silent.Join(QStringLiteral("Silent")), 0);
  // Not surveyed, and hears only of the patient subject.
  ASSERT_GT(deaf.Join(QStringLiteral("Deaf"), false, QStringLiteral("patient")), 0);

  TContextorControl instigator;
  // Joined with survey on, yet the expected answers below do not list it: the instigator is not
  // asked about its own change.
  RunAsSignOn(instigator, true);
  instigator.StartContextChange();
  QElapsedTimer clock;
  clock.start();
  const QString outcome =
      instigator.EndContextChange(true, UserItems(QStringLiteral("DEMO,USER"), "QTKSECRET77"));
  const qint64 took = clock.elapsed();

  // No answer within the time limit does not count as a refusal, so the change still goes through.
  EXPECT_EQ(outcome, QStringLiteral("committed"));
  EXPECT_EQ(instigator.SurveyAnswers(),
            (QStringList{"Answering: accepted", "Silent: no answer"}));
  // The silent participant uses up the whole survey time, so an earlier end would mean that it was
  // not waited for. The 50 ms allow for coarse timers, and the upper limit is wide enough for a
  // slow machine.
  EXPECT_GE(took, kSurveyMs - 50);
  EXPECT_LT(took, 4000);
  const CoContextItemCollection now = instigator.CurrentContext();
  // Present gives null for an item that is not there, so this has to stop the test before the
  // value is read. The instigator sees the token because it joined with the sign-on passcode.
  ASSERT_NE(now.Present("user.id.logon.tamseltoken"), nullptr);
  EXPECT_EQ(now.Present("user.id.logon.tamseltoken")->Value(), "QTKSECRET77");
  EXPECT_EQ(now.Present("user.co.name")->Value(), "DEMO,USER");
  EXPECT_EQ(now.Present("user.id.logon.kzid"), nullptr);

  // Told afterwards, the hung one once its thread is free again.
  EXPECT_TRUE(testsupport::RunEventsUntil(
      [&] { return answering.accepted == 1 && silent.accepted == 1; }, 3000));
  EXPECT_EQ(answering.asked, 1);
  EXPECT_FALSE(answering.sawToken) << "the token was shown to a participant without the passcode";
  // The change concerns the user subject only, so a participant following the patient is neither
  // asked nor told.
  EXPECT_EQ(deaf.asked + deaf.accepted, 0);
  // The token's text occurs nowhere else, so finding it in the output would mean that the manager
  // logged it.
  EXPECT_FALSE(manager.Output().contains("QTKSECRET77")) << manager.Output();
}

TEST_F(ContextManagerTest, ARefusalCancelsTheChangeAndTellsThoseAsked) {
  TContextorControl first, instigator;
  RunAsSignOn(first);
  first.StartContextChange();
  ASSERT_EQ(first.EndContextChange(true, UserItems("ONE,USER", "T1")), "committed");
  // Joins after the first change was committed, so its counters cover only the changes that
  // follow.
  Participant busy(QStringLiteral("busy"), QStringLiteral("unsaved results"), true);
  ASSERT_GT(busy.Join(QStringLiteral("Busy")), 0);

  RunAsSignOn(instigator);
  instigator.StartContextChange();
  // One refusal is enough to cancel the change, and its reason reaches the instigator behind the
  // participant's label.
  EXPECT_EQ(instigator.EndContextChange(true, UserItems("TWO,USER", "T2")), "canceled");
  EXPECT_EQ(instigator.SurveyAnswers(), QStringList{"Busy: unsaved results"});
  EXPECT_EQ(instigator.CurrentContext().Present("user.co.name")->Value(), "ONE,USER");
  // The notice of the cancellation may come after EndContextChange has returned, so it is waited
  // for rather than read at once.
  EXPECT_TRUE(testsupport::RunEventsUntil([&] { return busy.canceled == 1; }, 3000));
  EXPECT_EQ(busy.accepted, 0);

  // A change ended without commit is dropped: nobody is asked, nothing changes.
  instigator.StartContextChange();
  EXPECT_EQ(instigator.EndContextChange(false, UserItems("THREE,USER", "T3")), "canceled");
  // Still 1, from the refused change before: ending without commit skips the survey.
  EXPECT_EQ(busy.asked, 1);
  EXPECT_EQ(instigator.CurrentContext().Present("user.co.name")->Value(), "ONE,USER");
}

// There is one open change at a time for all participants. The lapse keeps a program that hangs
// between start and end from blocking the others for good.
TEST_F(ContextManagerTest, AChangeLeftOpenHoldsOthersOffOnlyUntilItLapses) {
  TContextorControl stuck, other;
  stuck.Run(QStringLiteral("Stuck"), QString(), false, QString());
  other.Run(QStringLiteral("Other"), QString(), false, QString());
  stuck.StartContextChange();
  // Caught by hand rather than with EXPECT_THROW, so that the message can be checked too.
  try {
    other.StartContextChange();
    ADD_FAILURE() << "a second change started while one was open";
  } catch (const EContextorError& e) {
    EXPECT_TRUE(e.message().contains("in progress")) << e.message();
  }
  // Longer than the 1500 ms after which an open change lapses, with 200 ms to spare.
  QThread::msleep(1700);
  other.StartContextChange();
  EXPECT_EQ(other.EndContextChange(true, PatientItems("OTHER")), "committed");
  // The lapsed change cannot be ended any more.
  EXPECT_THROW(stuck.EndContextChange(true, PatientItems("STUCK")), EContextorError);
  EXPECT_EQ(other.CurrentContext().Present("patient.id.mrn")->Value(), "OTHER");
}

TEST_F(ContextManagerTest, APasscodeIsCheckedForALabelThatHasOne) {
  // The label Open has no passcode configured, so it takes whatever is given, also none. Guarded
  // must match to the letter; a blank at the end is already wrong.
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
    TContextorControl control;
    try {
      control.Run(c.label, c.passcode, false, QString());
      EXPECT_TRUE(c.joins) << c.label << " / " << c.passcode;
    } catch (const EContextorError& e) {
      EXPECT_FALSE(c.joins) << c.label << " / " << c.passcode << ": " << e.message();
      EXPECT_TRUE(e.message().contains("wrong passcode")) << e.message();
    }
    // A refused control must not regard itself as joined, or its later calls would go out without
    // a coupon.
    EXPECT_EQ(control.Running(), c.joins);
  }
  // Ignoring case also covers the wrong S3CRET from the table: neither the right passcode nor a
  // near miss may be logged.
  EXPECT_FALSE(manager.Output().contains("s3cret", Qt::CaseInsensitive)) << manager.Output();
}

TEST_F(ContextManagerTest, MalformedRequestsAreRefusedWithoutHarmToTheNextOne) {
  // Puts known values into the context, so that the end of the test can show that none of the
  // refused requests altered them.
  TContextorControl owner;
  RunAsSignOn(owner);
  owner.StartContextChange();
  ASSERT_EQ(owner.EndContextChange(true, UserItems("OWNER,USER", "T")), "committed");

  // A plain connection, because TContextorControl would not send requests this badly formed. It
  // registers no object at /p; the path only completes the join's arguments, and with survey off
  // nobody is asked there.
  QDBusConnection raw = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("raw"));
  const QVariant path = QVariant::fromValue(QDBusObjectPath("/p"));
  const int coupon = raw.call(ManagerCall("JoinCommonContext",
                                          {QString("Raw"), QString(), false, QString(), path}))
                         .arguments()
                         .value(0)
                         .toInt();
  ASSERT_GT(coupon, 0);
  // Calls with missing or wrongly typed arguments match no method signature, so they get the bus's
  // standard UnknownMethod error instead of one of the manager's own.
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
      {"change not started",
       ManagerCall("EndContextChange", {coupon, 999, true, QVariant::fromValue(Items{})}),
       contextbus::kErrorNoSuchChange},
  };
  for (const Case& c : cases) {
    const QDBusMessage reply = raw.call(c.request);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.what;
    EXPECT_EQ(reply.errorName(), QString::fromLatin1(c.error)) << c.what << ": " << reply.errorMessage();
    // Each refusal must carry a text as well, since a caller may show nothing but that.
    EXPECT_FALSE(reply.errorMessage().isEmpty()) << c.what;
  }

  // A refused end cancels its change: it cannot be ended again, and the next
  // change starts at once, where it had to wait for the open one to lapse.
  struct End {
    const char* what;
    Items items;
    const char* error;
  } ends[] = {
      {"item name", {{"no dots", "v"}}, contextbus::kErrorMalformed},
      {"item name", {{"patient..name", "v"}}, contextbus::kErrorMalformed},
      {"huge value", {{"patient.co.name", QString(70000, 'x')}}, contextbus::kErrorMalformed},
      {"a user item without the passcode", {{"user.co.name", "RAW,USER"}}, contextbus::kErrorAccessDenied},
  };
  // Each round starts a change, has its end refused, and then shows in two ways that the change is
  // gone. A change left open would also make the start of the following round fail.
  for (const End& e : ends) {
    const int change = raw.call(ManagerCall("StartContextChange", {coupon})).arguments().value(0).toInt();
    ASSERT_GT(change, 0) << e.what;
    const QVariant items = QVariant::fromValue(e.items);
    QDBusMessage reply = raw.call(ManagerCall("EndContextChange", {coupon, change, true, items}));
    EXPECT_EQ(reply.errorName(), QString::fromLatin1(e.error)) << e.what << ": " << reply.errorMessage();
    // These items and arguments are valid, so the refusal can only come from the change no longer
    // existing.
    reply = raw.call(ManagerCall("EndContextChange",
                                 {coupon, change, true, QVariant::fromValue(Items{{"patient.id.mrn", "7"}})}));
    EXPECT_EQ(reply.errorName(), QString::fromLatin1(contextbus::kErrorNoSuchChange)) << e.what;
    // Throws if a change is still open. Ending without commit then leaves the context as it was,
    // ready for the next round.
    owner.StartContextChange();
    EXPECT_EQ(owner.EndContextChange(false, PatientItems("8")), "canceled");
  }
  EXPECT_EQ(owner.CurrentContext().Present("user.co.name")->Value(), "OWNER,USER");
  EXPECT_EQ(owner.CurrentContext().Present("user.id.logon.tamseltoken")->Value(), "T");
  // Neither the 7 from the second end nor the owner's 8 may have reached the context.
  EXPECT_EQ(owner.CurrentContext().Present("patient.id.mrn"), nullptr);
  EXPECT_TRUE(manager.Running());
  // Qt keeps the connection under its name for the whole process. Left in place, the name raw in a
  // later test would give this connection again, to a bus that has ended, instead of one to the
  // new bus.
  QDBusConnection::disconnectFromBus(QStringLiteral("raw"));
}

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
  // A new manager has a new, empty context; the control speaks only to the
  // one that took its join, which stays gone.
  ASSERT_TRUE(manager.Start());
  try {
    control.StartContextChange();
    ADD_FAILURE() << "no error from a manager that does not know the control";
  } catch (const EContextorError& e) {
    EXPECT_TRUE(e.message().contains("no longer running")) << e.message();
  }
  // Reaching the new manager takes a new join; before Run, even reading the context is refused.
  TContextorControl fresh;
  EXPECT_THROW(fresh.CurrentContext(), EContextorError);  // not joined
  fresh.Run(QStringLiteral("Quillet"), QString(), true, QStringLiteral("user"));
  EXPECT_EQ(fresh.CurrentContext().Count(), 0);
}

// Labels are one label whatever their letter case and blanks at either end:
// none of these forms gets past the sign-on label's passcode. Only the
// participant that gave it sees the token or sets the user's items.
TEST_F(ContextManagerTest, OnlyTheSignOnLabelWithItsPasscodeSeesTheTokenOrSetsTheUser) {
  TContextorControl publisher;
  // Puts a real user and token into the context first, so that there is something to be hidden
  // from the other labels.
  RunAsSignOn(publisher);
  publisher.StartContextChange();
  ASSERT_EQ(publisher.EndContextChange(true, UserItems("DEMO,USER", "QTKSECRET")), "committed");
  // joins says whether Run succeeds, and signOn whether the control then has the sign-on rights.
  // Knowing vault is of no use under another label, and the sign-on label in any spelling still
  // needs the exact passcode.
  struct Case {
    const char* label;
    const char* passcode;
    bool joins, signOn;
  } cases[] = {
      {"brokerloginmodule#", "", false, false},
      {"BrokerLoginModule# ", "", false, false},
      {" BROKERLOGINMODULE#", "", false, false},
      {"BrokerLoginModule#", "VAULT", false, false},
      {"brokerloginmodule# ", "vault", true, true},
      {"Other", "", true, false},
      {"Other", "vault", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.label + "\" / \"" + c.passcode + "\"");
    TContextorControl control;
    try {
      control.Run(c.label, c.passcode, false, QString());
    } catch (const EContextorError& e) {
      // Reaching this for a row that should join is the failure. The ASSERT after the try covers
      // the opposite case, a join that should have been refused.
      EXPECT_FALSE(c.joins) << e.message();
      continue;
    }
    ASSERT_TRUE(c.joins);
    const CoContextItemCollection seen = control.CurrentContext();
    ASSERT_NE(seen.Present("user.co.name"), nullptr);  // the subject is followed by all
    // The token is withheld while the user's name is still delivered, so an ordinary participant
    // can follow who is signed on without being able to sign on as that user.
    EXPECT_EQ(seen.Present("user.id.logon.tamseltoken") != nullptr, c.signOn);
    control.StartContextChange();
    if (c.signOn) {
      // Commits the same values again, so the final check against the publisher's view holds
      // whichever rows have run.
      EXPECT_EQ(control.EndContextChange(true, UserItems("DEMO,USER", "QTKSECRET")), "committed");
    } else {
      EXPECT_THROW(control.EndContextChange(true, UserItems("MALLORY,USER", "QTKFORGED")),
                   EContextorError);
      // Offering tokens needs the same right as setting the user, otherwise any participant could
      // hand out tokens of its own making.
      EXPECT_THROW(control.OfferSignOnTokens("127.0.0.1:9", [] {
        return TContextorControl::TSignOnToken{"QTKFORGED", "1^X"};
      }), EContextorError);
    }
  }
  EXPECT_EQ(publisher.CurrentContext().Present("user.co.name")->Value(), "DEMO,USER");
  EXPECT_EQ(publisher.CurrentContext().Present("user.id.logon.tamseltoken")->Value(), "QTKSECRET");
}

TEST_F(ContextManagerTest, AFreshTokenComesFromAnOffererOfThatServerAndOnlyToOurPrograms) {
  TContextorControl issuer, asker;
  RunAsSignOn(issuer);
  int issued = 0;
  // The callback numbers its tokens, so the test can tell a newly issued one from a repeat of an
  // earlier one.
  issuer.OfferSignOnTokens("127.0.0.1:1", [&] {
    ++issued;
    return TContextorControl::TSignOnToken{QStringLiteral("QTK%1").arg(issued), "1^D"};
  });
  // Asking for a token needs no sign-on label. Who may ask depends on the program's executable,
  // which the end of this test covers.
  asker.Run(QStringLiteral("Quillet"), QString(), true, QStringLiteral("user"));
  EXPECT_EQ(asker.RequestSignOnToken("127.0.0.1:1").token, "QTK1");
  EXPECT_EQ(asker.RequestSignOnToken("127.0.0.1:1").token, "QTK2");
  EXPECT_EQ(asker.RequestSignOnToken("127.0.0.1:1").logonId, "1^D");
  // No offerer for that server gives an empty token, not an exception; a server name without a
  // port does throw.
  EXPECT_EQ(asker.RequestSignOnToken("127.0.0.1:2").token, QString()) << "another server's token";
  EXPECT_THROW(asker.RequestSignOnToken("no port"), EContextorError);
  // Three requests went to the issuer's own server. Those for the other server and for the
  // malformed name must not have reached its callback.
  EXPECT_EQ(issued, 3);
  // The manager asks only those offering for the server asked about, even
  // when one would answer for any.
  Participant lax(QStringLiteral("lax"), QString(), /*ownThread=*/true);
  // Participant hands out QTKANY without looking at the server, so it shows whether the manager
  // itself picks offerers by server.
  const int laxCoupon = lax.Join(QStringLiteral("BrokerLoginModule#"), false, QString(), "vault");
  ASSERT_GT(laxCoupon, 0);
  const QDBusMessage offered =
      lax.Bus().call(ManagerCall("OfferSignOnTokens", {laxCoupon, QString("127.0.0.1:3")}));
  ASSERT_EQ(offered.type(), QDBusMessage::ReplyMessage) << offered.errorMessage();
  EXPECT_EQ(asker.RequestSignOnToken("127.0.0.1:3").token, "QTKANY");
  EXPECT_EQ(asker.RequestSignOnToken("127.0.0.1:2").token, QString()) << "another server's token";
  // One call, for port 3. An empty token for port 2 would prove less if the participant had been
  // asked and its answer dropped.
  EXPECT_EQ(lax.issued, 1);
  EXPECT_FALSE(manager.Output().contains("QTK")) << manager.Output();

  // A program that is not one of ours is refused, judged by its executable.
  manager.Stop();
  // The list names a program that does not exist, so the test's own executable is not among those
  // allowed to ask.
  ASSERT_TRUE(manager.Start(QJsonObject{
      {"passcodes", QJsonObject{{"BrokerLoginModule#", HashSecret("vault", kMinHashIterations)}}},
      {"signOnPrograms", QJsonArray{"/nonexistent/quillet"}}}));
  QDBusConnection raw = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("raw"));
  const int coupon = raw.call(ManagerCall("JoinCommonContext",
                                          {QString("Quillet"), QString(), false, QString(),
                                           QVariant::fromValue(QDBusObjectPath("/p"))}))
                         .arguments()
                         .value(0)
                         .toInt();
  const QDBusMessage reply = raw.call(ManagerCall("RequestSignOnToken", {coupon, QString("127.0.0.1:1")}));
  // Nobody offers tokens to this new manager, yet the reply is a refusal and not an empty token:
  // the program is judged first.
  EXPECT_EQ(reply.errorName(), QString::fromLatin1(contextbus::kErrorAccessDenied)) << reply.errorMessage();
  // The message names the executable that was judged, which here is this test program.
  EXPECT_TRUE(reply.errorMessage().contains(QCoreApplication::applicationFilePath())) << reply.errorMessage();
  QDBusConnection::disconnectFromBus(QStringLiteral("raw"));
}

// Every request that names a coupon must come from the connection that got
// it; another connection that learned the number is refused and changes
// nothing.
// Without a passcode for the sign-on label, joining under it proves nothing:
// nobody sets the user's items, sees the token or offers tokens.
TEST(ContextManagerWithoutSignOnPasscode, NobodySetsTheUserOrSeesTheToken) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.Start());
  ContextManagerProcess manager;
  // Started without a configuration, so the sign-on label has no passcode; the manager must say so
  // in its output.
  ASSERT_TRUE(manager.Start());
  EXPECT_TRUE(manager.Output().contains("no passcode is set for \"BrokerLoginModule#\"")) << manager.Output();
  TContextorControl control;
  // The join itself succeeds, as for any label without a passcode. What is withheld is the rights
  // that a checked passcode would bring.
  control.Run(QStringLiteral("BrokerLoginModule#"), QString(), false, QString());
  control.StartContextChange();
  CoContextItemCollection items;
  items.Add(CoContextItem(QStringLiteral("user.id.logon.tamseltoken"), QStringLiteral("QTKFORGED")));
  // Starting the change is allowed; it is the user item in it that gets the end refused.
  EXPECT_THROW(control.EndContextChange(true, items), EContextorError);
  EXPECT_THROW(control.OfferSignOnTokens("127.0.0.1:1", [] {
    return TContextorControl::TSignOnToken{"QTKFORGED", "1^X"};
  }), EContextorError);
  EXPECT_EQ(control.CurrentContext().Count(), 0);
}

TEST_F(ContextManagerTest, ACouponWorksOnlyFromTheConnectionThatJoined) {
  // Both connections belong to the same process and user, so only the connection itself tells them
  // apart.
  QDBusConnection owner = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("owner"));
  QDBusConnection thief = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("thief"));
  const QVariant path = QVariant::fromValue(QDBusObjectPath("/p"));
  // Joined under the sign-on label with its passcode, so that the coupon carries the fullest
  // rights a borrowed number could give.
  const int coupon = owner.call(ManagerCall("JoinCommonContext",
                                            {QString("BrokerLoginModule#"), QString("vault"), false,
                                             QString(), path}))
                         .arguments()
                         .value(0)
                         .toInt();
  ASSERT_GT(coupon, 0);
  // Opened before the other connection's requests, so that ending it from there, with or without
  // commit, is a real possibility.
  const int change =
      owner.call(ManagerCall("StartContextChange", {coupon})).arguments().value(0).toInt();
  ASSERT_GT(change, 0);
  const QVariant items = QVariant::fromValue(Items{{"user.co.name", "MALLORY,USER"}});
  const QList<QPair<const char*, QList<QVariant>>> requests = {
      {"EndContextChange", {coupon, change, true, items}},
      {"EndContextChange", {coupon, change, false, items}},
      {"GetContext", {coupon}},
      {"StartContextChange", {coupon}},
      {"OfferSignOnTokens", {coupon, QString("127.0.0.1:1")}},
      {"RequestSignOnToken", {coupon, QString("127.0.0.1:1")}},
      {"LeaveCommonContext", {coupon}},
  };
  for (const auto& [member, args] : requests) {
    const QDBusMessage reply = thief.call(ManagerCall(member, args));
    // The error must be the one for an unknown participant even where the change number is right:
    // the coupon's owner is checked before anything else, and the reply does not reveal that the
    // number exists.
    EXPECT_EQ(reply.errorName(), QString::fromLatin1(contextbus::kErrorNotParticipant))
        << member << ": " << reply.errorMessage();
  }
  // The owner's change is still open and its own, and it is still a participant.
  const QDBusMessage end = owner.call(ManagerCall("EndContextChange", {coupon, change, true,
      QVariant::fromValue(Items{{"user.co.name", "OWNER,USER"}})}));
  EXPECT_EQ(end.type(), QDBusMessage::ReplyMessage) << end.errorMessage();
  const QDBusMessage context = owner.call(ManagerCall("GetContext", {coupon}));
  // The map arrives still packed as a D-Bus argument, and qdbus_cast unpacks it.
  EXPECT_EQ(qdbus_cast<Items>(context.arguments().value(0)).value("user.co.name"), "OWNER,USER");
  QDBusConnection::disconnectFromBus(QStringLiteral("owner"));
  QDBusConnection::disconnectFromBus(QStringLiteral("thief"));
}

// A window's participant object answers only the manager that took its join:
// another connection cannot tell it of a change, ask it, or get a token.
TEST_F(ContextManagerTest, AParticipantObjectTakesCallsOnlyFromTheManager) {
  TContextorControl window;
  RunAsSignOn(window, true);
  // Each callback counts its own calls, so a sum of 0 at the end shows that no call got as far as
  // the window's code.
  int pending = 0, committed = 0, canceled = 0, issued = 0;
  window.SetOnPending([&](const CoContextItemCollection&) { ++pending; return QString(); });
  window.SetOnCommitted([&] { ++committed; });
  window.SetOnCanceled([&] { ++canceled; });
  window.OfferSignOnTokens("127.0.0.1:1", [&] {
    ++issued;
    return TContextorControl::TSignOnToken{"QTKSTOLEN", "1^D"};
  });
  QDBusConnection raw = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("raw"));
  // Finds the control's own connection by the name it is kept under in this process. The test
  // depends on that naming; the ASSERT stops it if no such connection is found.
  const QString service =
      QDBusConnection(QStringLiteral("quillet-context ") + bus.Address()).baseService();
  ASSERT_FALSE(service.isEmpty());
  // The window's object, found as anyone on the bus could find it.
  QDBusPendingCallWatcher look(raw.asyncCall(QDBusMessage::createMethodCall(
      service, "/org/quillet/ContextParticipant", "org.freedesktop.DBus.Introspectable",
      "Introspect")));
  // The window's object lives in this same process, so a blocking call would wait for an answer
  // that this thread has to give. The call is asynchronous, and events run until it is finished.
  ASSERT_TRUE(testsupport::RunEventsUntil([&] { return look.isFinished(); }, 3000));
  // The introspection data lists the child objects by number; the first one found completes the
  // object path.
  const QRegularExpressionMatch node =
      QRegularExpression(R"re(<node name="(\d+)")re").match(look.reply().arguments().value(0).toString());
  ASSERT_TRUE(node.hasMatch()) << look.reply().arguments().value(0).toString();
  const QString path = "/org/quillet/ContextParticipant/" + node.captured(1);

  // The arguments fit the participant's methods, so a refusal comes from who is calling and not
  // from a call that matches no method.
  const QList<QPair<const char*, QList<QVariant>>> calls = {
      {"ContextChangesPending", {1, QVariant::fromValue(Items{{"user.co.name", "X"}})}},
      {"ContextChangesAccepted", {1}},
      {"ContextChangesCanceled", {1}},
      {"IssueSignOnToken", {QString("127.0.0.1:1")}},
  };
  for (const auto& [member, args] : calls) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path,
                                                       "org.quillet.ContextParticipant1", member);
    call.setArguments(args);
    QDBusPendingCallWatcher w(raw.asyncCall(call));
    ASSERT_TRUE(testsupport::RunEventsUntil([&] { return w.isFinished(); }, 3000)) << member;
    // The standard D-Bus error for a denied call, and not a timeout: the caller is answered, but
    // the callbacks are left out.
    EXPECT_EQ(w.reply().errorName(), "org.freedesktop.DBus.Error.AccessDenied") << member;
    EXPECT_FALSE(w.reply().arguments().value(0).toString().contains("QTK")) << member;
  }
  EXPECT_EQ(pending + committed + canceled + issued, 0);
  QDBusConnection::disconnectFromBus(QStringLiteral("raw"));
}

// One connection joining again and again, then many connections of the same
// user: refused past the limits, and the next change still ends within its
// survey time limit.
TEST_F(ContextManagerTest, AJoinFloodIsRefusedPastTheLimitsAndTheNextChangeIsOnTime) {
  // No object is registered there. The flood joins with survey on, so each of its participants is
  // due to be asked about later changes without there being anyone to answer.
  const QVariant path = QVariant::fromValue(QDBusObjectPath("/nobody"));
  // Sends the given number of joins on one connection and returns how many were accepted; a join
  // refused for any reason but the limit fails the test. The connection stays open after the
  // return, because Qt holds it by name, and so do its participants.
  auto flood = [&](const QString& name, int joins) {
    QDBusConnection c = QDBusConnection::connectToBus(bus.Address(), name);
    int joined = 0;
    // In batches below the bus daemon's own limit of calls waiting for a reply.
    for (int sent = 0; sent < joins;) {
      QList<QDBusPendingCall> calls;
      for (; sent < joins && calls.size() < 100; ++sent)
        calls << c.asyncCall(ManagerCall("JoinCommonContext",
                                         {QString("Flood"), QString(), true, QString("*"), path}));
      for (QDBusPendingCall& call : calls) {
        call.waitForFinished();
        if (call.isError())
          EXPECT_EQ(call.error().name(), QString::fromLatin1(contextbus::kErrorTooMany));
        else
          ++joined;
      }
    }
    return joined;
  };
  // One connection gets its own limit and nothing more, however often it asks.
  EXPECT_EQ(flood("flood0", 5000), kMaxJoinsPerConnection);
  int total = kMaxJoinsPerConnection;
  // Together with flood0 these connections ask for more than the user's limit even if each gets
  // its full share. The total therefore stops at that limit, partway through the last connections.
  for (int i = 1; i <= kMaxParticipantsPerUser / kMaxJoinsPerConnection + 1; ++i)
    total += flood(QStringLiteral("flood%1").arg(i), kMaxJoinsPerConnection + 4);
  EXPECT_EQ(total, kMaxParticipantsPerUser);

  // Counts from 0 to take in flood0, and ends at the same index as the loop above.
  for (int i = 0; i <= kMaxParticipantsPerUser / kMaxJoinsPerConnection + 1; ++i)
    QDBusConnection::disconnectFromBus(QStringLiteral("flood%1").arg(i));
  // The manager learns of closed connections only after a while, so a join is tried repeatedly
  // until there is room again. Each probe goes out of scope after its try and does not fill a
  // place.
  ASSERT_TRUE(testsupport::RunEventsUntil([&] {
    try {
      TContextorControl probe;
      probe.Run(QStringLiteral("Probe"), QString(), false, QString());
      return true;
    } catch (const EContextorError&) {
      return false;
    }
  }, 5000)) << "the participants of closed connections were kept";
  QDBusConnection::connectToBus(bus.Address(), QStringLiteral("flood0"));
  // The name was given up above, so this is a new connection with a full allowance: the limit
  // counts living connections, not names.
  EXPECT_EQ(flood("flood0", 200), kMaxJoinsPerConnection);
  TContextorControl instigator;
  instigator.Run(QStringLiteral("Instigator"), QString(), false, QString());
  instigator.StartContextChange();
  QElapsedTimer clock;
  clock.start();
  // The flood's participants give no usable answer, and that does not count as a refusal.
  EXPECT_EQ(instigator.EndContextChange(true, PatientItems("1")), "committed");
  // The survey limit covers all participants together. Asked one after another at 400 ms each,
  // they would take far longer than this.
  EXPECT_LT(clock.elapsed(), kSurveyMs + 1500);
  QDBusConnection::disconnectFromBus(QStringLiteral("flood0"));
}

TEST_F(ContextManagerTest, TheFirstIntrospectionListsEveryMethod) {
  QDBusConnection raw = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("raw"));
  // Asked before anything has joined, so the list must be complete from the start and not depend
  // on earlier calls.
  const QDBusMessage reply = raw.call(QDBusMessage::createMethodCall(
      contextbus::kContextService, contextbus::kContextPath, "org.freedesktop.DBus.Introspectable",
      "Introspect"));
  const QString xml = reply.arguments().value(0).toString();
  // The quotes are part of the search, so that a method is not found inside a longer name.
  for (const char* method : {"JoinCommonContext", "LeaveCommonContext", "GetContext",
                             "StartContextChange", "EndContextChange", "OfferSignOnTokens",
                             "RequestSignOnToken"})
    EXPECT_TRUE(xml.contains(QStringLiteral("\"%1\"").arg(method))) << method << "\n" << xml;
  QDBusConnection::disconnectFromBus(QStringLiteral("raw"));
}

TEST_F(ContextManagerTest, OutsideTextReachesTheLogOnlyMadeSafe) {
  // The answer holds a line break followed by what looks like a log line of the manager, then a
  // screen erase and a character that reverses the direction of text.
  Participant forger(QStringLiteral("forger"),
                     QStringLiteral("no\nquillet-contextd: participant 1 left\x1b[2J\u202e"), true);
  ASSERT_GT(forger.Join(QStringLiteral("Forger")), 0);
  TContextorControl instigator;
  instigator.Run(QStringLiteral("Instigator"), QString(), false, QString());
  instigator.StartContextChange();
  // Any answer that is not empty refuses the change, whatever it contains.
  EXPECT_EQ(instigator.EndContextChange(true, PatientItems("1")), "canceled");
  const QString log = manager.Output();
  EXPECT_FALSE(log.contains(QChar(0x1b))) << log;
  EXPECT_FALSE(log.contains(QChar(0x202e))) << log;
  EXPECT_FALSE(log.contains("\nquillet-contextd: participant 1 left")) << log;
  // The line break appears as \x0a within the same line, so the reason stays readable but cannot
  // start a log line of its own.
  EXPECT_TRUE(log.contains("Forger: no\\x0aquillet-contextd")) << log;
}

// Any program of the user can take the manager's name first; the window
// joins only Quillet's manager, and says what holds the name.
TEST_F(ContextManagerTest, AProcessHoldingTheManagersNameIsNotJoined) {
  // Frees the service name, which has one owner at a time; otherwise the registration below would
  // not get it.
  manager.Stop();
  QDBusConnection impostor = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("impostor"));
  ASSERT_TRUE(impostor.registerService(contextbus::kContextService));
  TContextorControl control;
  try {
    control.Run(QStringLiteral("Quillet"), QString(), true, QStringLiteral("user"));
    ADD_FAILURE() << "joined a manager that is not ours";
  } catch (const EContextorError& e) {
    EXPECT_TRUE(e.message().contains("not by Quillet's quillet-contextd")) << e.message();
    // The name is held by a connection of this test, so the process reported must be the test
    // itself. The control judges the holder by its process, before relying on its answers.
    EXPECT_TRUE(e.message().contains(QString::number(QCoreApplication::applicationPid()))) << e.message();
  }
  EXPECT_FALSE(control.Running());
  QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

// Without a manager on the bus, the first control starts one: through the
// bus's service file when one is installed, itself otherwise.
TEST(ContextManagerStart, TheFirstParticipantBringsTheManagerUp) {
  // The first round lets the bus start the manager from its service file; the second has no such
  // file, so the control has to start it.
  for (bool serviceFile : {true, false}) {
    SCOPED_TRACE(serviceFile ? "service file" : "started by the control");
    QTemporaryDir services;
    if (serviceFile) {
      ASSERT_TRUE(testsupport::WriteTestFile(
          services.filePath("org.quillet.ContextManager.service"),
          "[D-BUS Service]\nName=org.quillet.ContextManager\nExec=" +
              testsupport::ContextManagerProgram().toUtf8() + "\n"));
    }
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.Start(serviceFile ? services.path() : QString()));
    {
      // The inner block ends both controls before the bus is stopped.
      TContextorControl a, b;
      a.Run(QStringLiteral("A"), QString(), false, QString());
      a.StartContextChange();
      CoContextItemCollection items;
      items.Add(CoContextItem(QStringLiteral("patient.id.mrn"), QStringLiteral("X")));
      a.EndContextChange(true, items);
      b.Run(QStringLiteral("B"), QString(), false, QString());
      // b sees what a committed, so both joined the same manager and the second join did not start
      // another.
      EXPECT_EQ(b.CurrentContext().Present("patient.id.mrn")->Value(), "X");
    }
    bus.Stop();  // the manager ends with its bus
  }
}

}  // namespace
}  // namespace quillet::contextd

#include "context_manager_test.moc"
