/*
 * Runs dbus-daemon and quillet-contextd as child processes, each with its configuration in a
 * temporary folder. The bus prints its address on standard output, and that address goes into this
 * process's environment, where children started later inherit it; so the bus has to be up before
 * the manager starts. The manager counts as ready when a known line shows up in its output file.
 * Starting either one again first stops the earlier run.
 */
#include "testsupport/session_bus.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include "testsupport/child_process.h"
#include "testsupport/test_files.h"

namespace quillet::testsupport {
namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;

// Waits up to 5 seconds after SIGTERM and up to 5 more after the kill, so a stuck child holds up
// the test for about ten seconds at worst.
void StopProcess(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  if (!p.waitForFinished(kStopTimeoutMs)) {
    p.kill();
    p.waitForFinished(kStopTimeoutMs);
  }
}

}  // namespace

// QUILLET_BIN_DIR has to be a macro for a string literal, since it is joined to the name at
// compile time.
QString ContextManagerProgram() { return QStringLiteral(QUILLET_BIN_DIR "/quillet-contextd"); }

// Constructors and destructors are defined here because the header only declares QProcess and
// QTemporaryDir, and unique_ptr needs the full types to delete them.
PrivateSessionBus::PrivateSessionBus() = default;
PrivateSessionBus::~PrivateSessionBus() { Stop(); }

bool PrivateSessionBus::Start(const QString& serviceDir) {
  // Puts the variable back from an earlier run, so the value saved below is the outer one and not
  // this object's old address.
  Stop();
  dir_ = std::make_unique<QTemporaryDir>();
  const QString config = dir_->filePath(QStringLiteral("bus.conf"));
  QByteArray text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:dir=" +
      dir_->path().toUtf8() +
      "</listen>\n"
      "  <auth>EXTERNAL</auth>\n";
  if (!serviceDir.isEmpty()) text += "  <servicedir>" + serviceDir.toUtf8() + "</servicedir>\n";
  text +=
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  if (!WriteTestFile(config, text)) {
    ADD_FAILURE() << "cannot write " << config.toStdString();
    return false;
  }
  daemon_ = std::make_unique<QProcess>();
  // Keeps diagnostics out of the stream the address is read from; standard error is shown if no
  // address comes.
  daemon_->setProcessChannelMode(QProcess::SeparateChannels);
  EndWithThisProgram(*daemon_);
  // With --nofork the daemon stays our direct child, so its process id and state are the ones
  // StopProcess works with.
  daemon_->start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
  if (!daemon_->waitForStarted(kStartTimeoutMs)) {
    ADD_FAILURE() << "dbus-daemon did not start (is the dbus-daemon package installed?): "
                  << daemon_->errorString().toStdString();
    daemon_.reset();
    return false;
  }
  QDeadlineTimer deadline(kStartTimeoutMs);
  QByteArray out;
  // The address may arrive in pieces, so output is gathered up to the first newline, or until the
  // daemon exits or time runs out.
  while (!out.contains('\n') && !deadline.hasExpired() &&
         daemon_->state() == QProcess::Running) {
    daemon_->waitForReadyRead(50);
    out += daemon_->readAllStandardOutput();
  }
  if (!out.contains('\n')) {
    ADD_FAILURE() << "dbus-daemon did not print its address: "
                  << daemon_->readAllStandardError().toStdString();
    Stop();
    return false;
  }
  address_ = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
  // Kept apart from the value, because an unset variable and an empty one both read as empty but
  // are put back differently.
  had_address_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
  saved_address_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
  return true;
}

void PrivateSessionBus::Stop() {
  // Without a daemon the environment is left alone, so a repeated call does not write the saved
  // value a second time.
  if (!daemon_) return;
  StopProcess(*daemon_);
  daemon_.reset();
  if (had_address_)
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved_address_);
  else
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  address_.clear();
  // Comes after the daemon has ended, since its socket and configuration are in this folder.
  dir_.reset();
}

ContextManagerProcess::ContextManagerProcess() = default;
ContextManagerProcess::~ContextManagerProcess() { Stop(); }

bool ContextManagerProcess::Start(const QJsonObject& config) {
  Stop();
  dir_ = std::make_unique<QTemporaryDir>();
  const QString path = dir_->filePath(QStringLiteral("contextd.json"));
  // The test program stands for Quillet's own window, which may ask for
  // sign-on tokens, unless the test says otherwise.
  QJsonObject written = config;
  // A list the test gives is kept as it is, even an empty one.
  if (!written.contains(QStringLiteral("signOnPrograms")))
    written[QStringLiteral("signOnPrograms")] = QJsonArray{QCoreApplication::applicationFilePath()};
  if (!WriteTestFile(path, QJsonDocument(written).toJson())) {
    ADD_FAILURE() << "cannot write " << path.toStdString();
    return false;
  }
  output_path_ = dir_->filePath(QStringLiteral("contextd.out"));
  process_ = std::make_unique<QProcess>();
  process_->setProcessChannelMode(QProcess::MergedChannels);
  // Going to a file, the output can be read again from its start at any time.
  process_->setStandardOutputFile(output_path_);
  EndWithThisProgram(*process_);
  process_->start(ContextManagerProgram(), {QStringLiteral("--config"), path});
  QDeadlineTimer deadline(kStartTimeoutMs);
  while (!deadline.hasExpired()) {
    if (Output().contains(QStringLiteral("serving the user context"))) return true;
    // Also serves as the 20 ms pause between looks at the output; true means the process ended
    // before it was ready.
    if (process_->waitForFinished(20)) break;
  }
  ADD_FAILURE() << "quillet-contextd did not come up; its output:\n" << Output().toStdString();
  Stop();
  return false;
}

bool ContextManagerProcess::Running() const {
  return process_ && process_->state() != QProcess::NotRunning;
}

// The folder stays, so Output() still works after a stop, until the next Start() replaces it.
void ContextManagerProcess::Stop() {
  if (process_) StopProcess(*process_);
  process_.reset();
}

QString ContextManagerProcess::Output() const {
  QFile file(output_path_);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace quillet::testsupport
