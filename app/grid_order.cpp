/*
 * Stands between GridLines and the grid as a QSortFilterProxyModel whose row order and visibility
 * come from data worked out in advance rather than from the base class comparing cells.
 * SortByColumn sorts line numbers once with ColumnLess and turns the result into one rank per
 * line, cached per (column, direction) until the source lines change; lessThan then compares
 * ranks, with the optional shown-rows order taking precedence. Filter evaluates the conditions and
 * the line test into one flag per line, which filterAcceptsRow reads back. Every call that changes
 * this state ends in sort or invalidate so the base class rebuilds its mapping.
 */
#include "app/grid_order.h"

#include <algorithm>
#include <numeric>

#include "app/grid_lines.h"

namespace app {

GridOrder::GridOrder(GridLines& lines, QObject* parent) : QSortFilterProxyModel(parent), lines_(lines) {
  // Rows move only when the user sorts or filters, never under an edit of a cell.
  setDynamicSortFilter(false);
  setSourceModel(&lines);
  // A sort made once serves until a line changes.
  auto forget = [this] { ranks_.clear(); };
  // A reset replaces every line, so the current ranks no longer describe them.
  connect(&lines, &QAbstractItemModel::modelReset, this, [this] {
    ranks_.clear();
    rank_.clear();  // new lines: their own order until sorted
  });
  // Added or removed lines void the cache but keep rank_: the current order stays, with new lines
  // placed after by lessThan.
  connect(&lines, &QAbstractItemModel::rowsInserted, this, forget);
  connect(&lines, &QAbstractItemModel::rowsRemoved, this, forget);
  connect(&lines, &QAbstractItemModel::dataChanged, this,
          [forget](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
            // Comment and font changes do not name DisplayRole and so keep the cached sorts.
            if (roles.contains(Qt::DisplayRole)) forget();
          });
}

GridOrder::SortEntry GridOrder::EntryOf(const CellValue& cell) {
  // Only a text that reads as no number can be ordered by its bytes; numbers and dates go through
  // CompareCells.
  SortEntry e{0, cell.kind == CellValue::kText && !cell.leading_number};
  // The first byte lands in the top 8 bits, so integer order equals byte order: "AB" packs to
  // 0x4142000000000000, which is less than "ABC" at 0x4142430000000000.
  for (size_t i = 0; i < 8 && i < cell.bytes.size(); ++i) e.prefix |= uint64_t(uint8_t(cell.bytes[i])) << (56 - 8 * i);
  return e;
}

bool GridOrder::ColumnLess(int a, int b) const {
  // Two plain texts whose first bytes differ compare as those bytes do.
  const SortEntry& ea = entries_[size_t(a)];
  const SortEntry& eb = entries_[size_t(b)];
  // Equal prefixes (texts sharing their first 8 bytes) fall through to the full comparison below.
  if (ea.plain && eb.plain && ea.prefix != eb.prefix) return descending_ ? ea.prefix > eb.prefix : ea.prefix < eb.prefix;
  const CellValue* ca = lines_.Line(a).cells.data();
  const CellValue* cb = lines_.Line(b).cells.data();
  // Columns before the sort column take no part in breaking ties.
  for (int c = column_, columns = lines_.Columns(); c < columns; ++c) {
    const int r = CompareCells(ca[c], cb[c]);
    if (r != 0) return descending_ ? r > 0 : r < 0;
  }
  // Line order decides ties in both directions, which keeps the ordering strict for std::sort.
  return a < b;  // equal lines keep their line order
}

void GridOrder::SortByColumn(int column, bool descending) {
  shown_order_ = nullptr;
  lines_.Mark(-1, {});
  // operator[] adds an empty entry on first use, so a size that differs from the line count means
  // this sort has not been made for the current lines.
  std::vector<int>& ranks = ranks_[{column, descending}];
  if (ranks.size() != size_t(lines_.Count())) {
    const int n = lines_.Count();
    // ColumnLess reads these members while std::sort runs.
    column_ = column;
    descending_ = descending;
    entries_.clear();
    entries_.reserve(size_t(n));
    for (int i = 0; i < n; ++i) entries_.push_back(EntryOf(lines_.Line(i).cells[size_t(column)]));
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](int a, int b) { return ColumnLess(a, b); });
    entries_.clear();
    ranks.assign(size_t(n), 0);
    for (int i = 0; i < n; ++i) ranks[size_t(order[size_t(i)])] = i;
  }
  // A copy: the cached vector in ranks_ can be cleared by a later change without affecting the
  // order shown.
  rank_ = ranks;
  // The ranks are the order; column 0 only tells the base class to sort (it always does, the
  // order being static).
  sort(0, Qt::AscendingOrder);
}

