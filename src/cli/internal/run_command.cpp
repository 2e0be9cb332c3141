// quillet-cli run: the listing, the choice of tags, the reports, the run
// itself on one connection or over several jobs, and the exit status.
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "cli/cli_app.h"
#include "cli/internal/connection_defaults.h"
#include "cli/internal/console_report.h"
#include "cli/internal/durations.h"
#include "cli/internal/job_pool.h"
#include "cli/internal/progress_line.h"
#include "cli/internal/routine_patterns.h"
#include "cli/internal/routine_watch.h"
#include "cli/internal/run_caller.h"
#include "cli/internal/session.h"
#include "cli/internal/stop_signals.h"
#include "cli/internal/tag_selection.h"
#include "cli/internal/terminal.h"
#include "platform/file_replace.h"
#include "runner/json_report.h"
#include "runner/junit_report.h"
#include "runner/tap_report.h"
#include "runner/test_lister.h"
#include "wire/params.h"

namespace quillet::cli {

namespace {

// Standard output as a device for the reports that stream to it.
class StdoutDevice {
 public:
  StdoutDevice() { file_.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered); }
  QIODevice* device() { return &file_; }

 private:
  QFile file_;
};

// The writers of one run, as the options ask for them.
class Reports {
 public:
  // Opens the report files, so that an unwritable place is known before
  // connecting. Returns 0 or an exit status.
  int Open(const RunOptions& o) {
    if (!o.junitPath.isEmpty()) {
      if (o.junitPath == kStandardOutput) {
        junit_ = std::make_unique<JUnitReportWriter>(stdout_.device(), o.connection.server);
      } else {
        junit_ = std::make_unique<JUnitReportWriter>(o.junitPath, o.connection.server);
        if (!junit_->Open()) {
          Err(QStringLiteral("quillet-cli: ") + junit_->errorString());
          return kExitUsage;
        }
      }
    }
    QIODevice* jsonOut = nullptr;
    if (o.jsonPath == kStandardOutput) {
      jsonOut = stdout_.device();
    } else if (!o.jsonPath.isEmpty()) {
      jsonFile_.setFileName(o.jsonPath);
      if (!jsonFile_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        Err(QStringLiteral("quillet-cli: cannot write %1: %2").arg(o.jsonPath, jsonFile_.errorString()));
        return kExitUsage;
      }
      jsonOut = &jsonFile_;
    }

    // The text goes to standard output unless a machine-read format has it.
    const bool stdoutTaken = o.tap || o.junitPath == kStandardOutput || o.jsonPath == kStandardOutput;
    if (o.tap) owned_.push_back(std::make_unique<TapReportWriter>(stdout_.device(), o.tapVersion));
    const bool textTerminal = stdoutTaken ? StderrIsTerminal() : StdoutIsTerminal();
    if (!o.tap) {
      ConsoleStyle style{textTerminal, UseColour(o.colour, textTerminal), o.verbosity};
      if (textTerminal) progress_ = std::make_unique<ProgressLine>(stdoutTaken ? stderr : stdout);
      owned_.push_back(std::make_unique<ConsoleReportWriter>(
          style, stdoutTaken ? std::function<void(const QString&)>(Err) : std::function<void(const QString&)>(),
          progress_.get()));
    }
    if (jsonOut) {
      auto json = std::make_unique<JsonReportWriter>(jsonOut);
      json_ = json.get();
      owned_.push_back(std::move(json));
    }
    for (auto& w : owned_) writers_.push_back(w.get());
    if (junit_) writers_.push_back(junit_.get());
    return kExitPassed;
  }

  const std::vector<ReportWriter*>& writers() const { return writers_; }

  void SetMark(const RunMark& mark) {
    if (junit_) junit_->SetMark(mark);
    if (json_) json_->SetMark(mark);
  }

