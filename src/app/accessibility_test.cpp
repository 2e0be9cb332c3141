// The runner window through the accessibility bus, as screen readers and GUI
// test tools reach it: the program runs on a private Xvfb display with a
// private D-Bus session bus and accessibility bus (at-spi2), and the test,
// an AT-SPI client, finds the controls by their accessible names, lists and
// runs through them, and keeps getting answers while the run goes on.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "app/main_form_testing.h"
#include "testsupport/devserver_process.h"
#include "testsupport/session_bus.h"

namespace quillet::apptest {

// A node of the accessibility tree: the bus name of its program and its path.
struct AccessibleRef {
  QString service;
  QDBusObjectPath path;
};

}  // namespace quillet::apptest

// The macro has to stand at global scope, which is why the namespace is closed before it and
// opened again after it.
Q_DECLARE_METATYPE(quillet::apptest::AccessibleRef)

namespace quillet::apptest {

// Writes the reference as one D-Bus structure of a string and an object path. The field order is
// part of the wire format and must match the reading operator.
QDBusArgument& operator<<(QDBusArgument& a, const AccessibleRef& r) {
  a.beginStructure();
  a << r.service << r.path;
  a.endStructure();
  return a;
}
// Also reads the elements when Children extracts a whole list of references.
const QDBusArgument& operator>>(const QDBusArgument& a, AccessibleRef& r) {
  a.beginStructure();
  a >> r.service >> r.path;
  a.endStructure();
  return a;
}

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

void StopProcess(QProcess& p) {
  // A process that is not running has process id 0, and kill(0, SIGTERM) would signal the test's
  // own process group.
  if (p.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  // SIGTERM gives the program five seconds to end by itself; after that it is killed outright and
  // waited for again.
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

// Xvfb on a display number it picks itself (told back through -displayfd),
// so tests running at once never share one.
class PrivateDisplay {
 public:
  ~PrivateDisplay() { StopProcess(xvfb_); }
  bool Start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    // The parent closes its copy of this end once Xvfb is started. Otherwise read() would never
    // meet end of file if Xvfb died without writing its number.
    const int writeEnd = fds[1];
    // Runs in the child between fork and exec, and puts the pipe on descriptor 3, the number given
    // to -displayfd.
    xvfb_.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, 3); });
    xvfb_.start(QStringLiteral("Xvfb"), {"-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    ::close(writeEnd);
    QByteArray number;
    if (xvfb_.waitForStarted(5000)) {
      QDeadlineTimer deadline(10000);
      // The number may arrive in pieces, so only the newline shows that it is complete: a lone "1"
      // could be the start of "12". Polling in steps of 100 ms keeps the deadline in force while
      // nothing arrives.
      while (!number.contains('\n') && !deadline.hasExpired()) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c[16];
        const ssize_t n = ::read(fds[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, n);
      }
    }
    ::close(fds[0]);
    // One test covers a failed start, an early exit and a timeout, since none of them yields a
    // full line. On success "99\n" becomes ":99".
    if (!number.contains('\n')) return false;
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
  }
  QString Name() const { return display_; }

 private:
  QProcess xvfb_;
  QString display_;
};

class Atspi {
 public:
  explicit Atspi(const QDBusConnection& bus) : bus_(bus) {}

