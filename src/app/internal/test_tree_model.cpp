#include "app/internal/test_tree_model.h"

#include "app/internal/image_list.h"

namespace quillet {

// A routine's index carries internal id 0; a tag's carries its routine + 1.

TestTreeModel::TestTreeModel(const TestImageList& images, QObject* parent)
    : QAbstractItemModel(parent), images_(images) {}

void TestTreeModel::SetListing(const TestListing* listing) {
  beginResetModel();
  listing_ = listing;
  endResetModel();
}

void TestTreeModel::NodeChanged(int routine, int tag) {
  const QModelIndex i = tag < 0 ? RoutineIndex(routine) : TagIndex(routine, tag);
  if (i.isValid()) emit dataChanged(i, i, {Qt::DecorationRole, kImageIndexRole, kSelectedIndexRole, kStateIndexRole});
}

QModelIndex TestTreeModel::RoutineIndex(int routine) const { return index(routine, 0); }

QModelIndex TestTreeModel::TagIndex(int routine, int tag) const { return index(tag, 0, RoutineIndex(routine)); }

QModelIndex TestTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (!listing_ || column != 0 || row < 0) return {};
  if (!parent.isValid()) return row < listing_->routines.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
  if (parent.internalId() != 0) return {};
  const int routine = parent.row();
  if (routine >= listing_->routines.size() || row >= listing_->routines[routine].tags.size()) return {};
  return createIndex(row, 0, quintptr(routine + 1));
}

QModelIndex TestTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int TestTreeModel::rowCount(const QModelIndex& parent) const {
  if (!listing_) return 0;
  if (!parent.isValid()) return int(listing_->routines.size());
  if (parent.internalId() != 0 || parent.column() != 0) return 0;
  return int(listing_->routines.value(parent.row()).tags.size());
}

int TestTreeModel::columnCount(const QModelIndex&) const { return 1; }

const TestNode* TestTreeModel::Node(const QModelIndex& index) const {
  if (!listing_ || !index.isValid()) return nullptr;
  if (index.internalId() == 0) return &listing_->routines.at(index.row());
  return &listing_->routines.at(int(index.internalId() - 1)).tags.at(index.row());
}

QVariant TestTreeModel::data(const QModelIndex& index, int role) const {
  const TestNode* node = Node(index);
  if (!node) return {};
  switch (role) {
    case Qt::DisplayRole: return node->text;
    case Qt::DecorationRole: {
      const QIcon icon = images_.Icon(node->imageIndex, node->selectedIndex);
      return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case kImageIndexRole: return node->imageIndex;
    case kSelectedIndexRole: return node->selectedIndex;
    case kStateIndexRole: return node->stateIndex;
    default: return {};
  }
}

Qt::ItemFlags TestTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace quillet
