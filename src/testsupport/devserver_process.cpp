/*
 * Runs the development server as a child process for tests and builds the JSON configs, users and
 * code hashes it is started with. The Start variants end in StartWithFile, which launches the
 * program with its output going to a file and polls that file until the listening line gives the
 * port. Stop ends the process and keeps its last output and exit code readable. TimedCliRun
 * measures a command-line client against a started server, whose host and port it reads.
 * ADD_FAILURE records a test failure without leaving the function, so callers still have to check
 * the returned bool or hash.
 */
#include "testsupport/devserver_process.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <signal.h>

#include "testsupport/child_process.h"
#include "testsupport/test_files.h"

namespace quillet::testsupport {
namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;

// Hashes of "DEMO" and "DEMO1!" at the lowest iteration count the server takes.
constexpr const char* kDemoAccessHash =
    "pbkdf2-sha256$1000$77a5aadbb77e356b9a874bef7e2cda01$"
    "10bf85dd444da3f6bd893e868ab522da246bd9e06411e52c7f23b1d40d0fc0cc";
constexpr const char* kDemoVerifyHash =
    "pbkdf2-sha256$1000$cf2ab85d02baa1d80912c463b01ffcca$"
    "4374df233ecbe86bd5006623a1efb08ea2d9cda34884fa6663f4d1342c9b1aec";

// One tag entry of a scripted routine. The "rows" key is left out altogether when there are none,
// as for the passing T1.
QJsonObject Tag(const char* name, const char* description, int tests, QJsonArray rows = {}) {
  QJsonObject tag{{"name", name}, {"description", description}, {"tests", tests}};
  if (!rows.isEmpty()) tag["rows"] = rows;
  return tag;
}

}  // namespace

QString DevServerProgram() { return QStringLiteral(QUILLET_BIN_DIR "/quillet-devserver"); }

// Works on a copy, so the test program's own environment stays unchanged. The codes must match the
// two demo hashes above, which MinimalConfig gives its user.
QProcessEnvironment DemoCodesEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QUILLET_ACCESS"), QStringLiteral("DEMO"));
  env.insert(QStringLiteral("QUILLET_VERIFY"), QStringLiteral("DEMO1!"));
  return env;
}

DevServer::DevServer() = default;

DevServer::~DevServer() { Stop(); }

bool DevServer::Start(const QJsonObject& config, const QStringList& extraArgs) {
  return Start(QJsonDocument(config).toJson(), extraArgs);
}

// Each call gets a fresh folder, so nothing a previous run left in its own folder carries over.
bool DevServer::Start(const QByteArray& configJson, const QStringList& extraArgs) {
  // Must come before dir_ is replaced: that deletes the old folder, from which Stop still reads
  // the last output of the old server.
  Stop();
  dir_ = std::make_unique<QTemporaryDir>();
  const QString path = dir_->filePath(QStringLiteral("devserver.json"));
  if (!WriteTestFile(path, configJson)) {
    ADD_FAILURE() << "cannot write the devserver config " << path.toStdString();
    return false;
  }
  return StartWithFile(path, extraArgs);
}

bool DevServer::StartDemo(const QStringList& extraArgs) {
  QFile demo(SourcePath(QStringLiteral("demo/demo.json")));
  if (!demo.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot read " << demo.fileName().toStdString();
    return false;
  }
  return Start(demo.readAll(), extraArgs);
}

