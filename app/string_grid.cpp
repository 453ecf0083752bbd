/*
 * Shows the list's lines as a table whose model is a GridOrder over GridLines, so every row the
 * view reports passes through the order's filter and sort before it reaches a line. Public rows
 * count from 1 with row 0 as the header; LineOfRow and RowOfLine convert between these rows and
 * line indices, and every cell accessor goes through them. The current cell lives in row_ and
 * col_, kept up to date by selection changes and mouse presses, and BeginUpdate/EndUpdate defer
 * selecting it. Header clicks are caught by an event filter on the header viewport and turned into
 * QSort calls, while FindFirst and FindNext walk the visible cells from the last hit.
 */
#include "app/string_grid.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/cell_fit.h"
#include "app/grid_filter.h"

namespace app {

namespace {

// Cells with a comment carry a small filled red triangle in their top-right corner.
class CommentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The cell is painted normally first, and a cell whose Qt::UserRole data is null gets nothing
  // more; the triangle's legs run 6 pixels along the top and the right edge.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.data(Qt::UserRole).isNull()) return;
    const QRect r = option.rect;
    const QPoint corner = r.topRight();
    const QPoint points[3] = {corner, corner - QPoint(6, 0), corner + QPoint(0, 6)};
    // save and restore keep the pen-less red brush from reaching the next cell's painting.
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::red);
    painter->drawPolygon(points, 3);
    painter->restore();
  }
};

}  // namespace

// The view only ever sees order_ as its model; order_ is built on lines_, which the initializer
// list creates first.
TAdvStringGrid::TAdvStringGrid(int columns, QWidget* parent)
    : QTableView(parent), lines_(new GridLines(columns, this)), order_(new GridOrder(*lines_, this)) {
  setModel(order_);
  setItemDelegate(new CommentDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);  // a cell shows on one line, as wide as FitColumns made its column
  setTabKeyNavigation(false);  // Tab goes on to the next control
  setGridStyle(Qt::SolidLine);
  setStyleSheet("QTableView { gridline-color: silver; }");
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(21);
  // The header's own click sorting is off; eventFilter on its viewport decides what a click does,
  // so that presses near a border stay resizes.
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->viewport()->installEventFilter(this);
  setMouseTracking(true);
}

TAdvStringGrid::~TAdvStringGrid() = default;

// Row 0 gives the header line; a row with no line behind it (out of range, or the empty
// placeholder row) gives null.
const GridLine* TAdvStringGrid::LineAt(int row) const {
  if (row == 0) return &lines_->Header();
  const int line = LineOfRow(row);
  return line < 0 ? nullptr : &lines_->Line(line);
}

// A column or row outside the grid reads as an empty string.
QString TAdvStringGrid::Cells(int col, int row) const {
  const GridLine* line = LineAt(row);
  if (!line || col < 0 || col >= ColCount()) return {};
  return line->cells[size_t(col)].text;
}

// Row 0 writes the header; a row with no line behind it is ignored.
void TAdvStringGrid::SetCells(int col, int row, const QString& text) {
  if (col < 0 || col >= ColCount()) return;
  if (row == 0) {
    lines_->SetHeader(col, text);
    return;
  }
  const int line = LineOfRow(row);
  if (line >= 0) lines_->SetCell(line, col, text);
}

void TAdvStringGrid::AddRow() { lines_->Append(1); }

// The header row plus either the shown rows or, when a filter keeps nothing, one empty row: such a
// filter still gives 2.
int TAdvStringGrid::RowCount() const { return 1 + (Placeholder() ? 1 : order_->rowCount()); }

// count includes the header row: SetRowCount(5) keeps 4 lines, and 0 or 1 leaves none.
void TAdvStringGrid::SetRowCount(int count) {
  // Rows come and go at the end of the list.
  const int lines = std::max(0, count - 1);
  if (lines < lines_->Count()) lines_->RemoveLast(lines_->Count() - lines);
  else lines_->Append(lines - lines_->Count());
}

