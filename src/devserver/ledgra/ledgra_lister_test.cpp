/*
 * Checks the replies of the store's Lister and Finder, line by line, against small fixed listings.
 * Each test builds its own store with MakeStore, so no state passes between tests. A request goes
 * in as key and value pairs through Keys, and the reply comes back as a list of lines whose marker
 * lines delimit the sections. LinesText wraps both sides of the whole-list comparisons, while the
 * error tests go through ErrorNumbers and ReadSections. The larger tests run a table of cases in
 * one loop and print the case or the reply when an expectation fails.
 */
#include "devserver/ledgra/ledgra_fixture_testing.h"
#include "testsupport/text_output.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

using namespace ledgra_test;

using quillet::testsupport::LinesText;

TEST(LedgraLister, DefaultRequestGivesTheSectionedForm) {
  // What the main window's lister sends: FILE, FIELDS .01;, MAX *, OPTIONS empty.
  const LedgraStore store = MakeStore();
  const QStringList reply = store.Lister(Keys({{"FILE", "17.9001"},
                                               {"FIELDS", ".01;"},
                                               {"MAX", "*"},
                                               {"OPTIONS", ""}}));
  // The 1 in ".01^1" is the number of value lines per entry, not the number of entries, which is
  // three here. Values and record numbers come in separate sections and are matched by position:
  // the second title belongs to the second number.
  EXPECT_EQ(LinesText(reply), LinesText({"BEGIN_IDVALUES", ".01^1", "ALPHA TESTS", "ALPINE TESTS",
                                         "BETA TESTS", "END_IDVALUES", "BEGIN_IENs", "1", "2", "3",
                                         "END_IENs"}));
}

TEST(LedgraLister, PackedPagesContinueFromTheMoreMarker) {
  const LedgraStore store = MakeStore();
  // Both are empty for the first page, which starts the listing at its beginning.
  QString from, fromIen;
  QStringList seen;
  QList<QStringList> pages;
  // Two pages are enough for three entries at two a page. The bound of five ends the test even if
  // the marker kept coming back.
  for (int page = 0; page < 5; ++page) {
    const QStringList reply = store.Lister(Keys({{"FILE", "17.9001"},
                                                 {"FIELDS", ".01;"},
                                                 {"FLAGS", "P"},
                                                 {"MAX", "2"},
                                                 {"FROM", from},
                                                 {"FROM,IEN", fromIen},
                                                 {"OPTIONS", ""}}));
    pages << reply;
    // A page that was cut short starts with two extra lines, "[Misc]" and the MORE line, so its
    // data marker is at index 2. The last page has neither and starts with the data marker at
    // index 0.
    const bool more = reply.value(0) == QLatin1String("[Misc]");
    const qsizetype begin = reply.indexOf(QStringLiteral("[BEGIN_lqDATA]"));
    ASSERT_EQ(begin, more ? 2 : 0) << LinesText(reply);
    for (qsizetype i = begin + 1; reply[i] != QLatin1String("[END_lqDATA]"); ++i) seen << reply[i];
    if (!more) break;
    // "MORE^ALPINE TESTS^2" splits into the title and the record number of the last entry shown.
    // Sent back as FROM and FROM,IEN, they make the next page start after that entry, at BETA
    // TESTS.
    from = reply[1].section(QLatin1Char('^'), 1, 1);
    fromIen = reply[1].section(QLatin1Char('^'), 2, 2);
  }
  EXPECT_EQ(pages.size(), 2);
  EXPECT_EQ(LinesText(pages[0].mid(0, 2)), LinesText({"[Misc]", "MORE^ALPINE TESTS^2"}));
  // Joined together, the pages must hold each entry once, in order: a repeat or a gap at the page
  // break would show here.
  EXPECT_EQ(LinesText(seen), LinesText({"1^ALPHA TESTS", "2^ALPINE TESTS", "3^BETA TESTS"}));
}

