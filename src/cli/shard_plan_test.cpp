// Splitting a run into shards and sharing routines over jobs: parts that are
// disjoint, cover everything, keep routines whole, balance by earlier times,
// and come out the same however often they are worked out.
#include <gtest/gtest.h>

#include <QSet>
#include <random>

#include "cli/internal/shard_plan.h"

namespace quillet::cli {
namespace {

// Checks how a run's tags are divided among shards and how the parts are recognised afterwards.
// MakeListing builds a listing from bare tag counts, and TagsOf flattens one to names, so parts
// can be compared as plain string lists. TagCosts turns earlier times into weights; ShardOf takes
// them with the listing and a ShardChoice counted from 1, and gives one part. Each call works out
// its part from the same input alone, so the tests compare the parts with each other and with the
// whole listing.
TestListing MakeListing(const QVector<int>& tagsPerRoutine) {
  TestListing listing;
  for (int r = 0; r < tagsPerRoutine.size(); ++r) {
    RoutineNode routine;
    routine.text = QStringLiteral("ZZR%1 - routine %1").arg(r);
    for (int t = 0; t < tagsPerRoutine[r]; ++t) {
      TestNode tag;
      tag.text = QStringLiteral("T%1 - tag").arg(t);
      routine.tags.append(tag);
    }
    listing.tagCount += tagsPerRoutine[r];
    listing.routines.append(routine);
  }
  return listing;
}

// Names have the form T0^ZZR1, tag before routine, which is also the key for earlier times. They
// are unique in a listing made here, because routines and tags are numbered.
QStringList TagsOf(const TestListing& listing) {
  QStringList tags;
  for (const RoutineNode& r : listing.routines)
    for (const TestNode& t : r.tags) tags << TagRoutine(r, t);
  return tags;
}

TEST(ShardPlanTest, ParsesPartsAndTheCiVariablesAndRefusesWhatIsNoPart) {
  QHash<QString, QString> env;
  // Reads env by reference, so changing env below changes what the next ParseShard call sees.
  auto lookup = [&env](const QString& name) { return env.value(name); };
  QString error;
  auto shard = ParseShard(QStringLiteral("2/4"), lookup, &error);
  ASSERT_TRUE(shard);
  EXPECT_EQ(shard->index, 2);
  EXPECT_EQ(shard->total, 4);

  EXPECT_FALSE(ParseShard(QStringLiteral("auto"), lookup, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("CI_NODE_INDEX"))) << error.toStdString();
  env = {{QStringLiteral("CI_NODE_INDEX"), QStringLiteral("3")}, {QStringLiteral("CI_NODE_TOTAL"), QStringLiteral("3")}};
  shard = ParseShard(QStringLiteral("auto"), lookup, &error);
  ASSERT_TRUE(shard);
  EXPECT_EQ(shard->text(), QStringLiteral("3/3"));
  env[QStringLiteral("CI_NODE_INDEX")] = QStringLiteral("4");
  EXPECT_FALSE(ParseShard(QStringLiteral("auto"), lookup, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("CI_NODE_INDEX=4"))) << error.toStdString();

  // 1/1001 has an index within its total, so it is the total itself that is refused. A plus sign
  // or a leading blank would pass an ordinary toInt; the parser has to be stricter.
  for (const char* bad : {"0/4", "5/4", "1/0", "4", "a/b", "1/", "/2", " 1/2", "1/1001", "-1/2", "+1/2"}) {
    error.clear();
    EXPECT_FALSE(ParseShard(QString::fromLatin1(bad), lookup, &error)) << bad;
    EXPECT_FALSE(error.isEmpty()) << bad;
  }
}

// Over random listings, part counts and earlier times: every chosen tag is in
// exactly one part, each part keeps the listing's order, routines stay whole
// unless split, a second working-out gives the same parts, and the largest
// part is no more than the ideal share plus the largest piece.
TEST(ShardPlanTest, PartsAreDisjointCompleteStableAndBalancedOverRandomListings) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    auto below = [&random](int n) { return int(random() % unsigned(n)); };
    QVector<int> sizes;
    // Gives 1 to 12 routines of 0 to 7 tags, so there can be fewer routines than parts, or no tags
    // at all.
    for (int r = below(12); r >= 0; --r) sizes << below(8);  // routines without tags too
    const TestListing listing = MakeListing(sizes);
    const int parts = 1 + below(9);
    const bool split = below(2) == 1;
    QHash<QString, qint64> times;
    for (const QString& tag : TagsOf(listing))
      if (below(3) > 0) times.insert(tag, 1 + below(1000) * qint64(below(4) == 0 ? 100 : 1));
    // About a third of the tags have no time and take their cost from the others. Known times run
    // from 1 to 1000, or up to 99901 where the factor of 100 applies.
    const TagCosts costs(times);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " parts " << parts << " split " << split);

