// Which lines of the list the grid shows, and in what order: the filter of conditions, a
// further test of whole lines (the typing filter, the equivalents), the sort by a column, and
// an order of the rows shown (the equivalents, cheapest first) over it.
#pragma once
#include <QSortFilterProxyModel>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "app/grid_filter.h"

namespace app {

class GridLines;

struct TFilterCondition {
  int Column;
  QString Condition;
  bool CaseSensitive = true;
};

class GridOrder : public QSortFilterProxyModel {
 public:
  GridOrder(GridLines& lines, QObject* parent);

  // Sorts every line by `column`, equal cells ordered by the following columns in turn.
  void SortByColumn(int column, bool descending);

  // Filtering on: a line is shown when it meets every condition and the line test. The test
  // runs once per line, in line order, and tells `progress` (percent) after each.
  void Filter(const std::vector<TFilterCondition>& conditions, const std::function<bool(int line)>& test,
              const std::function<void(int percent)>& progress);
  // Every line again, in the column's order.
  void ShowAll();
  bool Filtering() const { return filtering_; }

  // Orders the rows shown by `less` over lines; rows it holds equal keep the column's order.
  // Gone with the next filter or ShowAll.
  void OrderShown(const std::function<bool(int line_a, int line_b)>& less);

  // The line a row of this model shows, and the reverse (-1: none).
  int LineOf(int row) const;
  int RowOf(int line) const;

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  // A line's place in a sort, made once a sort: what most comparisons of a text column need
  // without touching the cells, whose text lies elsewhere in memory.
  struct SortEntry {
    uint64_t prefix;  // the first 8 bytes of a plain text, in byte order (zeros after its end)
    bool plain;       // a text that reads as no number: cells compare by their bytes alone
  };
  static SortEntry EntryOf(const CellValue& cell);
  // The column's order of two lines; equal cells are ordered by the following columns in
  // turn, equal lines by their line order.
  bool ColumnLess(int line_a, int line_b) const;

  GridLines& lines_;
  // Invariants: while filtering, `accepted_` holds one flag per line that existed at the last
  // Filter (lines added since are not shown). `rank_` (empty: the lines' own order) is the
  // place of each line in the last column sort, one per line; lines added since go after, in
  // line order, and a changed line keeps its place. `ranks_` keeps every column sort made
  // since the lines last changed.
  bool filtering_ = false;
  std::vector<char> accepted_;
  std::map<std::pair<int, bool>, std::vector<int>> ranks_;  // by (column, descending)
  std::vector<int> rank_;
  std::function<bool(int, int)> shown_order_;
  int column_ = 0;
  bool descending_ = false;
  std::vector<SortEntry> entries_;  // one per line during SortByColumn only
};

}  // namespace app
