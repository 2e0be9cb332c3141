/*
 * Files lines into small stores and checks both the reply and the data left behind. The stores
 * come from the fixture config: groups 1 to 3 in file 17.9001, their routines in subfile 17.90011
 * and users in file 200. Accepted filings are read back through Snapshot and RoutinesOfGroup, and
 * the table of refused ones is compared with a snapshot taken before the filing.
 */
#include "devserver/ledgra/ledgra_fixture_testing.h"
#include "testsupport/qt_print.h"
#include "testsupport/text_output.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

using namespace ledgra_test;

using quillet::testsupport::LinesText;

// The snapshot stays in a local because the entry pointer points into it. A missing entry reads as
// "<no entry>" and a missing value as an empty string, so a failure tells the two apart.
QString Value(const LedgraStore& store, const QString& file, const LedgraPath& path,
              const QString& field) {
  const LedgraData data = store.Snapshot();
  const LedgraEntry* e = data.Find(file, path);
  return e ? e->values.value(field) : QStringLiteral("<no entry>");
}

TEST(LedgraFiler, EditChangesExistingEntries) {
  LedgraStore store = MakeStore();
  // The second line's IENS "1" has no trailing comma and must work like "1,". In the third, "2,1,"
  // means routine 2 of group 1.
  const QStringList reply = store.Filer(
      "EDIT", Lines({"17.9001^2^1,^I", "17.9001^4^1^12", "17.90011^.01^2,1,^ZZUTA9"}), "K");
  EXPECT_EQ(LinesText(reply), LinesText({"[Data]"}));
  EXPECT_EQ(Value(store, "17.9001", {1}, "2"), "I");
  EXPECT_EQ(Value(store, "17.9001", {1}, "4"), "12");
  EXPECT_EQ(store.RoutinesOfGroup("1"), (QStringList{"ZZUTA1", "ZZUTA9"}));
}

TEST(LedgraFiler, AddGivesNewRecordNumbersBack) {
  LedgraStore store = MakeStore();
  // A new group with a new routine under it, one routine added to group 3,
  // and a requested record number.
  const QStringList reply = store.Filer(
      "ADD",
      Lines({"17.9001^.01^+1,^GAMMA TESTS", "17.90011^.01^+2,+1,^ZZUTG1",
             "17.90011^.01^+3,3,^ZZUTB2", "17.9001^.01^+4,^DELTA TESTS",
             "17.9001^3^+4,^2"},
            {{4, "77"}}),
      "");
  // Groups 1 to 3 exist, so "+1" becomes 4, and its routine gets 1 in an empty table. Group 3
  // already has routine 1, so "+3" gets 2, and "+4" gets the requested 77.
  EXPECT_EQ(LinesText(reply), LinesText({"[Data]", "1^4", "2^1", "3^2", "4^77"}));
  EXPECT_EQ(store.RoutinesOfGroup("4"), QStringList{"ZZUTG1"});
  EXPECT_EQ(store.RoutinesOfGroup("3"), (QStringList{"ZZUTB1", "ZZUTB2"}));
  EXPECT_EQ(Value(store, "17.9001", {77}, "3"), "2");
  // The next free number follows the highest in use.
  EXPECT_EQ(LinesText(store.Filer("ADD", Lines({"17.9001^.01^+1,^EPSILON TESTS"}), "")),
            LinesText({"[Data]", "1^78"}));
}

TEST(LedgraFiler, LookUpPlaceholdersFindEntriesByName) {
  LedgraStore store = MakeStore();
  // Only the first line carries the name, yet both end at entry 1 because they share "?+1".
  EXPECT_EQ(LinesText(store.Filer("ADD", Lines({"17.9001^.01^?+1,^ALPHA TESTS", "17.9001^4^?+1,^5"}), "")),
            LinesText({"[Data]", "1^1"}));
  EXPECT_EQ(Value(store, "17.9001", {1}, "4"), "5");
  // No group has this name, so one is created after the highest number, 3.
  EXPECT_EQ(LinesText(store.Filer("ADD", Lines({"17.9001^.01^?+1,^OMEGA TESTS"}), "")),
            LinesText({"[Data]", "1^4"}));
  // "?" alone does not create an entry, so a failed lookup refuses the filing.
  EXPECT_EQ(ErrorNumbers(store.Filer("ADD", Lines({"17.9001^.01^?1,^NO SUCH TESTS"}), "")),
            QStringList{"330"});
}

