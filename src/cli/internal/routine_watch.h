#pragma once
// quillet-cli run --watch: between runs, waits for routines on the server's
// routine path to change, asking the server ("utQUILLET-DEV CHANGED", which
// waits up to a second for a change) about once a second, so it works
// whether or not this machine shares the server's files. A server that
// cannot tell is refused before the first run.

#include <QString>
#include <QStringList>

#include <exception>

#include "runner/routine_changes.h"

namespace quillet::cli {

class Session;

class RoutineWatch {
 public:
  explicit RoutineWatch(Session& session);

  // Asks whether the server tells changed routines, and takes the stamp
  // changes are counted from. Returns 0, or an exit status with the reason
  // on standard error and in `reason`: 2 for a server that cannot tell.
  int Start(QString& reason);

  // Waits until routines changed: `changed` gets their names, sorted.
  // Returns 0 (with `changed` empty when a stop signal came), or 3 with the
  // reason when a call failed.
  int Wait(QStringList& changed, QString& reason);

 private:
  int Failed(const std::exception& e, QString& reason);

  Session& session_;
  RoutineChanges changes_;
};

// What the next run lists: the changed routines that `ran` holds, in its
// order, when every changed routine is one of them; else empty (list all
// that the command line names, as an application routine a test may call
// changed).
QStringList RoutinesToRerun(const QStringList& ran, const QStringList& changed);

}  // namespace quillet::cli
