#pragma once
// The test framework's three procedures, in context "QVQUILLET", over the
// connection's test engine; and the reply lines they give, in either
// delimiter style.

#include "devserver/procedure.h"
#include "devserver/test_engine.h"

#include <functional>

namespace quillet::devserver {

inline constexpr const char* kTestContext = "QVQUILLET";
inline constexpr const char* kTildeDelimiter = "~~^~~";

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