TEST(LedgraFiler, DeletingValuesWordProcessingAndEntries) {
  LedgraStore store = MakeStore();
  // The two lines for field 5 must together replace the two lines the fixture has there, and "@"
  // as the name of group 3 must remove the whole group.
  EXPECT_EQ(LinesText(store.Filer("EDIT",
                                  Lines({"17.9001^2^1,^@", "17.9001^5^1,^new one", "17.9001^5^1,^new two",
                                         "17.9001^.01^3,^@"}),
                                  "")),
            LinesText({"[Data]"}));
  const LedgraData data = store.Snapshot();
  // Tests for the key itself, since an empty value left in place would read the same as a removed
  // one.
  EXPECT_FALSE(data.Find("17.9001", {1})->values.contains("2"));
  EXPECT_EQ(data.Find("17.9001", {1})->text.value("5"), (QStringList{"new one", "new two"}));
  EXPECT_EQ(data.Find("17.9001", {3}), nullptr);
  EXPECT_EQ(data.Find("17.90011", {3, 1}), nullptr);  // its routines went with it
  EXPECT_TRUE(store.RoutinesOfGroup("3").isEmpty());
}

TEST(LedgraFiler, RefusedFilingsChangeNothing) {
  struct Case {
    const char* what;
    const char* mode;
    QStringList lines;
    const char* number;
  };
  // The first case puts a good line before the bad one, to show that changes already made in the
  // copy are dropped too.
  const Case cases[] = {
      {"the bad line is the last", "EDIT", {"17.9001^2^1,^I", "17.9001^2^2,^X"}, "701"},
      {"placeholder in an edit", "EDIT", {"17.9001^.01^+1,^GAMMA TESTS"}, "330"},
      {"new entry without a name", "ADD", {"17.9001^2^+1,^A"}, "311"},
      {"no such entry", "EDIT", {"17.9001^2^9,^A"}, "601"},
      {"no such file", "EDIT", {"99^.01^1,^X"}, "401"},
      {"no such field", "EDIT", {"17.9001^42^1,^X"}, "501"},
      {"pointer to nothing", "EDIT", {"17.9001^3^1,^9"}, "701"},
      {"a multiple as a value", "EDIT", {"17.9001^1^1,^ZZ"}, "602"},
      {"new entry with an empty name", "ADD", {"17.90011^.01^+1,1,^"}, "712"},
      {"new entry with a name too short", "ADD", {"17.9001^.01^+1,^AB", "17.9001^2^+1,^A"}, "701"},
      {"short line", "EDIT", {"17.9001^2^1,"}, "202"},
      {"wrong depth", "EDIT", {"17.90011^.01^1,^ZZ"}, "330"},
      {"subentry below a new one", "ADD", {"17.90011^.01^1,+1,^ZZ"}, "330"},
      {"one placeholder, two files", "ADD",
       {"17.9001^.01^+1,^GAMMA TESTS", "200^.01^+1,^NEW,USER"}, "330"},
      {"unknown mode", "FILE", {"17.9001^2^1,^I"}, "202"},
      {"a caret inside text", "EDIT", {"17.9001^.01^1,^A^B"}, "701"},
  };
  for (const Case& c : cases) {
    // A fresh store for each case, so that no case can depend on what an earlier one did.
    LedgraStore store = MakeStore();
    const LedgraData before = store.Snapshot();
    const QStringList reply = store.Filer(c.mode, Lines(c.lines), "");
    EXPECT_EQ(reply.value(0), QStringLiteral("[Data]")) << c.what;
    // The errors follow the data marker directly: a refused filing reports no record numbers, even
    // for placeholders it had already resolved.
    EXPECT_EQ(reply.value(1), QStringLiteral("[BEGIN_lqERRORS]")) << c.what << "\n" << LinesText(reply);
    // Exactly the one error: a refused line stops the filing before its new
    // entries are checked, so no second, misleading error follows.
    EXPECT_EQ(ErrorNumbers(reply), QStringList{QString::fromUtf8(c.number)}) << c.what << "\n" << LinesText(reply);
    const LedgraData after = store.Snapshot();
    for (const auto& [file, tables] : before.tables) {
      for (const auto& [parent, table] : tables) {
        const LedgraTable* now = after.Table(file, parent);
        ASSERT_TRUE(now) << c.what;
        ASSERT_EQ(now->size(), table.size()) << c.what << " " << file.toStdString();
        for (const auto& [ien, entry] : table) {
          // The sizes are equal by now and at() throws for a missing number, so an entry that
          // moved to another number fails as well.
          EXPECT_EQ(now->at(ien).values, entry.values) << c.what;
        }
      }
    }
  }
  // A requested number that is taken.
  LedgraStore store = MakeStore();
  // Placeholder 1 asks for record number 2, which ALPINE TESTS already has.
  EXPECT_EQ(ErrorNumbers(store.Filer("ADD", Lines({"17.9001^.01^+1,^GAMMA TESTS"}, {{1, "2"}}), "")),
            QStringList{"740"});
  // The lock flag may be empty or "K"; any other is refused before the lines are read.
  EXPECT_EQ(ErrorNumbers(store.Filer("EDIT", Lines({"17.9001^2^1,^A"}), "X")), QStringList{"301"});
}

}  // namespace
}  // namespace quillet::devserver
