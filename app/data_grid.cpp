/*
 * Shows a dataset in a table view while holding only a window of rows. DbGridLink passes each
 * dataset notification to TDBGrid. Fill reads the records around the current one into DbGridModel
 * rows, each a bookmark and its texts, then marks the current row and sets the grid's own scroll
 * bar to the record number. DbGridView turns keys, the wheel, resizes and clicks into Move or
 * MoveToEnd. These set place_ before moving the dataset, so the refill that follows puts the
 * current record at the top, at the bottom or on its row. Edits go back through WriteCell, and
 * TDBNavigator's buttons follow the dataset's state through a link of their own.
 */
#include "app/data_grid.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>

#include "app/cell_fit.h"
#include "app/program_text.h"
#include "app/ui_services.h"

namespace app {

// --- the model: the rows shown, as texts ---

class DbGridModel : public QAbstractTableModel {
 public:
  // The grid reference lets setData hand an edit to the grid instead of changing the model's rows.
  DbGridModel(TDBGrid& grid, QObject* parent) : QAbstractTableModel(parent), grid_(grid) {}

  // The bookmark lets DataSetScrolled find the current record among the rows shown, without
  // reading the dataset again.
  struct Row {
    db::TDataSet::TBookmark bookmark;
    std::vector<QString> cells;
  };

  // A flat table: a valid parent has no children.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(headers_.size()); }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const Row& row = rows_[size_t(index.row())];
    // A row with fewer cells than there are headers shows empty text in the columns it lacks.
    return size_t(index.column()) < row.cells.size() ? row.cells[size_t(index.column())] : QString();
  }

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole || !index.isValid()) return false;
    // The rows are left unchanged here. The text goes to the dataset through WriteCell, and its
    // result tells the view whether the edit was taken.
    return grid_.WriteCell(index.row(), index.column(), value.toString());
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // editable_ follows the dataset's CanModify, which ActiveChanged passes in.
    if (editable_) f |= Qt::ItemIsEditable;
    return f;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return headers_.value(section);
    // The vertical header is empty except on the indicator row, which shows the mark.
    return section == indicator_row_ ? indicator_ : QString();
  }

  void SetHeaders(const QStringList& headers) {
    // The columns change, so only a full reset will do. The rows and the indicator go with them,
    // and Fill reads new rows afterwards.
    beginResetModel();
    headers_ = headers;
    rows_.clear();
    indicator_row_ = -1;
    endResetModel();
  }

  // Replaces the rows without a reset where the count allows, so that an editor committing
  // its value is not torn down under it.
  void SetRows(std::vector<Row> rows) {
    const int before = int(rows_.size()), after = int(rows.size());
    // Only the difference is inserted or removed. For example, going from 5 rows to 8 inserts rows
    // 5 to 7.
    if (after > before) {
      beginInsertRows({}, before, after - 1);
      rows_ = std::move(rows);
      endInsertRows();
    } else if (after < before) {
      beginRemoveRows({}, after, before - 1);
      rows_ = std::move(rows);
      endRemoveRows();
    } else {
      rows_ = std::move(rows);
    }
    // The kept rows may hold other records now, so every row is reported as changed, not just the
    // inserted ones.
    if (after > 0 && !headers_.isEmpty()) emit dataChanged(index(0, 0), index(after - 1, int(headers_.size()) - 1));
  }

  void SetRowCells(int row, std::vector<QString> cells) {
    // The row must be in range; RecordChanged checks active_row_ before calling this.
    rows_[size_t(row)].cells = std::move(cells);
    if (!headers_.isEmpty()) emit dataChanged(index(row, 0), index(row, int(headers_.size()) - 1));
  }

  // The mark of the current row: a triangle when browsing, "I" in edit, "*" when inserting.
  void SetIndicator(int row, const QString& mark) {
    const int old = indicator_row_;
    indicator_row_ = row;
    indicator_ = mark;
    const int count = int(rows_.size());
    // The mark may have left any row, so the whole vertical header is repainted.
    if (count > 0) emit headerDataChanged(Qt::Vertical, 0, count - 1);
    (void)old;
  }

  void SetEditable(bool on) { editable_ = on; }
  const std::vector<Row>& Rows() const { return rows_; }

 private:
  TDBGrid& grid_;
  QStringList headers_;
  std::vector<Row> rows_;
  int indicator_row_ = -1;
  QString indicator_;
  bool editable_ = false;
};

