#pragma once
// The failure list as a model over the run's rows: three columns ("TAG^ROUTINE",
// "Error Type", "Message") read straight from the rows the run holds, so a
// run's new rows are one insert notice and no item objects are made. The rows
// are not owned; SetRows(nullptr) empties the list.

#include <QAbstractTableModel>
#include <QVector>

#include "runner/tag_result.h"

namespace quillet {

class FailureModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit FailureModel(QObject* parent = nullptr);

  void SetRows(const QVector<FailureRow>* rows);
  // Tells the views that rows were added at the end since the last notice.
  void RowsAppended();
  const FailureRow* Row(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  const QVector<FailureRow>* rows_ = nullptr;
  int shown_ = 0;
};

}  // namespace quillet