// Called directly, it reuses the folder of an earlier start; through Start, the folder is new and
// already holds the config.
bool DevServer::StartWithFile(const QString& configPath, const QStringList& extraArgs) {
  Stop();
  output_.clear();
  port_ = 0;
  exitCode_ = -1;
  // An existing folder must be kept, because Start has just written the config file into it.
  if (!dir_) dir_ = std::make_unique<QTemporaryDir>();
  // Output goes to a file, not a pipe: a test that never reads it must not
  // stall the server once a pipe would be full.
  outputPath_ = dir_->filePath(QStringLiteral("devserver.out"));
  // A listening line left by an earlier run in this folder would otherwise be taken for the new
  // server's port.
  QFile::remove(outputPath_);
  process_ = std::make_unique<QProcess>();
  process_->setProcessChannelMode(QProcess::MergedChannels);
  process_->setStandardOutputFile(outputPath_);
  // Port 0 lets the system pick a free port, so test programs running side by side do not collide.
  // The real number is known only from the server's output.
  QStringList args{QStringLiteral("--config"), configPath, QStringLiteral("--listen"),
                   QStringLiteral("127.0.0.1:0")};
  args += extraArgs;
  // Has to precede start(), since the modifier it installs runs in the child before the program is
  // executed.
  EndWithThisProgram(*process_);
  const QString program = program_.isEmpty() ? DevServerProgram() : program_;
  process_->start(program, args);
  if (!process_->waitForStarted(kStartTimeoutMs)) {
    ADD_FAILURE() << "quillet-devserver did not start: " << process_->errorString().toStdString()
                  << " (" << program.toStdString() << ")";
    process_.reset();
    return false;
  }
  static const QRegularExpression listening(
      QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\\r?$"),
      QRegularExpression::MultilineOption);
  QDeadlineTimer deadline(kStartTimeoutMs);
  while (!deadline.hasExpired()) {
    // Serves as the pause between two polls: it returns after 20 ms while the server runs, sooner
    // when it exits, and brings state() up to date.
    process_->waitForFinished(20);
    Collect();
    const auto match = listening.match(QString::fromUtf8(output_));
    if (match.hasMatch()) {
      port_ = static_cast<quint16>(match.captured(1).toUInt());
      return true;
    }
    // A server that has exited will print nothing more, so the loop ends without using up the 10
    // seconds. The check follows the match so that output written just before the exit is still
    // examined.
    if (process_->state() == QProcess::NotRunning) break;
  }
  ADD_FAILURE() << "quillet-devserver did not report its port; its output:\n"
                << output_.toStdString();
  Stop();
  return false;
}

// Start has already stopped the server on failure, but the collected output remains, and its last
// 300 characters go into the reason.
bool DevServer::StartGtm(const QString& routines, int tagTimeLimit, QString* why) {
  if (Start(GtmConfig(routines, tagTimeLimit))) return true;
  if (why) *why = QStringLiteral("the GT.M devserver did not start (is GT.M installed?): ") + Output().right(300);
  return false;
}

qint64 DevServer::ProcessId() const { return process_ ? process_->processId() : 0; }

bool DevServer::Running() const {
  return process_ && process_->state() != QProcess::NotRunning;
}

// Rereads the whole file and replaces output_, so repeated calls never duplicate text. If the file
// cannot be opened, the previous content stays.
void DevServer::Collect() const {
  if (outputPath_.isEmpty()) return;
  QFile file(outputPath_);
  if (file.open(QIODevice::ReadOnly)) output_ = file.readAll();
}

QString DevServer::Output() const {
  Collect();
  return QString::fromUtf8(output_);
}

// Does nothing without a process, so repeated calls are harmless and keep the last exit code.
// SIGTERM lets the server shut down by itself; kill() follows only after 5 seconds.
void DevServer::Stop() {
  if (!process_) return;
  if (process_->state() != QProcess::NotRunning) {
    ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
    if (!process_->waitForFinished(kStopTimeoutMs)) {
      process_->kill();
      process_->waitForFinished(kStopTimeoutMs);
    }
  }
  Collect();
  // A process ended by a signal it does not handle counts as crashed and gives -1, not a code of
  // its own.
  exitCode_ = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
  process_.reset();
}

QJsonObject MinimalConfig() {
  const QJsonArray failureRows{QJsonObject{
      {"type", "Failure"}, {"message", "Expected 1 got 2"}, {"extra", "at line 3"}}};
  const QJsonArray errorRows{QJsonObject{
      {"type", "Error"}, {"message", "<UNDEFINED>T3+1^ZZUTDEMO"}}};
  return QJsonObject{
      {"server", QJsonObject{{"name", "QUILLET-TEST"},
                             {"volume", "TST"},
                             {"uci", "QVT"},
                             {"domain", "TEST.QUILLET.LOCAL"},
                             {"introText", QJsonArray{"Quillet test server"}}}},
      {"users", QJsonArray{QJsonObject{
                    {"duz", "1"},
                    {"name", "DEMO,USER"},
                    {"standardName", "Demo User"},
                    {"accessHash", kDemoAccessHash},
                    {"verifyHash", kDemoVerifyHash},
                    {"options", QJsonArray{"QVQUILLET"}},
                    {"divisions", QJsonArray{QJsonObject{
                                      {"ien", "1"}, {"name", "MAIN"}, {"id", "500"}}}}}}},
      {"engine",
       QJsonObject{{"kind", "scripted"},
                   {"routines",
                    QJsonArray{QJsonObject{
                        {"name", "ZZUTDEMO"},
                        {"description", "Demo tests"},
                        {"tags", QJsonArray{Tag("T1", "Passing test", 2),
                                            Tag("T2", "Failing test", 1, failureRows),
                                            Tag("T3", "Erroring test", 1, errorRows)}}}}}}}};
}