void TAdvStringGrid::SetRow(int row) {
  // selectRow moves the current index, and currentChanged then overwrites col_ with the selected
  // cell's column; saving and restoring keeps the user's column.
  const int col = col_;  // selecting the row makes its first cell current; the column stays
  row_ = row;
  // The row is always noted but only selected when no update is pending and it names a visible
  // row, so the header or the placeholder row is noted without a selection.
  if (updates_ == 0 && row >= 1 && row <= VisibleRows()) selectRow(row - 1);
  col_ = col;
}

void TAdvStringGrid::BeginUpdate() { ++updates_; }

// Updates nest: only the outermost EndUpdate redraws the sort indicator and selects the row SetRow
// noted, and an EndUpdate without a BeginUpdate does nothing.
void TAdvStringGrid::EndUpdate() {
  if (updates_ == 0) return;
  if (--updates_ == 0) {
    ShowSortIndicator();
    SetRow(row_);
  }
}

void TAdvStringGrid::AddComment(int col, int row, const QString& comment) {
  const int line = LineOfRow(row);
  if (line >= 0) lines_->SetComment(line, col, comment);
}

QString TAdvStringGrid::Comment(int col, int row) const {
  const int line = LineOfRow(row);
  return line < 0 ? QString() : lines_->Comment(line, col);
}

void TAdvStringGrid::SetColumnHeaders(const QStringList& headers) {
  for (int c = 0; c < ColCount() && c < headers.size(); ++c) lines_->SetHeader(c, headers[c]);
}

void TAdvStringGrid::FitColumns(const std::vector<int>& minimum) {
  // Every cell counts, but measuring each text is slow: each is estimated from the advance of
  // its characters (exact but for kerning), and the widest estimates are measured.
  const QFontMetrics metrics(font());
  // The advances of the first 256 code points are measured once; the estimating loop below reads
  // them from this table.
  int advance[256];
  for (int ch = 0; ch < 256; ++ch) advance[ch] = metrics.horizontalAdvance(QChar(ch));
  const int wide = metrics.horizontalAdvance(QChar(0x4E00));  // anything past Latin-1: counted wide
  int narrowest = wide, widest = wide;
  for (int ch = 0x20; ch < 0x7F; ++ch) {
    // narrowest is kept at least 1, so the division below never divides by zero; both bounds start
    // from the wide advance, so wide characters count in them too.
    narrowest = std::max(1, std::min(narrowest, advance[ch]));
    widest = std::max(widest, advance[ch]);
  }
  constexpr size_t kMeasured = 16;
  const int count = lines_->Count(), columns = ColCount();
  // Lines outer, columns inner: each line is read twice, not twice per column.
  std::vector<qsizetype> longest(static_cast<size_t>(columns), 0);
  for (int i = 0; i < count; ++i) {
    const std::vector<CellValue>& cells = lines_->Line(i).cells;
    for (int c = 0; c < columns; ++c) longest[size_t(c)] = std::max(longest[size_t(c)], cells[size_t(c)].text.size());
  }
  // A text of n characters is at least n narrowest ones wide: texts too short to reach the
  // longest one's narrowest width are not estimated.
  std::vector<qsizetype> shortest(static_cast<size_t>(columns));
  // Example: a longest text of 40 characters, narrowest 3 and widest 12 give 10, so texts under 10
  // characters are never estimated in that column.
  for (int c = 0; c < columns; ++c) shortest[size_t(c)] = longest[size_t(c)] * narrowest / widest;
  std::vector<std::vector<std::pair<int, int>>> estimates(static_cast<size_t>(columns));  // (width, line)
  for (int i = 0; i < count; ++i) {
    const std::vector<CellValue>& cells = lines_->Line(i).cells;
    for (int c = 0; c < columns; ++c) {
      const QString& text = cells[size_t(c)].text;
      if (text.size() < shortest[size_t(c)]) continue;
      int estimate = 0;
      for (QChar ch : text) estimate += ch.unicode() < 256 ? advance[ch.unicode()] : wide;
      estimates[size_t(c)].emplace_back(estimate, i);
    }
  }
  for (int c = 0; c < columns; ++c) {
    auto& column = estimates[size_t(c)];
    const size_t measured = std::min(kMeasured, column.size());
    // Only the first kMeasured entries are put in descending order of (width, line); the rest stay
    // unsorted and are never measured.
    std::partial_sort(column.begin(), column.begin() + ptrdiff_t(measured), column.end(), std::greater<>());
    // Starts from the caller's minimum (0 when the vector has fewer entries than the grid has
    // columns) or the header's size hint, whichever is wider.
    int width = std::max(size_t(c) < minimum.size() ? minimum[size_t(c)] : 0, horizontalHeader()->sectionSizeHint(c));
    for (size_t k = 0; k < measured; ++k)
      width = std::max(width, CellWidthFor(this, lines_->Line(column[k].second).cells[size_t(c)].text));
    setColumnWidth(c, width);
  }
}

