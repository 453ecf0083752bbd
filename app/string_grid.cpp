#include "app/string_grid.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/cell_fit.h"
#include "app/grid_filter.h"

namespace app {

class GridModel : public QAbstractTableModel {
 public:
  explicit GridModel(TAdvStringGrid& grid) : QAbstractTableModel(&grid), grid_(grid) {}
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : grid_.RowCount() - 1; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : grid_.columns_; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const int row = index.row() + 1;
    if (role == Qt::DisplayRole) return grid_.Cells(index.column(), row);
    if (role == Qt::ToolTipRole || role == Qt::UserRole) {
      const QString c = grid_.Comment(index.column(), row);
      return c.isEmpty() ? QVariant() : QVariant(c);
    }
    if (role == Qt::BackgroundRole && index.column() == 0) return QColor(236, 238, 242);
    if (role == Qt::FontRole && grid_.marked_line_ >= 0 && grid_.LineOfRow(row) == grid_.marked_line_) {
      QFont bold = grid_.font();
      bold.setBold(true);
      return bold;
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return grid_.Cells(section, 0);
    return {};
  }
  void Reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  TAdvStringGrid& grid_;
};

namespace {

// Cells with a comment carry a small filled red triangle in their top-right corner.
class CommentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.data(Qt::UserRole).isNull()) return;
    const QRect r = option.rect;
    const QPoint corner = r.topRight();
    const QPoint points[3] = {corner, corner - QPoint(6, 0), corner + QPoint(0, 6)};
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::red);
    painter->drawPolygon(points, 3);
    painter->restore();
  }
};

}  // namespace

TAdvStringGrid::TAdvStringGrid(int columns, QWidget* parent)
    : QTableView(parent), columns_(columns), model_(new GridModel(*this)) {
  header_.cells.resize(size_t(columns));
  setModel(model_);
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
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->viewport()->installEventFilter(this);
  setMouseTracking(true);
}

TAdvStringGrid::~TAdvStringGrid() = default;

const TAdvStringGrid::Line* TAdvStringGrid::VisibleLinePtr(int row) const {
  if (row == 0) return &header_;
  if (placeholder_ || row < 1 || row > int(visible_.size())) return nullptr;
  return &lines_[size_t(visible_[size_t(row - 1)])];
}

TAdvStringGrid::Line& TAdvStringGrid::VisibleLine(int row) {
  if (row == 0) return header_;
  return lines_[size_t(visible_[size_t(row - 1)])];
}

QString TAdvStringGrid::Cells(int col, int row) const {
  const Line* line = VisibleLinePtr(row);
  if (!line || col < 0 || col >= columns_) return {};
  return line->cells[size_t(col)].text;
}

void TAdvStringGrid::SetCells(int col, int row, const QString& text) {
  if (col < 0 || col >= columns_ || row < 0 || row >= RowCount() || (row > 0 && placeholder_)) return;
  VisibleLine(row).cells[size_t(col)] = CellValue(text);
  DropFolded();
  Refresh();
}

void TAdvStringGrid::AddRow() {
  lines_.push_back(Line{std::vector<CellValue>(size_t(columns_)), {}});
  DropFolded();
  if (!filter_active_) visible_.push_back(int(lines_.size()) - 1);
  Refresh();
}

int TAdvStringGrid::RowCount() const { return 1 + (placeholder_ ? 1 : int(visible_.size())); }

void TAdvStringGrid::SetRowCount(int count) {
  // Shrinking drops rows from the end.
  const int keep = std::max(0, count - 1);
  while (int(visible_.size()) > keep) {
    const int index = visible_.back();
    visible_.pop_back();
    lines_.erase(lines_.begin() + index);
    DropFolded();
    for (int& v : visible_)
      if (v > index) --v;
  }
  while (int(visible_.size()) < keep) AddRow();
  Refresh();
}

void TAdvStringGrid::SetRow(int row) {
  const int col = col_;  // selecting the row makes its first cell current; the column stays
  row_ = row;
  if (updates_ == 0 && row >= 1 && row < RowCount()) selectRow(row - 1);
  col_ = col;
}

void TAdvStringGrid::BeginUpdate() { ++updates_; }

void TAdvStringGrid::EndUpdate() {
  if (updates_ == 0) return;
  if (--updates_ == 0) {
    model_->Reset();
    ShowSortIndicator();
    if (row_ >= 1 && row_ < RowCount()) selectRow(row_ - 1);
  }
}