  // Flushes the JSON events to the disk at the run's end, so that a machine
  // that loses its power after the exit keeps them whole. False, said on
  // standard error, when the disk refuses. (The JUnit report is put in place
  // flushed.)
  bool Sync() {
    if (!jsonFile_.isOpen()) return true;
    QString error;
    if (SyncToDisk(jsonFile_.handle(), jsonFile_.fileName(), &error)) return true;
    Err(QStringLiteral("quillet-cli: ") + error);
    return false;
  }

 private:
  StdoutDevice stdout_;
  QFile jsonFile_;
  std::unique_ptr<JUnitReportWriter> junit_;
  JsonReportWriter* json_ = nullptr;
  std::unique_ptr<ProgressLine> progress_;
  std::vector<std::unique_ptr<ReportWriter>> owned_;
  std::vector<ReportWriter*> writers_;
};

// Every listing request, joined, with the reasons any of them gave nothing.
struct Listed {
  TestListing listing;
  QStringList nothingReasons;
  QString failure;  // why a listing call failed
};

// Whether the server has test group `ien` (file 17.9001), asked of its record
// store; nullopt when the server cannot tell.
std::optional<bool> GroupExists(TRPCBroker& broker, const QString& ien) {
  try {
    broker.Param().Clear();
    broker.SetRemoteProcedure(QStringLiteral("QPL GETS ENTRY DATA"));
    const QString params[] = {QStringLiteral("17.9001"), ien + u',', QStringLiteral(".01"), QStringLiteral("E")};
    for (int i = 0; i < 4; ++i) {
      broker.Param()[i]->SetPType(TParamType::literal);
      broker.Param()[i]->SetValue(params[i]);
    }
    QStringList lines;
    broker.lstCall(lines);
    if (!lines.contains(QLatin1String("[BEGIN_lqDATA]"))) return std::nullopt;
    const QString entry = QStringLiteral("17.9001^%1,^.01^").arg(ien);
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(entry); });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int ListAll(Session& session, TestLister& lister, const QVector<ListingRequest>& requests, Listed& out) {
  QVector<TestListing> listings;
  for (const ListingRequest& request : requests) {
    try {
      listings.append(lister.List(request));
    } catch (const std::exception& e) {
      session.trace().Failure(QStringLiteral("the test list"), FailureText(session.broker(), e));
      const QString what = request.parameter.isEmpty() ? QStringLiteral("the listing")
                           : request.remoteProcedure.contains(QLatin1String("GROUP"))
                               ? QStringLiteral("the listing of group %1").arg(Printable(request.parameter))
                               : QStringLiteral("the listing of %1").arg(Printable(request.parameter));
      const FailureLine failure = session.Describe(e, what);
      session.Report(failure);
      out.failure = failure.text;
      return kExitBroken;
    }
    QString reason = NothingListedReason(request, listings.last());
    // An empty listing of a group may be a group the server does not have.
    if (request.remoteProcedure == kGroupLoadProcedure && listings.last().routines.isEmpty() &&
        GroupExists(session.broker(), request.parameter) == false)
      reason = QStringLiteral("there is no group %1 on this server").arg(Printable(request.parameter));
    if (!reason.isEmpty()) out.nothingReasons << reason;
  }
  out.listing = JoinListings(listings);
  return kExitPassed;
}

// --rerun-failed: the tags to run, and the routines to list when the command
// line names none. Returns 0 or an exit status; `nothingFailed` when the
// report has no failed or errored tag (a pipeline's "rerun what failed" step
// then passes, having nothing to do).
int ReadRerun(const RunOptions& o, QVector<ListingRequest>& requests, TagChoice& choice, bool& nothingFailed) {
  if (o.rerunFailedPath.isEmpty()) return kExitPassed;
  QString error;
  const std::optional<FailedTags> failed = ReadFailedTags(o.rerunFailedPath, &error);
  if (!failed) {
    Err(QStringLiteral("quillet-cli: ") + error);
    return kExitUsage;
  }
  if (failed->tags.isEmpty()) {
    Err(QStringLiteral("quillet-cli: nothing failed in %1; nothing to rerun").arg(o.rerunFailedPath));
    nothingFailed = true;
    return kExitPassed;
  }
  choice.only = QSet<QString>(failed->tags.begin(), failed->tags.end());
  if (requests.isEmpty())
    for (const QString& routine : failed->routines) requests.append(MakeListingRequest(routine, {}));
  return kExitPassed;
}

void PrintListing(const TestListing& listing) {
  // Escaped into a pipe too, as a run's lines are: a listing kept in a CI
  // log acts on whatever terminal later shows it.
  for (const RoutineNode& routine : listing.routines) {
    Out(Printable(routine.text));
    for (const TestNode& tag : routine.tags) Out(QStringLiteral("  ") + Printable(TagRoutineLine(routine, tag)));
  }
}

// Tells each writer of an event. A writer that fails (a full disk, a closed
// pipe) says why once and is told nothing more; the run goes on for the
// others and `failed` makes the exit status say a report was not written.
template <typename Event>
void Tell(std::vector<ReportWriter*>& writers, bool& failed, const Event& event) {
  for (auto it = writers.begin(); it != writers.end();) {
    try {
      event(**it);
      ++it;
    } catch (const std::exception& e) {
      Err(QString::fromUtf8(e.what()));
      failed = true;
      it = writers.erase(it);
    }
  }
}

// What failed before the run could begin goes into every report too: a CI
// job that reads only the reports must not find none, or a pass. Returns
// `status`.
int ReportNoRun(Reports& reports, const QString& reason, int status) {
  std::vector<ReportWriter*> writers = reports.writers();
  TestListing none;
  TestRun run(none, {});
  RunEnd end;
  end.error = reason.isEmpty() ? QStringLiteral("the run could not begin") : reason;
  end.notStarted = true;
  const QDateTime at = QDateTime::currentDateTime();
  bool failed = false;
  Tell(writers, failed, [&](ReportWriter& w) { w.RunStarted(none, at); });
  Tell(writers, failed, [&](ReportWriter& w) { w.RunEnded(run, end); });
  reports.Sync();  // the status says already that the run did not happen
  return status;
}

// The calls, with every writer told of each; stops at a failed call, or
// after the calls in progress when a stop signal comes or the Nth tag fails
// (--max-failures). A tag whose call was made is reported as it came out,
// also after the stop; only one never called is not run.
RunEnd RunCalls(TestRun& run, RunCaller& caller, std::vector<ReportWriter*>& writers, bool& reportFailed,
                Session& session, FailureLine& failure, int maxFailures) {
  RunEnd end;
  int failedTags = 0;
  if (!run.Start()) {
    end.noTags = true;
    return end;
  }
  while (!run.AtEnd()) {
    if (!run.AtClosingCall()) {
      const auto next = run.nextCall();
      if (!caller.WillRun(run.nextArgument())) {
        if (maxFailures > 0 && failedTags >= maxFailures) end.maxFailures = maxFailures;
        run.SkipNext();
        continue;
      }
      Tell(writers, reportFailed, [&](ReportWriter& w) { w.CallStarting(run, next.first, next.second); });
    }
    const TagOutcome* outcome = nullptr;
    const QString argument = run.nextArgument();
    try {
      outcome = &run.Step(caller);
    } catch (const std::exception& e) {
      session.trace().Failure(QStringLiteral("the run"), FailureText(session.broker(), e));
      // One line, for the reports too: a JUnit error message is read as one.
      failure = session.Describe(e, argument.isEmpty() ? QStringLiteral("the closing call") : Printable(argument));
      end.error = failure.text;
    }
    if (outcome) Tell(writers, reportFailed, [&](ReportWriter& w) { w.CallDone(run, *outcome); });
    // --max-failures: no call is begun after the Nth failed tag; the closing
    // call is still made.
    if (outcome && !outcome->isClosingCall() && outcome->result.verdict() != kTagPassed && ++failedTags == maxFailures)
      caller.Stop();
  }
  end.stopSignal = StopSignals::received();
  return end;
}

int ExitStatus(const TestRun& run, const RunEnd& end, bool reportsWritten, bool emptyShard, const Session& session,
               const FailureLine& failure) {
  if (!end.error.isEmpty()) {
    session.Report(failure);
    return kExitBroken;
  }
  if (!reportsWritten) return kExitUsage;  // a report that cannot be written, as one that cannot be created
  if (end.stopSignal) return kExitSignalBase + end.stopSignal;
  if (emptyShard) return kExitPassed;
  const RunReport report = CollectRunReport(run);
  const RunTotals& totals = run.totals();
  if (totals.failures > 0 || totals.errors > 0 || report.tags.failed > 0 || report.tags.errored > 0) return kExitFailed;
  if (report.tagsRun == 0) {
    Err(QStringLiteral("quillet-cli: nothing to run: no tags"));
    return kExitNothing;
  }
  if (run.nothingTested()) {
    Err(QStringLiteral("quillet-cli: ") + IncompleteReason(run, end));
    return kExitNothing;
  }
  return kExitPassed;
}

// One run on the signed-on session: the listing, the choice of tags, the
// calls and the reports. `ran` gets the routines listed.
int RunOnce(const RunOptions& options, QVector<ListingRequest> requests, const TagChoice& choice,
            const TagCosts& costs, Reports& reports, Session& session, const Codes& codes, QStringList& ran) {
  TestLister lister(session.broker());
  lister.onContextCreated = [&session](const QString& context, bool created) {
    session.trace().Context(context, created);
  };
  QString unexpanded;
  if (int rc = ExpandRoutinePatterns(session, requests, unexpanded)) {
    return ReportNoRun(reports, unexpanded, rc);
  }
  Listed listed;
  if (int rc = ListAll(session, lister, requests, listed)) {
    return ReportNoRun(reports, listed.failure, rc);
  }
  Selection chosen = ChooseTags(listed.listing, choice);
  ran.clear();
  for (const RoutineNode& routine : listed.listing.routines) ran << routine.name();
  for (const QString& pattern : chosen.unmatchedPatterns) {
    Err(QStringLiteral("quillet-cli: --tag %1 matches no tag").arg(Printable(pattern)) +
        (IsPlainName(pattern) ? QStringLiteral(" (patterns match TAG^ROUTINE, as in '%1^*')").arg(Printable(pattern)) : QString()));
  }
  if (chosen.listing.runnableTagCount() == 0 && !choice.choosesAll())
    listed.nothingReasons << QStringLiteral("the patterns choose no tag");

  // --shard: this part of the choice. A part left without tags passes, so a
  // pipeline of more parts than routines does not fail.
  bool emptyShard = false;
  if (options.shard.isSet() && listed.nothingReasons.isEmpty()) {
    const auto environment = [](const QString& name) { return qEnvironmentVariable(name.toLatin1()); };
    reports.SetMark(MarkOf(chosen.listing, options.shard, costs, environment));
    const int routines = int(chosen.listing.routines.size());
    chosen.listing = ShardOf(chosen.listing, options.shard, options.splitRoutines, costs);
    emptyShard = chosen.listing.runnableTagCount() == 0;
    if (emptyShard) {
      Err(QStringLiteral("quillet-cli: shard %1 has no tags to run: the %2 routine(s) chosen went to the other shards")
              .arg(options.shard.text())
              .arg(routines));
    }
  }

  if (options.listOnly) {
    if (emptyShard) return kExitPassed;
    PrintListing(chosen.listing);
    for (const QString& reason : listed.nothingReasons) Err(QStringLiteral("quillet-cli: nothing to run: ") + Printable(reason));
    return listed.nothingReasons.isEmpty() && chosen.listing.runnableTagCount() > 0 ? kExitPassed : kExitNothing;
  }
  if (options.tap && listed.nothingReasons.isEmpty()) {
    // The TAP stream has test points for tags only; say which routines gave
    // none. A run refused says why once, in its own words, below.
    for (const RoutineNode& routine : chosen.listing.routines)
      if (routine.tags.isEmpty()) Err(QStringLiteral("quillet-cli: no tags: ") + Printable(routine.text));
  }

  std::vector<ReportWriter*> writers = reports.writers();
  const QDateTime startedAt = QDateTime::currentDateTime();
  try {
    for (ReportWriter* w : writers) w->RunStarted(chosen.listing, startedAt);
  } catch (const std::exception& e) {
    // A report that cannot take its first lines would not take the run's.
    Err(QString::fromUtf8(e.what()));
    return kExitUsage;
  }

  TestRun run(chosen.listing, lister.resultDelimiter());
  RunEnd end;
  JobPool* jobs = nullptr;
  QVector<JobPool::ServerFailure> failedServers;
  bool reportFailed = false;
  FailureLine failure;
  if (!listed.nothingReasons.isEmpty()) {
    // A name that gives nothing is a mistake to fix, not a partial run: a
    // routine not found, whether named by --routine or by a group.
    end.noTags = true;
    end.nothing = listed.nothingReasons.join(QStringLiteral("; "));
  } else if (emptyShard) {
    // Nothing to call, and nothing missed: the part passes.
  } else {
    std::unique_ptr<RunCaller> caller;
    if (options.jobs > 1) {
      auto pool = std::make_unique<JobPool>(options, codes, session.broker().LogIn().Division());
      pool->Plan(chosen.listing, costs);
      jobs = pool.get();
      caller = std::move(pool);
    } else {
      caller = std::make_unique<ConnectionCaller>(session.broker());
    }
    end = RunCalls(run, *caller, writers, reportFailed, session, failure, options.maxFailures);
    if (end.noTags) Err(kNoTagsMessage);
    if (jobs) {
      failedServers = jobs->failedServers();
      for (const QString& line : jobs->unwritten()) {
        Err(QStringLiteral("quillet-cli: ") + line);
        reportFailed = true;
      }
    }
  }

  Tell(writers, reportFailed, [&](ReportWriter& w) { w.RunEnded(run, end); });
  if (!reports.Sync()) reportFailed = true;
  if (!listed.nothingReasons.isEmpty()) {
    for (const QString& reason : listed.nothingReasons) Err(QStringLiteral("quillet-cli: nothing to run: ") + Printable(reason));
    return kExitNothing;
  }
  // The other servers' tags ran; the run still did not do all it was asked.
  for (const JobPool::ServerFailure& f : failedServers) {
    Err(QStringLiteral("quillet-cli: the server %1 failed mid-run: %2; its %3 tag(s) not answered are reported as errors")
            .arg(f.server, PrintableLines(f.reason))
            .arg(f.tags));
  }
  const int status = ExitStatus(run, end, !reportFailed, emptyShard, session, failure);
  const bool ranOn = status == kExitPassed || status == kExitFailed || status == kExitNothing;
  return !failedServers.isEmpty() && ranOn ? kExitBroken : status;
}

// Signs on and runs: once, or again for each change while --watch waits.
// Returns the exit status.
int SignedOnRuns(const RunOptions& options, const QVector<ListingRequest>& requests, const TagChoice& choice,
                 const TagCosts& costs, std::unique_ptr<Reports>& reports, Session& session) {
  Codes codes;
  if (int rc = session.SignOn(codes)) return ReportNoRun(*reports, session.failure(), rc);
  std::optional<RoutineWatch> watch;
  if (options.watch) {
    QString reason;
    watch.emplace(session);
    if (int rc = watch->Start(reason)) {
      session.Disconnect();
      return ReportNoRun(*reports, reason, rc);
    }
  }
  QStringList ran;
  int status = RunOnce(options, requests, choice, costs, *reports, session, codes, ran);
  while (watch && !StopSignals::received()) {
    QString reason;
    if (!session.broker().Connected()) {
      // The run lost its connection: sign on again with the same codes.
      if (int rc = session.Connect(codes)) return rc;
      if (int rc = watch->Start(reason)) return rc;
    }
    Err(QStringLiteral("quillet-cli: watching for changed routines (Ctrl-C ends)"));
    QStringList changed;
    if (int rc = watch->Wait(changed, reason)) {
      session.Disconnect();
      return rc;
    }
    if (changed.isEmpty()) break;  // a stop signal
    const QStringList again = RoutinesToRerun(ran, changed);
    Err(QStringLiteral("quillet-cli: changed: %1; running %2 again")
            .arg(Printable(changed.join(QStringLiteral(", "))),
                 again.isEmpty() ? QStringLiteral("every test routine") : Printable(again.join(QStringLiteral(", ")))));
    QVector<ListingRequest> rerun = requests;
    if (!again.isEmpty()) {
      rerun.clear();
      for (const QString& name : again) rerun.append(MakeListingRequest(name, {}));
    }
    reports = std::make_unique<Reports>();
    if (int rc = reports->Open(options)) {
      status = rc;
      break;
    }
    status = RunOnce(options, rerun, choice, costs, *reports, session, codes, ran);
  }
  return status;
}

}  // namespace

