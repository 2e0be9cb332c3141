/*
 * Turns a shard request into two checked numbers, shares work out by cost, and names the run that
 * the parts belong to. ShardOf prices its pieces through TagCosts, passes the prices to
 * BalanceLongestFirst and rebuilds a listing from the item numbers that come back. Each part is
 * worked out on its own from the whole listing, so the parts fit together only when listing,
 * costs, total and splitRoutines are the same for all of them. Nothing is kept between calls, and
 * the environment is reached only through the function passed in.
 */
#include "cli/internal/shard_plan.h"

#include <QCryptographicHash>
#include <algorithm>
#include <numeric>

namespace quillet::cli {

namespace {

// toInt alone accepts blanks around a number and a leading plus, so " 3" and "+3" are turned away
// here. A negative number does pass; ParseShard's range check refuses it.
std::optional<int> ReadCount(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok, 10);
  if (!ok || text.trimmed() != text || text.startsWith(u'+')) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ShardChoice> ParseShard(const QString& text, const std::function<QString(const QString&)>& environment,
                                    QString* error) {
  QString indexText, totalText, source;
  if (text == QLatin1String("auto")) {
    indexText = environment(QStringLiteral("CI_NODE_INDEX"));
    totalText = environment(QStringLiteral("CI_NODE_TOTAL"));
    if (indexText.isEmpty() || totalText.isEmpty()) {
      *error = QStringLiteral("--shard auto needs CI_NODE_INDEX and CI_NODE_TOTAL in the environment "
                              "(GitLab's parallel: sets them); give --shard K/N elsewhere");
      return std::nullopt;
    }
    source = QStringLiteral("CI_NODE_INDEX=%1 and CI_NODE_TOTAL=%2").arg(indexText, totalText);
  } else {
    // Only the first slash splits: "1/2/3" leaves "2/3" as the total, which ReadCount then
    // refuses.
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0) {
      *error = QStringLiteral("--shard takes K/N (part K of N, from 1) or auto, not '%1'").arg(text);
      return std::nullopt;
    }
    indexText = text.left(slash);
    totalText = text.mid(slash + 1);
    source = QStringLiteral("--shard %1").arg(text);
  }
  const std::optional<int> index = ReadCount(indexText), total = ReadCount(totalText);
  // Both optionals are tested before either is dereferenced, so this order must stay. 3/3 passes,
  // while 0/3 and 4/3 do not.
  if (!index || !total || *total < 1 || *total > kMaxShards || *index < 1 || *index > *total) {
    *error = QStringLiteral("%1 is no part of a whole: K/N needs 1 <= K <= N <= %2").arg(source).arg(kMaxShards);
    return std::nullopt;
  }
  return ShardChoice{*index, *total};
}

TagCosts::TagCosts(QHash<QString, qint64> nanosecondsByTag) : byTag_(std::move(nanosecondsByTag)) {
  // Without times median_ stays 1, so a routine's cost is its number of tags. The return also
  // keeps the indexing below off an empty vector.
  if (byTag_.isEmpty()) return;
  QVector<qint64> all(byTag_.begin(), byTag_.end());
  std::sort(all.begin(), all.end());
  const qsizetype n = all.size();
  // An even count takes the mean of the middle two, rounded down: times 2, 4, 9 and 11 give (4 +
  // 9) / 2 = 6.
  median_ = n % 2 ? all[n / 2] : (all[n / 2 - 1] + all[n / 2]) / 2;
}

qint64 TagCosts::CostOf(const QString& tagRoutine) const { return byTag_.value(tagRoutine, median_); }

qint64 TagCosts::CostOf(const RoutineNode& routine) const {
  qint64 sum = 0;
  for (const TestNode& tag : routine.tags) sum += CostOf(TagRoutine(routine, tag));
  return sum;
}

// Works on item numbers, so the caller can map them back to its pieces. Costs 5, 3, 3, 2 over two
// parts: item 0 goes to part 0, items 1 and 2 to part 1 (load 6), item 3 to part 0 (load 7),
// giving {0, 3} and {1, 2}.
QVector<QVector<int>> BalanceLongestFirst(const QVector<qint64>& costs, int parts) {
  QVector<int> order(costs.size());
  std::iota(order.begin(), order.end(), 0);
  // The sort has to be stable: equal costs must keep their listing order, or machines could
  // disagree about who runs what.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return costs[a] > costs[b]; });
  // At least one share, so that min_element below has a load to point at.
  QVector<QVector<int>> shares(qMax(1, parts));
  QVector<qint64> load(shares.size(), 0);
  for (int item : order) {
    // min_element returns the first of equal loads, which is what sends ties to the lowest part.
    const int least = int(std::min_element(load.begin(), load.end()) - load.begin());
    shares[least].append(item);
    load[least] += costs[item];
  }
  // Items were added by cost; ShardOf relies on ascending order to find the tags of one routine
  // next to each other.
  for (QVector<int>& share : shares) std::sort(share.begin(), share.end());
  return shares;
}

TestListing ShardOf(const TestListing& chosen, const ShardChoice& shard, bool splitRoutines, const TagCosts& costs) {
  // The pieces: whole routines, or single tags, as (routine, tag) with tag -1
  // for a whole routine.
  QVector<std::pair<int, int>> pieces;
  QVector<qint64> pieceCosts;
  for (int r = 0; r < chosen.routines.size(); ++r) {
    const RoutineNode& routine = chosen.routines[r];
    if (routine.tags.isEmpty()) continue;
    if (!splitRoutines) {
      pieces.append({r, -1});
      pieceCosts.append(costs.CostOf(routine));
      continue;
    }
    for (int t = 0; t < routine.tags.size(); ++t) {
      pieces.append({r, t});
      pieceCosts.append(costs.CostOf(TagRoutine(routine, routine.tags[t])));
    }
  }
  const QVector<QVector<int>> shares = BalanceLongestFirst(pieceCosts, shard.total);
  TestListing part;
  int lastRoutine = -1;
  // shard.index counts from 1. An index outside the shares gives an empty part, since value()
  // falls back to an empty vector.
  for (int piece : shares.value(shard.index - 1)) {
    const auto [r, t] = pieces[piece];
    const RoutineNode& routine = chosen.routines[r];
    // A change of routine starts a new copy without tags, to which the following pieces add
    // theirs.
    if (r != lastRoutine) {
      RoutineNode kept = routine;
      kept.tags.clear();
      part.routines.append(kept);
      lastRoutine = r;
    }
    if (t < 0) part.routines.last().tags = routine.tags;
    else part.routines.last().tags.append(routine.tags[t]);
  }
  for (const RoutineNode& routine : part.routines) part.tagCount += int(routine.tags.size());
  return part;
}

RunMark MarkOf(const TestListing& chosen, const ShardChoice& shard, const TagCosts& costs,
               const std::function<QString(const QString&)>& environment) {
  RunMark mark;
  QCryptographicHash digest(QCryptographicHash::Sha256);
  // The total goes into the digest but the index does not, so all parts of one split get the same
  // run name.
  digest.addData(QByteArray::number(shard.total));
  for (int r = 0; r < chosen.routines.size(); ++r) {
    const RoutineNode& routine = chosen.routines[r];
    mark.routineOrder.insert(routine.name(), r);
    for (const TestNode& tag : routine.tags) {
      const QString name = TagRoutine(routine, tag);
      digest.addData("\n" + name.toUtf8() + ' ' + QByteArray::number(costs.CostOf(name)));
    }
  }
  QString pipeline = environment(QStringLiteral("CI_PIPELINE_ID"));
  // The attempt is added only when there is a run id; otherwise a lone "." would count as a name
  // and BUILD_TAG would never be tried. Run 77, attempt 2 becomes "77.2".
  if (pipeline.isEmpty() && !environment(QStringLiteral("GITHUB_RUN_ID")).isEmpty())
    pipeline = environment(QStringLiteral("GITHUB_RUN_ID")) + u'.' + environment(QStringLiteral("GITHUB_RUN_ATTEMPT"));
  if (pipeline.isEmpty()) pipeline = environment(QStringLiteral("BUILD_TAG"));
  const QString tags = QString::fromLatin1(digest.result().toHex().left(16));
  mark.run = pipeline.isEmpty() ? tags : pipeline + u'-' + tags;
  mark.part = shard.index;
  mark.parts = shard.total;
  return mark;
}

}  // namespace quillet::cli