void TAdvStringGrid::Refresh() {
  if (updates_ == 0) model_->Reset();
}

void TAdvStringGrid::AddComment(int col, int row, const QString& comment) {
  if (row < 1 || row >= RowCount() || placeholder_) return;
  auto& comments = VisibleLine(row).comments;
  for (auto& [c, text] : comments)
    if (c == col) {
      text = comment;
      return;
    }
  comments.emplace_back(col, comment);
}

QString TAdvStringGrid::Comment(int col, int row) const {
  const Line* line = VisibleLinePtr(row);
  if (!line || row == 0) return {};
  for (const auto& [c, text] : line->comments)
    if (c == col) return text;
  return {};
}

void TAdvStringGrid::SetColumnHeaders(const QStringList& headers) {
  for (int c = 0; c < columns_ && c < headers.size(); ++c) header_.cells[size_t(c)] = CellValue(headers[c]);
  Refresh();
}

void TAdvStringGrid::FitColumns(const std::vector<int>& minimum) {
  // Every cell counts, but measuring each text is slow: each is estimated from the advance of
  // its characters (exact but for kerning), and the widest estimates are measured.
  const QFontMetrics metrics(font());
  int advance[256];
  for (int ch = 0; ch < 256; ++ch) advance[ch] = metrics.horizontalAdvance(QChar(ch));
  const int wide = metrics.horizontalAdvance(QChar(0x4E00));  // anything past Latin-1: counted wide
  int narrowest = wide, widest = wide;
  for (int ch = 0x20; ch < 0x7F; ++ch) {
    narrowest = std::max(1, std::min(narrowest, advance[ch]));
    widest = std::max(widest, advance[ch]);
  }
  constexpr size_t kMeasured = 16;
  std::vector<std::pair<int, int>> estimates;  // (estimated width, line)
  for (int c = 0; c < columns_; ++c) {
    estimates.clear();
    // A text of n characters is at least n narrowest ones wide: texts too short to reach the
    // longest one's narrowest width are not estimated.
    qsizetype longest = 0;
    for (const Line& line : lines_) longest = std::max(longest, line.cells[size_t(c)].text.size());
    const qsizetype shortest = longest * narrowest / widest;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].cells[size_t(c)].text.size() < shortest) continue;
      int estimate = 0;
      for (QChar ch : lines_[i].cells[size_t(c)].text) estimate += ch.unicode() < 256 ? advance[ch.unicode()] : wide;
      estimates.emplace_back(estimate, int(i));
    }
    const size_t measured = std::min(kMeasured, estimates.size());
    std::partial_sort(estimates.begin(), estimates.begin() + ptrdiff_t(measured), estimates.end(), std::greater<>());
    int width = std::max(size_t(c) < minimum.size() ? minimum[size_t(c)] : 0, horizontalHeader()->sectionSizeHint(c));
    for (size_t k = 0; k < measured; ++k)
      width = std::max(width, CellWidthFor(this, lines_[size_t(estimates[k].second)].cells[size_t(c)].text));
    setColumnWidth(c, width);
  }
}

void TAdvStringGrid::QSort() {
  const int column = std::clamp(SortSettings.Column, 0, columns_ - 1);
  const bool descending = SortSettings.Direction == sdDescending;
  std::stable_sort(lines_.begin(), lines_.end(), [&](const Line& a, const Line& b) {
    // Equal rows are ordered by the following columns in turn.
    for (int c = column; c < columns_; ++c) {
      const int r = CompareCells(a.cells[size_t(c)], b.cells[size_t(c)]);
      if (r != 0) return descending ? r > 0 : r < 0;
    }
    return false;
  });
  DropFolded();
  marked_line_ = -1;
  if (filter_active_) {
    ApplyFilter();
  } else {
    visible_.resize(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) visible_[i] = int(i);
  }
  ShowSortIndicator();
  Refresh();
}

