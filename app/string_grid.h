// The string grid of the medicine list: cells, a fixed column and header row, cell comments,
// sorting, a filter of conditions and a text search. A model over plain vectors, so it stays
// quick with tens of thousands of rows.
#pragma once
#include <QAbstractTableModel>
#include <QPoint>
#include <QTableView>
#include <functional>
#include <vector>

#include "app/grid_filter.h"

namespace app {

enum TSortDirection { sdAscending, sdDescending };

struct TFilterCondition {
  int Column;
  QString Condition;
  bool CaseSensitive = true;
};

// Search options of the find operation.
enum TFindOption : unsigned {
  fnMatchCase = 1,
  fnMatchFull = 2,
  fnMatchRegular = 4,
  fnDirectionLeftRight = 8,
  fnFindInCurrentRow = 32,
  fnFindInCurrentCol = 64,
};

class GridModel;

class TAdvStringGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TAdvStringGrid(int columns, QWidget* parent = nullptr);
  ~TAdvStringGrid() override;

  // Cells, by column and row; row 0 is the header row, column 0 the fixed column.
  QString Cells(int col, int row) const;
  void SetCells(int col, int row, const QString& text);
  void AddRow();
  int RowCount() const;
  // Medicine rows left visible (the empty row kept when nothing passes does not count).
  int VisibleRows() const { return placeholder_ ? 0 : int(visible_.size()); }
  void SetRowCount(int count);
  int ColCount() const { return columns_; }
  int Row() const { return row_; }
  int Col() const { return col_; }
  void SetRow(int row);
  void SetCol(int col) { col_ = col; }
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
  bool FilterActive() const { return filter_active_; }
  void SetFilterActive(bool on);
  const std::vector<CellValue>& LineCells(int line) const { return lines_[size_t(line)].cells; }
  // A cell's text in capitals without accents ("é" reads "E"), worked out for a whole
  // column the first time it is asked for.
  const QString& FoldedCell(int line, int col);
  // Orders the rows shown (while the filter is on) by `less`; the list's own order comes back
  // with the whole list.
  void SortVisible(const std::function<bool(int line_a, int line_b)>& less);
  // Shows the row of a line in bold (-1: none).
  void MarkLine(int line);
  int MarkedLine() const { return marked_line_; }
  // The line shown in a row (-1 for the header or the empty row).
  int LineOfRow(int row) const;
  std::function<void(int pos)> OnFilterProgress;

  // Column and row of the first matching cell, or (-1, -1).
  QPoint FindFirst(const QString& text, unsigned options);
  QPoint FindNext();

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
  friend class GridModel;
  struct Line {
    std::vector<CellValue> cells;
    std::vector<std::pair<int, QString>> comments;
  };
  void Refresh();
  void ApplyFilter();
  QPoint Search(bool from_start);
  // A header press away from column borders; the column, or -1.
  int SortableSection(int x) const;

 public:
  // Sorts by a column as a click on its header does (again: the other way).
  void HeaderClicked(int section);

 private:
  void ShowSortIndicator();
  Line& VisibleLine(int row);
  const Line* VisibleLinePtr(int row) const;

  int columns_;
  Line header_;
  std::vector<Line> lines_;    // every non-fixed row, in grid order
  std::vector<int> visible_;   // indexes into lines_ of the rows shown, in order
  bool filter_active_ = false;
  bool placeholder_ = false;   // the one empty row kept when no row passes the filter
  int row_ = 1, col_ = 1;
  int updates_ = 0;
  GridModel* model_;
  int pressed_header_ = -1;
  int marked_line_ = -1;
  std::vector<std::vector<QString>> folded_;  // per column, aligned with lines_; empty: not made
  void DropFolded() { folded_.clear(); }
  // find state
  QString find_text_;
  unsigned find_options_ = 0;
  QPoint last_found_{-1, -1};
};

}  // namespace app
