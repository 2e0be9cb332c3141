/*
 * Decides which rows of the test tree a view gets, and translates between the view's indexes and
 * the source model's (routine, tag) numbers. SetRule stores the rule and refilters;
 * filterAcceptsRow then reads the marks and texts from the listing, row by row.
 */
#include "app/internal/test_tree_filter.h"

#include "app/internal/test_tree_model.h"
#include "runner/test_listing.h"

namespace quillet {

TestTreeFilter::TestTreeFilter(TestTreeModel* tree, QObject* parent) : QSortFilterProxyModel(parent), tree_(tree) {
  // Marks change at every call of a run; the rows shown change only when asked.
  setDynamicSortFilter(false);
  setSourceModel(tree);
}

void TestTreeFilter::SetRule(bool failedOnly, const QString& find) {
  // Read before the members change: clearing a rule still has to refilter to bring hidden rows
  // back.
  const bool filtered = Active();
  failedOnly_ = failedOnly;
  find_ = find.trimmed();
  // With no rule now and none the last time, every row is shown already.
  if (!Active() && !filtered) return;
  invalidateFilter();
}

bool TestTreeFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (!Active()) return true;
  const auto matches = [this](const TestNode& n) {
    return find_.isEmpty() || n.text.contains(find_, Qt::CaseInsensitive);
  };
  const auto shows = [&](const TestNode& tag, bool routineMatches) {
    return (!failedOnly_ || FailedOrErrored(tag.imageIndex)) && (routineMatches || matches(tag));
  };
  // The source may show its tags sorted by time, so the row is first turned into the listing's own
  // tag number.
  const auto [r, t] = tree_->NodeOf(tree_->index(sourceRow, 0, sourceParent));
  if (r < 0 || !tree_->Listing()) return false;
  const RoutineNode& routine = tree_->Listing()->routines[r];
  const bool routineMatches = matches(routine);
  if (t >= 0) return shows(routine.tags[t], routineMatches);
  if (routine.tags.isEmpty()) return shows(routine, routineMatches);
  // A rejected parent hides its children, so the routine must pass as soon as one tag does.
  for (const TestNode& tag : routine.tags)
    if (shows(tag, routineMatches)) return true;
  return false;
}

QModelIndex TestTreeFilter::RoutineIndex(int routine) const { return mapFromSource(tree_->RoutineIndex(routine)); }

QModelIndex TestTreeFilter::TagIndex(int routine, int tag) const {
  return mapFromSource(tree_->TagIndex(routine, tag));
}

std::pair<int, int> TestTreeFilter::NodeOf(const QModelIndex& shown) const {
  return tree_->NodeOf(mapToSource(shown));
}

}  // namespace quillet