// --- the view: keys and the wheel move the dataset ---

class DbGridView : public QTableView {
 public:
  DbGridView(TDBGrid& grid, QWidget* parent) : QTableView(parent), grid_(grid) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    db::TDataSet* ds = grid_.DataSet();
    // A page is one row less than the window, so one record stays in sight. A capacity of 10 moves
    // 9 records; a capacity of 1 still moves 1.
    const int page = std::max(grid_.Capacity() - 1, 1);
    switch (event->key()) {
      // Up and Down keep the current record on its row, so the window slides under it once it
      // reaches an edge.
      case Qt::Key_Up: grid_.Move(-1, TDBGrid::Place::KeepRow); return;
      case Qt::Key_Down: grid_.Move(1, TDBGrid::Place::KeepRow); return;
      case Qt::Key_PageUp: grid_.Move(-page, TDBGrid::Place::Top); return;
      case Qt::Key_PageDown: grid_.Move(page, TDBGrid::Place::Bottom); return;
      case Qt::Key_Home:
      case Qt::Key_End:
        if (ctrl) {
          grid_.MoveToEnd(event->key() == Qt::Key_End);
          return;
        }
        break;
      case Qt::Key_Escape:
        // Escape cancels only while a record is being edited or inserted. Otherwise the view gets
        // the key.
        if (ds && ds->Active() && (ds->State() == db::dsEdit || ds->State() == db::dsInsert)) {
          RunGuarded(this, [ds] { ds->Cancel(); });
          return;
        }
        break;
      case Qt::Key_Insert:
        if (ds && ds->Active() && ds->CanModify()) {
          RunGuarded(this, [ds] { ds->Insert(); });
          return;
        }
        break;
      case Qt::Key_Delete:
        // Ctrl+Delete deletes the record, after the navigator's question.
        if (ctrl && ds && ds->Active() && ds->CanModify() && !ds->IsEmpty()) {
          // The record is deleted only if the question is answered yes, but the key is taken
          // either way, so the view does not handle it too.
          if (Ui().Ask(this, DeleteRecordQuestion())) RunGuarded(this, [ds] { ds->Delete(); });
          return;
        }
        break;
      default: break;
    }
    // Keys not handled above, such as Left, Right, and Home or End without Ctrl, go to the view.
    QTableView::keyPressEvent(event);
  }

  void wheelEvent(QWheelEvent* event) override {
    // Deltas add up until a whole notch of 120 is reached, so a wheel that sends small deltas
    // still steps. Two deltas of 60 make one step; the remainder is kept for the next event.
    wheel_ += event->angleDelta().y();
    const int steps = wheel_ / 120;
    wheel_ -= steps * 120;
    // Each notch moves three records. Turning the wheel away (steps > 0) moves back and puts the
    // current record at the top; turning it toward moves forward and puts it at the bottom.
    if (steps != 0) grid_.Move(-3 * steps, steps > 0 ? TDBGrid::Place::Top : TDBGrid::Place::Bottom);
    event->accept();
  }

  void resizeEvent(QResizeEvent* event) override {
    QTableView::resizeEvent(event);
    // More or fewer rows fit: read the window again around the current record.
    if (grid_.model_->rowCount() != grid_.Capacity()) grid_.Fill(TDBGrid::Place::KeepRow);
  }

  // syncing_ is set while ShowActiveRow moves the view's current index to match the dataset.
  // Without it, that change would move the dataset again.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    QTableView::currentChanged(current, previous);
    // A click on another row makes its record the current one.
    if (!grid_.syncing_ && current.isValid() && current.row() != grid_.active_row_ && grid_.active_row_ >= 0)
      grid_.Move(current.row() - grid_.active_row_, TDBGrid::Place::KeepRow);
    // The view does not scroll by itself (the grid windows its rows): Left, Right and End
    // bring the current cell into sight here.
    if (current.isValid()) scrollTo(current);
  }

 private:
  TDBGrid& grid_;
  int wheel_ = 0;
};

