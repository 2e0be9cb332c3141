#pragma once
// Which run a report belongs to when the run was split into parts (shards):
// the run's name, the part, and each routine's place in the whole listing.
// The JUnit and JSON writers carry it, so that the reports of one run's parts
// can be joined in the whole listing's order and told from another run's.

#include <QHash>
#include <QString>

namespace quillet {

struct RunMark {
  QString run;  // the same for every part of one run; empty: no mark
  int part = 0;
  int parts = 0;
  QHash<QString, int> routineOrder;  // routine name -> place in the whole listing

  bool isSet() const { return !run.isEmpty(); }
};

// The names the JUnit suites' properties and the JSON run-start event use.
inline const QString kRunMarkRun = QStringLiteral("quillet-run");
inline const QString kRunMarkPart = QStringLiteral("quillet-shard");
inline const QString kRunMarkOrder = QStringLiteral("quillet-order");

}  // namespace quillet
