/*
 * Runs a program through posix_spawn with three pipes and talks to it under deadlines. Start makes
 * the pipes, gives the child its ends and keeps the others; Read polls output, error output and,
 * with Channels, the process itself, keeping error output as a short tail. WaitForExit reaps the
 * child, then sets pid_ to -1 and closes what is still open, so Stop and later calls tell from
 * pid_ whether a child is left. RunToEnd chains these steps for a program that is run once.
 */
#include "devserver/gtm/internal/gtm_child_process.h"

#include "platform/spawn_attributes.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace quillet::devserver {
namespace {

constexpr qsizetype kErrorTailBytes = 4096;

// Capped at 1000000 ms so that the cast to int fits; callers loop, so a later deadline only means
// another poll. Part of a millisecond rounds down to 0.
int MillisUntil(ChildProcess::Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - ChildProcess::Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

// Setting -1 makes a second close do nothing, which matters because the number may by then belong
// to a descriptor opened elsewhere.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns both ends until Take hands one out, so every early return in Start closes what was opened.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    CloseFd(fds[0]);
    CloseFd(fds[1]);
  }
  // Both ends above the descriptors a child is given (0 to 4), so that
  // placing one there always makes a copy that the child keeps.
  bool Open() {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int& fd : fds) {
      // Takes the lowest free number from 10 up. This also keeps a later dup2 in Start from
      // overwriting a source: placing a pipe at 3 cannot hit another pipe's end that pipe2 had put
      // there.
      const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
      if (high < 0) return false;
      ::close(fd);
      fd = high;
    }
    return true;
  }
  int Take(int end) {
    const int fd = fds[end];
    fds[end] = -1;
    return fd;
  }
};

}  // namespace

ChildProcess::~ChildProcess() { Stop(std::chrono::milliseconds(500)); }

bool ChildProcess::Start(const QString& program, const QStringList& args,
                         const QStringList& env, const QString& workDir, QString* error,
                         Wiring wiring) {
  Pipe in, out, err;
  if (!in.Open() || !out.Open() || !err.Open()) {
    *error = QStringLiteral("cannot make pipes: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  channels_ = wiring == Wiring::Channels;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (channels_) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // One pipe serves both 1 and 2, so the tail holds output and error output in the order they
    // were written.
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 3);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 4);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  }
  const QByteArray dir = QFile::encodeName(workDir);
  // The folder change happens in the child before the program is executed, so a relative `program`
  // is looked up from workDir. PATH is not searched.
  if (!workDir.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, dir.constData());

  posix_spawnattr_t attr;
  InitDefaultSignalSpawnAttributes(&attr);

  // Owns the bytes argv and envp point into, so it has to live until posix_spawn returns. Program
  // and arguments come first: with two arguments argCount is 3, entries 0 to 2 go to argv and the
  // rest to envp.
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(program));
  for (const QString& a : args) storage.push_back(a.toLocal8Bit());
  const size_t argCount = storage.size();
  for (const QString& e : env) storage.push_back(e.toLocal8Bit());
  std::vector<char*> argv, envp;
  for (size_t i = 0; i < storage.size(); ++i) {
    (i < argCount ? argv : envp).push_back(storage[i].data());
  }
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) {
    *error = QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(rc)));
    return false;
  }
  pid_ = pid;
  // The child's ends stay in the Pipe objects and are closed on return. If this process kept the
  // write end of the output pipe, Read would never see end of file.
  in_ = in.Take(1);
  out_ = out.Take(0);
  err_ = err.Take(0);
  ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
  ::fcntl(err_, F_SETFL, ::fcntl(err_, F_GETFL) | O_NONBLOCK);
  errorTail_.clear();
  // Where the kernel has no process descriptors, Read looks at the process
  // every few milliseconds instead.
  if (channels_) pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  return true;
}

bool ChildProcess::HasEnded() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by WaitForExit. With WNOHANG a child still running also
  // gives 0, but si_pid stays 0, hence the second test.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

