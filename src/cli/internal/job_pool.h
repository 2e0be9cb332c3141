#pragma once
// --jobs N: the chosen routines shared out over N job processes, each its own
// signed-on connection (quillet-cli's hidden "job" command). A routine's tags
// all go to one job, which lists the routine and calls its tags in order, then
// makes its own closing call. The run takes the replies in listing order, so
// every report reads as if one connection had made the calls; the closing
// replies of all jobs count as the run's closing call. Each tag keeps its own
// time; the run's time is its wall time, from the jobs' start to the last
// reply.
//
// With several servers the jobs take them in turn, each job signing on to its
// own. A server that fails mid-run (a call that fails in one of its jobs, or
// a job that ends or cannot sign on) ends only that job: its tags not yet
// answered come back as errors that name the server, and the other jobs go
// on. With one server such a failure ends the run, as on one connection.
//
// The codes go to each job on its standard input, never on its command line
// or in its environment. Jobs get their own process group: a stop signal
// reaches them once, through the pool, which passes on the first the run got.
// Stop() (the run's --max-failures) stops them the same way: each finishes
// the call in progress, whose reply is still taken, and makes its closing
// call; a tag a job had not begun is not run.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <QVector>
#include <sys/types.h>

#include "cli/cli_options.h"
#include "cli/internal/run_caller.h"
#include "cli/internal/session.h"
#include "cli/internal/shard_plan.h"

namespace quillet::cli {

class JobPool : public RunCaller {
 public:
  JobPool(const RunOptions& options, const Codes& codes, QString division);
  ~JobPool() override;  // stops the jobs still running and reaps them

  // Shares out the listing's routines, longest first (by `costs`) onto the
  // job with the least so far, and starts the jobs.
  void Plan(const TestListing& listing, const TagCosts& costs);

  CallReply CallNext(const QString& argument, const QString& resultDelimiter) override;
  bool WillRun(const QString& argument) override;
  void Stop() override;

  struct ServerFailure {
    QString server;  // HOST:PORT
    QString reason;  // what the first of its jobs to fail said
    int tags = 0;    // its tags reported as errors
  };
  // The servers that failed mid-run, in the order they failed.
  const QVector<ServerFailure>& failedServers() const { return failures_; }
  // What the jobs could not write to the disk (their traces), a line each.
  const QStringList& unwritten() const { return unwritten_; }

 private:
  struct Reply {
    CallReply reply;
    QString error;  // the call failed in the job
  };
  struct Job {
    pid_t pid = -1;
    int out = -1;  // the job's standard output
    QByteArray pending;
    bool ended = false;  // its closing reply came, or its output closed
    QString fatal;       // why it could not run
    int server = 0;      // in servers_
    bool lost = false;   // its server failed: what it did not answer is an error
    QHash<QString, Reply> replies;  // by argument; "" the closing call
  };

  void Start(Job& job, const QStringList& routines, const QStringList& arguments);
  // Waits for output of any job and takes in every complete line.
  void Pump();
  void TakeLine(Job& job, const QByteArray& line);
  void PassOnStop();
  // SIGTERM to the jobs still running, once.
  void StopJobs();
  // A stop signal came or Stop() was called: a job that ended without a
  // reply was stopped before that call, not lost.
  bool Stopped() const { return stopped_ || StopSignals::received() != 0; }
  // Marks the job's server failed (once per server) and gives the error
  // reply its unanswered `argument` is reported with.
  CallReply ServerFailed(Job& job, const QString& argument, const QString& reason, const QString& delimiter);

  RunOptions options_;
  QString access_;
  QString verify_;
  QString division_;
  QVector<Job> jobs_;
  QVector<ServerAddress> servers_;
  QVector<ServerFailure> failures_;
  QStringList unwritten_;
  QHash<QString, int> jobOf_;  // argument -> job
  bool stopped_ = false;  // the jobs were told to stop
  QElapsedTimer clock_;  // started with the jobs
  qint64 lastReply_ = 0;  // on clock_, when the last reply was handed on
  // The wall time since the last reply handed on, for the reply handed on now.
  qint64 RunTimeOfNextReply();
};

// The job process: `quillet-cli job [connection options]`, its codes and its
// routines and tags on standard input, one JSON line per call reply on
// standard output. Returns the exit status.
int JobCommand(const QStringList& arguments);

}  // namespace quillet::cli