// --- the link to the data source ---

class DbGridLink : public db::TDataLink {
 public:
  explicit DbGridLink(TDBGrid& grid) : grid_(grid) {}
  // Each notification is handled by the grid. A layout change is handled the same way as an
  // activation change.
  void ActiveChanged() override { grid_.ActiveChanged(); }
  void DataSetChanged() override { grid_.DataSetChanged(); }
  void DataSetScrolled() override { grid_.DataSetScrolled(); }
  void RecordChanged(db::TField*) override { grid_.RecordChanged(); }
  void LayoutChanged() override { grid_.ActiveChanged(); }

 private:
  TDBGrid& grid_;
};

// --- the grid ---

TDBGrid::TDBGrid(QWidget* parent) : QWidget(parent), link_(std::make_unique<DbGridLink>(*this)) {
  // The model is parented to the view, so it goes down with it.
  view_ = new DbGridView(*this, this);
  model_ = new DbGridModel(*this, view_);
  view_->setModel(model_);
  view_->setObjectName("DBGridView");
  view_->setAccessibleName("Table");
  // The view's own scroll bar would only scroll the rows already read. The separate scroll_ stands
  // for the dataset's position instead.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Editing stays off until ActiveChanged finds a dataset that can be modified.
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows have a fixed height taken from the font, and Capacity divides the viewport's height by
  // it.
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  view_->verticalHeader()->setMinimumWidth(14);
  // The rows are a window that Fill reads again, so the view must not scroll by itself when the
  // pointer nears an edge.
  view_->setAutoScroll(false);
  view_->setTabKeyNavigation(false);  // Tab goes on to the next control
  view_->setWordWrap(false);  // a long value ends in "…", never on a second line that is not shown
  scroll_ = new QScrollBar(Qt::Vertical, this);
  scroll_->setObjectName("DBGridScrollBar");
  scroll_->setRange(0, 0);
  // actionTriggered fires for the user's actions only, so setting the bar's value in
  // UpdateScrollBar does not move the dataset.
  connect(scroll_, &QScrollBar::actionTriggered, this, &TDBGrid::ScrollAction);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_, 1);
  layout->addWidget(scroll_);
  // Focus given to the grid goes to the view, which handles the keys.
  setFocusProxy(view_);
}

TDBGrid::~TDBGrid() = default;

void TDBGrid::SetDataSource(db::TDataSource* source) {
  link_->SetDataSource(source);
  // Brings the columns, editability and current row in line with the new source.
  ActiveChanged();
}

db::TDataSet* TDBGrid::DataSet() const { return link_->DataSet(); }

void TDBGrid::SetColumns(const QStringList& names) {
  column_names_ = names;
  ActiveChanged();
}

QTableView* TDBGrid::View() const { return view_; }
int TDBGrid::RowCount() const { return model_->rowCount(); }

QString TDBGrid::CellText(int row, int column) const {
  return model_->data(model_->index(row, column), Qt::DisplayRole).toString();
}

int TDBGrid::Capacity() const {
  // The row height and the result are both kept at least 1, so a viewport shorter than one row
  // still shows one record.
  const int row_height = std::max(view_->verticalHeader()->defaultSectionSize(), 1);
  return std::max(view_->viewport()->height() / row_height, 1);
}

