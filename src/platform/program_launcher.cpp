#include "platform/program_launcher.h"

#include "platform/spawn_attributes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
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

// `program` itself when it holds a "/", else the file PATH finds for it ("" for none).
QString ExecutablePath(const QString& program) {
  return program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
}

// The reason a program could not be started, found before trying: QProcess
// does not tell the errno of a failed detached start.
int ProbeStartError(const QString& program) {
  if (program.isEmpty()) return ENOENT;
  const QString path = ExecutablePath(program);
  if (path.isEmpty()) return ENOENT;
  const QByteArray native = QFile::encodeName(path);
  if (access(native.constData(), F_OK) != 0) return errno;
  if (access(native.constData(), X_OK) != 0) return errno;
  return 0;
}

// The argument vector exec takes: `program` (as a file name) and then the
// arguments, ending with a null pointer. The strings live as long as it does.
class ExecArguments {
 public:
  ExecArguments(const QString& program, const QStringList& arguments) {
    storage_.push_back(QFile::encodeName(program));
    for (const QString& a : arguments) storage_.push_back(a.toLocal8Bit());
    for (QByteArray& s : storage_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
  }
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;

  char** argv() { return argv_.data(); }

 private:
  std::vector<QByteArray> storage_;
  std::vector<char*> argv_;
};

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

void StartedProgram::Signal(int sig) {
  // The group first, so that whatever the program started goes too; the
  // leader itself also when it has left its group.
  if (group_) kill(-pid_t(pid_), sig);
  kill(pid_t(pid_), sig);
}

int StartedProgram::WaitForExit(int timeout_ms) {
  for (int waited = 0; !Reap(false); waited += 10) {
    if (waited >= timeout_ms) return -1;
    SleepMs(10);
  }
  return status_;
}

void StartedProgram::Terminate(int grace_ms) {
  if (Reap(false)) {
    if (group_) kill(-pid_t(pid_), SIGKILL);  // what it left behind in its group
    return;
  }
  Signal(SIGTERM);
  if (WaitForExit(grace_ms) != -1 || ended_) {
    if (group_) kill(-pid_t(pid_), SIGKILL);
    return;
  }
  Signal(SIGKILL);
  Reap(true);
}

StartResult StartProgram(const QString& program, const QStringList& arguments) {
  if (program.isEmpty()) return Failed(ENOENT, program);
  ExecArguments args(program, arguments);
  char** argv = args.argv();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  InitDefaultSignalSpawnAttributes(&attr);

  pid_t pid = 0;
  // posix_spawnp reports a failed exec (missing program, no rights) itself.
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Failed(rc, program);

  StartResult r;
  r.program = std::make_unique<StartedProgram>(qint64(pid));
  return r;
}

StartResult StartProgram(const QString& program, const QStringList& arguments,
                         const StartOptions& options) {
  // Everything the child needs is made here: after fork it may only call
  // what is safe in a copy of a threaded process.
  const QString path = ExecutablePath(program);
  if (path.isEmpty()) return Failed(ENOENT, program);
  ExecArguments args(path, arguments);
  char** argv = args.argv();
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return Failed(errno, program);
  int report[2];  // the child writes the errno of a failed exec here
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    close(null_fd);
    return Failed(e, program);
  }
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.ownSession) setsid();
    if (options.endWithUs) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);  // we ended before the signal was set
    }
    // dup2 clears close-on-exec on the copies.
    bool ok = dup2(null_fd, 0) == 0;
    if (options.outputFd >= 0) ok = ok && dup2(options.outputFd, 1) == 1 && dup2(options.outputFd, 2) == 2;
    if (options.descriptor3 >= 0) {
      if (options.descriptor3 == 3) ok = ok && fcntl(3, F_SETFD, 0) == 0;
      else ok = ok && dup2(options.descriptor3, 3) == 3;
    }
    // Nothing else of ours leaks into it, whatever we inherited ourselves:
    // the rest closes at exec (the report pipe stays open until then).
    const unsigned first_closed = options.descriptor3 >= 0 ? 4 : 3;
    if (ok && close_range(first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = int(first_closed); fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (ok) execve(argv[0], argv, environ);
    const int e = errno;
    ssize_t w;
    do {
      w = write(report[1], &e, sizeof e);
    } while (w < 0 && errno == EINTR);
    _exit(127);
  }
  const int fork_error = pid < 0 ? errno : 0;
  close(report[1]);
  close(null_fd);
  if (pid < 0) {
    close(report[0]);
    return Failed(fork_error, program);
  }
  int child_error = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == ssize_t(sizeof child_error)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Failed(child_error, program);
  }
  StartResult r;
  r.program = std::make_unique<StartedProgram>(qint64(pid), options.ownSession);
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