// Inserting under the existing key "engine" replaces the scripted engine as a whole, including its
// routines; server and user stay the same.
QJsonObject GtmConfig(const QString& routines, int tagTimeLimit) {
  QJsonObject config = MinimalConfig();
  QJsonObject engine{{"kind", "gtm"}, {"routines", routines}};
  if (tagTimeLimit > 0) engine.insert("tagTimeLimit", tagTimeLimit);
  config.insert("engine", engine);
  return config;
}

double TimedCliRun(const DevServer& server, const QStringList& arguments, QString* error, const QString& program,
                   int waitMs) {
  QProcess cli;
  cli.setProcessEnvironment(DemoCodesEnvironment());
  cli.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer clock;
  // Started before the launch, so the measured time includes creating the process.
  clock.start();
  cli.start(program.isEmpty() ? QStringLiteral(QUILLET_BIN_DIR "/quillet-cli") : program,
            QStringList{QStringLiteral("run"), QStringLiteral("--server"), server.Host(), QStringLiteral("--port"),
                        QString::number(server.Port())} +
                arguments);
  // A client that reads standard input sees its end at once and does not wait for the time-out.
  cli.closeWriteChannel();
  const bool ended = cli.waitForFinished(waitMs);
  const double ms = double(clock.nsecsElapsed()) / 1e6;
  if (ended && cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0) return ms;
  QString why = ended ? QStringLiteral("quillet-cli exit status %1: ").arg(cli.exitCode())
                      : QStringLiteral("quillet-cli did not end in %1 ms: ").arg(waitMs);
  why += QString::fromLocal8Bit(cli.readAllStandardError()).left(300);
  if (error) *error = why;
  else std::fprintf(stderr, "%s\n", qPrintable(why));
  // A client that overran the limit is killed and waited for, so it does not go on loading the
  // server during the next measurement.
  if (!ended) {
    cli.kill();
    cli.waitForFinished();
  }
  return -1;
}

QString HashCode(const QString& code) {
  QProcess p;
  p.start(DevServerProgram(), {QStringLiteral("--hash-code"), QStringLiteral("--iterations"),
                               QStringLiteral("1000")});
  if (!p.waitForStarted(kStartTimeoutMs)) {
    ADD_FAILURE() << "cannot start quillet-devserver --hash-code";
    return {};
  }
  // The code travels over standard input, ended by a newline, and so does not appear in the
  // process's argument list.
  p.write(code.toUtf8() + '\n');
  p.closeWriteChannel();
  p.waitForFinished(kStartTimeoutMs);
  const QString hash = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  if (p.exitCode() != 0 || hash.isEmpty())
    ADD_FAILURE() << "quillet-devserver --hash-code failed: "
                  << p.readAllStandardError().toStdString();
  return hash;
}

// Each HashCode call starts a program, so users sharing a code share one run and get the identical
// hash text.
QString CachedHash(const QString& code) {
  static QHash<QString, QString> hashes;
  auto it = hashes.find(code);
  if (it == hashes.end()) it = hashes.insert(code, HashCode(code));
  return *it;
}

QJsonObject ConfigUser(const QString& duz, const QString& name, const QString& access,
                       const QString& verify, const QJsonObject& extra) {
  QJsonObject u{{"duz", duz},
                {"name", name},
                {"accessHash", CachedHash(access)},
                {"verifyHash", CachedHash(verify)},
                {"options", QJsonArray{"QVQUILLET"}}};
  // Runs last so that extra wins. A value is replaced, not merged: an "options" array in extra
  // drops "QVQUILLET" unless it lists it again.
  for (auto it = extra.begin(); it != extra.end(); ++it) u.insert(it.key(), it.value());
  return u;
}

}  // namespace quillet::testsupport
