/*
 * Holds both ends of a parallel run: JobPool starts copies of this program and collects their
 * replies, and JobCommand is what such a copy runs. Plan must come first, as it fills the map from
 * argument to job that CallNext and WillRun use. A job reads codes and plan from standard input
 * and writes JSON lines; Pump reads these from the pipes, TakeLine files them under their job, and
 * the callers keep pumping until the reply they want is there. Output is therefore read only while
 * a caller waits.
 */
#include "cli/internal/job_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/internal/connection_defaults.h"
#include "cli/internal/stop_signals.h"
#include "cli/internal/terminal.h"
#include "platform/exception.h"
#include "runner/test_lister.h"

extern char** environ;

namespace quillet::cli {

namespace {

QStringList ConnectionArguments(const ConnectionOptions& o, const ServerAddress& server, const QString& division,
                                int job) {
  QStringList args{QStringLiteral("--server"), server.host, QStringLiteral("--port"), QString::number(server.port)};
  // Through a tunnel, the jobs go through the run's own: its local end stays
  // open while the run's connection lasts.
  if (o.tunnel != 0)
    args = QStringList{QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                       o.sshPort.isEmpty() ? QString::number(o.port) : o.sshPort};
  if (o.timeoutSeconds) args << QStringLiteral("--timeout") << QString::number(*o.timeoutSeconds);
  if (o.maxReplyBytes) args << QStringLiteral("--max-reply") << QString::number(*o.maxReplyBytes);
  if (o.oldConnectionOnly) args << QStringLiteral("--old-connection-only");
  if (o.notBackwardsCompatible) args << QStringLiteral("--not-backwards-compatible");
  // The division set in the options wins; the one handed to the pool fills in only when that is
  // empty.
  const QString d = o.division.isEmpty() ? division : o.division;
  if (!d.isEmpty()) args << QStringLiteral("--division") << d;
  // A trace file per job keeps the processes from writing into one another's: "t.log" becomes
  // "t.log.job1" for the first.
  if (!o.tracePath.isEmpty()) args << QStringLiteral("--trace") << o.tracePath + QStringLiteral(".job%1").arg(job);
  return args;
}

bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    // A pipe may take only part of the bytes, so the loop goes on from `done`. An interrupted
    // write is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

void Emit(const QJsonObject& line) {
  // Compact JSON escapes line breaks inside strings, so the newline added here is the only one and
  // marks the end of the message for Pump.
  QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact);
  bytes += '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  // Standard output is a pipe here and would be buffered in large blocks; without the flush the
  // pool would wait for replies already made.
  std::fflush(stdout);
}

// The closing replies of all jobs as one: counts added up, rows one after
// another in the jobs' order.
QStringList JoinClosingReplies(const QVector<QStringList>& replies, const QString& delimiter) {
  QVector<QStringList> reported;
  for (const QStringList& r : replies)
    if (!r.isEmpty()) reported << r;
  // A single reply is passed on untouched, without being parsed and rebuilt; with none, value(0)
  // gives an empty list.
  if (reported.size() <= 1) return reported.value(0);
  qint64 tests = 0, failures = 0, errors = 0;
  QStringList rows;
  for (const QStringList& r : reported) {
    const TagResult result = ReadTagResultReply(r, delimiter, QStringLiteral("the closing call"));
    tests += result.tests;
    // A negative count adds nothing, so it cannot lower another job's: failures of 2 and -1 add up
    // to 2.
    failures += qMax(0, result.failures);
    errors += qMax(0, result.errors);
    for (const FailureRow& row : result.rows) rows << row.tagRoutine + delimiter + row.errorType + delimiter + row.message;
  }
  return QStringList{QString::number(tests) + delimiter + QString::number(failures) + delimiter +
                     QString::number(errors)} +
         rows;
}

}  // namespace

JobPool::JobPool(const RunOptions& options, const Codes& codes, QString division)
    : options_(options), access_(codes.access), verify_(codes.verify), division_(std::move(division)) {
  servers_ = AllServers(options_.connection);
}

