#pragma once
// Starts quillet-devserver as a child process on a free loopback port for one
// test, and stops it again. Failures to start are reported with ADD_FAILURE so
// that the test shows the server's own output.

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace quillet::testsupport {

class DevServer {
 public:
  DevServer();
  ~DevServer();  // Stop()
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Writes `configJson` to a private file and starts
  // <bin>/quillet-devserver --config <file> --listen 127.0.0.1:0 <extraArgs>,
  // then waits for its "listening on 127.0.0.1:PORT" line. False (after an
  // ADD_FAILURE) when it does not start within a few seconds.
  bool Start(const QByteArray& configJson, const QStringList& extraArgs = {});
  bool Start(const QJsonObject& config, const QStringList& extraArgs = {});
  bool StartWithFile(const QString& configPath, const QStringList& extraArgs = {});
  // Starts it on GtmConfig(routines, tagTimeLimit); false, with the reason
  // and what the server printed in *why, when it does not start (GT.M is not
  // installed, say): for benchmarks, which skip then.
  bool StartGtm(const QString& routines, int tagTimeLimit = 0, QString* why = nullptr);
  // The scripted demo (demo/demo.json) from a private copy, so that its data
  // file, and the lock on it, are the test's own.
  bool StartDemo(const QStringList& extraArgs = {});

  // The program started from now on (default DevServerProgram()), for a
  // benchmark that sets another build beside this one.
  void SetProgram(const QString& program) { program_ = program; }

  QString Host() const { return QStringLiteral("127.0.0.1"); }
  quint16 Port() const { return port_; }
  bool Running() const;
  // The server's process id, for sending it a signal (0 when not running).
  qint64 ProcessId() const;

  // Everything it printed so far (standard output and error together).
  QString Output() const;

  // SIGTERM, then waits for the end (a hard kill after a few seconds).
  void Stop();
  // The exit code of the last run, -1 while running or when it crashed.
  int ExitCode() const { return exitCode_; }

 private:
  void Collect() const;

  QString program_;
  std::unique_ptr<QProcess> process_;
  std::unique_ptr<QTemporaryDir> dir_;
  QString outputPath_;
  mutable QByteArray output_;
  quint16 port_ = 0;
  int exitCode_ = -1;
};

// The path of the quillet-devserver program.
QString DevServerProgram();

// This process's environment with the demo user's codes in QUILLET_ACCESS and
// QUILLET_VERIFY, for a quillet-cli started against MinimalConfig().
QProcessEnvironment DemoCodesEnvironment();

// A small valid config: one user with access code "DEMO" and verify code
// "DEMO1!" (DUZ 1, name "DEMO,USER", option "QVQUILLET", one division), the
// scripted engine with routine ZZUTDEMO (tags T1 passing, T2 failing, T3 with
// an error). Tests change or extend it.
QJsonObject MinimalConfig();

// MinimalConfig() with the GT.M engine serving the routines in the folder
// `routines`; each tag may take `tagTimeLimit` seconds (0: the engine's own
// limit).
QJsonObject GtmConfig(const QString& routines, int tagTimeLimit = 0);

// One `quillet-cli run --server <server> --port <its port> <arguments>` with
// the demo user's codes in its environment and its standard output dropped:
// its wall time in milliseconds, or -1 (its exit status and the start of its
// standard error in *error, or on standard error without `error`) when it did
// not exit 0 within `waitMs`. `program`
// is another quillet-cli to run than the build's own.
double TimedCliRun(const DevServer& server, const QStringList& arguments, QString* error = nullptr,
                   const QString& program = {}, int waitMs = 3'600'000);

// The salted hash of `code` for a config's "accessHash"/"verifyHash", made by
// quillet-devserver --hash-code (with a low iteration count, for speed).
QString HashCode(const QString& code);

// HashCode, worked out once per code and program run.
QString CachedHash(const QString& code);

// A config user with known codes and the option "QVQUILLET"; `extra` adds or
// replaces keys.
QJsonObject ConfigUser(const QString& duz, const QString& name, const QString& access,
                       const QString& verify, const QJsonObject& extra = {});

}  // namespace quillet::testsupport