void TDBGrid::BuildColumns() {
  fields_.clear();
  QStringList headers;
  db::TDataSet* ds = DataSet();
  if (ds && ds->Active()) {
    // With no names set, every visible field is shown. With names, a name the dataset lacks is
    // skipped.
    if (column_names_.isEmpty()) {
      for (const auto& f : ds->Fields())
        if (f->Visible) fields_.push_back(f.get());
    } else {
      for (const QString& name : column_names_)
        if (db::TField* f = ds->FindField(name.toStdString())) fields_.push_back(f);
    }
  }
  for (db::TField* f : fields_) headers << QString::fromStdString(f->FieldName());
  model_->SetHeaders(headers);
  // Wide enough for the header and for about the field's width in characters.
  const QFontMetrics metrics(view_->font());
  const QFontMetrics header_metrics(view_->horizontalHeader()->font());
  for (size_t i = 0; i < fields_.size(); ++i) {
    // The width in characters is 20 for a blob, otherwise the field's size clamped to 4..40. A
    // size of 2 gives 4 zeros; a size of 100 gives 40.
    const int chars = std::clamp(fields_[i]->IsBlob() ? 20 : fields_[i]->Size(), 4, 40);
    // The header's text plus 16 pixels, or the zeros plus 8, whichever is wider.
    const int width = std::max(header_metrics.horizontalAdvance(headers[int(i)]) + 16,
                               metrics.horizontalAdvance(QString(chars, QChar('0'))) + 8);
    view_->setColumnWidth(int(i), width);
  }
}

void TDBGrid::ActiveChanged() {
  db::TDataSet* ds = DataSet();
  const bool active = ds && ds->Active();
  if (!active) {
    // While inactive, the columns are cleared only when some are shown, so repeated calls do not
    // reset the model.
    if (!fields_.empty() || model_->rowCount() > 0) BuildColumns();
    active_row_ = -1;
    UpdateScrollBar();
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return;
  }
  // Columns are built, and the first rows read, only when none exist yet. Later calls keep the
  // fields already chosen.
  if (fields_.empty() || model_->columnCount() == 0) {
    BuildColumns();
    Fill(Place::Top);
  }
  const bool editable = ds->CanModify();
  model_->SetEditable(editable);
  // Editing starts on a double click, the edit key or any typed key, but only when the dataset can
  // be modified.
  view_->setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                        QAbstractItemView::AnyKeyPressed
                                  : QAbstractItemView::NoEditTriggers);
  ShowActiveRow();
}

// Any change of the data reads the window again, with the current record kept on its row.
void TDBGrid::DataSetChanged() { Fill(Place::KeepRow); }

void TDBGrid::DataSetScrolled() {
  db::TDataSet* ds = DataSet();
  if (!ds || !ds->Active()) return;
  // When the new current record is already shown, only the mark moves and no record is read.
  // Otherwise Fill reads the window, placed as the caller of Move, MoveToEnd or ScrollAction set
  // place_.
  const db::TDataSet::TBookmark here = ds->GetBookmark();
  const auto& rows = model_->Rows();
  // An empty bookmark never matches, so a record without one always leads to a refill.
  for (size_t i = 0; i < rows.size() && !here.empty(); ++i)
    if (rows[i].bookmark == here) {
      active_row_ = int(i);
      ShowActiveRow();
      return;
    }
  Fill(place_);
}

void TDBGrid::RecordChanged() {
  db::TDataSet* ds = DataSet();
  // Nothing is done when no current row is shown.
  if (!ds || !ds->Active() || active_row_ < 0 || active_row_ >= model_->rowCount()) return;
  model_->SetRowCells(active_row_, ReadRow());
  ShowActiveRow();
}

// Reads the texts of the current record's shown fields, in column order. Each call counts toward
// RecordsRead.
std::vector<QString> TDBGrid::ReadRow() {
  std::vector<QString> cells;
  cells.reserve(fields_.size());
  std::string text;
  for (db::TField* f : fields_) {
    f->GetText(text);
    cells.push_back(ToQt(text));
  }
  ++records_read_;
  return cells;
}