JobPool::~JobPool() {
  access_.fill(u'\0');
  verify_.fill(u'\0');
  PassOnStop();
  // Their closing calls are theirs to finish; after that they are ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto running = [this] {
    return std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return !j.ended; });
  };
  while (running() && std::chrono::steady_clock::now() < deadline) Pump();
  // A job that never started has pid -1, and kill() with -1 would signal every process this one
  // may signal, so it is skipped. `ended` only says that the output closed; the process must still
  // be waited for, or it stays a zombie.
  for (Job& job : jobs_) {
    if (job.pid <= 0) continue;
    if (!job.ended) ::kill(job.pid, SIGKILL);
    if (job.out >= 0) ::close(job.out);
    int status = 0;
    while (::waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

qint64 JobPool::RunTimeOfNextReply() {
  const qint64 now = clock_.nsecsElapsed();
  // Gives the gap and moves the mark in one step, so it must be called once per reply handed on:
  // replies at 2 s and 5 s get 2 s and 3 s.
  const qint64 since = now - lastReply_;
  lastReply_ = now;
  return since;
}

void JobPool::Plan(const TestListing& listing, const TagCosts& costs) {
  clock_.start();
  lastReply_ = 0;
  // Runs parallel to `sizes`. The shares hold positions in these two lists, not in the listing, so
  // they go through `routines` to find the routine.
  QVector<int> routines;  // the listing's routines that have tags
  QVector<qint64> sizes;
  for (int r = 0; r < listing.routines.size(); ++r) {
    if (listing.routines[r].tags.isEmpty()) continue;
    routines << r;
    sizes << costs.CostOf(listing.routines[r]);
  }
  // There are no more jobs than routines with tags, and at least one: --jobs 8 with 3 such
  // routines starts 3.
  const QVector<QVector<int>> shares = BalanceLongestFirst(sizes, qMax(1, qMin(options_.jobs, int(sizes.size()))));
  jobs_.resize(shares.size());
  for (int j = 0; j < shares.size(); ++j) {
    QStringList names, arguments;
    QJsonArray plan;
    for (int index : shares[j]) {
      const RoutineNode& routine = listing.routines[routines[index]];
      QJsonArray tags;
      for (const TestNode& tag : routine.tags) {
        const QString argument = TagRoutine(routine, tag);
        tags.append(argument);
        // Replies are later looked up by this same string, so it has to match the argument
        // CallNext is given.
        jobOf_.insert(argument, j);
      }
      plan.append(QJsonObject{{QStringLiteral("routine"), routine.name()}, {QStringLiteral("tags"), tags}});
    }
    // Three lines in the order JobCommand reads them: access code, verify code, plan.
    QByteArray input = access_.toUtf8() + '\n' + verify_.toUtf8() + '\n' +
                       QJsonDocument(QJsonObject{{QStringLiteral("routines"), plan}}).toJson(QJsonDocument::Compact) +
                       '\n';
    Job& job = jobs_[j];
    int in[2], out[2];
    // Close-on-exec keeps the pipes' original descriptors out of the new program. The copies dup2
    // makes on standard input and output do not carry the flag, so they stay open there.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      job.ended = true;
      job.fatal = QStringLiteral("cannot start a job: no pipe");
      continue;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // With this flag, group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    QList<QByteArray> argBytes{program, QByteArrayLiteral("job")};
    // With 2 servers, jobs 0 to 4 go to servers 0, 1, 0, 1, 0.
    job.server = j % int(servers_.size());
    for (const QString& a : ConnectionArguments(options_.connection, servers_[job.server], division_, j + 1))
      argBytes << a.toLocal8Bit();
    // The pointers lead into argBytes, which must stay alive and unchanged until the spawn. The
    // loop takes references, since pointers into copies would dangle. The closing null ends the
    // list.
    std::vector<char*> argv;
    for (QByteArray& a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number itself, so the message below is made from rc and not
    // from errno.
    const int rc = posix_spawn(&job.pid, program.constData(), &actions, &attributes, argv.data(), environ);
    // The parent next lets go of the job's pipe ends. If out[1] stayed open here, reading the
    // job's output would never come to an end, and the job would never count as ended.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      // A failed spawn leaves the pid unspecified; -1 makes StopJobs and the destructor pass this
      // job over.
      job.pid = -1;
      job.ended = true;
      job.fatal = QStringLiteral("cannot start a job: %1").arg(QString::fromLocal8Bit(strerror(rc)));
      ::close(in[1]);
      ::close(out[0]);
      input.fill('\0');
      continue;
    }
    job.out = out[0];
    // The job reads all of it before its first call, so this cannot block for long.
    WriteAll(in[1], input);
    input.fill('\0');
    ::close(in[1]);
  }
}

void JobPool::PassOnStop() {
  if (StopSignals::received()) StopJobs();
}

void JobPool::Stop() { StopJobs(); }

void JobPool::StopJobs() {
  // Set once and never cleared, so Stop() followed by a stop signal still sends a single SIGTERM.
  if (stopped_) return;
  stopped_ = true;
  for (const Job& job : jobs_)
    if (job.pid > 0 && !job.ended) ::kill(job.pid, SIGTERM);
}

void JobPool::Pump() {
  std::vector<pollfd> fds;
  // Runs parallel to `fds`: poll entry i belongs to job which[i], as ended jobs leave gaps.
  std::vector<int> which;
  for (int j = 0; j < jobs_.size(); ++j) {
    if (jobs_[j].ended || jobs_[j].out < 0) continue;
    fds.push_back({jobs_[j].out, POLLIN, 0});
    which.push_back(j);
  }
  if (fds.empty()) return;
  // The wait ends after a second even without output, so the check at the end of Pump runs
  // regularly and callers can look at their deadline.
  const int n = ::poll(fds.data(), nfds_t(fds.size()), 1000);
  if (n < 0) {
    PassOnStop();  // most likely the stop signal itself
    return;
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    // A hang-up sets revents too. Output still in the pipe is read first, and only then does
    // read() give 0.
    if (!fds[i].revents) continue;
    Job& job = jobs_[which[i]];
    char buffer[65536];
    const ssize_t got = ::read(job.out, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of output or a read error ends the job. An unfinished line in `pending` is never taken
    // in.
    if (got <= 0) {
      job.ended = true;
      ::close(job.out);
      job.out = -1;
      continue;
    }
    job.pending.append(buffer, got);
    // A read can stop in mid-line, so only text up to a newline is handed on and the rest waits
    // for the next read. From one whole line followed by {"a" the four last bytes stay.
    qsizetype start = 0;
    for (qsizetype nl; (nl = job.pending.indexOf('\n', start)) >= 0; start = nl + 1)
      TakeLine(job, job.pending.mid(start, nl - start));
    job.pending.remove(0, start);
  }
  PassOnStop();
}

void JobPool::TakeLine(Job& job, const QByteArray& line) {
  // A line that is not a JSON object gives an empty one, has none of the keys below and is
  // ignored.
  const QJsonObject o = QJsonDocument::fromJson(line).object();
  if (o.contains(QLatin1String("fatal"))) {
    // This does not end the job; it counts as ended when its output closes, and until then Pump
    // keeps reading it.
    job.fatal = o.value(QLatin1String("fatal")).toString();
    return;
  }
  if (o.contains(QLatin1String("unwritten"))) {
    unwritten_ << o.value(QLatin1String("unwritten")).toString();
    return;
  }
  // The key's presence is tested, not its value, because the closing call's reply carries an empty
  // "a".
  if (!o.contains(QLatin1String("a"))) return;
  Reply reply;
  reply.error = o.value(QLatin1String("error")).toString();
  // JSON numbers are doubles, exact for whole nanoseconds up to 2^53, about 104 days.
  reply.reply.elapsedNanoseconds = qint64(o.value(QLatin1String("ns")).toDouble());
  for (const QJsonValue& v : o.value(QLatin1String("lines")).toArray()) reply.reply.lines << v.toString();
  job.replies.insert(o.value(QLatin1String("a")).toString(), reply);
}

CallReply JobPool::CallNext(const QString& argument, const QString& resultDelimiter) {
  // The closing call needs every job's last word, so all outputs are read to their end before the
  // replies are joined.
  if (argument.isEmpty()) {
    while (std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return !j.ended; })) Pump();
    QVector<QStringList> replies;
    CallReply joined;
    for (Job& job : jobs_) {
      // A null string equals the empty key under which TakeLine stored the closing reply.
      const auto it = job.replies.constFind(QString());
      if (servers_.size() > 1 && (job.lost || it == job.replies.constEnd() || !it->error.isEmpty())) {
        // Its server failed: its tags say so; it has no closing reply to add.
        if (!job.lost && !Stopped())
          ServerFailed(job, {}, it == job.replies.constEnd() ? job.fatal : it->error, resultDelimiter);
        continue;
      }
      if (it == job.replies.constEnd()) {
        // A job that stopped at a failed call makes no closing call; that
        // failure ends the run before this. A job stopped before its first
        // listing has none to make. Anything else is a job
        // lost, and its closing reply with it.
        if (!job.fatal.isEmpty()) throw EToldFailure(job.fatal);
        if (!Stopped()) throw EToldFailure(QStringLiteral("a job ended before its closing call"));
        continue;
      }
      if (!it->error.isEmpty()) throw EToldFailure(it->error);
      replies << it->reply.lines;
      // This adds up the time spent in all the jobs' closing calls, which may overlap;
      // runNanoseconds below is wall time.
      joined.elapsedNanoseconds += it->reply.elapsedNanoseconds;
    }
    joined.lines = JoinClosingReplies(replies, resultDelimiter);
    joined.runNanoseconds = RunTimeOfNextReply();
    return joined;
  }
  Job& job = jobs_[jobOf_.value(argument, 0)];
  for (;;) {
    // The reply is looked for before `ended`, since a job may have answered this tag and finished
    // long ago.
    const auto it = job.replies.constFind(argument);
    if (it != job.replies.constEnd()) {
      // Copied before the erase, which invalidates the iterator. A reply is handed out once;
      // asking again for the same argument would wait for another.
      Reply reply = *it;
      job.replies.erase(it);
      // With several servers a failed call becomes an error reply and the run goes on; with one it
      // is thrown and ends the run.
      if (!reply.error.isEmpty() && servers_.size() > 1) return ServerFailed(job, argument, reply.error, resultDelimiter);
      if (!reply.error.isEmpty()) throw EToldFailure(reply.error);
      reply.reply.runNanoseconds = RunTimeOfNextReply();
      return reply.reply;
    }
    // Reached only without a stored reply. After a stop the job was ended on purpose, so its
    // server is not blamed and the throw below applies.
    if (job.ended && servers_.size() > 1 && !Stopped())
      return ServerFailed(job, argument, job.fatal, resultDelimiter);
    if (job.ended) {
      throw EToldFailure(job.fatal.isEmpty() ? QStringLiteral("the job with %1 ended before calling it").arg(argument)
                                              : job.fatal);
    }
    Pump();
  }
}

CallReply JobPool::ServerFailed(Job& job, const QString& argument, const QString& reason, const QString& delimiter) {
  const QString server = servers_[job.server].text();
  // Several jobs can share a server, so it is looked up by its text: the first failure gives the
  // reason, later ones only add to the tag count.
  auto it = std::find_if(failures_.begin(), failures_.end(), [&](const ServerFailure& f) { return f.server == server; });
  if (it == failures_.end()) {
    failures_.append({server, reason.isEmpty() ? QStringLiteral("its job ended") : reason, 0});
    // The append may move the elements, so the iterator is taken again.
    it = failures_.end() - 1;
  }
  job.lost = true;
  CallReply reply;
  reply.runNanoseconds = RunTimeOfNextReply();
  // The closing call only marks the server as failed: it is no tag, so it is not counted and gets
  // no error row.
  if (argument.isEmpty()) return reply;
  ++it->tags;
  // The reply's own fields must not be split by the server's words.
  QString message = QStringLiteral("the server %1 failed mid-run: %2").arg(server, it->reason);
  message.replace(delimiter, QStringLiteral(" ")).replace(u'\n', u' ').replace(u'\r', u' ');
  // Built like a tag's own reply, counts first and then one row. With "^" as delimiter the counts
  // read "0^0^1": no tests, no failures, one error.
  reply.lines = QStringList{QStringLiteral("0") + delimiter + QStringLiteral("0") + delimiter + QStringLiteral("1"),
                            argument + delimiter + QStringLiteral("Error") + delimiter + message};
  return reply;
}

bool JobPool::WillRun(const QString& argument) {
  PassOnStop();
  Job& job = jobs_[jobOf_.value(argument, 0)];
  for (;;) {
    // The reply stays stored, for CallNext to take out. Asking here blocks until the job has
    // answered or ended.
    if (job.replies.contains(argument)) return true;
    // A job that ended without it was stopped before it, or failed: then
    // CallNext says why.
    if (job.ended) return !Stopped();
    Pump();
  }
}

int JobCommand(const QStringList& arguments) {
  // The command word is put back in front because the parser chooses the kind of command by it.
  const ParsedCommand parsed = ParseCommandLine(QStringList{QStringLiteral("job")} + arguments);
  if (parsed.kind != ParsedCommand::Job) {
    Emit({{QStringLiteral("fatal"), parsed.text}});
    return kExitUsage;
  }
  StopSignals stops(false);
  // Standard input: the codes, then the plan, then its end.
  Codes codes;
  auto readLine = [] {
    QByteArray line;
    // End of input closes a line like a newline does, so a missing line reads as empty.
    for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) line += char(c);
    return line;
  };
  QByteArray access = readLine(), verify = readLine();
  codes.access = QString::fromUtf8(access);
  codes.verify = QString::fromUtf8(verify);
  access.fill('\0');
  verify.fill('\0');
  // Text that does not parse gives an empty plan: the job signs on, calls nothing and ends.
  const QJsonArray plan = QJsonDocument::fromJson(readLine()).object().value(QLatin1String("routines")).toArray();

  Session session(parsed.run.connection);
  if (int rc = session.Prepare()) {
    Emit({{QStringLiteral("fatal"), QStringLiteral("a job cannot write its trace")}});
    return rc;
  }
  // However the job ends, its trace reaches the disk first; the run says so
  // where the disk refuses.
  const auto end = [&session](int status) {
    session.Disconnect();
    if (QString error; !session.trace().Sync(&error)) Emit({{QStringLiteral("unwritten"), error}});
    return status;
  };
  if (int rc = session.Connect(codes)) {
    Emit({{QStringLiteral("fatal"), QStringLiteral("a job could not connect and sign on")}});
    return end(rc);
  }
  TestLister lister(session.broker());
  BrokerTagCaller caller(session.broker());
  // Failures are written out as an "error" line and returned as false, not thrown, so the pool
  // gets an answer for this argument either way.
  auto call = [&](const QString& argument) {
    try {
      const CallReply reply = caller.CallNext(argument, lister.resultDelimiter());
      QJsonArray lines;
      for (const QString& l : reply.lines) lines.append(l);
      Emit({{QStringLiteral("a"), argument}, {QStringLiteral("ns"), double(reply.elapsedNanoseconds)},
            {QStringLiteral("lines"), lines}});
      return true;
    } catch (const std::exception& e) {
      Emit({{QStringLiteral("a"), argument},
            {QStringLiteral("error"),
             session.Describe(e, argument.isEmpty() ? QStringLiteral("the closing call") : argument).text}});
      return false;
    }
  };
  bool listed = false;
  for (const QJsonValue& entry : plan) {
    // Checked between calls and never within one. A stop leaves both loops and still reaches the
    // closing call, while a failed call or listing returns without it.
    if (StopSignals::received()) break;
    const QJsonObject routine = entry.toObject();
    // The server keeps the listing of the connection: each routine is listed
    // on the job's own connection before its tags are called.
    const QString name = routine.value(QLatin1String("routine")).toString();
    try {
      lister.List(MakeListingRequest(name, {}));
    } catch (const std::exception& e) {
      Emit({{QStringLiteral("fatal"), session.Describe(e, QStringLiteral("the listing of ") + name).text}});
      return end(kExitBroken);
    }
    listed = true;
    for (const QJsonValue& tag : routine.value(QLatin1String("tags")).toArray()) {
      if (StopSignals::received()) break;
      if (!call(tag.toString())) return end(kExitBroken);
    }
  }
  // A job stopped before its first listing has nothing to close.
  if (listed) call(QString());
  // A failed closing call has already gone out as an "error" line, so it does not change the
  // status.
  return end(kExitPassed);
}

}  // namespace quillet::cli
