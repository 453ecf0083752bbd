// The string grid of the medicine list: a plain view of the list's lines (grid_lines.h)
// through their filter and order (grid_order.h), with the cell-and-row vocabulary the list's
// window speaks: row 0 is the header row, column 0 the fixed column, rows count from 1.
#pragma once
#include <QPoint>
#include <QTableView>
#include <functional>
#include <vector>

#include "app/grid_lines.h"
#include "app/grid_order.h"

namespace app {

enum TSortDirection { sdAscending, sdDescending };

// Search options of the find operation.
enum TFindOption : unsigned {
  fnMatchCase = 1,
  fnMatchFull = 2,
  fnMatchRegular = 4,
  fnDirectionLeftRight = 8,
  fnFindInCurrentRow = 32,
  fnFindInCurrentCol = 64,
};

class TAdvStringGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TAdvStringGrid(int columns, QWidget* parent = nullptr);
  ~TAdvStringGrid() override;

  GridLines& Lines() { return *lines_; }
  const GridLines& Lines() const { return *lines_; }
  GridOrder& Order() { return *order_; }

  // Cells of the rows shown, by column and row.
  QString Cells(int col, int row) const;
  void SetCells(int col, int row, const QString& text);
  void AddRow();
  int RowCount() const;
  // Medicine rows left visible (the empty row kept when nothing passes does not count).
  int VisibleRows() const { return Placeholder() ? 0 : order_->rowCount(); }
  void SetRowCount(int count);
  int ColCount() const { return lines_->Columns(); }
  int Row() const { return row_; }
  int Col() const { return col_; }
  void SetRow(int row);
  void SetCol(int col) { col_ = col; }
  // Between the two, SetRow only notes the row; EndUpdate selects it.
  void BeginUpdate();
  void EndUpdate();
  void AddComment(int col, int row, const QString& comment);
  QString Comment(int col, int row) const;
  void SetColumnHeaders(const QStringList& headers);
  // Widens each column to its header and to the widest of its cells (at least `minimum`).
  void FitColumns(const std::vector<int>& minimum);

  struct {
    int Column = 1;
    TSortDirection Direction = sdAscending;
  } SortSettings;
  void QSort();

  std::vector<TFilterCondition> Filter;
  // A further test of whole rows, by line (see LineCells), applied with the conditions.
  std::function<bool(int line)> RowFilter;
  bool FilterActive() const { return order_->Filtering(); }
  void SetFilterActive(bool on);
  const std::vector<CellValue>& LineCells(int line) const { return lines_->Line(line).cells; }
  const QString& FoldedCell(int line, int col) { return lines_->Folded(line, col); }
  // Orders the rows shown (while the filter is on) by `less`; the list's own order comes back
  // with the whole list.
  void SortVisible(const std::function<bool(int line_a, int line_b)>& less);
  // Shows the row of a line in bold (-1: none).
  void MarkLine(int line);
  int MarkedLine() const { return lines_->Marked(); }
  // The line shown in a row (-1 for the header or the empty row), and the row of a line (-1:
  // not shown).
  int LineOfRow(int row) const;
  int RowOfLine(int line) const;
  std::function<void(int pos)> OnFilterProgress;

  // Column and row of the first matching cell, or (-1, -1).
  QPoint FindFirst(const QString& text, unsigned options);
  QPoint FindNext();

  // Sorts by a column as a click on its header does (again: the other way).
  void HeaderClicked(int section);

 signals:
  void ClickCell(int row, int col);
  void DblClickCell(int row, int col);

 protected:
  // The row every action uses is the one the user sees as current, whatever moved it.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A filter that keeps nothing leaves one empty row, as a grid always has one.
  bool Placeholder() const { return order_->Filtering() && order_->rowCount() == 0; }
  const GridLine* LineAt(int row) const;
  QPoint Search(bool from_start);
  // A header press away from column borders; the column, or -1.
  int SortableSection(int x) const;
  void ShowSortIndicator();

  GridLines* lines_;
  GridOrder* order_;
  int row_ = 1, col_ = 1;
  int updates_ = 0;
  int pressed_header_ = -1;
  // find state
  QString find_text_;
  unsigned find_options_ = 0;
  QPoint last_found_{-1, -1};
};

}  // namespace app