void TDBGrid::Fill(Place place) {
  db::TDataSet* ds = DataSet();
  // With no active dataset or no columns, the grid shows no rows.
  if (!ds || !ds->Active() || fields_.empty()) {
    model_->SetRows({});
    active_row_ = -1;
    UpdateScrollBar();
    return;
  }
  const int capacity = Capacity();
  // The row the current record should land on: 0 for Top, the last row for Bottom, and for KeepRow
  // its present row (0 when there is none).
  const int wanted = place == Place::Top ? 0 : place == Place::Bottom ? capacity - 1 : std::max(active_row_, 0);
  std::vector<DbGridModel::Row> rows;
  if (ds->State() == db::dsInsert || ds->State() == db::dsEdit) {
    // The record being written cannot be left to read others: its row alone is read again;
    // a new record gets a row of its own at the current place.
    rows = model_->Rows();
    DbGridModel::Row current{ds->GetBookmark(), ReadRow()};
    if (ds->State() == db::dsInsert) {
      // The new record's row goes in at the current row, clamped to the rows shown; when that
      // overflows the window, the last row is dropped. For example, with a capacity of 5, 5 rows
      // and row 2 current, the new row becomes row 2 and the old last row goes.
      const int at = std::clamp(active_row_, 0, int(rows.size()));
      rows.insert(rows.begin() + at, std::move(current));
      if (int(rows.size()) > capacity) rows.pop_back();
      // The min keeps the current row inside the rows when the window was empty or the insert came
      // at its end.
      active_row_ = std::min(at, int(rows.size()) - 1);
    } else if (active_row_ >= 0 && active_row_ < int(rows.size())) {
      // In edit, only the current row is replaced. If no row is current, nothing changes.
      rows[size_t(active_row_)] = std::move(current);
    }
    model_->SetRows(std::move(rows));
  } else if (ds->IsEmpty()) {
    model_->SetRows({});
    active_row_ = -1;
  } else {
    // Up to a window's worth of records on each side of the current one, then the window
    // that puts the current record nearest the wanted row.
    std::vector<DbGridModel::Row> above, below;
    // The current record is the first of the below list.
    below.push_back({ds->GetBookmark(), ReadRow()});
    // Up to capacity-1 records after the current one, then up to as many before it. The above list
    // is collected nearest first.
    ds->PeekRecords(1, capacity - 1, [&] { below.push_back({ds->GetBookmark(), ReadRow()}); });
    ds->PeekRecords(-1, capacity - 1, [&] { above.push_back({ds->GetBookmark(), ReadRow()}); });
    // As many records above as the wanted row asks for, then below as far as the window allows,
    // then more above to fill the window. For example, with a capacity of 10 and Top (wanted 0),
    // 20 records above and only 3 below: take_below is 3 and take_above is min(20, 7) = 7, so the
    // window stays full and the current record is on row 7.
    const size_t want_above = std::min<size_t>(size_t(wanted), above.size());
    const size_t take_below = std::min(below.size(), size_t(capacity) - want_above);
    const size_t take_above = std::min(above.size(), size_t(capacity) - take_below);
    rows.reserve(take_above + take_below);
    // The above list is reversed, so the rows run in dataset order.
    for (size_t i = take_above; i-- > 0;) rows.push_back(std::move(above[i]));
    for (size_t i = 0; i < take_below; ++i) rows.push_back(std::move(below[i]));
    // The current record comes right after the rows taken from above.
    active_row_ = int(take_above);
    model_->SetRows(std::move(rows));
  }
  // A placement applies to one refill only.
  place_ = Place::KeepRow;
  // New texts may need wider columns.
  GrowColumns();
  ShowActiveRow();
}

