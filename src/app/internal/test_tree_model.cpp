/*
 * Serves a two-level tree of routines and tags straight from a borrowed listing, working out
 * texts, icons and colours each time a view asks for a cell. Cell queries turn their index into a
 * (routine, tag) pair through NodeOf, and TagIndex goes the other way. Between the two stand a
 * pair of row maps, filled by a sort on time and empty in tree order. Marks live in the listing,
 * so whoever changes one calls NodeChanged to have that row painted again. The run setters store
 * state that the painting reads, and SetListing drops all of it.
 */
#include "app/internal/test_tree_model.h"

#include <QColor>

#include "app/internal/image_list.h"
#include "app/internal/run_history.h"
#include "platform/safe_text.h"
#include "widgets/form_support.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "runner/run_display.h"

namespace quillet {

// A routine's index carries internal id 0; a tag's carries its routine + 1.

const QString TestTreeModel::kRunningText = QStringLiteral("\u25B6 Running");
const QString TestTreeModel::kNotAllRunText = QStringLiteral("\u25D0 Not all run");

// Keeps a reference to `images`, which must therefore outlive the model.
TestTreeModel::TestTreeModel(const TestImageList& images, QObject* parent)
    : QAbstractItemModel(parent), images_(images) {}

void TestTreeModel::SetListing(const TestListing* listing) {
  beginResetModel();
  listing_ = listing;
  runShown_ = false;
  running_ = {-1, -1};
  history_ = nullptr;
  runGoing_ = false;
  // The maps are sized for the old listing; kept, they would send rows to the wrong tags. A new
  // listing so starts in tree order until sort() is called again.
  tagOfRow_.clear();
  rowOfTag_.clear();
  endResetModel();
}

void TestTreeModel::SetRunShown(bool shown) {
  runShown_ = shown;
  // A run starting has reset the marks and times of what it calls: one
  // notice over the routines; the tags are read again as they are painted.
  if (listing_ && !listing_->routines.isEmpty())
    emit dataChanged(index(0, 0), index(int(listing_->routines.size()) - 1, kColumns - 1));
}

void TestTreeModel::SetRunningNode(int routine, int tag) {
  if (running_ == std::pair<int, int>{routine, tag}) return;
  // The new node is stored before either notice goes out, so a view that repaints at once finds
  // the old row no longer running. Going from (0, 2) to (0, 3) costs two one-row notices; going to
  // (-1, -1) costs one.
  const std::pair<int, int> before = std::exchange(running_, {routine, tag});
  if (before.first >= 0) NodeChanged(before.first, before.second);
  if (routine >= 0) NodeChanged(routine, tag);
}

void TestTreeModel::SetHistory(const RunHistory* history) {
  // Read only as rows are painted: the caller repaints the views (a notice
  // over every tag of a big run would cost more than the run's own marks).
  history_ = history;
}

QString TestTreeModel::ChangeText(const QModelIndex& index, const TestNode& node, bool* earlier) const {
  *earlier = false;
  if (!history_ || !runShown_ || index.internalId() == 0 || history_->runs().isEmpty()) return {};
  const RoutineNode& routine = listing_->routines.at(int(index.internalId() - 1));
  const QString argument = TagRoutine(routine, node);
  // A tag the newest run called gets its change. Otherwise its mark, if it has one, must come from
  // before, and the run it came from is named; a tag without a mark has nothing to explain and
  // stays empty.
  if (history_->NewestCalled(argument)) return RunHistory::ChangeText(history_->ChangeOf(argument));
  if (node.imageIndex == kNoImage) return {};
  const HistoryRun* before = history_->EarlierRunOf(argument);
  if (!before) return {};
  *earlier = true;
  return QStringLiteral("from the run of %1").arg(before->started.toString(QStringLiteral("HH:mm:ss")));
}

bool TestTreeModel::IsRunning(const QModelIndex& index) const {
  // Internal id 0 rules out routines, so a routine's row does not read as running even if running_
  // names it with tag -1.
  return running_.first >= 0 && index.internalId() != 0 && NodeOf(index) == running_;
}

void TestTreeModel::SetRunGoing(bool going) {
  if (going == runGoing_) return;
  runGoing_ = going;
  if (listing_ && !listing_->routines.isEmpty())
    emit dataChanged(index(0, 0), index(int(listing_->routines.size()) - 1, kResultColumn));
}

bool TestTreeModel::NotAllRun(const QModelIndex& index, const TestNode& node) const {
  // The cheap tests come first because this is asked at each paint: the tags are walked just for a
  // passed routine, and no further than the first one without a mark. index.row() is the routine's
  // number, since sorting does not move routines.
  if (!runShown_ || runGoing_ || index.internalId() != 0 || node.imageIndex != kImagePassed) return false;
  for (const TestNode& tag : listing_->routines.at(index.row()).tags)
    if (tag.imageIndex == kNoImage) return true;
  return false;
}

QString TestTreeModel::ResultText(const TestNode& node, bool isTag, bool runShown) {
  switch (node.imageIndex) {
    case kImagePassed: return QStringLiteral("\u2713 Passed");
    case kImageFailed: return QStringLiteral("\u2717 Failed");
    case kImageErrored: return QStringLiteral("\u203C Error");
    case kImageNotFound:
      return SaysNotFound(node) ? QStringLiteral("\u00D7 Not found") : QStringLiteral("\u00D7 No tags");
    default: return isTag && runShown ? QStringLiteral("\u25CB Not run") : QString();
  }
}

std::pair<int, int> TestTreeModel::NodeOf(const QModelIndex& i) const {
  if (!listing_ || !i.isValid()) return {-1, -1};
  if (i.internalId() == 0) return {i.row(), -1};
  const int r = int(i.internalId() - 1);
  // With tagOfRow_[0] = {2, 0, 1}, row 0 under routine 0 is tag 2. A row the map does not cover
  // stands for the tag of the same number.
  const int t = tagOfRow_.isEmpty() ? i.row() : tagOfRow_.value(r).value(i.row(), i.row());
  return {r, t};
}

QVariant TestTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kTextColumn: return QStringLiteral("Test");
    case kResultColumn: return QStringLiteral("Result");
    case kTimeColumn: return QStringLiteral("Time (s)");
    case kChangeColumn: return QStringLiteral("Change");
    default: return {};
  }
}