  // Blocks until the reply or the timeout. Failure comes back as an error message, not an
  // exception, so callers have to look at the reply's type.
  QDBusMessage Call(const AccessibleRef& at, const QString& interface, const QString& method,
                    const QVariantList& args = {}, int timeoutMs = 5000) {
    QDBusMessage m = QDBusMessage::createMethodCall(at.service, at.path.path(), interface, method);
    m.setArguments(args);
    return bus_.call(m, QDBus::Block, timeoutMs);
  }
  // Returns at once, so the test can go on asking questions while the action runs. The two-minute
  // timeout leaves room for an action that is answered late.
  QDBusPendingCall CallLater(const AccessibleRef& at, const QString& interface, const QString& method,
                             const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(at.service, at.path.path(), interface, method);
    m.setArguments(args);
    return bus_.asyncCall(m, 120000);
  }
  QList<AccessibleRef> Children(const AccessibleRef& at) {
    const QDBusMessage reply = Call(at, kAccessible, QStringLiteral("GetChildren"));
    QList<AccessibleRef> children;
    // An error reply can carry its text as the first argument, so the type is checked before that
    // argument is read as an array. A failed call therefore looks like a node without children.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      reply.arguments().first().value<QDBusArgument>() >> children;
    return children;
  }
  QString Property(const AccessibleRef& at, const QString& name, qint64* replyMs = nullptr) {
    QElapsedTimer t;
    t.start();
    const QDBusMessage reply =
        Call(at, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {kAccessible, name});
    // Stored before the reply is judged, so a call that fails or times out still counts with its
    // full time.
    if (replyMs) *replyMs = t.elapsed();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Properties.Get wraps the value in a D-Bus variant, which has to be opened before the text
    // can be read.
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
  }
  QString Name(const AccessibleRef& at) { return Property(at, QStringLiteral("Name")); }
  // What a value label shows: its description (its name says what it counts).
  QString Value(const AccessibleRef& at, qint64* replyMs = nullptr) {
    return Property(at, QStringLiteral("Description"), replyMs);
  }
  QString Role(const AccessibleRef& at) {
    const QDBusMessage reply = Call(at, kAccessible, QStringLiteral("GetRoleName"));
    return reply.arguments().value(0).toString();
  }
  // Invokes the control's first action. True means only that the call was answered, so the test
  // watches the labels for the effect.
  bool Press(const AccessibleRef& at) {
    const QDBusMessage reply = Call(at, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    return reply.type() == QDBusMessage::ReplyMessage;
  }

  // Every named node under `at` by name, with its role; the rows of trees,
  // tables and lists are not walked.
  void Collect(const AccessibleRef& at, QMap<QString, QPair<QString, AccessibleRef>>& out, int depth = 0) {
    // Bounds the recursion; each node visited costs several blocking calls.
    if (depth > 12) return;
    for (const AccessibleRef& child : Children(at)) {
      const QString role = Role(child);
      const QString name = Name(child);
      // The first node with a name wins, and a parent is entered before its descendants. Nodes
      // without a name are left out of the map but still searched.
      if (!name.isEmpty() && !out.contains(name)) out.insert(name, {role, child});
      // The container itself has been entered by now; only its contents are skipped, which saves
      // calls for every row.
      if (role.contains(QLatin1String("tree")) || role.contains(QLatin1String("table")) || role == QLatin1String("list"))
        continue;
      Collect(child, out, depth + 1);
    }
  }

 private:
  QDBusConnection bus_;
};

class AccessibilityBusTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, when either pointer may still be null. The program is stopped
  // first, while its display, buses and server are still up; those go later, with the fixture's
  // members.
  void TearDown() override {
    if (quillet_) StopProcess(*quillet_);
    if (launcher_) StopProcess(*launcher_);
  }

  testsupport::PrivateSessionBus session_;
  PrivateDisplay display_;
  testsupport::DevServer server_;
  std::unique_ptr<QProcess> launcher_;
  std::unique_ptr<QProcess> quillet_;
};

TEST_F(AccessibilityBusTest, ControlsAreFoundByNameAndTheWindowAnswersDuringARun) {
  const QString launcherPath = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
  if (!QFile::exists(launcherPath)) GTEST_SKIP() << "at-spi2-core is not installed (scripts/deps installs it)";
  ASSERT_TRUE(display_.Start()) << "Xvfb did not start";
  ASSERT_TRUE(session_.Start());
  qRegisterMetaType<AccessibleRef>();
  // Teaches QtDBus the structure and, on the next line, the array of it that GetChildren returns.
  qDBusRegisterMetaType<AccessibleRef>();
  qDBusRegisterMetaType<QList<AccessibleRef>>();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display_.Name());
  env.insert("DBUS_SESSION_BUS_ADDRESS", session_.Address());
  launcher_ = std::make_unique<QProcess>();
  launcher_->setProcessEnvironment(env);
  launcher_->start(launcherPath, {QStringLiteral("--launch-immediately")});
  ASSERT_TRUE(launcher_->waitForStarted(5000));

