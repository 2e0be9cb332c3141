#include "devserver/gtm/internal/gtm_process.h"

#include <QRandomGenerator>

#include <sys/wait.h>

#include "devserver/gtm/internal/gtm_workspace.h"
#include "devserver/stop_signal.h"

namespace quillet::devserver {
namespace {

using Clock = ChildProcess::Clock;

constexpr std::chrono::seconds kStartLimit(30);
constexpr std::chrono::milliseconds kStopGrace(2000);
// How often a wait looks at the stop signal.
constexpr std::chrono::milliseconds kStopPoll(100);

QString StatusText(int status) {
  if (status == -1) return QStringLiteral("no exit status");
  if (WIFEXITED(status)) return QStringLiteral("exit code %1").arg(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return QStringLiteral("signal %1").arg(WTERMSIG(status));
  return QStringLiteral("status %1").arg(status);
}

}  // namespace

GtmProcess::GtmProcess(const GtmWorkspace& workspace) : workspace_(workspace) {}

GtmProcess::~GtmProcess() {
  if (running()) {
    // Let the driver end by itself first; stopping it is the fallback.
    child_->Write("Q\n");
    child_->CloseInput();
    child_->WaitForExit(Clock::now() + std::chrono::milliseconds(500));
  }
  Discard();
}

void GtmProcess::Discard() {
  if (child_) child_->Stop(kStopGrace);
  child_.reset();
  pending_.clear();
}

QString GtmProcess::EndedText() {
  const int status = child_->WaitForExit(Clock::now() + std::chrono::seconds(1));
  QString text = StatusText(status);
  const QString err = QString::fromLocal8Bit(child_->errorTail()).simplified();
  if (!err.isEmpty()) text += QStringLiteral(": ") + err.right(1000);
  return text;
}

bool GtmProcess::EnsureStarted(const StopSignal* stop, QString* error) {
  if (running()) return true;
  Discard();
  child_ = std::make_unique<ChildProcess>();
  // A marker no test can guess keeps its output from passing for an answer.
  marker_ = "QDRIVER-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
  if (!child_->Start(workspace_.install().mumps(), {QStringLiteral("-run"), QStringLiteral("QDRIVER")},
                     workspace_.environment(), workspace_.folder(), error)) {
    child_.reset();
    return false;
  }
  ++starts_;
  child_->Write(marker_ + '\n');
  const auto deadline = Clock::now() + kStartLimit;
  qsizetype consumed = 0;
  while (!HasReadyLine(pending_, marker_, &consumed)) {
    if (stop && stop->stopped()) {
      *error = QStringLiteral("the server is stopping");
      Discard();
      return false;
    }
    const auto status = child_->Read(&pending_, std::min(deadline, Clock::now() + kStopPoll));
    if (status == ChildProcess::ReadStatus::Ended) {
      *error = QStringLiteral("the M process ended at start-up (%1)").arg(EndedText());
      Discard();
      return false;
    }
    if (Clock::now() >= deadline) {
      *error = QStringLiteral("the M process did not start within %1 seconds").arg(kStartLimit.count());
      Discard();
      return false;
    }
  }
  pending_.remove(0, consumed);
  return true;
}

GtmProcess::Result GtmProcess::Run(const QString& label, const QString& routine, bool setup,
                                   bool teardown, std::chrono::milliseconds limit,
                                   const StopSignal* stop) {
  Result result;
  if (!EnsureStarted(stop, &result.detail)) {
    result.outcome = stop && stop->stopped() ? Outcome::ServerStops : Outcome::Ended;
    return result;
  }
  const QByteArray command = "R " + label.toLatin1() + ' ' + routine.toLatin1() + ' ' +
                             (setup ? '1' : '0') + ' ' + (teardown ? '1' : '0') + '\n';
  // A process that went away between tags has run nothing of this one, so
  // one fresh start is tried before the tag counts as failed.
  bool sent = child_->Write(command);
  if (!sent) {
    Discard();
    if (!EnsureStarted(stop, &result.detail)) {
      result.outcome = stop && stop->stopped() ? Outcome::ServerStops : Outcome::Ended;
      return result;
    }
    sent = child_->Write(command);
  }
  const auto deadline = Clock::now() + limit;
  if (!sent) {
    result.detail = QStringLiteral("the M process ended (%1)").arg(EndedText());
    Discard();
    return result;
  }
  for (;;) {
    qsizetype consumed = 0;
    const AnswerStatus parsed = ParseDriverAnswer(pending_, marker_, &result.answer, &consumed);
    if (parsed == AnswerStatus::Complete) {
      pending_.remove(0, consumed);
      result.outcome = Outcome::Answered;
      return result;
    }
    if (parsed == AnswerStatus::Bad) {
      result.detail = QStringLiteral("the M process gave an answer that cannot be read");
      Discard();
      return result;
    }
    if (stop && stop->stopped()) {
      result.outcome = Outcome::ServerStops;
      result.detail = QStringLiteral("the server is stopping");
      Discard();
      return result;
    }
    if (Clock::now() >= deadline) {
      result.outcome = Outcome::TimedOut;
      Discard();
      return result;
    }
    const auto status = child_->Read(&pending_, std::min(deadline, Clock::now() + kStopPoll));
    if (status == ChildProcess::ReadStatus::Ended) {
      result.detail = QStringLiteral("the M process ended while running the tag (%1)").arg(EndedText());
      Discard();
      return result;
    }
  }
}

}  // namespace quillet::devserver
