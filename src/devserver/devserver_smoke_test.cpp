/*
 * Checks the devserver from its client's side and from its command line. The first test drives a
 * session through TestClient, from sign-on to a failing tag's result, and expects exit code 0 once
 * the server is stopped. The second starts the program itself with QProcess and follows its output
 * through WaitFor, which keeps adding to one buffer, so each later wait also sees lines that came
 * earlier. It then runs the program once per command-line case and compares exit status and text.
 */
#include "devserver/devserver_client_testing.h"
#include "testsupport/devserver_process.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet::devserver::testing {
namespace {
using quillet::testsupport::DevServer;
using quillet::testsupport::MinimalConfig;

TEST(DevServerSmoke, ListsAndRunsDemoRoutine) {
  DevServer server;
  ASSERT_TRUE(server.Start(MinimalConfig()));
  TestClient c;
  c.Connect(server.Port());
  // value(0) gives an empty string for a reply without lines, so a refused call fails the
  // comparison instead of indexing past the end.
  EXPECT_EQ(c.SignOn().value(0), "1") << server.Output().toStdString();
  EXPECT_EQ(c.CreateContext("QVQUILLET"), "1");
  EXPECT_EQ(c.Lines("utQUILLET-TEST LOAD", {"ZZUTDEMO"}),
            (QStringList{"ZZUTDEMO^^Demo tests", "ZZUTDEMO^T1^Passing test",
                         "ZZUTDEMO^T2^Failing test", "ZZUTDEMO^T3^Erroring test"}));
  EXPECT_EQ(c.Lines("utQUILLET-TEST NEXT", {"T2^ZZUTDEMO"}),
            (QStringList{"1^1^0", "T2^ZZUTDEMO^Failure^Expected 1 got 2^at line 3"}));
  // Ends the session while the server is still up; the destructor then finds the socket already
  // zero and does nothing.
  c.Disconnect();
  server.Stop();
  EXPECT_EQ(server.ExitCode(), 0) << server.Output().toStdString();
}

// Waits until the program's output matches `pattern`; the match, or none.
QRegularExpressionMatch WaitFor(QProcess& p, QByteArray& out, const QString& pattern) {
  // Multiline lets ^ and $ match at each line of the gathered output, not just at its two ends.
  const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
  // 200 rounds of at most 50 ms bound a silent wait to about 10 seconds; output arriving sooner
  // uses up rounds faster.
  for (int i = 0; i < 200; ++i) {
    const auto m = re.match(QString::fromUtf8(out));
    if (m.hasMatch() || p.state() == QProcess::NotRunning) return m;
    p.waitForReadyRead(50);
    out += p.readAll();
  }
  // Covers the bytes read in the last round, which the loop has not matched yet.
  return re.match(QString::fromUtf8(out));
}

TEST(DevServerProgram, OptionsTakeEqualsListensOnIpv6AndDatesItsLog) {
  QTemporaryDir dir;
  QFile config(dir.filePath("c.json"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(QJsonDocument(MinimalConfig()).toJson());
  // Flushes the JSON to disk before the child process reads it.
  config.close();
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  // Port 0 lets the system pick a free port; the "listening on" line tells which, as capture 1.
  p.start(quillet::testsupport::DevServerProgram(), {"--config=" + config.fileName(), "--listen=[::1]:0"});
  QByteArray out;
  const auto listening = WaitFor(p, out, QStringLiteral("^listening on \\[::1\\]:(\\d+)$"));
  if (!listening.hasMatch() && out.contains("cannot listen")) GTEST_SKIP() << "no IPv6 loopback here: " << out.toStdString();
  ASSERT_TRUE(listening.hasMatch()) << out.toStdString();

  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(quint16(listening.captured(1).toUInt()));
  to.sin6_addr = in6addr_loopback;
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_TRUE(WaitFor(p, out, QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} conn 1 from ::1$")).hasMatch())
      << out.toStdString();
  ::close(fd);
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitCode(), 0);

  struct Case {
    QStringList args;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, "quillet-devserver " QUILLET_VERSION "\nLicense: Apache-2.0\n"},
      {{"--demo"}, 2, "no demo found in /nonexistent"},
      {{"--config"}, 2, "Missing value after '--config'"},
      {{"--listen=nowhere", "--config", config.fileName()}, 2, "--listen needs HOST:PORT"},
  };
  for (const Case& c : cases) {
    QProcess q;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points --demo at a missing folder, so its case does not depend on a demo present on this
    // machine.
    env.insert("QUILLET_DEMO_DIR", "/nonexistent");
    q.setProcessEnvironment(env);
    q.setProcessChannelMode(QProcess::MergedChannels);
    q.start(quillet::testsupport::DevServerProgram(), c.args);
    ASSERT_TRUE(q.waitForFinished(10000));
    EXPECT_EQ(q.exitCode(), c.status) << c.args.join(' ').toStdString();
    EXPECT_TRUE(QString::fromUtf8(q.readAll()).contains(QLatin1String(c.says))) << c.args.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace quillet::devserver::testing
