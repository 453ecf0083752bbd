// A read-only table model over the live records of a dataset's table, read on demand.
#pragma once
#include <QAbstractTableModel>
#include <vector>

namespace dbf {
class TDbfDataSet;
}

namespace app {

class RecordModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Shows `columns` (field names; all visible fields when empty) of the open dataset.
  RecordModel(dbf::TDbfDataSet& dataset, const QStringList& columns, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Physical record number of a row.
  uint32_t RecordOfRow(int row) const { return rows_[size_t(row)]; }

 private:
  dbf::TDbfDataSet& dataset_;
  std::vector<int> fields_;  // field indexes of the data file
  QStringList headers_;
  std::vector<uint32_t> rows_;
  mutable std::vector<uint8_t> record_;
};

}  // namespace app