void GridOrder::Filter(const std::vector<TFilterCondition>& conditions, const std::function<bool(int)>& test,
                       const std::function<void(int)>& progress) {
  // Each condition text is parsed once, not once per line.
  std::vector<GridCondition> parsed;
  for (const auto& f : conditions) parsed.emplace_back(f.Condition, f.CaseSensitive);
  const int n = lines_.Count(), columns = lines_.Columns();
  accepted_.assign(size_t(n), 0);
  int told = -1;
  for (int i = 0; i < n; ++i) {
    bool pass = true;
    for (size_t k = 0; k < parsed.size() && pass; ++k) {
      const int col = conditions[k].Column;
      // A condition on a column outside the grid rejects every line.
      pass = col >= 0 && col < columns && parsed[k].Matches(lines_.Line(i).cells[size_t(col)]);
    }
    // The line test runs only for lines that met every condition.
    if (pass && test) pass = test(i);
    accepted_[size_t(i)] = pass;
    // Rounded to the nearest percent: with 3 lines the first reports 33; progress hears each value
    // once. With no lines the loop never divides.
    const int percent = int((double(i + 1) / double(n)) * 100.0 + 0.5);
    if (progress && percent != told) progress(told = percent);
  }
  filtering_ = true;
  shown_order_ = nullptr;
  // Makes the base class ask filterAcceptsRow and lessThan again.
  invalidate();
}

void GridOrder::ShowAll() {
  filtering_ = false;
  accepted_.clear();
  shown_order_ = nullptr;
  lines_.Mark(-1, {});
  invalidate();
}

void GridOrder::OrderShown(const std::function<bool(int, int)>& less) {
  shown_order_ = less;
  invalidate();
}

int GridOrder::LineOf(int row) const {
  if (row < 0 || row >= rowCount()) return -1;
  return mapToSource(index(row, 0)).row();
}

int GridOrder::RowOf(int line) const {
  if (line < 0 || line >= lines_.Count()) return -1;
  // A line hidden by the filter has no row, and the mapping comes back invalid.
  const QModelIndex at = mapFromSource(lines_.index(line, 0));
  return at.isValid() ? at.row() : -1;
}

bool GridOrder::filterAcceptsRow(int source_row, const QModelIndex&) const {
  if (!filtering_) return true;
  // Lines added after the last Filter have no flag and stay hidden.
  return size_t(source_row) < accepted_.size() && accepted_[size_t(source_row)];
}

bool GridOrder::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const int a = left.row(), b = right.row();
  // The shown-rows order wins when it orders the pair either way; when it holds them equal, the
  // ranks decide.
  if (shown_order_) {
    if (shown_order_(a, b)) return true;
    if (shown_order_(b, a)) return false;
  }
  // Lines without a rank (added since the sort) go after, in line order.
  const size_t ranked = rank_.size();
  const int ra = size_t(a) < ranked ? rank_[size_t(a)] : int(ranked) + a;
  const int rb = size_t(b) < ranked ? rank_[size_t(b)] : int(ranked) + b;
  return ra < rb;
}

}  // namespace app