void TDBGrid::GrowColumns() {
  // Columns only grow, so that they do not jump back and forth while scrolling.
  for (const auto& row : model_->Rows())
    for (size_t c = 0; c < row.cells.size(); ++c) {
      // CellWidthFor counts the style's margins and the grid line as well as the text, so the text
      // shows whole.
      const int need = CellWidthFor(view_, row.cells[c]);
      if (need > view_->columnWidth(int(c))) view_->setColumnWidth(int(c), need);
    }
}

void TDBGrid::ShowActiveRow() {
  db::TDataSet* ds = DataSet();
  QString mark = QString(QChar(0x25B6));  // ▶
  if (ds && ds->State() == db::dsEdit) mark = "I";
  if (ds && ds->State() == db::dsInsert) mark = "*";
  model_->SetIndicator(active_row_, mark);
  if (active_row_ >= 0 && active_row_ < model_->rowCount()) {
    // Keeps currentChanged from treating this as a click.
    syncing_ = true;
    // The view's column is kept; with no current index yet (-1), column 0 is used.
    const int column = std::max(view_->currentIndex().column(), 0);
    view_->setCurrentIndex(model_->index(active_row_, column));
    view_->scrollTo(model_->index(active_row_, column));
    syncing_ = false;
  }
  UpdateScrollBar();
}

void TDBGrid::UpdateScrollBar() {
  db::TDataSet* ds = DataSet();
  // No signal from the bar goes out while its range and value are set.
  const QSignalBlocker block(scroll_);
  // During an insert the new record has no position yet, so the bar is emptied, as it is for an
  // empty or inactive dataset.
  if (!ds || !ds->Active() || ds->IsEmpty() || ds->State() == db::dsInsert) {
    scroll_->setRange(0, 0);
    return;
  }
  const int count = ds->RecordCount();
  scroll_->setRange(0, std::max(count - 1, 0));
  scroll_->setPageStep(Capacity());
  // RecNo counts from 1 and the bar from 0, clamped to the bar's range: record 1 sits at value 0.
  scroll_->setValue(std::clamp(ds->RecNo() - 1, 0, std::max(count - 1, 0)));
}

void TDBGrid::ScrollAction(int action) {
  // A page is one record less than the window, as with the page keys.
  const int page = std::max(Capacity() - 1, 1);
  switch (action) {
    // Stepping down puts the current record at the bottom and stepping up puts it at the top, so
    // the window slides by one record.
    case QAbstractSlider::SliderSingleStepAdd: Move(1, Place::Bottom); break;
    case QAbstractSlider::SliderSingleStepSub: Move(-1, Place::Top); break;
    case QAbstractSlider::SliderPageStepAdd: Move(page, Place::Bottom); break;
    case QAbstractSlider::SliderPageStepSub: Move(-page, Place::Top); break;
    case QAbstractSlider::SliderToMinimum: MoveToEnd(false); break;
    case QAbstractSlider::SliderToMaximum: MoveToEnd(true); break;
    case QAbstractSlider::SliderMove: {
      // The thumb stands for the record's position: the dataset goes there, shown on top.
      const int position = scroll_->sliderPosition();
      db::TDataSet* ds = DataSet();
      if (!ds || !ds->Active()) break;
      // The lambda runs before RunGuarded returns, so capturing by reference is enough.
      RunGuarded(this, [&] {
        place_ = Place::Top;
        if (position >= scroll_->maximum()) ds->Last();
        else if (position <= 0) ds->First();
        else ds->SetRecNo(position + 1);
      });
      break;
    }
    default: break;
  }
  // The bar shows where the dataset is, not where the mouse left it.
  QMetaObject::invokeMethod(this, [this] { UpdateScrollBar(); }, Qt::QueuedConnection);
}

