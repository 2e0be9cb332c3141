#pragma once
// The test tree as the tree view shows it: a two-level model read straight
// from the listing (routines at the root, their tags below), so a listing of
// many thousand tags costs no item objects and a mark set by the run is one
// change notice. The listing is not owned and must outlive its use here.
//
// Four columns: the node's text; its result in words with a shape ("✓ Passed",
// "✗ Failed", "‼ Error", "○ Not run"), so a status never rests on colour
// alone; "▶ Running" for the tag whose call is in progress, and "◐ Not all
// run" for a routine whose tags passed as far as they ran but not all ran);
// a tag's call time in seconds; and, once a run is in the history, what
// changed for the tag since the previous run of it ("newly failing", "fixed",
// "still failing", "slower"), or, for a tag the run did not call, that its
// marks are an earlier run's (the row dimmed, with that run's time). Tags can be sorted within their
// routine by time (slowest first) and back into tree order.

#include <QAbstractItemModel>

#include "runner/test_listing.h"

namespace quillet {

class RunHistory;
class TestImageList;

// Item data roles of the tree's nodes, so the three image indexes can be read
// back (the icon shows the image, and the selected image while selected).
enum TreeNodeRole : int {
  kImageIndexRole = 0x0100 + 1,  // Qt::UserRole + 1
  kSelectedIndexRole,
  kStateIndexRole,
};

class TestTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  TestTreeModel(const TestImageList& images, QObject* parent = nullptr);

  // Shows `listing` (nullptr: no nodes).
  void SetListing(const TestListing* listing);
  const TestListing* Listing() const { return listing_; }
  // Tells the views that a node's marks changed (tag -1: the routine).
  void NodeChanged(int routine, int tag = -1);

  // Whether a run has marked the listing: tags without a mark then read
  // "Not run". Tells the views that the routines may have changed, as a run
  // starting resets the marks of what it calls; for the tags it sends no
  // notice (a tree view looks at every row of a range it is told of, which
  // for ten thousand tags costs more than the run's own marks): the caller
  // repaints the views.
  void SetRunShown(bool shown);

  // While a run goes on no routine reads "Not all run": its tags are still
  // to come.
  void SetRunGoing(bool going);

  // The tag whose call is in progress ((-1, -1): none); it shows as running.
  void SetRunningNode(int routine, int tag);
  std::pair<int, int> RunningNode() const { return running_; }

  // The history whose newest run is the run shown (null: none); read as
  // rows are painted, so a run costs nothing here. Sends no change notice:
  // the caller repaints the views.
  void SetHistory(const RunHistory* history);

  QModelIndex RoutineIndex(int routine) const;
  QModelIndex TagIndex(int routine, int tag) const;
  // (routine, tag) of an index; tag -1 for a routine, (-1, -1) when invalid.
  std::pair<int, int> NodeOf(const QModelIndex& index) const;

  enum Column { kTextColumn = 0, kResultColumn = 1, kTimeColumn = 2, kChangeColumn = 3, kColumns = 4 };
  static QString ResultText(const TestNode& node, bool isTag, bool runShown);
  static const QString kRunningText;
  static const QString kNotAllRunText;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // The time column sorts each routine's tags by their call time; any other
  // column puts them back in tree order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  const TestNode* Node(const QModelIndex& index) const;
  // A routine marked passed some of whose tags have no mark (a run stopped
  // or broken in it, or run only in part).
  bool NotAllRun(const QModelIndex& index, const TestNode& node) const;
  bool IsRunning(const QModelIndex& index) const;
  // For a tag: its change, or "from the run of <time>"; `earlier` tells the second.
  QString ChangeText(const QModelIndex& index, const TestNode& node, bool* earlier) const;

  const TestImageList& images_;
  const TestListing* listing_ = nullptr;
  bool runShown_ = false;
  std::pair<int, int> running_{-1, -1};
  const RunHistory* history_ = nullptr;
  bool runGoing_ = false;
  // Per routine: row -> tag and tag -> row; empty while in tree order.
  QVector<QVector<int>> tagOfRow_;
  QVector<QVector<int>> rowOfTag_;
};

}  // namespace quillet
