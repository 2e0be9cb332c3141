/*
 * Polls the server for changed routines between runs and works out what to run again. Start has to
 * succeed before Wait, and is called again after a reconnect; both use the session's broker and
 * turn exceptions into an exit status through Failed.
 */
#include "cli/internal/routine_watch.h"

#include <chrono>
#include <thread>

#include "cli/cli_options.h"
#include "cli/internal/session.h"
#include "cli/internal/stop_signals.h"
#include "cli/internal/terminal.h"
#include "runner/test_listing.h"

namespace quillet::cli {

namespace {

// Both the wait asked of the server and the least time between two questions.
constexpr int kWaitMs = 1000;

}  // namespace

// Keeps a reference, so the session must outlive the watch.
RoutineWatch::RoutineWatch(Session& session) : session_(session), changes_(session.broker()) {}

int RoutineWatch::Failed(const std::exception& e, QString& reason) {
  const FailureLine failure = session_.Describe(e, QStringLiteral("the question which routines changed"));
  session_.Report(failure);
  reason = failure.text;
  return kExitBroken;
}

int RoutineWatch::Start(QString& reason) {
  try {
    // The context is created before the first question, inside the try, so its failure is reported
    // like a failed call.
    session_.broker().CreateContext(kTestContext);
    if (!changes_.Offered()) {
      reason = QStringLiteral("this server cannot tell which routines changed; --watch needs a server that does, "
                              "such as quillet-devserver");
      Err(QStringLiteral("quillet-cli: ") + reason);
      return kExitUsage;
    }
    changes_.Start();
  } catch (const std::exception& e) {
    return Failed(e, reason);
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
    // Taken before the call, so the server's own wait counts: after an answer at 300 ms about 700
    // ms remain, slept in steps of 20 ms to notice a stop signal soon.
    const auto asked = std::chrono::steady_clock::now();
    try {
      changed = changes_.Changed(kWaitMs);
    } catch (const std::exception& e) {
      return Failed(e, reason);
    }
    if (!changed.isEmpty()) return kExitPassed;
    // About once a second, also where the server answered before its wait.
    while (!StopSignals::received() && std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(kWaitMs))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return kExitPassed;
}

// With UTA, UTB and UTC run, a change of UTC and UTA gives UTA, UTC; a change of UTA and an
// unlisted XYZ gives an empty list.
QStringList RoutinesToRerun(const QStringList& ran, const QStringList& changed) {
  for (const QString& name : changed)
    if (!ran.contains(name)) return {};
  QStringList again;
  for (const QString& name : ran)
    if (changed.contains(name)) again << name;
  return again;
}

}  // namespace quillet::cli