void TestTreeModel::sort(int column, Qt::SortOrder order) {
  if (!listing_) return;
  emit layoutAboutToBeChanged();
  // Views hold selection and expansion in persistent indexes. They are resolved to nodes here,
  // while the old maps still apply; after the clear below the same rows would name other tags.
  const QModelIndexList before = persistentIndexList();
  QVector<std::pair<int, int>> nodes;
  nodes.reserve(before.size());
  for (const QModelIndex& i : before) nodes.append(NodeOf(i));
  tagOfRow_.clear();
  rowOfTag_.clear();
  if (column == kTimeColumn) {
    for (const RoutineNode& routine : listing_->routines) {
      QVector<int> rows(routine.tags.size());
      std::iota(rows.begin(), rows.end(), 0);
      // Equal times keep their tree order. A tag without a time holds a negative value, so it
      // comes last when descending and first when ascending. Times that change later move no row
      // until the next sort.
      std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        const qint64 x = routine.tags[a].elapsedNanoseconds, y = routine.tags[b].elapsedNanoseconds;
        return order == Qt::DescendingOrder ? x > y : x < y;
      });
      // The way back from tag to row. Times 5, 9, 7 descending give rows {1, 2, 0} and the inverse
      // {2, 0, 1}: tag 0, the fastest, is at row 2.
      QVector<int> inverse(rows.size());
      for (int row = 0; row < rows.size(); ++row) inverse[rows[row]] = row;
      tagOfRow_.append(rows);
      rowOfTag_.append(inverse);
    }
  }
  QModelIndexList after;
  after.reserve(before.size());
  for (int k = 0; k < before.size(); ++k) {
    const auto [r, t] = nodes[k];
    QModelIndex i = t < 0 ? index(r, before[k].column()) : TagIndex(r, t);
    // TagIndex answers for column 0, so the index is moved back to the column it had. Entry k of
    // `after` must match entry k of `before`, or a selection would jump to another node.
    if (t >= 0 && i.isValid() && before[k].column() != 0) i = i.siblingAtColumn(before[k].column());
    after.append(i);
  }
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