    const QStringList all = TagsOf(listing);
    QStringList joined;
    QHash<QString, int> partOfRoutine;
    qint64 largestPiece = 0, total = 0, largestPart = 0;
    for (const RoutineNode& r : listing.routines)
      for (const TestNode& t : r.tags) {
        const qint64 c = costs.CostOf(TagRoutine(r, t));
        total += c;
        // A piece is what cannot be divided: one tag when routines may be split, otherwise a whole
        // routine.
        largestPiece = qMax(largestPiece, split ? c : costs.CostOf(r));
      }
    for (int k = 1; k <= parts; ++k) {
      const TestListing part = ShardOf(listing, ShardChoice{k, parts}, split, costs);
      // The second working-out builds its own TagCosts, so the two agree only if the result
      // depends on the input alone.
      EXPECT_EQ(TagsOf(part), TagsOf(ShardOf(listing, ShardChoice{k, parts}, split, TagCosts(times))));
      EXPECT_EQ(part.tagCount, part.runnableTagCount());
      qint64 load = 0;
      for (const RoutineNode& r : part.routines) {
        EXPECT_FALSE(r.tags.isEmpty());
        load += costs.CostOf(r);
        if (!split) {
          // The map outlives the loop over k, so this catches a routine repeated in another part
          // as well as in the same one.
          EXPECT_FALSE(partOfRoutine.contains(r.name())) << r.name().toStdString();
          const auto whole = std::find_if(listing.routines.begin(), listing.routines.end(),
                                          [&](const RoutineNode& w) { return w.name() == r.name(); });
          EXPECT_EQ(r.tags.size(), whole->tags.size());
        }
        partOfRoutine.insert(r.name(), k);
      }
      largestPart = qMax(largestPart, load);
      const QStringList tags = TagsOf(part);
      // In the listing's order: a subsequence of it.
      int at = 0;
      for (const QString& tag : tags) {
        while (at < all.size() && all[at] != tag) ++at;
        // The scan only moves forward. If T1 came before T0, finding T1 would leave T0 behind, and
        // the search for it would run to the end of the list.
        EXPECT_LT(at, all.size()) << tag.toStdString() << " out of order";
      }
      joined << tags;
    }
    // The equal count rules out a tag in two parts, and the equal sets rule out a missing one;
    // neither check is enough without the other.
    EXPECT_EQ(joined.size(), all.size());
    EXPECT_EQ(QSet<QString>(joined.begin(), joined.end()), QSet<QString>(all.begin(), all.end()));
    // A piece put on the least loaded part lands on at most the average load. With a total of 100,
    // 3 parts and a largest piece of 20, the limit is 33 + 20 = 53.
    EXPECT_LE(largestPart, total / parts + largestPiece);
  }
}

