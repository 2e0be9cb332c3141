/*
 * Polls the server for routines saved since its last answer. Each answer opens with a new stamp,
 * which Ask stores and sends with the next question, so the calls form a chain that Start begins
 * with an empty stamp. Changed filters the rows through seen_, the last time known for each
 * routine. Start comes before Changed, and again after a reconnect, which Started notices by
 * comparing sockets.
 */
#include "runner/routine_changes.h"

#include <stdexcept>

#include "broker/rpc_broker.h"
#include "runner/dev_procedures.h"
#include "wire/params.h"

namespace quillet {

namespace {

const QString kChanged = QStringLiteral("utQUILLET-DEV CHANGED");

}  // namespace

bool RoutineChanges::Offered() {
  if (!broker_.Connected()) return false;
  if (askedOnSocket_ == broker_.Socket()) return offered_;
  offered_ = ServerOffers(broker_, kChanged);
  // Stored only after the question returned: if it throws, nothing is remembered and the next call
  // asks again.
  askedOnSocket_ = broker_.Socket();
  return offered_;
}

QStringList RoutineChanges::Ask(int waitMs) {
  broker_.Param().Clear();
  broker_.SetRemoteProcedure(kChanged);
  const QString params[] = {stamp_, QString::number(waitMs)};
  for (int i = 0; i < 2; ++i) {
    broker_.Param()[i]->SetPType(TParamType::literal);
    broker_.Param()[i]->SetValue(params[i]);
  }
  QStringList lines;
  broker_.lstCall(lines);
  if (lines.isEmpty()) throw std::runtime_error("the server's answer about changed routines has no stamp");
  stamp_ = lines.takeFirst();
  return lines;
}

void RoutineChanges::Start() {
  stamp_.clear();
  seen_.clear();
  Ask(0);
  // Set last, so a call that throws does not mark a new connection as started.
  startedOnSocket_ = broker_.Socket();
}

bool RoutineChanges::Started() const { return broker_.Connected() && startedOnSocket_ == broker_.Socket(); }

QStringList RoutineChanges::Changed(int waitMs) {
  QStringList changed;
  // A routine saved in the millisecond of the last stamp comes again in the
  // next answer; the server is then asked again at once, with its new stamp.
  for (int asks = 0; asks < 2 && changed.isEmpty(); ++asks) {
    const QStringList lines = Ask(waitMs);
    for (const QString& line : lines) {
      const QString name = line.section(u'^', 0, 0);
      const qint64 modified = line.section(u'^', 1, 1).toLongLong();
      // Times are compared for equality, not order: after "ZZA^5", another "ZZA^5" is skipped,
      // while "ZZA^9" or "ZZA^4" is a change. The default of -1 lets a first row with time 0
      // through.
      if (name.isEmpty() || seen_.value(name, -1) == modified) continue;
      seen_.insert(name, modified);
      changed << name;
    }
    if (lines.isEmpty()) break;
  }
  changed.sort();
  changed.removeDuplicates();
  return changed;
}

}  // namespace quillet
