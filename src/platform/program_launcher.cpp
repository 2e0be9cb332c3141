#include "platform/program_launcher.h"

#include "platform/spawn_attributes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <vector>

extern char** environ;

namespace quillet {

namespace {

void SleepMs(int ms) {
  timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// The reason a program could not be started, found before trying: QProcess
// does not tell the errno of a failed detached start.
int ProbeStartError(const QString& program) {
  if (program.isEmpty()) return ENOENT;
  const QString path =
      program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
  if (path.isEmpty()) return ENOENT;
  const QByteArray native = QFile::encodeName(path);
  if (access(native.constData(), F_OK) != 0) return errno;
  if (access(native.constData(), X_OK) != 0) return errno;
  return 0;
}

StartResult Failed(int error, const QString& program) {
  StartResult r;
  r.error = error;
  r.error_text = QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(strerror(error)));
  return r;
}

}  // namespace

StartedProgram::~StartedProgram() {
  if (IsRunning()) Terminate();
}

bool StartedProgram::Reap(bool block) {
  if (ended_) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_t(pid_), &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_t(pid_)) {
    ended_ = true;
    status_ = status;
  } else if (r < 0) {
    ended_ = true;  // not our child any more (reaped elsewhere): gone for us
  }
  return ended_;
}

bool StartedProgram::IsRunning() { return !Reap(false); }

int StartedProgram::WaitForExit(int timeout_ms) {
  for (int waited = 0; !Reap(false); waited += 10) {
    if (waited >= timeout_ms) return -1;
    SleepMs(10);
  }
  return status_;
}

void StartedProgram::Terminate(int grace_ms) {
  if (Reap(false)) return;
  kill(pid_t(pid_), SIGTERM);
  if (WaitForExit(grace_ms) != -1 || ended_) return;
  kill(pid_t(pid_), SIGKILL);
  Reap(true);
}

StartResult StartProgram(const QString& program, const QStringList& arguments) {
  if (program.isEmpty()) return Failed(ENOENT, program);
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(program));
  for (const QString& a : arguments) storage.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  InitDefaultSignalSpawnAttributes(&attr);

  pid_t pid = 0;
  // posix_spawnp reports a failed exec (missing program, no rights) itself.
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Failed(rc, program);

  StartResult r;
  r.program = std::make_unique<StartedProgram>(qint64(pid));
  return r;
}

StartResult StartCommandLine(const QString& command_line) {
  QStringList words = QProcess::splitCommand(command_line);
  if (words.isEmpty()) return Failed(ENOENT, command_line);
  const QString program = words.takeFirst();
  return StartProgram(program, words);
}

int StartDetachedProgram(const QString& program, const QStringList& arguments) {
  if (const int error = ProbeStartError(program)) return error;
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  // Detached: a second fork makes the program nobody's child here, so it
  // leaves no zombie behind when it ends.
  if (!process.startDetached()) return ENOEXEC;
  return 0;
}

}  // namespace quillet
