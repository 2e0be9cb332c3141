#pragma once
// What the tree view shows of the test tree: every node, or only the tags that
// failed or ended with an error (with their routines), narrowed further by a
// text found in a name or description (any case). A routine whose own text
// holds it keeps all its tags the first rule lets through; a routine is shown
// while any of its tags is, and a routine without tags by its own mark and
// text. The rule is applied when it is set (again after a run), not at every
// mark a run sets, so a run costs no filtering.
// Sorting stays with the tree model.

#include <QSortFilterProxyModel>
#include <utility>

namespace quillet {

class TestTreeModel;

class TestTreeFilter : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  TestTreeFilter(TestTreeModel* tree, QObject* parent = nullptr);

  // Sets the rule and applies it to the marks as they are now.
  void SetRule(bool failedOnly, const QString& find);

  // The shown index of a node (invalid while it is filtered out), and the
  // (routine, tag) of a shown index, as TestTreeModel numbers them.
  QModelIndex RoutineIndex(int routine) const;
  QModelIndex TagIndex(int routine, int tag) const;
  std::pair<int, int> NodeOf(const QModelIndex& shown) const;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  bool Active() const { return failedOnly_ || !find_.isEmpty(); }

  TestTreeModel* tree_;
  bool failedOnly_ = false;
  QString find_;
};

}  // namespace quillet
