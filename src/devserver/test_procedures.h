#pragma once
// The test framework's three procedures, in context "QVQUILLET", over the
// connection's test engine; and the reply lines they give, in either
// delimiter style. Beside them, in the same context, the devserver's own
// procedures (their names start with kDevProcedurePrefix; CONFIG.md):
// "utQUILLET-DEV PROCEDURES" lists those offered, "utQUILLET-DEV SOURCE"
// answers the lines of a routine around a place in it, "utQUILLET-DEV
// ROUTINES" the routines the engine can list, "utQUILLET-DEV CHANGED" those
// whose source changed since a stamp.

#include "devserver/procedure.h"
#include "devserver/test_engine.h"

#include <functional>

namespace quillet::devserver {

class StopSignal;

inline constexpr const char* kTestContext = "QVQUILLET";
inline constexpr const char* kTildeDelimiter = "~~^~~";
inline constexpr const char* kDevProcedurePrefix = "utQUILLET-DEV ";

// The lines around `place` ([label][+offset]^routine) in a routine's source:
// "line^first^modified" (the place's line and the first line given, counted
// from 1, and when the source last changed in ms since the epoch, 0 when not
// known), then up to `around` lines before and after it. Empty when the
// routine, the label or the line is not there.
QStringList SourceAround(const QString& place, int around, const std::function<RoutineText(const QString&)>& source);

// "utQUILLET-DEV CHANGED": the stamp for the next call, then
// "routine^modified" of each routine changed at or after `stamp` (none
// without a stamp), waiting up to `waitMs` (at most 5000) for one.
QStringList ChangedRoutines(TestEngine& engine, const QString& stamp, const QString& waitMs, const StopSignal& stop);

// The routines of a test group (file 17.9001) by its record number.
using GroupRoutines = std::function<QStringList(const QString& ien)>;

void RegisterTestProcedures(ProcedureTable& table, TestEngineFactory& engines,
                            bool announceTilde, GroupRoutines groups);

// Test list lines: routine lines "routine^^description" (field 4 of the first
// line "1" when `announceTilde`), tag lines "routine^tag^description".
QStringList FormatTestList(const QList<TestListLine>& lines, bool announceTilde);

// Tag result lines: "tests D failures D errors", then one line per row, D
// being "^" or "~~^~~" (see the test run's reply layout).
QStringList FormatTagResult(const TagResult& result, bool tilde);

}  // namespace quillet::devserver