bool ChildProcess::Write(const QByteArray& data) {
  if (in_ < 0) return false;
  // Keep SIGPIPE from this thread while writing: a child that ended must
  // show up as a failed write, not end the whole server.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  bool ok = true;
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(in_, data.constData() + done, size_t(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The failed write left a SIGPIPE pending on this thread. It is taken here, without waiting,
      // because restoring the old mask below would otherwise deliver it.
      if (errno == EPIPE) {
        const timespec zero{};
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      ok = false;
      break;
    }
    done += n;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void ChildProcess::CloseInput() { CloseFd(in_); }

// Reads until nothing is waiting, which relies on err_ being non-blocking. At end of file err_
// becomes -1, which poll skips.
void ChildProcess::DrainError() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(err_, buf, sizeof buf);
    if (n > 0) {
      errorTail_.append(buf, n);
      if (errorTail_.size() > kErrorTailBytes) errorTail_.remove(0, errorTail_.size() - kErrorTailBytes);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) CloseFd(err_);
    return;
  }
}

ChildProcess::ReadStatus ChildProcess::Read(QByteArray* out, Clock::time_point deadline,
                                            Clock::time_point lookUntil) {
  constexpr int kLookEveryMs = 5;  // with Channels and no process descriptor
  for (;;) {
    if (out_ < 0) return ReadStatus::Ended;
    // out, err, and with Channels the process descriptor.
    pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
    const nfds_t count = pidFd_ >= 0 ? 3 : 2;
    // A look gives the CPU away between tries: a program that shares it
    // (the child itself, perhaps) still runs.
    int ready = 0;
    // With the default lookUntil the loop is not entered and ready stays 0, so the sleeping poll
    // below runs. A non-zero result here skips that poll.
    while (Clock::now() < std::min(lookUntil, deadline) && (ready = ::poll(fds, count, 0)) == 0) {
      ::sched_yield();
    }
    int wait = MillisUntil(deadline);
    // Something the child started may hold the pipes open, so its end alone would not wake poll;
    // the short wait lets HasEnded be asked again.
    if (channels_ && pidFd_ < 0) wait = std::min(wait, kLookEveryMs);
    if (ready == 0) ready = ::poll(fds, count, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReadStatus::Ended;
    if (err_ >= 0 && fds[1].revents) DrainError();
    // Taken before the read below, so an empty pipe after it means that the process left nothing
    // more. Plain wiring relies on end of file instead.
    const bool ended = channels_ && (pidFd_ >= 0 ? fds[2].revents != 0 : HasEnded());
    if (fds[0].revents || ended) {
      // What the process wrote before it ended is still read in full.
      char buf[16384];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0) {
        out->append(buf, n);
        return ReadStatus::Data;
      }
      // With `ended` set, even EAGAIN means the end. While data remains, each call returns Data
      // and the next one sees the ended process again.
      if (n == 0 || ended || (errno != EINTR && errno != EAGAIN)) {
        if (err_ >= 0) DrainError();
        CloseFd(out_);
        return ReadStatus::Ended;
      }
    }
    if (ready == 0 && Clock::now() >= deadline) return ReadStatus::TimedOut;
  }
}

int ChildProcess::WaitForExit(Clock::time_point deadline) {
  if (pid_ <= 0) return -1;
  for (;;) {
    int status = 0;
    // Tried before the deadline is checked, so a deadline already past still reaps a child that
    // has ended.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // An error other than EINTR also counts as gone, since there is no child left to wait for.
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      pid_ = -1;
      if (err_ >= 0) DrainError();
      CloseAll();
      return r == -1 ? -1 : status;
    }
    if (Clock::now() >= deadline) return -1;
    if (pidFd_ >= 0) {
      // Woken the moment the process ends.
      pollfd p{pidFd_, POLLIN, 0};
      ::poll(&p, 1, std::max(1, MillisUntil(deadline)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) {
    CloseAll();
    return -1;
  }
  CloseInput();
  // One check without waiting, so a child that has already ended gets no signal. After each wait
  // pid_ decides, because a return of -1 alone does not say whether the child is gone.
  int status = WaitForExit(Clock::now());
  if (pid_ <= 0) return status;
  ::kill(pid_, SIGTERM);
  status = WaitForExit(Clock::now() + grace);
  if (pid_ <= 0) return status;
  ::kill(pid_, SIGKILL);
  return WaitForExit(Clock::now() + std::chrono::seconds(10));
}

void ChildProcess::CloseAll() {
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
  CloseFd(pidFd_);
}

int RunToEnd(const QString& program, const QStringList& args, const QStringList& env,
             const QString& workDir, const QByteArray& input, std::chrono::milliseconds limit,
             QByteArray* output) {
  ChildProcess child;
  QString error;
  if (!child.Start(program, args, env, workDir, &error)) {
    *output = error.toLocal8Bit();
    return -1;
  }
  const auto deadline = ChildProcess::Clock::now() + limit;
  child.Write(input);
  child.CloseInput();
  QByteArray out;
  // Ends on end of output or on the deadline, which the wait below shares, so `limit` covers both
  // together.
  while (child.Read(&out, deadline) == ChildProcess::ReadStatus::Data) {
  }
  const int status = child.WaitForExit(deadline);
  const bool ended = status != -1;
  // Stopping also drains the error pipe, so it comes before errorTail is read.
  if (!ended) child.Stop(std::chrono::milliseconds(500));
  *output = out + child.errorTail();
  // An exit with code 3 returns 3; a child ended by a signal has no exit code and gives -1.
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quillet::devserver