TEST(LedgraLister, ListingVariants) {
  const LedgraStore store = MakeStore();
  struct Case {
    const char* what;
    LedgraKeys keys;
    QStringList data;  // lines between the data markers
  };
  const Case cases[] = {
      {"backwards with a partial match",
       Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"FLAGS", "PB"}, {"PART", "ALP"}}),
       {"2^ALPINE TESTS", "1^ALPHA TESTS"}},
      {"partial match is case-sensitive",
       Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"FLAGS", "P"}, {"PART", "alp"}}), {}},
      {"internal values",
       Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;2;3;"}, {"FLAGS", "IP"}, {"PART", "ALPH"}}),
       {"1^ALPHA TESTS^A^1"}},
      {"external values",
       Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;2;3;"}, {"FLAGS", "P"}, {"PART", "ALPH"}}),
       {"1^ALPHA TESTS^ACTIVE^DEMO,USER"}},
      {"write identifiers follow the values",
       Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"FLAGS", "P"}, {"PART", "ALPH"},
             {"OPTIONS", "WID"}}),
       {"1^ALPHA TESTS^ACTIVE"}},
      {"by record number",
       Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"FLAGS", "PB"}, {"XREF", "#"}}),
       {"3^BETA TESTS", "2^ALPINE TESTS", "1^ALPHA TESTS"}},
      {"by another index, entries without its value left out",
       Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;"}, {"FLAGS", "P"}, {"XREF", "C"}}),
       {"1^ALPHA TESTS", "2^ALPINE TESTS"}},
      {"a subfile under its parent entry",
       Keys({{"FILE", "17.90011"}, {"FIELDS", ".01;"}, {"FLAGS", "P"}, {"IENS", "1,"}}),
       {"1^ZZUTA1", "2^ZZUTA2"}},
      {"a subfile, parent written with a leading comma",
       Keys({{"FILE", "17.90011"}, {"FIELDS", ".01;"}, {"FLAGS", "P"}, {"IENS", ",3,"}}),
       {"1^ZZUTB1"}},
      {"a subfile entry with nothing in it",
       Keys({{"FILE", "17.90011"}, {"FIELDS", ".01;"}, {"FLAGS", "P"}, {"IENS", "2,"}}), {}},
  };
  for (const Case& c : cases) {
    // The whole reply is compared, so a stray "[Misc]" line fails the case too, and an empty
    // listing must still have both markers.
    QStringList want{"[BEGIN_lqDATA]"};
    want << c.data << "[END_lqDATA]";
    EXPECT_EQ(LinesText(store.Lister(c.keys)), LinesText(want)) << c.what;
  }
}

TEST(LedgraLister, SectionedFormCarriesIndexAndWriteIdentifierValues) {
  const LedgraStore store = MakeStore();
  const QStringList reply = store.Lister(Keys({{"FILE", "17.9001"},
                                               {"FIELDS", ".01;3;"},
                                               {"FLAGS", "I"},
                                               {"XREF", "C"},
                                               {"ID", "4"},
                                               {"OPTIONS", "WIDIX"}}));
  EXPECT_EQ(LinesText(reply),
            LinesText({"BEGIN_IDVALUES", ".01;3^2", "ALPHA TESTS", "1", "ALPINE TESTS", "2",
                       "END_IDVALUES", "BEGIN_IXVALUES", "1", "1", "2", "END_IXVALUES", "BEGIN_IENs",
                       "1", "2", "END_IENs", "BEGIN_WIDVALUES", "WID^1^2", "ACTIVE", "", "WID^2^2",
                       "INACTIVE", "", "END_WIDVALUES"}));
  // External index values are what the user sees.
  const QStringList external = store.Lister(
      Keys({{"FILE", "17.9001"}, {"FIELDS", ""}, {"XREF", "C"}, {"OPTIONS", "IX"}}));
  EXPECT_EQ(LinesText(external), LinesText({"BEGIN_IXVALUES", "1", "DEMO,USER", "SMITH,JANE", "END_IXVALUES",
                                            "BEGIN_IENs", "1", "2", "END_IENs"}));
}