int RunCommand(const RunOptions& given) {
  RunOptions options = given;
  if (const QString error = FillConnectionDefaults(options.connection); !error.isEmpty()) {
    Err(QStringLiteral("quillet-cli: ") + error);
    return kExitUsage;
  }
  if (const int servers = int(options.connection.moreServers.size()) + 1; servers > 1) {
    QString error;
    if (options.connection.tunnel != 0) error = QStringLiteral("several servers and --ssh or --plink do not go together");
    else if (options.jobs < servers)
      error = QStringLiteral("%1 servers need --jobs %1 or more: the jobs' connections are spread over them").arg(servers);
    if (!error.isEmpty()) {
      Err(QStringLiteral("quillet-cli: ") + error);
      return kExitUsage;
    }
  }
  QVector<ListingRequest> requests = options.listings;
  for (const QString& path : options.routineFiles) {
    QString error;
    const std::optional<QStringList> names = ReadRoutineFile(path, &error);
    if (!names) {
      Err(QStringLiteral("quillet-cli: ") + error);
      return kExitUsage;
    }
    for (const QString& name : *names) requests.append(MakeListingRequest(name, {}));
  }
  TagChoice choice{options.tagPatterns, options.excludePatterns, std::nullopt, options.keywords};
  bool nothingFailed = false;
  if (int rc = ReadRerun(options, requests, choice, nothingFailed)) return rc;
  if (nothingFailed) return kExitPassed;

  // An earlier run's times, read before connecting: a wrong file is a usage error.
  TagCosts costs;
  if (!options.durationsPath.isEmpty()) {
    QString error;
    const std::optional<TagCosts> read = ReadDurations(options.durationsPath, &error);
    if (!read) {
      Err(QStringLiteral("quillet-cli: ") + error);
      return kExitUsage;
    }
    costs = *read;
  }

  auto reports = std::make_unique<Reports>();
  if (!options.listOnly) {
    if (int rc = reports->Open(options)) return rc;
  }

  // From here a stop signal lets the call in progress (the sign-on, a
  // listing) finish; the run then calls no tag but still reports.
  StopSignals stops;
  Session session(options.connection);
  // However the command ends, its trace reaches the disk before the exit.
  return session.End(SignedOnRuns(options, requests, choice, costs, reports, session));
}

}  // namespace quillet::cli