TEST(ShardPlanTest, EarlierTimesBalanceWhereTagCountsWouldNot) {
  // One routine of two slow tags and three of five quick ones: by count the
  // slow one looks smallest.
  const TestListing listing = MakeListing({5, 2, 5, 5});
  QHash<QString, qint64> times;
  // ZZR1 weighs 2 * 1000 = 2000 and the other three 5 * 10 = 50 each, so the best split is ZZR1
  // alone against 150.
  for (const QString& tag : TagsOf(listing)) times.insert(tag, tag.endsWith(QLatin1String("ZZR1")) ? 1000 : 10);
  const TagCosts costs(times);
  const TestListing slowAlone = ShardOf(listing, ShardChoice{1, 2}, false, costs);
  ASSERT_EQ(slowAlone.routines.size(), 1);
  EXPECT_EQ(slowAlone.routines[0].name(), QStringLiteral("ZZR1"));
  EXPECT_EQ(ShardOf(listing, ShardChoice{2, 2}, false, costs).routines.size(), 3);
  // By count, the slow routine shares a part with a quick one.
  EXPECT_EQ(ShardOf(listing, ShardChoice{2, 2}, false, TagCosts()).routines.size(), 2);
}

TEST(ShardPlanTest, TagsWithoutEarlierTimesCostTheMedian) {
  // The median of 10, 30 and 1000 is 30, where the mean would be 346: one slow tag does not make
  // new tags look slow. An even count takes the middle of the two, here 20.
  const TagCosts costs({{QStringLiteral("A^R"), 10}, {QStringLiteral("B^R"), 30}, {QStringLiteral("C^R"), 1000}});
  EXPECT_EQ(costs.CostOf(QStringLiteral("NEW^R")), 30);
  EXPECT_EQ(TagCosts({{QStringLiteral("A^R"), 10}, {QStringLiteral("B^R"), 30}}).CostOf(QStringLiteral("X^Y")), 20);
  EXPECT_EQ(TagCosts().CostOf(QStringLiteral("X^Y")), 1);
}

TEST(ShardPlanTest, MoreShardsThanRoutinesLeavesTheRestEmpty) {
  const TestListing listing = MakeListing({3, 1});
  int empty = 0;
  for (int k = 1; k <= 5; ++k) empty += ShardOf(listing, ShardChoice{k, 5}, false, TagCosts()).routines.isEmpty();
  EXPECT_EQ(empty, 3);
}

TEST(ShardPlanTest, TheMarkNamesThePipelineAndTheChoiceOfTags) {
  QHash<QString, QString> env{{QStringLiteral("CI_PIPELINE_ID"), QStringLiteral("881")}};
  auto lookup = [&env](const QString& name) { return env.value(name); };
  const TestListing listing = MakeListing({2, 3});
  const RunMark mark = MarkOf(listing, ShardChoice{2, 4}, TagCosts(), lookup);
  EXPECT_TRUE(mark.run.startsWith(QStringLiteral("881-")));
  EXPECT_EQ(mark.part, 2);
  EXPECT_EQ(mark.parts, 4);
  EXPECT_EQ(mark.routineOrder.value(QStringLiteral("ZZR1")), 1);
  // The run's name must be the same in each part, since it is what shows that reports belong
  // together. A different number of parts, listing or set of times must change it.
  EXPECT_EQ(MarkOf(listing, ShardChoice{3, 4}, TagCosts(), lookup).run, mark.run);
  EXPECT_NE(MarkOf(listing, ShardChoice{2, 5}, TagCosts(), lookup).run, mark.run);
  EXPECT_NE(MarkOf(MakeListing({2, 4}), ShardChoice{2, 4}, TagCosts(), lookup).run, mark.run);
  // Parts split by other durations may leave tags in no part.
  EXPECT_NE(MarkOf(listing, ShardChoice{2, 4}, TagCosts({{QStringLiteral("T0^ZZR0"), 500}}), lookup).run, mark.run);
  env = {{QStringLiteral("GITHUB_RUN_ID"), QStringLiteral("77")}, {QStringLiteral("GITHUB_RUN_ATTEMPT"), QStringLiteral("2")}};
  EXPECT_TRUE(MarkOf(listing, ShardChoice{2, 4}, TagCosts(), lookup).run.startsWith(QStringLiteral("77.2-")));
}

}  // namespace
}  // namespace quillet::cli