TEST(LedgraLister, BadRequestsAnswerAnErrorsSectionAlone) {
  const LedgraStore store = MakeStore();
  struct Case {
    LedgraKeys keys;
    const char* number;
  };
  // Number 202 covers a missing or unusable parameter, including IENS given for a top-level file
  // or left out for a subfile. An unknown file, field or flag has its own number, and so does a
  // parent entry that does not exist.
  const Case cases[] = {
      {Keys({{"FIELDS", ".01;"}}), "202"},
      {Keys({{"FILE", "99"}}), "401"},
      {Keys({{"FILE", "17.9001"}, {"FIELDS", ".01;42;"}}), "501"},
      {Keys({{"FILE", "17.9001"}, {"FIELDS", "5;"}}), "202"},  // word processing
      {Keys({{"FILE", "17.9001"}, {"FLAGS", "PZ"}}), "301"},
      {Keys({{"FILE", "17.9001"}, {"MAX", "ten"}}), "202"},
      {Keys({{"FILE", "17.9001"}, {"MAX", "0"}}), "202"},
      {Keys({{"FILE", "17.9001"}, {"XREF", "Q"}}), "202"},
      {Keys({{"FILE", "17.9001"}, {"SCREEN", "I $P(^(0),U,2)=\"A\""}}), "520"},
      {Keys({{"FILE", "17.9001"}, {"ID", "W \"X\""}}), "520"},
      {Keys({{"FILE", "17.9001"}, {"IENS", "1,"}}), "202"},
      {Keys({{"FILE", "17.90011"}}), "202"},
      {Keys({{"FILE", "17.90011"}, {"IENS", "9,"}}), "601"},
      {Keys({{"FILE", "17.9001"}, {"FROM", "A"}, {"FROM,IEN", "x"}}), "202"},
  };
  for (const Case& c : cases) {
    const QStringList reply = store.Lister(c.keys);
    EXPECT_EQ(reply.value(0), QStringLiteral("[BEGIN_lqERRORS]")) << LinesText(reply);
    // Comparing the whole list also checks that one bad request reports one error.
    EXPECT_EQ(ErrorNumbers(reply), QStringList{c.number}) << LinesText(reply);
    const std::optional<Sections> s = ReadSections(reply);
    // The assertion ends the test before an empty optional could be read below.
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->errors.value(0).text.isEmpty());
  }
}

TEST(LedgraFinder, MatchesAndTheMoreMarker) {
  const LedgraStore store = MakeStore();
  struct Case {
    const char* value;
    const char* flags;
    const char* max;
    QStringList iens;
    bool more;
  };
  // "A" with MAX 1 matches entries 1 and 2, so one is returned and the marker is expected. A bare
  // "3" needs the A flag to be taken as a record number, while "`2" is one without any flag.
  const Case cases[] = {
      {"alp", "", "*", {"1", "2"}, false},   // partial, any case
      {"ALPHA TESTS", "X", "", {"1"}, false},
      {"alpha tests", "X", "", {}, false},  // exact is exact
      {"ALPHA TESTS", "O", "", {"1"}, false},
      {"ALP", "O", "", {"1", "2"}, false},   // no exact match: partial ones
      {"A", "", "1", {"1"}, true},
      {"3", "A", "", {"3"}, false},           // a record number
      {"3", "", "", {}, false},
      {"`2", "", "", {"2"}, false},
      {"demo", "M", "", {"1"}, false},  // through the owner's index
      {"demo", "", "", {}, false},
  };
  for (const Case& c : cases) {
    const QStringList reply = store.Finder(Keys({{"FILE", "17.9001"},
                                                 {"FIELDS", ".01;"},
                                                 {"VALUE", QString::fromUtf8(c.value)},
                                                 {"FLAGS", QString::fromUtf8(c.flags)},
                                                 {"MAX", QString::fromUtf8(c.max)}}));
    EXPECT_EQ(reply.value(0) == QLatin1String("[Misc]"), c.more) << c.value << " " << c.flags;
    const qsizetype b = reply.indexOf(QStringLiteral("BEGIN_IENs"));
    const qsizetype e = reply.indexOf(QStringLiteral("END_IENs"));
    // Cases that match nothing must still have the section, only with no lines in it.
    ASSERT_GE(b, 0) << LinesText(reply);
    // With BEGIN_IENs at 5 and END_IENs at 8, this takes mid(6, 2), the two record numbers between
    // them.
    EXPECT_EQ(LinesText(reply.mid(b + 1, e - b - 1)), LinesText(c.iens)) << c.value << " " << c.flags;
  }
  // An empty search value is an error, not a search that finds nothing.
  EXPECT_EQ(ErrorNumbers(store.Finder(Keys({{"FILE", "17.9001"}, {"VALUE", ""}}))),
            QStringList{"202"});
}

TEST(LedgraFinder, WriteIdentifiersComeInBlocksPerEntry) {
  const LedgraStore store = MakeStore();
  const QStringList reply = store.Finder(Keys({{"FILE", "17.9001"},
                                               {"FIELDS", ".01;"},
                                               {"VALUE", "BETA"},
                                               {"OPTIONS", "WID"}}));
  // Entry 3 has nothing to show as its identifier, yet its block still announces one line and
  // sends it blank, so a reader can go by the count.
  EXPECT_EQ(LinesText(reply), LinesText({"BEGIN_IDVALUES", ".01^1", "BETA TESTS", "END_IDVALUES",
                                         "BEGIN_IENs", "3", "END_IENs", "BEGIN_WIDVALUES", "WID^3^1", "",
                                         "END_WIDVALUES"}));
}

}  // namespace
}  // namespace quillet::devserver