void TAdvStringGrid::ShowSortIndicator() {
  horizontalHeader()->setSortIndicator(SortSettings.Column,
                                       SortSettings.Direction == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

int TAdvStringGrid::LineOfRow(int row) const {
  if (placeholder_ || row < 1 || row > int(visible_.size())) return -1;
  return visible_[size_t(row - 1)];
}

const QString& TAdvStringGrid::FoldedCell(int line, int col) {
  if (folded_.size() != size_t(columns_)) folded_.assign(size_t(columns_), {});
  std::vector<QString>& column = folded_[size_t(col)];
  if (column.size() != lines_.size()) {
    column.resize(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) column[i] = FoldForSearch(lines_[i].cells[size_t(col)].text);
  }
  return column[size_t(line)];
}

void TAdvStringGrid::SortVisible(const std::function<bool(int, int)>& less) {
  if (placeholder_) return;
  std::stable_sort(visible_.begin(), visible_.end(), less);
  Refresh();
}

void TAdvStringGrid::MarkLine(int line) {
  marked_line_ = line;
  Refresh();
}

void TAdvStringGrid::ApplyFilter() {
  std::vector<GridCondition> conditions;
  for (const auto& f : Filter) conditions.emplace_back(f.Condition, f.CaseSensitive);
  visible_.clear();
  const size_t n = lines_.size();
  for (size_t i = 0; i < n; ++i) {
    bool pass = true;
    for (size_t k = 0; k < conditions.size() && pass; ++k) {
      const int col = Filter[k].Column;
      pass = col >= 0 && col < columns_ && conditions[k].Matches(lines_[i].cells[size_t(col)]);
    }
    if (pass && RowFilter) pass = RowFilter(int(i));
    if (pass) visible_.push_back(int(i));
    if (OnFilterProgress) OnFilterProgress(int((double(i + 1) / double(n)) * 100.0 + 0.5));
  }
  placeholder_ = visible_.empty();
}

void TAdvStringGrid::SetFilterActive(bool on) {
  filter_active_ = on;
  if (on) {
    ApplyFilter();
  } else {
    placeholder_ = false;
    marked_line_ = -1;
    visible_.resize(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) visible_[i] = int(i);
  }
  row_ = RowCount() > 1 ? 1 : 0;
  Refresh();
}

// --- search ---

QPoint TAdvStringGrid::FindFirst(const QString& text, unsigned options) {
  find_options_ = options;
  find_text_ = (options & fnMatchCase) ? text : text.toUpper();
  return Search(true);
}

QPoint TAdvStringGrid::FindNext() { return Search(last_found_.x() < 0); }

QPoint TAdvStringGrid::Search(bool from_start) {
  const int rows = placeholder_ ? 0 : int(visible_.size());
  int first_col = 1, last_col = columns_ - 1, first_row = 1, last_row = rows;
  if (find_options_ & fnFindInCurrentRow) first_row = last_row = row_;
  if (find_options_ & fnFindInCurrentCol) first_col = last_col = col_;
  const bool left_right = find_options_ & fnDirectionLeftRight;
  const bool match_case = find_options_ & fnMatchCase;
  std::unique_ptr<GridCondition> condition;
  if (find_options_ & fnMatchRegular) condition = std::make_unique<GridCondition>(find_text_, match_case);
  // Cells in search order, as (outer, inner) positions.
  const int outer_first = left_right ? first_row : first_col, outer_last = left_right ? last_row : last_col;
  const int inner_first = left_right ? first_col : first_row, inner_last = left_right ? last_col : last_row;
  int outer = outer_first, inner = inner_first;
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
      if (row < 1 || row > rows || col < 1 || col >= columns_) continue;
      QString cell = Cells(col, row);
      if (!match_case) cell = cell.toUpper();
      bool match;
      if (condition) match = condition->Matches(VisibleLinePtr(row)->cells[size_t(col)]);
      else match = !find_text_.isEmpty() && cell.contains(find_text_) && (!(find_options_ & fnMatchFull) || cell == find_text_);
      if (match) {
        last_found_ = QPoint(col, row);
        return last_found_;
      }
    }
  }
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
  return (x - left <= 4 || right - x <= 4) ? -1 : section;
}

bool TAdvStringGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == horizontalHeader()->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      pressed_header_ = SortableSection(static_cast<QMouseEvent*>(event)->position().toPoint().x());
    } else if (event->type() == QEvent::MouseButtonRelease) {
      const int released = SortableSection(static_cast<QMouseEvent*>(event)->position().toPoint().x());
      if (released >= 0 && released == pressed_header_) HeaderClicked(released);
      pressed_header_ = -1;
    }
  }
  return QTableView::eventFilter(watched, event);
}

void TAdvStringGrid::HeaderClicked(int section) {
  if (RowCount() - 1 < 2) return;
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
  if (index.isValid()) emit ClickCell(index.row() + 1, index.column());
}

void TAdvStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid()) emit DblClickCell(index.row() + 1, index.column());
}

}  // namespace app
