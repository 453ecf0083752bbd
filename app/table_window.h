// The table viewer: any dBase table the user opens, browsed and edited in a data-aware grid.
#pragma once
#include <memory>

#include "app/mdi_child.h"

class QStatusBar;

namespace db {
class TDataSource;
}
namespace dbf {
class TDbfDataSet;
}

namespace app {

class TDBGrid;
class TDBNavigator;

class TForm4 : public MdiChild {
  Q_OBJECT
 public:
  explicit TForm4(QWidget* parent = nullptr);
  ~TForm4() override;

  // Opens the table at `path` (nothing when no file is there); a failure is shown in the
  // standard error box and leaves the window empty, captioned "dBase".
  void OpenDbfFile(const QString& path);
  bool FreeOnClose() const override { return true; }

  dbf::TDbfDataSet& Dbf1() { return *dbf1_; }
  TDBGrid* DBGrid1;
  TDBNavigator* DBNavigator1;
  QStatusBar* StatusBar1;

 protected:
  // FormClose: the table is closed and the window freed.
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<dbf::TDbfDataSet> dbf1_;
  std::unique_ptr<db::TDataSource> data_source1_;
};

// Why an open table cannot be changed though nobody asked for it read only (French), or empty.
QString ReadOnlyNote(dbf::TDbfDataSet& table);

}  // namespace app
