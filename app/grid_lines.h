// The lines of the medicine list: the model the string grid shows through its order (see
// grid_order.h). Lines stay in the order they were added; the header line stands apart.
#pragma once
#include <QAbstractTableModel>
#include <QFont>
#include <utility>
#include <vector>

#include "app/grid_filter.h"

namespace app {

struct GridLine {
  std::vector<CellValue> cells;                       // one per column
  std::vector<std::pair<int, QString>> comments;      // (column, comment), few per line
};

class GridLines : public QAbstractTableModel {
 public:
  GridLines(int columns, QObject* parent);

  // Without the virtual calls of the base's bounds check: the order's sort asks for two
  // indexes a comparison.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    if (parent.isValid() || row < 0 || row >= Count() || column < 0 || column >= columns_) return {};
    return createIndex(row, column);
  }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Qt::ToolTipRole and Qt::UserRole give a cell's comment (null: none).
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  int Columns() const { return columns_; }
  int Count() const { return int(lines_.size()); }
  const GridLine& Line(int line) const { return lines_[size_t(line)]; }
  const GridLine& Header() const { return header_; }

  void SetHeader(int col, const QString& text);
  void SetCell(int line, int col, const QString& text);
  void SetComment(int line, int col, const QString& comment);
  QString Comment(int line, int col) const;
  // Lines added empty at the end, or taken from the end.
  void Append(int count);
  void RemoveLast(int count);
  // Every line at once (one reset: the way to fill a long list).
  void Replace(std::vector<GridLine> lines);

  // A cell's text in capitals without accents ("é" reads "E"), worked out for a whole column
  // the first time it is asked for, dropped when a line changes.
  const QString& Folded(int line, int col);

  // The line drawn in `bold` (-1: none).
  void Mark(int line, const QFont& bold);
  int Marked() const { return marked_; }

 private:
  void DropFolded() { folded_.clear(); }

  const int columns_;
  GridLine header_;
  std::vector<GridLine> lines_;
  std::vector<std::vector<QString>> folded_;  // per column, aligned with lines_; empty: not made
  int marked_ = -1;
  QFont bold_;
};

}  // namespace app
