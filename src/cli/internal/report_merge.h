#pragma once
// quillet-cli merge-reports: the reports of one run's shards joined into one,
// as if one runner had run them all. JUnit: one <testsuites> with the totals
// added up and the suites in the whole listing's routine order; JSON events:
// one run-start naming every routine, each routine's events in that order,
// the closing calls, one run-end with the counts added up. The run's time is
// its wall time, from the earliest part's start to the latest part's end
// (JUnit: a part starts with its first routine, known to the second); the
// parts' times added up where a part carries no start.
//
// Reports from different runs, or the same shard twice, or the same case in
// two reports, are refused unless `mixedRuns`: joining them would count tags
// twice or hide what a run was. A report written without --shard names no
// run and is refused alike; an empty shard's JUnit report holds no suite and
// joins any run.

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <QVector>
#include <optional>

#include "cli/internal/report_files.h"

namespace quillet::cli {

// `names` are the inputs' file names, for the messages.
std::optional<QByteArray> MergeJUnitReports(const QVector<JUnitDocument>& reports, const QStringList& names,
                                            bool mixedRuns, QString* error);
std::optional<QByteArray> MergeJsonEvents(const QVector<QVector<QJsonObject>>& files, const QStringList& names,
                                          bool mixedRuns, QString* error);

// The command: reads IN..., writes OUT (replaced whole). Returns the exit
// status: 0, 2 for a report that cannot be read or written, 3 for reports
// that do not belong together.
int MergeReportsCommand(const QString& out, const QStringList& inputs, bool mixedRuns);

}  // namespace quillet::cli
