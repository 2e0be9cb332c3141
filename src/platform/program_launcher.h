#pragma once
// Starting other programs: by file name (a path, or a name looked up on
// PATH) with arguments. Every start returns once the program has started or
// failed to; there is no "ready for input" to wait for here.
//
// StartProgram keeps track of the program (to ask whether it still runs and
// to end it); StartDetachedProgram lets it live on its own.
//
// The programs get /dev/null as standard input and share our standard output
// and error (unless StartOptions says otherwise); their signal dispositions
// and mask are reset to the defaults.

#include <QString>
#include <QStringList>
#include <memory>

namespace quillet {

// A program started by StartProgram. Destroying it ends the program if it
// still runs, so nothing started here outlives its owner by accident.
class StartedProgram {
 public:
  // With `processGroup`, pid leads a process group of its own, and ending
  // the program ends every process of that group.
  explicit StartedProgram(qint64 pid, bool processGroup = false)
      : pid_(pid), group_(processGroup) {}
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  qint64 Pid() const { return pid_; }
  bool IsRunning();
  // Ends the program: SIGTERM, then SIGKILL when it is still there after
  // `grace_ms`; returns once it is gone. (A Unix program cannot be given an
  // exit code from outside.)
  void Terminate(int grace_ms = 3000);
  // Waits up to `timeout_ms` for the program to end by itself; its exit
  // status as waitpid gives it, or -1 when it still runs.
  int WaitForExit(int timeout_ms);

 private:
  bool Reap(bool block);
  void Signal(int sig);

  qint64 pid_;
  bool group_;
  bool ended_ = false;
  int status_ = -1;
};

struct StartResult {
  int error = 0;       // 0 when started, else an errno value (ENOENT, EACCES, ...)
  QString error_text;  // why it failed, for messages; empty when started
  std::unique_ptr<StartedProgram> program;  // set when started
  explicit operator bool() const { return error == 0; }
};

StartResult StartProgram(const QString& program, const QStringList& arguments = {});

// What a program started for us alone gets besides the defaults above.
struct StartOptions {
  // A session of its own (setsid): no controlling terminal, so it can never
  // ask anything on ours, and a process group of its own, ended whole.
  bool ownSession = false;
  // It gets SIGTERM when this process ends, however that happens (killed and
  // crashed included). Tied to the thread that starts it: start it from a
  // thread that lives as long as the program (the window thread).
  bool endWithUs = false;
  // A descriptor of ours that becomes its standard output and error; -1
  // keeps ours.
  int outputFd = -1;
  // A descriptor of ours that it gets as descriptor 3; -1 for none. It gets
  // no other descriptor of ours beyond 0, 1 and 2.
  int descriptor3 = -1;
};
StartResult StartProgram(const QString& program, const QStringList& arguments,
                         const StartOptions& options);

// The same, with the program and its arguments taken from one command line,
// split into words as QProcess::splitCommand does (double quotes group
// words). No shell runs, so nothing in the text is expanded or executed.
StartResult StartCommandLine(const QString& command_line);

// Starts a program that is neither tracked nor ended with us. Returns 0 when
// it started, else an errno value.
int StartDetachedProgram(const QString& program, const QStringList& arguments = {});

}  // namespace quillet
