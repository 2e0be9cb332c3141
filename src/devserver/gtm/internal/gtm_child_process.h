#pragma once
// A child program with pipes, read with deadlines. Used for the M processes
// of the GT.M engine and for the GT.M utilities that set up its database.
// Safe to use from any thread: no event loop, no signal handler; a child that
// went away while we write to it does not raise SIGPIPE in this process.
//
// Two ways to wire it:
//   Plain    its standard input, output and error are pipes: Write feeds its
//            input, Read returns its output.
//   Channels its standard input reads /dev/null (a read gets end of file at
//            once), its output and error output are only kept as a tail
//            (errorTail), and two more pipes are the real channels: Write
//            feeds descriptor 3, Read returns what it writes to descriptor 4.
//            Its end is seen when the process ends, even while something it
//            started still holds those pipes open.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <sys/types.h>

namespace quillet::devserver {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess() = default;
  ~ChildProcess();  // stops the child (Stop with a short grace)
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` and exactly the environment `env`
  // ("NAME=value" entries) in the folder `workDir`.
  enum class Wiring { Plain, Channels };
  bool Start(const QString& program, const QStringList& args, const QStringList& env,
             const QString& workDir, QString* error, Wiring wiring = Wiring::Plain);
  bool started() const { return pid_ > 0; }
  // True once a started child has ended (it is not reaped here).
  bool HasEnded() const;
  pid_t pid() const { return pid_; }

  // Writes all of `data` to the child's input; false when the child no
  // longer reads it.
  bool Write(const QByteArray& data);
  void CloseInput();

  enum class ReadStatus { Data, Ended, TimedOut };
  // Appends what the child wrote to its output to `out`, waiting until there
  // is some, the output ends or `deadline` passes. Error output is kept
  // meanwhile (its last few KB, see errorTail). Until `lookUntil` it looks
  // for output without sleeping (for output due within microseconds, which
  // a sleeping thread would see only once it is woken), then it sleeps.
  ReadStatus Read(QByteArray* out, Clock::time_point deadline, Clock::time_point lookUntil = {});

  // Asks the child to end (SIGTERM, which GT.M handles cleanly), waits up to
  // `grace`, then kills it. Returns the wait status, or -1 when nothing ran.
  int Stop(std::chrono::milliseconds grace);

  // Waits for the child to end by itself until `deadline`; returns its wait
  // status, or -1 when it is still running (it is left running).
  int WaitForExit(Clock::time_point deadline);

  // The last bytes the child wrote to its error output (with Channels, to
  // its output and error output).
  QByteArray errorTail() const { return errorTail_; }

 private:
  void DrainError();
  void CloseAll();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  int pidFd_ = -1;  // with Channels: readable once the process ends
  bool channels_ = false;
  QByteArray errorTail_;
};

// Runs a program to its end, feeding it `input`, and returns its exit code
// (-1 when it did not start, was killed or overran `limit`); `output` gets its
// output and error output together.
int RunToEnd(const QString& program, const QStringList& args, const QStringList& env,
             const QString& workDir, const QByteArray& input, std::chrono::milliseconds limit,
             QByteArray* output);

}  // namespace quillet::devserver
