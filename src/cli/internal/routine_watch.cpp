#include "cli/internal/routine_watch.h"

#include <chrono>
#include <thread>

#include "cli/cli_options.h"
#include "cli/internal/routine_patterns.h"
#include "cli/internal/session.h"
#include "cli/internal/stop_signals.h"
#include "cli/internal/terminal.h"
#include "runner/test_listing.h"
#include "wire/params.h"

namespace quillet::cli {

namespace {

const QString kChanged = QStringLiteral("utQUILLET-DEV CHANGED");
constexpr int kWaitMs = 1000;

}  // namespace

QStringList RoutineWatch::Ask(int waitMs) {
  TRPCBroker& broker = session_.broker();
  broker.Param().Clear();
  broker.SetRemoteProcedure(kChanged);
  const QString params[] = {stamp_, QString::number(waitMs)};
  for (int i = 0; i < 2; ++i) {
    broker.Param()[i]->SetPType(TParamType::literal);
    broker.Param()[i]->SetValue(params[i]);
  }
  QStringList lines;
  broker.lstCall(lines);
  if (lines.isEmpty()) throw std::runtime_error("the server's answer about changed routines has no stamp");
  stamp_ = lines.takeFirst();
  return lines;
}

int RoutineWatch::Start(QString& reason) {
  try {
    session_.broker().CreateContext(kTestContext);
    if (!ServerOffers(session_.broker(), kChanged)) {
      reason = QStringLiteral("this server cannot tell which routines changed; --watch needs a server that does, "
                              "such as quillet-devserver");
      Err(QStringLiteral("quillet-cli: ") + reason);
      return kExitUsage;
    }
    stamp_.clear();
    Ask(0);
  } catch (const std::exception& e) {
    const FailureLine failure = session_.Describe(e, QStringLiteral("the question which routines changed"));
    session_.Report(failure);
    reason = failure.text;
    return kExitBroken;
  }
  return kExitPassed;
}

int RoutineWatch::Wait(QStringList& changed, QString& reason) {
  changed.clear();
  StopSignals::SetAnnounce(false);
  struct AnnounceAgain {
    ~AnnounceAgain() { StopSignals::SetAnnounce(true); }
  } again;
  while (!StopSignals::received()) {
    const auto asked = std::chrono::steady_clock::now();
    bool answered = false;
    try {
      for (const QString& line : Ask(kWaitMs)) {
        answered = true;
        const QString name = line.section(u'^', 0, 0);
        const qint64 modified = line.section(u'^', 1, 1).toLongLong();
        if (name.isEmpty() || seen_.value(name, -1) == modified) continue;
        seen_.insert(name, modified);
        changed << name;
      }
    } catch (const std::exception& e) {
      const FailureLine failure = session_.Describe(e, QStringLiteral("the question which routines changed"));
      session_.Report(failure);
      reason = failure.text;
      return kExitBroken;
    }
    if (!changed.isEmpty()) {
      changed.sort();
      changed.removeDuplicates();
      return kExitPassed;
    }
    // About once a second, also where the server answered before its wait
    // with nothing; a routine answered again (saved in the millisecond of
    // the last stamp) is asked about again at once.
    while (!answered && !StopSignals::received() &&
           std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(kWaitMs))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return kExitPassed;
}

QStringList RoutinesToRerun(const QStringList& ran, const QStringList& changed) {
  for (const QString& name : changed)
    if (!ran.contains(name)) return {};
  QStringList again;
  for (const QString& name : ran)
    if (changed.contains(name)) again << name;
  return again;
}

}  // namespace quillet::cli
