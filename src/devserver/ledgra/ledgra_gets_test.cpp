/*
 * Checks the replies of the three read calls, Gets, Validator and DdHelp, against the fixture's
 * small config. Keys() builds each request in the client's quoted form. Replies are compared line
 * by line where order, counts or blank lines matter to the reader, and through ErrorNumbers or
 * ReadSections where the error matters. The calls change nothing, so the cases of a test share one
 * const store.
 */
#include "devserver/ledgra/ledgra_fixture_testing.h"
#include "testsupport/text_output.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

using namespace ledgra_test;

using quillet::testsupport::LinesText;

// Fields come back in the order requested, 5 before 4 here, and the final ";" in FIELDS adds no
// empty item.
TEST(LedgraGets, BothFormsWordProcessingAndHelp) {
  const LedgraStore store = MakeStore();
  const QStringList reply = store.Gets(Keys({{"FILE", "17.9001"},
                                             {"FIELDS", ".01;2;5;4;"},
                                             {"IENS", "1,"},
                                             {"FLAGS", "IE"},
                                             {"OPTIONS", "U?"}}));
  // Field 4 has no value, yet its "B" header is followed by two blank lines, since the reader
  // takes two lines after it regardless. Fields 5 and 4 have no help text and still get a help
  // header, with a count of 0.
  EXPECT_EQ(LinesText(reply),
            LinesText({"[BEGIN_lqDATA]", "17.9001^1,^.01^B", "ALPHA TESTS", "ALPHA TESTS",
                       "17.9001^1,^2^B", "ACTIVE", "A", "17.9001^1,^5^W^2", "first", "second",
                       "17.9001^1,^4^B", "", "", "[END_lqDATA]", "[BEGIN_lqHELP]",
                       "17.9001^.01^?^1", "Answer must be 3-30 characters in length.",
                       "17.9001^2^?^3", "Choose from:", "  A       ACTIVE", "  I       INACTIVE",
                       "17.9001^5^?^0", "17.9001^4^?^0", "[END_lqHELP]"}));
}

TEST(LedgraGets, OneFormGivesNoValueLines) {
  // The client reads no lines after a header that names only E or I.
  const LedgraStore store = MakeStore();
  // The owner is stored as record number 2; the external form shows the name of the user it points
  // to.
  EXPECT_EQ(LinesText(store.Gets(Keys({{"FILE", "17.9001"}, {"FIELDS", "3;"}, {"IENS", "2,"},
                                       {"FLAGS", "E"}}))),
            LinesText({"[BEGIN_lqDATA]", "17.9001^2,^3^E^^SMITH,JANE", "[END_lqDATA]"}));
  // Flag N drops empty fields only, so this one stays.
  EXPECT_EQ(LinesText(store.Gets(Keys({{"FILE", "17.9001"}, {"FIELDS", "3;"}, {"IENS", "2,"},
                                       {"FLAGS", "IN"}}))),
            LinesText({"[BEGIN_lqDATA]", "17.9001^2,^3^I^^2", "[END_lqDATA]"}));
}

TEST(LedgraGets, MultiplesAndSubfileEntries) {
  const LedgraStore store = MakeStore();
  // A multiple has no header of its own. Each routine appears under the subfile's number with its
  // own IENS.
  EXPECT_EQ(LinesText(store.Gets(Keys({{"FILE", "17.9001"}, {"FIELDS", "1;"}, {"IENS", "1,"},
                                       {"FLAGS", "IE"}}))),
            LinesText({"[BEGIN_lqDATA]", "17.90011^1,1,^.01^B", "ZZUTA1", "ZZUTA1",
                       "17.90011^2,1,^.01^B", "ZZUTA2", "ZZUTA2", "[END_lqDATA]"}));
  // Reads a subentry directly: "1,3," is routine 1 of group 3, with the inner entry written first.
  EXPECT_EQ(LinesText(store.Gets(Keys({{"FILE", "17.90011"}, {"FIELDS", ".01;"}, {"IENS", "1,3,"},
                                       {"FLAGS", "IE"}}))),
            LinesText({"[BEGIN_lqDATA]", "17.90011^1,3,^.01^B", "ZZUTB1", "ZZUTB1", "[END_lqDATA]"}));
  // "*" is every field of the entry itself, "**" the multiples' entries too.
  const QStringList all = store.Gets(Keys({{"FILE", "17.9001"}, {"FIELDS", "*"}, {"IENS", "3,"}}));
  // No FLAGS are given here, which means the external form alone; that is why the lines looked for
  // have "E" and not "B".
  const QStringList deep = store.Gets(Keys({{"FILE", "17.9001"}, {"FIELDS", "**"}, {"IENS", "3,"}}));
  EXPECT_FALSE(all.contains(QStringLiteral("17.90011^1,3,^.01^E^^ZZUTB1")));
  EXPECT_TRUE(deep.contains(QStringLiteral("17.90011^1,3,^.01^E^^ZZUTB1")));
}

