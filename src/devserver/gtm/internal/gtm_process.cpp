#include "devserver/gtm/internal/gtm_process.h"

#include <sched.h>
#include <sys/wait.h>

#include "devserver/gtm/internal/gtm_workspace.h"
#include "devserver/stop_signal.h"

namespace quillet::devserver {
namespace {

using Clock = ChildProcess::Clock;

constexpr std::chrono::seconds kStartLimit(30);
// The longest look for an answer before sleeping, here and in the driver
// (which looks for the next command the same way), and how many tags are
// waited for without looking after a tag that took longer.
constexpr std::chrono::microseconds kLookLimit(50);
constexpr int kDriverLookLimitUs = 200;
constexpr int kTagsWithoutLook = 16;
constexpr std::chrono::milliseconds kStopGrace(2000);
// How often a wait looks at the stop signal.
constexpr std::chrono::milliseconds kStopPoll(100);

// Takes a raw wait status: on Linux 256 reads as exit code 1 and 9 as signal 9. The value -1 is no
// such status, so it is sorted out first.
QString StatusText(int status) {
  if (status == -1) return QStringLiteral("no exit status");
  if (WIFEXITED(status)) return QStringLiteral("exit code %1").arg(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return QStringLiteral("signal %1").arg(WTERMSIG(status));
  return QStringLiteral("status %1").arg(status);
}

// Whether this thread may run on more than one CPU. Looking for an answer
// without sleeping only pays when the other side runs on another CPU
// meanwhile; with one CPU it would only keep the CPU from it.
bool SeveralCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

}  // namespace

GtmProcess::GtmProcess(const GtmWorkspace& workspace, bool coverage)
    : workspace_(workspace), coverage_(coverage), looks_(SeveralCpus()) {}

GtmProcess::~GtmProcess() {
  if (running()) {
    // Let the driver end by itself first; stopping it is the fallback.
    child_->Write("Q\n");
    child_->CloseInput();
    child_->WaitForExit(Clock::now() + std::chrono::milliseconds(500));
  }
  Discard();
  if (!copyFolder_.isEmpty()) workspace_.DropConnectionCopy(copyFolder_);
}

// Bytes left from the old process would be parsed as the start of the next one's output, so the
// buffer goes with the child.
void GtmProcess::Discard() {
  if (child_) child_->Stop(kStopGrace);
  child_.reset();
  pending_.clear();
  pendingAt_ = 0;
}

QString GtmProcess::EndedText() {
  const int status = child_->WaitForExit(Clock::now() + std::chrono::seconds(1));
  QString text = StatusText(status);
  const QString err = QString::fromLocal8Bit(child_->errorTail()).simplified();
  if (!err.isEmpty()) text += QStringLiteral(": ") + err.right(1000);
  return text;
}

GtmProcess::Next GtmProcess::ReadRecord(DriverRecord* record, Clock::time_point deadline,
                                        const StopSignal* stop, Clock::time_point lookUntil) {
  for (;;) {
    qsizetype at = pendingAt_;
    const RecordStatus parsed = ReadDriverRecord(pending_, &at, record);
    if (parsed == RecordStatus::Bad) return Next::Bad;
    if (parsed == RecordStatus::Complete) {
      pendingAt_ = at;
      if (pendingAt_ > 65536) {
        pending_.remove(0, pendingAt_);
        pendingAt_ = 0;
      }
      // A process the test started (JOB) may write records too: only this
      // process's own count.
      if (record->pid != child_->pid()) continue;
      return Next::Record;
    }
    if (stop && stop->stopped()) return Next::ServerStops;
    if (Clock::now() >= deadline) return Next::TimedOut;
    const auto status = child_->Read(&pending_, std::min(deadline, Clock::now() + kStopPoll), lookUntil);
    if (status == ChildProcess::ReadStatus::Ended) return Next::Ended;
  }
}

bool GtmProcess::EnsureStarted(const StopSignal* stop, QString* error) {
  if (running()) return true;
  Discard();
  // The connection's own copy of the template database, made before its
  // first process and kept for the processes after it.
  QStringList env = workspace_.environment();
  env << QStringLiteral("quillet_gtm_look=%1").arg(looks_ ? kDriverLookLimitUs : 0);
  if (workspace_.copiesPerConnection()) {
    if (copyFolder_.isEmpty() && !workspace_.MakeConnectionCopy(&copyFolder_, error)) {
      copyFolder_.clear();
      return false;
    }
    env << GtmWorkspace::CopyVariable(copyFolder_);
  }
  child_ = std::make_unique<ChildProcess>();
  QStringList args{QStringLiteral("-run"), QStringLiteral("QDRIVER")};
  if (coverage_) args << QStringLiteral("coverage");
  if (!child_->Start(workspace_.install().mumps(), args, env, workspace_.folder(), error,
                     ChildProcess::Wiring::Channels)) {
    child_.reset();
    return false;
  }
  ++starts_;
  DriverRecord record;
  switch (ReadRecord(&record, Clock::now() + kStartLimit, stop)) {
    case Next::Record:
      if (record.kind == 'S') return true;
      *error = QStringLiteral("the M process did not start: %1").arg(record.message);
      break;
    case Next::ServerStops:
      *error = QStringLiteral("the server is stopping");
      break;
    case Next::TimedOut:
      *error = QStringLiteral("the M process did not start within %1 seconds").arg(kStartLimit.count());
      break;
    case Next::Ended:
      *error = QStringLiteral("the M process ended at start-up (%1)").arg(EndedText());
      break;
    case Next::Bad:
      *error = QStringLiteral("the M process gave a record that cannot be read");
      break;
  }
  Discard();
  return false;
}

GtmProcess::Result GtmProcess::Run(const QString& label, const QString& routine, bool setup,
                                   bool teardown, bool relink, std::chrono::milliseconds limit,
                                   const StopSignal* stop) {
  Result result;
  const auto flag = [](bool on) { return on ? '1' : '0'; };
  const QByteArray command = "R " + label.toLatin1() + ' ' + routine.toLatin1() + ' ' +
                             flag(setup) + ' ' + flag(teardown) + ' ' + flag(relink) + '\n';
  // A process that went away between tags has run nothing of this one, so
  // one fresh start is tried before the tag counts as failed.
  bool sent = false;
  for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
    if (attempt > 0) Discard();
    if (!EnsureStarted(stop, &result.detail)) {
      result.outcome = stop && stop->stopped() ? Outcome::ServerStops : Outcome::Ended;
      return result;
    }
    sent = child_->Write(command);
  }
  if (!sent) {
    result.detail = QStringLiteral("the M process ended (%1)").arg(EndedText());
    Discard();
    return result;
  }
  // A tag that answers within microseconds is answered before this thread
  // could sleep and be woken again: it looks for the answer meanwhile, up to
  // kLookLimit, except for the kTagsWithoutLook tags after one that took
  // longer, so slow tags cost no CPU for it.
  const auto sentAt = Clock::now();
  const auto deadline = sentAt + limit;
  const auto lookUntil = looks_ && skipLooks_ == 0 ? sentAt + kLookLimit : Clock::time_point();
  for (;;) {
    DriverRecord record;
    switch (ReadRecord(&record, deadline, stop, lookUntil)) {
      case Next::Record:
        if (record.kind == 'D') {
          skipLooks_ = Clock::now() - sentAt > kLookLimit ? kTagsWithoutLook : std::max(0, skipLooks_ - 1);
          result.outcome = Outcome::Answered;
          return result;
        }
        if (record.kind == 'C') {
          result.lines.append(record);
        } else {
          result.answer.Add(record);
        }
        continue;
      case Next::Bad:
        result.detail = QStringLiteral("the M process gave a record that cannot be read");
        break;
      case Next::ServerStops:
        result.outcome = Outcome::ServerStops;
        result.detail = QStringLiteral("the server is stopping");
        break;
      case Next::TimedOut:
        result.outcome = Outcome::TimedOut;
        break;
      case Next::Ended:
        result.detail = QStringLiteral("the M process ended while running the tag (%1)").arg(EndedText());
        break;
    }
    Discard();
    return result;
  }
}

}  // namespace quillet::devserver