void TDBGrid::Move(int distance, Place place) {
  db::TDataSet* ds = DataSet();
  if (!ds || !ds->Active() || distance == 0) return;
  // place_ is set before MoveBy, so the scrolled notification that MoveBy brings sees it. It is
  // put back to KeepRow after RunGuarded returns.
  RunGuarded(this, [&] {
    place_ = place;
    ds->MoveBy(distance);
  });
  place_ = Place::KeepRow;
}

void TDBGrid::MoveToEnd(bool last) {
  db::TDataSet* ds = DataSet();
  if (!ds || !ds->Active()) return;
  RunGuarded(this, [&] {
    place_ = last ? Place::Bottom : Place::Top;
    // The first or last record is shown at the matching edge of the window.
    last ? ds->Last() : ds->First();
  });
  place_ = Place::KeepRow;
}

bool TDBGrid::WriteCell(int row, int column, const QString& text) {
  db::TDataSet* ds = DataSet();
  // A column outside the shown fields is refused.
  if (!ds || !ds->Active() || column < 0 || size_t(column) >= fields_.size()) return false;
  bool written = false;
  RunGuarded(this, [&] {
    // While browsing, the dataset first moves to the edited row. In edit or insert, the text goes
    // into the record already current.
    if (ds->State() == db::dsBrowse && row != active_row_ && active_row_ >= 0) ds->MoveBy(row - active_row_);
    db::TField* field = fields_[size_t(column)];
    ds->Edit();
    field->SetAsString(FromQt(text));
    // written is set only after Post returns, so an error raised by Edit, SetAsString or Post
    // leaves it false.
    ds->Post();
    written = true;
  });
  return written;
}

// --- the navigator ---

namespace {

// The buttons' pictures, drawn rather than taken from a font or theme that may lack them.
QIcon NavigatorIcon(TNavigateBtn which, const QColor& color) {
  // A 16x16 transparent picture; every coordinate below is in its pixels.
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.6));
  p.setBrush(color);
  // A filled triangle 6 pixels wide, starting at x and spanning y 3 to 13, pointing right or left.
  auto triangle = [&](double x, bool right) {
    QPainterPath path;
    if (right) {
      path.moveTo(x, 3);
      path.lineTo(x + 6, 8);
      path.lineTo(x, 13);
    } else {
      path.moveTo(x + 6, 3);
      path.lineTo(x, 8);
      path.lineTo(x + 6, 13);
    }
    path.closeSubpath();
    p.drawPath(path);
  };
  switch (which) {
    case nbFirst:
      // First draws a bar at x 4 before a left triangle. Last mirrors it with a right triangle and
      // a bar at x 12.
      p.drawLine(QPointF(4, 3), QPointF(4, 13));
      triangle(6, false);
      break;
    case nbPrior: triangle(5, false); break;
    case nbNext: triangle(5, true); break;
    case nbLast:
      triangle(4, true);
      p.drawLine(QPointF(12, 3), QPointF(12, 13));
      break;
    case nbInsert:
      p.drawLine(QPointF(8, 3), QPointF(8, 13));
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case nbDelete: p.drawLine(QPointF(3, 8), QPointF(13, 8)); break;
    case nbEdit: {
      QPainterPath path;
      path.moveTo(3, 11);
      path.lineTo(8, 4);
      path.lineTo(13, 11);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case nbPost:
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(7, 12), QPointF(13, 4)}));
      break;
    case nbCancel:
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case nbRefresh:
      p.setBrush(Qt::NoBrush);
      // Arc angles are in sixteenths of a degree: 300 degrees from 30, which leaves a gap where
      // the arrowhead is drawn.
      p.drawArc(QRectF(3, 3, 10, 10), 30 * 16, 300 * 16);
      p.setBrush(color);
      p.drawPolygon(QPolygonF({QPointF(11, 1), QPointF(14, 5), QPointF(10, 6)}));
      break;
  }
  return QIcon(pixmap);
}

}  // namespace

QString DeleteRecordQuestion() { return "Supprimer l'enregistrement ?"; }

