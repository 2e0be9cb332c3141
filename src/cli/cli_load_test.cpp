// Many quillet-cli runs at once against one devserver: every one gets the
// whole, right report, and the server stays up. Under ThreadSanitizer
// (scripts/test --tsan) this is the load run: a race in the server's threads
// ends it with a report, which fails the test.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <vector>

#include "testsupport/devserver_process.h"

namespace quillet {
namespace {

TEST(CliLoad, ManyClientsAtOnceEachGetTheWholeReport) {
  constexpr int kClients = 24;
  testsupport::DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QUILLET_ACCESS"), QStringLiteral("DEMO"));
  env.insert(QStringLiteral("QUILLET_VERIFY"), QStringLiteral("DEMO1!"));
  std::vector<std::unique_ptr<QProcess>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
             {"run", "--server", server.Host(), "--port", QString::number(server.Port()), "--routine", "ZZUTDEMO"});
    p->closeWriteChannel();
    clients.push_back(std::move(p));
  }
  const QRegularExpression summary(QStringLiteral("^3 tags, 4 tests, 1 failure, 1 error in "),
                                   QRegularExpression::MultilineOption);
  for (int i = 0; i < kClients; ++i) {
    QProcess& p = *clients[i];
    ASSERT_TRUE(p.waitForFinished(180000)) << "client " << i;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "client " << i;
    EXPECT_EQ(p.exitCode(), 1) << "client " << i << ": " << p.readAllStandardError().toStdString();
    EXPECT_TRUE(summary.match(out).hasMatch()) << "client " << i << ":\n" << out.toStdString();
  }
  EXPECT_TRUE(server.Running()) << server.Output().toStdString();
  EXPECT_FALSE(server.Output().contains(QLatin1String("ThreadSanitizer"))) << server.Output().toStdString();
}

}  // namespace
}  // namespace quillet