void TAdvStringGrid::QSort() {
  // An out-of-range column in the settings is pulled into the grid's columns before sorting and
  // before the indicator shows it.
  SortSettings.Column = std::clamp(SortSettings.Column, 0, ColCount() - 1);
  order_->SortByColumn(SortSettings.Column, SortSettings.Direction == sdDescending);
  ShowSortIndicator();
}

void TAdvStringGrid::ShowSortIndicator() {
  horizontalHeader()->setSortIndicator(SortSettings.Column,
                                       SortSettings.Direction == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Row 0 and below have no line; other rows go to the order at their 0-based view row.
int TAdvStringGrid::LineOfRow(int row) const { return row < 1 ? -1 : order_->LineOf(row - 1); }

int TAdvStringGrid::RowOfLine(int line) const {
  const int row = order_->RowOf(line);
  // The order's 0-based row becomes a grid row by adding one for the header.
  return row < 0 ? -1 : row + 1;
}

void TAdvStringGrid::SortVisible(const std::function<bool(int, int)>& less) {
  // Without an active filter the call has no effect.
  if (order_->Filtering()) order_->OrderShown(less);
}

void TAdvStringGrid::MarkLine(int line) {
  // The mark uses the grid's own font made bold, handed to the lines together with the line index.
  QFont bold = font();
  bold.setBold(true);
  lines_->Mark(line, bold);
}

void TAdvStringGrid::SetFilterActive(bool on) {
  if (on) order_->Filter(Filter, RowFilter, OnFilterProgress);
  else order_->ShowAll();
  // The current row goes back to the first row, or to the header when there is none; with the
  // placeholder row RowCount is 2, so row 1 is only noted, not selected.
  SetRow(RowCount() > 1 ? 1 : 0);
}

// --- search ---

QPoint TAdvStringGrid::FindFirst(const QString& text, unsigned options) {
  // Without fnMatchCase the text is stored upper-cased, and each cell is upper-cased as it is
  // compared.
  find_options_ = options;
  find_text_ = (options & fnMatchCase) ? text : text.toUpper();
  return Search(true);
}

// When the last search found nothing, FindNext starts over from the first cell.
QPoint TAdvStringGrid::FindNext() { return Search(last_found_.x() < 0); }

QPoint TAdvStringGrid::Search(bool from_start) {
  const int rows = VisibleRows();
  // By default column 0, the fixed column, is never searched.
  int first_col = 1, last_col = ColCount() - 1, first_row = 1, last_row = rows;
  if (find_options_ & fnFindInCurrentRow) first_row = last_row = row_;
  if (find_options_ & fnFindInCurrentCol) first_col = last_col = col_;
  // With fnDirectionLeftRight rows are the outer loop and columns the inner, reading along each
  // row; otherwise each column is read downwards first.
  const bool left_right = find_options_ & fnDirectionLeftRight;
  const bool match_case = find_options_ & fnMatchCase;
  std::unique_ptr<GridCondition> condition;
  if (find_options_ & fnMatchRegular) condition = std::make_unique<GridCondition>(find_text_, match_case);
  // Cells in search order, as (outer, inner) positions.
  const int outer_first = left_right ? first_row : first_col, outer_last = left_right ? last_row : last_col;
  const int inner_first = left_right ? first_col : first_row, inner_last = left_right ? last_col : last_row;
  int outer = outer_first, inner = inner_first;
  // Resumes one cell past the last hit and moves on to the next outer line when the inner one
  // ends. Example, left to right over columns 1 to 3: a hit at column 3, row 5 resumes at column
  // 1, row 6.
  if (!from_start) {
    outer = left_right ? last_found_.y() : last_found_.x();
    inner = (left_right ? last_found_.x() : last_found_.y()) + 1;
    if (inner > inner_last) {
      inner = inner_first;
      ++outer;
    }
  }
  for (; outer <= outer_last; ++outer, inner = inner_first) {
    for (; inner <= inner_last; ++inner) {
      const int col = left_right ? inner : outer, row = left_right ? outer : inner;
      // Skips positions outside the shown cells, which the current-row or current-column options
      // can produce.
      if (row < 1 || row > rows || col < 1 || col >= ColCount()) continue;
      QString cell = Cells(col, row);
      if (!match_case) cell = cell.toUpper();
      bool match;
      // A regular expression is matched by GridCondition against the stored cell value; plain text
      // must appear in the cell, and with fnMatchFull equal it whole; an empty search text never
      // matches.
      if (condition) match = condition->Matches(LineAt(row)->cells[size_t(col)]);
      else match = !find_text_.isEmpty() && cell.contains(find_text_) && (!(find_options_ & fnMatchFull) || cell == find_text_);
      if (match) {
        last_found_ = QPoint(col, row);
        return last_found_;
      }
    }
  }
  // A miss clears the last hit, so the next FindNext starts from the beginning.
  last_found_ = QPoint(-1, -1);
  return last_found_;
}

// --- mouse ---

int TAdvStringGrid::SortableSection(int x) const {
  // Within 4 pixels of a column border a press starts a resize, not a sort.
  QHeaderView* header = horizontalHeader();
  const int section = header->logicalIndexAt(x);
  if (section < 0) return -1;
  const int left = header->sectionViewportPosition(section);
  const int right = left + header->sectionSize(section);
  // Example: a section at 100 with width 80 gives -1 for x from 100 to 104 and from 176 to 180.
  return (x - left <= 4 || right - x <= 4) ? -1 : section;
}

bool TAdvStringGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == horizontalHeader()->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      pressed_header_ = SortableSection(static_cast<QMouseEvent*>(event)->position().toPoint().x());
    } else if (event->type() == QEvent::MouseButtonRelease) {
      const int released = SortableSection(static_cast<QMouseEvent*>(event)->position().toPoint().x());
      // A click counts only when the press and the release both fall in the same section away from
      // its borders, so a resize drag never sorts.
      if (released >= 0 && released == pressed_header_) HeaderClicked(released);
      pressed_header_ = -1;
    }
  }
  // The event always goes on to the view, so the header still resizes as usual.
  return QTableView::eventFilter(watched, event);
}