TEST(LedgraGets, Errors) {
  const LedgraStore store = MakeStore();
  struct Case {
    LedgraKeys keys;
    const char* number;
  };
  // The IENS cases differ in kind: "9," is well formed but names no entry (601), "x," is not a
  // number, and "1,1," has one level too many for a top file (both 202).
  const Case cases[] = {
      {Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"IENS", "9,"}}), "601"},
      {Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"IENS", "x,"}}), "202"},
      {Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"IENS", "1,1,"}}), "202"},
      {Keys({{"FILE", "17.9001"}, {"FIELDS", "77;"}, {"IENS", "1,"}}), "501"},
      {Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"IENS", "1,"}, {"FLAGS", "Q"}}), "301"},
      {Keys({{"FILE", "1"}, {"FIELDS", ".01;"}, {"IENS", "1,"}}), "401"},
  };
  for (const Case& c : cases) {
    const QStringList reply = store.Gets(c.keys);
    // Comparing with a list of one also shows that no second error follows from the first.
    EXPECT_EQ(ErrorNumbers(reply), QStringList{c.number}) << LinesText(reply);
    // The client skips line 1 and reads field headers until a marker: an
    // error header there would be taken for a field.
    EXPECT_EQ(LinesText(reply.mid(0, 3)), LinesText({"[BEGIN_lqDATA]", "[END_lqDATA]", "[BEGIN_lqERRORS]"}));
  }
}

TEST(LedgraValidator, TypedValuesBecomeInternalAndExternal) {
  const LedgraStore store = MakeStore();
  struct Case {
    const char* field;
    const char* value;
    const char* internal;  // "^" when refused
    // What this holds depends on the case: the external value when accepted, otherwise the error
    // number.
    const char* external;  // or the error number
  };
  // A set takes its code or the start of its name in either case. A pointer takes the start of a
  // name or a record number, with or without the backtick. The count is normalized, so "007"
  // becomes 7, and must be whole and within 0 to 99. A caret or a reply marker in a text value is
  // refused, as either would confuse the reader of a reply. "@" and an empty value both mean
  // deletion, shown as "@", which the name field does not allow.
  const Case cases[] = {
      {"6", "7", "7", "SEVEN"},
      {"6", "seven", "7", "SEVEN"},
      {"6", "SE", "7", "SEVEN"},
      {"6", "9", "^", "701"},
      {"2", "a", "A", "ACTIVE"},
      {"2", "IN", "I", "INACTIVE"},
      {"3", "smith", "2", "SMITH,JANE"},
      {"3", "`1", "1", "DEMO,USER"},
      {"3", "2", "2", "SMITH,JANE"},
      {"3", "NOBODY", "^", "701"},
      {"4", "007", "7", "7"},
      {"4", "1.5", "^", "701"},
      {"4", "100", "^", "701"},
      {"4", "-1", "^", "701"},
      {".01", "GAMMA TESTS", "GAMMA TESTS", "GAMMA TESTS"},
      {".01", "AB", "^", "701"},
      {".01", "A^B TESTS", "^", "701"},
      {".01", "[END_lqDATA]", "^", "701"},
      {".01", "", "^", "712"},
      {".01", "@", "^", "712"},
      {"2", "@", "@", ""},
      {"2", "", "@", ""},
      {"5", "text", "^", "701"},
  };
  for (const Case& c : cases) {
    const QStringList reply = store.Validator(Keys({{"FILE", "17.9001"},
                                                    {"IENS", "1,"},
                                                    {"FIELD", QString::fromUtf8(c.field)},
                                                    {"VALUE", QString::fromUtf8(c.value)}}));
    // Built once and attached to each check, so a failure shows the case and the full reply.
    const std::string what = std::string(c.field) + " " + c.value + "\n" + LinesText(reply);
    // The next lines index reply[0] and reply[1], so a shorter reply has to stop the test here.
    ASSERT_GE(reply.size(), 2) << what;
    EXPECT_EQ(reply[0], QStringLiteral("[Data]")) << what;
    EXPECT_EQ(reply[1], QString::fromUtf8(c.internal)) << what;
    if (QLatin1String(c.internal) == QLatin1String("^")) {
      // The errors come before anything else, so the data lines end there,
      // and the field's help comes with them.
      EXPECT_EQ(reply.value(2), QStringLiteral("[BEGIN_lqERRORS]")) << what;
      // Follows the counts in the headers as the client would, so a wrong count shows up as a
      // failed read or as shifted lines.
      const std::optional<Sections> s = ReadSections(reply);
      ASSERT_TRUE(s) << what;
      ASSERT_EQ(s->errors.size(), 1) << what;
      EXPECT_EQ(s->errors[0].number, QString::fromUtf8(c.external)) << what;
      EXPECT_EQ(s->errors[0].field, QString::fromUtf8(c.field)) << what;
      ASSERT_EQ(s->help.size(), 1) << what;
      EXPECT_EQ(s->help[0].field, QString::fromUtf8(c.field)) << what;
    } else {
      // Compares the whole rest of the reply, so an accepted value must bring neither errors nor
      // help with it.
      EXPECT_EQ(LinesText(reply.mid(2)), LinesText({c.external})) << what;
    }
  }
}