  // The accessibility bus's address, from the launcher on the session bus.
  QDBusConnection session = QDBusConnection::connectToBus(session_.Address(), QStringLiteral("a11y-test-session"));
  ASSERT_TRUE(session.isConnected());
  QString address;
  // A started launcher may not have claimed its bus name yet, so failed calls are repeated for up
  // to ten seconds.
  for (QDeadlineTimer d(10000); address.isEmpty() && !d.hasExpired(); QThread::msleep(100)) {
    const QDBusMessage reply = session.call(
        QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    if (reply.type() == QDBusMessage::ReplyMessage) address = reply.arguments().value(0).toString();
  }
  ASSERT_FALSE(address.isEmpty()) << "the accessibility bus did not come up";
  QDBusConnection a11y = QDBusConnection::connectToBus(address, QStringLiteral("a11y-test"));
  ASSERT_TRUE(a11y.isConnected());
  Atspi atspi(a11y);

  // 80 tags of 40 ms each: a run of a few seconds.
  QJsonArray tags;
  for (int i = 0; i < 80; ++i) tags.append(Tag(QStringLiteral("T%1").arg(i), QStringLiteral("test %1").arg(i)));
  // The delay is tied to the procedure that runs a tag, so the 80 tags take at least 80 x 40 ms =
  // 3.2 s, time enough for several readings 150 ms apart.
  ASSERT_TRUE(server_.Start(Config({Routine("ZZSLOW", "slow tests", tags)}, "^",
                                   {QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"delayMs", 40}}})));
  env.insert("QT_QPA_PLATFORM", "xcb");
  // Makes Qt publish its accessibility tree even though no screen reader has asked for it.
  env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  quillet_ = std::make_unique<QProcess>();
  quillet_->setProcessEnvironment(env);
  quillet_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  quillet_->start(QStringLiteral(QUILLET_BIN_DIR "/quillet"),
                  {"S=" + server_.Host(), "P=" + QString::number(server_.Port())});
  ASSERT_TRUE(quillet_->waitForStarted(5000));

  // The program among the registry's applications, with its window's controls.
  const AccessibleRef root{QStringLiteral("org.a11y.atspi.Registry"),
                           QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
  QMap<QString, QPair<QString, AccessibleRef>> named;
  for (QDeadlineTimer d(20000); !named.contains("Primary Test Routine") && !d.hasExpired(); QThread::msleep(200)) {
    for (const AccessibleRef& app : atspi.Children(root)) {
      if (atspi.Name(app) != QLatin1String("quillet")) continue;
      // Drops what an earlier pass found in a half-built window; Collect keeps the first node of a
      // name and would hold on to the old ones.
      named.clear();
      atspi.Collect(app, named);
    }
  }
  ASSERT_TRUE(named.contains("Primary Test Routine")) << "quillet never showed on the accessibility bus; names: "
                                                      << named.keys().join(", ").toStdString();
  struct Expected {
    const char* name;
    const char* role;
  } expected[] = {
      {"Server", "text"},   {"Port", "text"},     {"Primary Test Routine", "text"}, {"Connect", "push button"},
      {"List", "push button"}, {"Run", "push button"}, {"Stop", "push button"}, {"Tags", "label"},
      {"Tests", "label"},   {"Failed", "label"},  {"Errors", "label"},  {"Elapsed seconds", "label"},
      {"Progress", ""},     {"Test hierarchy", ""}, {"Find", "text"},  {"Status", "label"},
  };
  for (const Expected& e : expected) {
    ASSERT_TRUE(named.contains(e.name)) << e.name << " not found among " << named.keys().join(", ").toStdString();
    // An empty role in the table means that only the name is required.
    if (*e.role) {
      EXPECT_EQ(named[e.name].first, e.role) << e.name;
    }
  }
  const auto at = [&](const char* name) { return named[name].second; };

  // List and Run through the bus; while the run goes on, the window answers.
  ASSERT_TRUE(atspi.Call(at("Primary Test Routine"), "org.a11y.atspi.EditableText", "SetTextContents", {QStringLiteral("ZZSLOW")})
                  .type() == QDBusMessage::ReplyMessage);
  ASSERT_TRUE(atspi.Press(at("List")));
  // An answered press does not prove that the listing is shown, so the label is polled until it
  // reads 80.
  for (QDeadlineTimer d(10000); atspi.Value(at("Tags")) != "80" && !d.hasExpired(); QThread::msleep(100)) {
  }
  ASSERT_EQ(atspi.Value(at("Tags")), "80");
  // Sent without waiting: a blocking call might return only when the run is over, leaving no
  // progress to observe.
  QDBusPendingCall run = atspi.CallLater(at("Run"), "org.a11y.atspi.Action", "DoAction", {0});
  QStringList seen;
  qint64 slowest = 0;
  for (QDeadlineTimer d(10000); seen.size() < 3 && !d.hasExpired(); QThread::msleep(150)) {
    qint64 ms = 0;
    const QString tests = atspi.Value(at("Tests"), &ms);
    slowest = std::max(slowest, ms);
    // Keeps a reading only when it differs from the last one kept, and ignores empty and "0".
    // Readings of 0, 4, 4, 8, 11 give 4, 8, 11, and the third ends the loop.
    if (!tests.isEmpty() && tests != "0" && (seen.isEmpty() || seen.last() != tests)) seen << tests;
  }
  EXPECT_GE(seen.size(), 3) << "no progress seen during the run: " << seen.join(' ').toStdString();
  EXPECT_LT(slowest, 1000) << "the window took long to answer during the run";
  EXPECT_TRUE(atspi.Press(at("Stop")));
  QString state;
  for (QDeadlineTimer d(10000); state != "Stopped" && !d.hasExpired(); QThread::msleep(100))
    state = atspi.Value(at("Run state"));
  EXPECT_EQ(state, "Stopped");
  run.waitForFinished();
  // A count below 80 tells a run cut short by Stop from one that went through all its tags.
  EXPECT_LT(atspi.Value(at("Tests")).toInt(), 80);
}

}  // namespace
}  // namespace quillet::apptest
