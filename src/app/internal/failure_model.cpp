/*
 * Serves a run's failure rows to table views without copying them. rows_ points at the caller's
 * vector, while shown_ is the count the views have been told of. Rows appended to the vector stay
 * hidden until RowsAppended announces them, and the vector must stay alive until SetRows replaces
 * it.
 */
#include "app/internal/failure_model.h"

#include "platform/safe_text.h"
#include "widgets/form_support.h"

namespace quillet {

FailureModel::FailureModel(QObject* parent) : QAbstractTableModel(parent) {}

void FailureModel::SetRows(const QVector<FailureRow>* rows) {
  beginResetModel();
  rows_ = rows;
  shown_ = rows ? int(rows->size()) : 0;
  endResetModel();
}

// With 3 rows shown and 5 in the vector it announces rows 3 to 4. A cleared or replaced vector
// needs SetRows instead.
void FailureModel::RowsAppended() {
  const int now = rows_ ? int(rows_->size()) : 0;
  if (now <= shown_) return;
  beginInsertRows({}, shown_, now - 1);
  shown_ = now;
  endInsertRows();
}

// Bounded by shown_, not the vector's size, so views never see unannounced rows.
const FailureRow* FailureModel::Row(int row) const {
  if (!rows_ || row < 0 || row >= shown_) return nullptr;
  return &rows_->at(row);
}

// A table's cells have no children, hence 0 for a valid parent.
int FailureModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int FailureModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant FailureModel::data(const QModelIndex& index, int role) const {
  const FailureRow* row = Row(index.row());
  if (!row) return {};
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  // The server's text: shown, never acted on (and never markup in a tooltip).
  auto shown = [role](const QString& text) { return role == Qt::ToolTipRole ? PlainToolTip(text) : SafeText(text); };
  switch (index.column()) {
    case 0: return shown(row->tagRoutine);
    case 1: return shown(row->errorType);
    case 2: return shown(row->message);  // the tooltip shows a long message whole
    default: return {};
  }
}

QVariant FailureModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0: return QStringLiteral("TAG^ROUTINE");
    case 1: return QStringLiteral("Error Type");
    case 2: return QStringLiteral("Message");
    default: return {};
  }
}

}  // namespace quillet