class NavigatorLink : public db::TDataLink {
 public:
  explicit NavigatorLink(TDBNavigator& nav) : nav_(nav) {}
  void ActiveChanged() override { nav_.UpdateButtons(); }
  void DataSetChanged() override { nav_.UpdateButtons(); }
  void DataSetScrolled() override { nav_.UpdateButtons(); }
  void RecordChanged(db::TField*) override { nav_.UpdateButtons(); }

 private:
  TDBNavigator& nav_;
};

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<NavigatorLink>(*this)) {
  // Both tables follow TNavigateBtn's order, and index i is cast to the enum. Each must keep
  // kNavigateButtons entries in that order.
  static const char* const names[] = {"First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};
  static const char* const french[] = {"Premier",   "Précédent", "Suivant", "Dernier",  "Insérer",
                                       "Supprimer", "Modifier",  "Enregistrer", "Annuler", "Rafraîchir"};
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < kNavigateButtons; ++i) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString("nb") + names[i]);
    // The icon takes the palette's button text colour once, at construction.
    b->setIcon(NavigatorIcon(TNavigateBtn(i), palette().color(QPalette::ButtonText)));
    b->setAccessibleName(QString::fromUtf8(french[i]));
    b->setToolTip(QString::fromUtf8(french[i]));
    b->setFocusPolicy(Qt::TabFocus);  // reached by Tab; a click leaves the keyboard to the grid
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // i is captured by value, so each button reports its own enum value.
    connect(b, &QToolButton::clicked, this, [this, i] { BtnClick(TNavigateBtn(i)); });
    buttons_[size_t(i)] = b;
    layout->addWidget(b);
  }
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() = default;

void TDBNavigator::SetDataSource(db::TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::UpdateButtons() {
  db::TDataSet* ds = link_->DataSet();
  const bool active = ds && ds->Active();
  // Editing covers both edit and insert; browse is any other active state.
  const bool editing = active && (ds->State() == db::dsEdit || ds->State() == db::dsInsert);
  const bool can_modify = active && ds->CanModify();
  const bool empty = !active || ds->IsEmpty();
  const bool browse = active && !editing;
  // When there is no dataset, browse is false, so Bof and Eof are never called on a null pointer.
  buttons_[nbFirst]->setEnabled(browse && !ds->Bof());
  buttons_[nbPrior]->setEnabled(browse && !ds->Bof());
  buttons_[nbNext]->setEnabled(browse && !ds->Eof());
  buttons_[nbLast]->setEnabled(browse && !ds->Eof());
  buttons_[nbInsert]->setEnabled(can_modify);
  // Delete needs a record, and Edit needs a record while browsing.
  buttons_[nbDelete]->setEnabled(can_modify && !empty);
  buttons_[nbEdit]->setEnabled(can_modify && browse && !empty);
  buttons_[nbPost]->setEnabled(editing);
  buttons_[nbCancel]->setEnabled(editing);
  buttons_[nbRefresh]->setEnabled(browse);
}

void TDBNavigator::BtnClick(TNavigateBtn which) {
  db::TDataSet* ds = link_->DataSet();
  if (!ds || !ds->Active()) return;
  // RunGuarded is given every action. The buttons are updated afterwards whether or not the action
  // succeeded.
  RunGuarded(this, [&] {
    switch (which) {
      case nbFirst: ds->First(); break;
      case nbPrior: ds->Prior(); break;
      case nbNext: ds->Next(); break;
      case nbLast: ds->Last(); break;
      case nbInsert: ds->Insert(); break;
      case nbDelete:
        // The record is deleted only when the question is answered yes.
        if (Ui().Ask(this, DeleteRecordQuestion())) ds->Delete();
        break;
      case nbEdit: ds->Edit(); break;
      case nbPost: ds->Post(); break;
      case nbCancel: ds->Cancel(); break;
      case nbRefresh: ds->Refresh(); break;
    }
  });
  UpdateButtons();
}

}  // namespace app
