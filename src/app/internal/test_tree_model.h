#pragma once
// The test tree as the tree view shows it: a two-level model read straight
// from the listing (routines at the root, their tags below), so a listing of
// many thousand tags costs no item objects and a mark set by the run is one
// change notice. The listing is not owned and must outlive its use here.

#include <QAbstractItemModel>

#include "runner/test_listing.h"

namespace quillet {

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
  // Tells the views that a node's marks changed (tag -1: the routine).
  void NodeChanged(int routine, int tag = -1);

  QModelIndex RoutineIndex(int routine) const;
  QModelIndex TagIndex(int routine, int tag) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const TestNode* Node(const QModelIndex& index) const;

  const TestImageList& images_;
  const TestListing* listing_ = nullptr;
};

}  // namespace quillet
