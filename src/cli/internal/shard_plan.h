#pragma once
// Sharing a run's work out: the chosen tags split into the parts of --shard
// K/N, and the routines of a --jobs run shared over its jobs. Both put the
// costliest piece first onto the least loaded part, the cost of a piece being
// its tags' earlier durations (--durations) or else its number of tags. Ties
// go to the piece listed first and the part numbered lowest, so the same
// listing and the same durations give the same parts on every machine.
// Pure functions: nothing here reads files or the network.

#include <QHash>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

#include "runner/run_mark.h"
#include "runner/test_listing.h"

namespace quillet::cli {

// --shard K/N: part `index` (1-based) of `total`.
struct ShardChoice {
  int index = 0;
  int total = 0;  // 0: the run is not sharded

  bool isSet() const { return total > 0; }
  QString text() const { return QStringLiteral("%1/%2").arg(index).arg(total); }
};

// The most parts a run may be split into.
inline constexpr int kMaxShards = 1000;

// "K/N", or "auto" for CI_NODE_INDEX/CI_NODE_TOTAL as `environment` gives
// them (GitLab's parallel jobs set both, numbering from 1). Nullopt with
// *error when the text or the variables are not a part of a whole.
std::optional<ShardChoice> ParseShard(const QString& text, const std::function<QString(const QString&)>& environment,
                                    QString* error);

// What a tag is expected to cost, from an earlier run's times by TAG^ROUTINE.
// A tag without an earlier time costs the median of the known ones; with no
// times at all every tag costs the same.
class TagCosts {
 public:
  TagCosts() = default;
  explicit TagCosts(QHash<QString, qint64> nanosecondsByTag);

  qint64 CostOf(const QString& tagRoutine) const;
  qint64 CostOf(const RoutineNode& routine) const;  // its tags together
  bool known() const { return !byTag_.isEmpty(); }
  int size() const { return int(byTag_.size()); }
  qint64 median() const { return median_; }

 private:
  QHash<QString, qint64> byTag_;
  qint64 median_ = 1;
};

// Longest first onto the least loaded: the items `costs` names shared over
// `parts` parts (some may stay empty), each part's items in ascending order.
QVector<QVector<int>> BalanceLongestFirst(const QVector<qint64>& costs, int parts);

// The tags of part `shard` of `chosen`, in the listing's order. Routines stay
// whole (their tags share SETUP, TEARDOWN and globals) unless `splitRoutines`.
// Routines without tags are in no part.
TestListing ShardOf(const TestListing& chosen, const ShardChoice& shard, bool splitRoutines, const TagCosts& costs);

// The mark of part `shard` of a run over `chosen` (the whole choice, before
// it is split): named by the CI system's pipeline when `environment` gives
// one (CI_PIPELINE_ID; GITHUB_RUN_ID with GITHUB_RUN_ATTEMPT; BUILD_TAG), and
// by a digest of the chosen tags, their costs and the number of parts, so
// that the parts of another pipeline, of another choice of tags, or of a split
// by other durations (which could leave tags in no part) never pass for this
// run's.
RunMark MarkOf(const TestListing& chosen, const ShardChoice& shard, const TagCosts& costs,
               const std::function<QString(const QString&)>& environment);

}  // namespace quillet::cli
