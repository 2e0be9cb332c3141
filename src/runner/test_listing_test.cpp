/*
 * Checks how reply lines become a tree, how names are read back from node texts, how the result
 * delimiter is chosen and which request a listing sends. The tree cases pass through View, which
 * flattens a TestListing into plain values, so a case can write its expected tree as a literal.
 * The delimiter cases also pass in the current choice, to show that one already made is kept.
 */
#include "runner/test_listing.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct NodeView {
  QString text;
  int image;
  QStringList children;
};

// Keeps the text, the image and the child texts, which is what the cases compare; the other
// indexes and the call times are left out. Children keep their order, so two swapped tags would
// fail a case.
std::vector<NodeView> View(const TestListing& listing) {
  std::vector<NodeView> out;
  for (const RoutineNode& r : listing.routines) {
    NodeView v{r.text, r.imageIndex, {}};
    for (const TestNode& t : r.tags) v.children << t.text;
    out.push_back(v);
  }
  return out;
}

TEST(TestListReply, ThreeLineReplyGivesOneRoutineWithTwoTags) {
  // The first line is a routine line because its field 2 is empty; the others carry T1 and T2
  // there. The "1" in field 4 leaves no trace in the tree.
  const QStringList reply = {"ZZUTX^^Sample tests^1", "^T1^First test", "^T2^Second test"};
  const TestListing listing = ReadTestListReply(reply);
  ASSERT_EQ(listing.routines.size(), 1);
  EXPECT_EQ(listing.routines[0].text, "ZZUTX - Sample tests");
  EXPECT_EQ(listing.routines[0].imageIndex, kNoImage);
  EXPECT_EQ(listing.routines[0].name(), "ZZUTX");
  ASSERT_EQ(listing.routines[0].tags.size(), 2);
  EXPECT_EQ(listing.routines[0].tags[0].text, "T1 - First test");
  EXPECT_EQ(listing.routines[0].tags[1].text, "T2 - Second test");
  EXPECT_EQ(listing.routines[0].tags[1].name(), "T2");
  EXPECT_EQ(listing.tagCount, 2);
  EXPECT_EQ(listing.nodeCount(), 3);
}

TEST(TestListReply, ShapesOfTheTree) {
  struct Case {
    const char* what;
    QStringList reply;
    std::vector<NodeView> expected;
    int tagCount;
  };
  // In the second case "^T0^Early" counts as a tag line although it has no parent, so tagCount is
  // 2 with just one child in the tree.
  const std::vector<Case> cases = {
      {"empty fields 1 and 2 still make a routine",
       {"^^Lonely", "^T1^First"},
       {{" - Lonely", kNoImage, {"T1 - First"}}},
       1},
      {"a tag before any routine goes to the root",
       {"^T0^Early", "ZZA^^A", "^T1^One"},
       {{"T0 - Early", kNoImage, {}}, {"ZZA - A", kNoImage, {"T1 - One"}}},
       2},
      {"several routines, each with the tags after it",
       {"ZZA^^A", "^T1^One", "ZZB^^B", "^T2^Two", "^T3^Three"},
       {{"ZZA - A", kNoImage, {"T1 - One"}}, {"ZZB - B", kNoImage, {"T2 - Two", "T3 - Three"}}},
       3},
      {"a routine not found gets the cross even when others have tags",
       {"ZZA^^A", "^T1^One", "ZZNO^^ROUTINE NAME NOT FOUND"},
       {{"ZZA - A", kNoImage, {"T1 - One"}}, {"ZZNO - ROUTINE NAME NOT FOUND", kImageNotFound, {}}},
       1},
      {"the not-found search is case-sensitive",
       {"ZZA^^routine name not found", "^T1^One"},
       {{"ZZA - routine name not found", kNoImage, {"T1 - One"}}},
       1},
      {"no tag line: every routine gets the cross",
       {"ZZA^^A", "ZZB^^B"},
       {{"ZZA - A", kImageNotFound, {}}, {"ZZB - B", kImageNotFound, {}}},
       0},
      {"empty reply", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TestListing listing = ReadTestListReply(c.reply);
    const auto got = View(listing);
    // Must stop the test on a mismatch, since the loop indexes the expected nodes by the size of
    // the actual ones.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.expected[i].text);
      EXPECT_EQ(got[i].image, c.expected[i].image);
      EXPECT_EQ(got[i].children, c.expected[i].children);
    }
    EXPECT_EQ(listing.tagCount, c.tagCount);
  }
}

TEST(TestListReply, NameIsTheTextBeforeTheFirstSeparator) {
  // The routine's text becomes "ZZA - A - with - dashes", so a search for the last separator would
  // return too much.
  const TestListing listing = ReadTestListReply({"ZZA^^A - with - dashes", "^T1^x - y"});
  EXPECT_EQ(listing.routines[0].name(), "ZZA");
  EXPECT_EQ(listing.routines[0].tags[0].name(), "T1");
}

TEST(ResultDelimiterDecision, DecidedOnceFromTheFirstLine) {
  struct Case {
    const char* what;
    QString current;
    QStringList reply;
    QString expected;
  };
  // The third case puts its "1" in the second line, where it must have no effect. The last two
  // replies contradict the current delimiter, which still wins.
  const std::vector<Case> cases = {
      {"first line says 1", "", {"ZZUTX^^Sample tests^1", "^T1^First"}, "~~^~~"},
      {"no fourth field", "", {"ZZUTX^^Sample tests", "^T1^First"}, "^"},
      {"only the first line counts", "", {"ZZUTX^^Sample tests", "ZZB^^B^1"}, "^"},
      {"other values mean caret", "", {"ZZUTX^^Sample tests^2"}, "^"},
      {"empty reply", "", {}, "^"},
      {"already caret stays caret", "^", {"ZZUTX^^Sample tests^1"}, "^"},
      {"already wide stays wide", "~~^~~", {"ZZUTX^^Sample tests"}, "~~^~~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecideResultDelimiter(c.current, c.reply), c.expected);
  }
}

TEST(ListingRequest, GroupNumberWinsOverTheTypedRoutine) {
  const ListingRequest routine = MakeListingRequest(" zzutx ", "");
  EXPECT_EQ(routine.remoteProcedure, "utQUILLET-TEST LOAD");
  EXPECT_EQ(routine.parameter, " zzutx ");  // as typed
  // Both arguments are filled here, so the result shows which one takes precedence.
  const ListingRequest group = MakeListingRequest("My group", "12");
  EXPECT_EQ(group.remoteProcedure, "utQUILLET-TEST GROUP LOAD");
  EXPECT_EQ(group.parameter, "12");
}

}  // namespace
}  // namespace quillet