// The value suits the name fields of both files: its 11 characters fit the limits of 30 and 16.
// The outcome therefore depends on the IENS alone.
TEST(LedgraValidator, RecordPaths) {
  const LedgraStore store = MakeStore();
  struct Case {
    const char* file;
    const char* iens;
    const char* first;  // second reply line: the value, or "^"
  };
  // Below the top file, "+1,3," is a new routine in group 3 and "+1,+2," a new routine in a new
  // group. "+1,9," fails because there is no group 9, and "1,+2," because an existing routine
  // cannot belong to a new group.
  const Case cases[] = {
      {"17.9001", "1,", "ALPHA TESTS"},
      {"17.9001", "1", "ALPHA TESTS"},    // without the comma
      {"17.9001", "+1,", "ALPHA TESTS"},  // a new entry
      {"17.9001", "9,", "^"},
      {"17.9001", "", "^"},
      {"17.90011", "+1,3,", "ALPHA TESTS"},
      {"17.90011", "+1,+2,", "ALPHA TESTS"},
      {"17.90011", "+1,9,", "^"},
      {"17.90011", "1,+2,", "^"},
  };
  for (const Case& c : cases) {
    const QStringList reply = store.Validator(Keys({{"FILE", c.file},
                                                    {"IENS", c.iens},
                                                    {"FIELD", ".01"},
                                                    {"VALUE", "ALPHA TESTS"}}));
    // value(1) gives an empty string for a reply that is too short, so the check fails without
    // stopping the other cases.
    EXPECT_EQ(reply.value(1), QString::fromUtf8(c.first)) << c.file << " " << c.iens;
  }
}

// The flags select which texts are joined, and the header repeats them with the number of lines.
TEST(LedgraDdHelp, FlagsChooseTheText) {
  const LedgraStore store = MakeStore();
  auto help = [&](const char* field, const char* flags) {
    return LinesText(store.DdHelp(Keys({{"FILE", "17.9001"}, {"FIELD", field}, {"FLAGS", flags}})));
  };
  // Empty flags count as "?" and come back that way in the header.
  EXPECT_EQ(help(".01", ""), LinesText({"[BEGIN_lqHELP]", "17.9001^.01^?^1",
                                        "Answer must be 3-30 characters in length.", "[END_lqHELP]"}));
  EXPECT_EQ(help(".01", "??"),
            LinesText({"[BEGIN_lqHELP]", "17.9001^.01^??^2", "The name of the test group.",
                       "Answer must be 3-30 characters in length.", "[END_lqHELP]"}));
  // For a set, "?" adds the choices to the field's own help: one help line, one heading and two
  // codes make 4.
  EXPECT_EQ(help("6", "?"), LinesText({"[BEGIN_lqHELP]", "17.9001^6^?^4", "Pick a level.",
                                       "Choose from:", "  7       SEVEN", "  8       EIGHT",
                                       "[END_lqHELP]"}));
  // "S" leaves out the field's own help and keeps the heading and the codes, 3 lines.
  EXPECT_EQ(help("6", "S"), LinesText({"[BEGIN_lqHELP]", "17.9001^6^S^3", "Choose from:",
                                       "  7       SEVEN", "  8       EIGHT", "[END_lqHELP]"}));
  // An unknown field: an empty help section, the error after it.
  const QStringList unknown =
      store.DdHelp(Keys({{"FILE", "17.9001"}, {"FIELD", "99"}, {"FLAGS", "?"}}));
  // The empty section keeps its markers, so a client waiting for a help section still finds one.
  EXPECT_EQ(LinesText(unknown.mid(0, 3)), LinesText({"[BEGIN_lqHELP]", "[END_lqHELP]", "[BEGIN_lqERRORS]"}));
  EXPECT_EQ(ErrorNumbers(unknown), QStringList{"501"});
}

}  // namespace
}  // namespace quillet::devserver
