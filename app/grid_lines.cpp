/*
 * Holds the list's lines as a flat Qt table model: each line is a vector of CellValue, one per
 * column, plus a short list of (column, comment) pairs, and the header line is kept apart and
 * served only through headerData. Each mutator emits the matching Qt signal (dataChanged with the
 * roles touched, row insertion or removal, or a reset) so views and the order model above can
 * follow. Those that change a line's text or the line count also drop the folded-text cache, which
 * Folded rebuilds one whole column at a time when next asked.
 */
#include "app/grid_lines.h"

#include <QColor>

namespace app {

GridLines::GridLines(int columns, QObject* parent) : QAbstractTableModel(parent), columns_(columns) {
  // The header gets one empty cell per column so headerData and SetHeader can index it by column.
  header_.cells.resize(size_t(columns));
}

int GridLines::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }
int GridLines::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant GridLines::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count() || index.column() >= columns_) return {};
  switch (role) {
    case Qt::DisplayRole:
      return Line(index.row()).cells[size_t(index.column())].text;
    case Qt::ToolTipRole:
    case Qt::UserRole: {
      // Tool tip and user role read the same comment; an empty one becomes a null QVariant, so the
      // view shows no tip.
      const QString c = Comment(index.row(), index.column());
      return c.isEmpty() ? QVariant() : QVariant(c);
    }
    case Qt::BackgroundRole:
      return index.column() == 0 ? QVariant(QColor(236, 238, 242)) : QVariant();  // the fixed column
    case Qt::FontRole:
      // marked_ is -1 when no line is marked, which no row equals.
      return index.row() == marked_ ? QVariant(bold_) : QVariant();
    default:
      return {};
  }
}

QVariant GridLines::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns_)
    return header_.cells[size_t(section)].text;
  return {};
}

void GridLines::SetHeader(int col, const QString& text) {
  header_.cells[size_t(col)] = CellValue(text);
  emit headerDataChanged(Qt::Horizontal, col, col);
}

void GridLines::SetCell(int line, int col, const QString& text) {
  lines_[size_t(line)].cells[size_t(col)] = CellValue(text);
  // Needed: after an edit the column's cache still has one entry per line, so Folded would serve
  // the old fold.
  DropFolded();
  const QModelIndex at = index(line, col);
  // Only DisplayRole is reported, which is the role that makes GridOrder forget its cached sorts.
  emit dataChanged(at, at, {Qt::DisplayRole});
}

void GridLines::SetComment(int line, int col, const QString& comment) {
  auto& comments = lines_[size_t(line)].comments;
  bool found = false;
  for (auto& [c, text] : comments)
    if (c == col) {
      text = comment;
      found = true;
    }
  // A column without a comment yet gets a new pair; an existing one is overwritten in place.
  if (!found) comments.emplace_back(col, comment);
  const QModelIndex at = index(line, col);
  // Comment changes name no DisplayRole, so the sorts cached in GridOrder survive them.
  emit dataChanged(at, at, {Qt::ToolTipRole, Qt::UserRole});
}

QString GridLines::Comment(int line, int col) const {
  for (const auto& [c, text] : Line(line).comments)
    if (c == col) return text;
  return {};
}

void GridLines::Append(int count) {
  // Nothing is inserted for zero or negative counts: the row range would end before it starts.
  if (count <= 0) return;
  // With 10 lines and count 3, rows 10 to 12 are announced.
  beginInsertRows({}, Count(), Count() + count - 1);
  for (int i = 0; i < count; ++i) lines_.push_back(GridLine{std::vector<CellValue>(size_t(columns_)), {}});
  DropFolded();
  endInsertRows();
}

void GridLines::RemoveLast(int count) {
  // Asking to remove 5 lines of 3 removes the 3.
  count = std::min(count, Count());
  if (count <= 0) return;
  beginRemoveRows({}, Count() - count, Count() - 1);
  lines_.resize(lines_.size() - size_t(count));
  if (marked_ >= Count()) marked_ = -1;
  DropFolded();
  endRemoveRows();
}

void GridLines::Replace(std::vector<GridLine> lines) {
  beginResetModel();
  lines_ = std::move(lines);
  // Each line ends with exactly columns_ cells: extra ones are cut and missing ones are added
  // empty.
  for (GridLine& line : lines_) line.cells.resize(size_t(columns_));
  marked_ = -1;
  DropFolded();
  endResetModel();
}

const QString& GridLines::Folded(int line, int col) {
  if (folded_.size() != size_t(columns_)) folded_.assign(size_t(columns_), {});
  std::vector<QString>& column = folded_[size_t(col)];
  // A column is rebuilt whenever its size differs from the line count; after DropFolded every
  // column starts empty, so any line change triggers it.
  if (column.size() != lines_.size()) {
    column.resize(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) column[i] = FoldForSearch(lines_[i].cells[size_t(col)].text);
  }
  return column[size_t(line)];
}

void GridLines::Mark(int line, const QFont& bold) {
  const int before = marked_;
  marked_ = line;
  bold_ = bold;
  // The previous line is refreshed too so it loses the bold; -1 fails the range test and is
  // skipped.
  for (int l : {before, line})
    if (l >= 0 && l < Count()) emit dataChanged(index(l, 0), index(l, columns_ - 1), {Qt::FontRole});
}

}  // namespace app
