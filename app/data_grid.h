// Data-aware controls over a data source: a grid that shows the records around the dataset's
// current one and edits them through the dataset, and a navigator bar.
//
// The grid holds only the rows it shows (a window of at most Capacity() records, read when
// the dataset moves out of it), so a table of any size opens at once. Its own scroll bar
// stands for the dataset's position: it moves the dataset, and the rows follow.
#pragma once
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "recordset/dataset.h"

class QScrollBar;
class QTableView;
class QToolButton;

namespace app {

class DbGridModel;
class DbGridView;

class TDBGrid : public QWidget {
  Q_OBJECT
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  void SetDataSource(db::TDataSource* source);
  db::TDataSet* DataSet() const;
  // Field names shown, in this order; empty: every visible field of the dataset.
  void SetColumns(const QStringList& names);

  QTableView* View() const;
  QScrollBar* ScrollBar() const { return scroll_; }
  // Rows shown and the row of the current record among them (-1 when none).
  int RowCount() const;
  int ActiveRow() const { return active_row_; }
  QString CellText(int row, int column) const;
  // Records read to fill the rows, since creation.
  int64_t RecordsRead() const { return records_read_; }
  // How many records fit in the view.
  int Capacity() const;

  // Writes a cell's text into its record through edit and post; an error is shown in the
  // standard error box (a refused post leaves the dataset in edit state). True when written.
  bool WriteCell(int row, int column, const QString& text);

 private:
  friend class DbGridLink;
  friend class DbGridView;
  // Where the current record goes when the rows are read again.
  enum class Place { KeepRow, Top, Bottom };

  void ActiveChanged();
  void DataSetChanged();
  void DataSetScrolled();
  void RecordChanged();
  void BuildColumns();
  void Fill(Place place);
  void ShowActiveRow();
  void GrowColumns();
  void UpdateScrollBar();
  void ScrollAction(int action);
  // Moves the dataset as a key or the wheel asks; errors go to the error box.
  void Move(int distance, Place place);
  void MoveToEnd(bool last);
  std::vector<QString> ReadRow();

  std::unique_ptr<class DbGridLink> link_;
  DbGridModel* model_;
  DbGridView* view_;
  QScrollBar* scroll_;
  QStringList column_names_;
  std::vector<db::TField*> fields_;
  int active_row_ = -1;
  Place place_ = Place::KeepRow;
  int64_t records_read_ = 0;
  bool syncing_ = false;  // the view's current index is being set to the dataset's
};

// The navigator's buttons, in their order on the bar.
enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
constexpr int kNavigateButtons = nbRefresh + 1;

class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;
  void SetDataSource(db::TDataSource* source);
  QToolButton* Button(TNavigateBtn which) const { return buttons_[size_t(which)]; }
  // What a click on a button does (errors in the standard error box).
  void BtnClick(TNavigateBtn which);

 private:
  friend class NavigatorLink;
  void UpdateButtons();
  std::unique_ptr<class NavigatorLink> link_;
  std::array<QToolButton*, kNavigateButtons> buttons_{};
};

// The question asked before the navigator deletes a record.
QString DeleteRecordQuestion();

}  // namespace app