void TAdvStringGrid::HeaderClicked(int section) {
  // A list with fewer than two rows shown is left as it is.
  if (RowCount() - 1 < 2) return;
  // A second click on the sort column reverses the direction; a click on another column starts
  // ascending.
  if (section == SortSettings.Column) {
    SortSettings.Direction = SortSettings.Direction == sdAscending ? sdDescending : sdAscending;
  } else {
    SortSettings.Column = section;
    SortSettings.Direction = sdAscending;
  }
  QSort();
}

void TAdvStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // While updates are pending, moves caused by model changes do not replace the row SetRow noted.
  if (!current.isValid() || updates_ > 0) return;
  row_ = current.row() + 1;
  col_ = current.column();
}

void TAdvStringGrid::mousePressEvent(QMouseEvent* event) {
  QTableView::mousePressEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) return;
  row_ = index.row() + 1;
  col_ = index.column();
}

void TAdvStringGrid::mouseReleaseEvent(QMouseEvent* event) {
  QTableView::mouseReleaseEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  // Rows are reported 1-based, as the grid's other methods count them; the column is passed
  // unchanged.
  if (index.isValid()) emit ClickCell(index.row() + 1, index.column());
}

void TAdvStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  // Numbered the same way as ClickCell.
  if (index.isValid()) emit DblClickCell(index.row() + 1, index.column());
}

}  // namespace app