void TestTreeModel::NodeChanged(int routine, int tag) {
  const QModelIndex i = tag < 0 ? RoutineIndex(routine) : TagIndex(routine, tag);
  if (!i.isValid()) return;
  // One notice over the node's row: a view repaints just that row's cells.
  emit dataChanged(i, i.siblingAtColumn(kColumns - 1),
                   {Qt::DisplayRole, Qt::DecorationRole, kImageIndexRole, kSelectedIndexRole, kStateIndexRole});
}

QModelIndex TestTreeModel::RoutineIndex(int routine) const { return index(routine, 0); }

QModelIndex TestTreeModel::TagIndex(int routine, int tag) const {
  const int row = rowOfTag_.isEmpty() ? tag : rowOfTag_.value(routine).value(tag, tag);
  return index(row, 0, RoutineIndex(routine));
}

QModelIndex TestTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (!listing_ || column < 0 || column >= kColumns || row < 0) return {};
  if (!parent.isValid())
    return row < listing_->routines.size() ? createIndex(row, column, quintptr(0)) : QModelIndex();
  if (parent.internalId() != 0) return {};
  const int routine = parent.row();
  if (routine >= listing_->routines.size() || row >= listing_->routines[routine].tags.size()) return {};
  return createIndex(row, column, quintptr(routine + 1));
}

// The id alone leads back to the routine. The parent is given in column 0, the one column
// rowCount() reports children for.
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

int TestTreeModel::columnCount(const QModelIndex&) const { return kColumns; }

// The pointer reaches into the listing, so it holds just as long as the listing is left unchanged.
const TestNode* TestTreeModel::Node(const QModelIndex& index) const {
  if (!listing_ || !index.isValid()) return nullptr;
  const auto [r, t] = NodeOf(index);
  if (t < 0) return &listing_->routines.at(r);
  return &listing_->routines.at(r).tags.at(t);
}

QVariant TestTreeModel::data(const QModelIndex& index, int role) const {
  const TestNode* node = Node(index);
  if (!node) return {};
  const bool isTag = index.internalId() != 0;
  // Asked before the columns part ways, so a dimmed tag is grey in all four cells. An empty answer
  // leaves the view's own colour.
  if (role == Qt::ForegroundRole && isTag && history_) {
    // A row the run shown did not call keeps an earlier run's marks: dimmed.
    bool earlier = false;
    ChangeText(index, *node, &earlier);
    return earlier ? QVariant(QColor(Qt::gray)) : QVariant();
  }
  if (index.column() == kChangeColumn) {
    bool earlier = false;
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return ChangeText(index, *node, &earlier);
    return {};
  }
  if (index.column() == kResultColumn) {
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      // Running wins over "Not all run", which wins over the node's own mark. The description and
      // the icon below keep the same order, so words and picture agree.
      if (IsRunning(index)) return kRunningText;
      if (NotAllRun(index, *node)) return kNotAllRunText;
      return ResultText(*node, isTag, runShown_);
    }
    return {};
  }
  if (index.column() == kTimeColumn) {
    if (role == Qt::DisplayRole && node->elapsedNanoseconds >= 0) return FormatElapsed(node->elapsedNanoseconds);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
  }
  switch (role) {
    case Qt::DisplayRole: return SafeText(node->text);
    case Qt::ToolTipRole: return PlainToolTip(node->text);  // a long description shows whole
    case Qt::AccessibleDescriptionRole:
      if (IsRunning(index)) return kRunningText;
      if (NotAllRun(index, *node)) return kNotAllRunText;
      return {};
    case Qt::DecorationRole: {
      if (IsRunning(index)) return images_.RunningIcon();
      if (NotAllRun(index, *node)) return images_.NotAllRunIcon();
      const QIcon icon = images_.Icon(node->imageIndex, node->selectedIndex);
      return icon.isNull() ? QVariant() : QVariant(icon);
    }
    // The raw image indexes are answered in the text column alone; the other columns have returned
    // by now.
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
