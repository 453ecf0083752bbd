// The medicine table window: the raw medicine table, searched by the beginning of a field.
#pragma once
#include <QPointer>
#include <memory>

#include "app/mdi_child.h"

class QComboBox;
class QLineEdit;
class QStatusBar;
class QToolButton;

namespace db {
class TDataSource;
}
namespace dbf {
class TDbfDataSet;
}

namespace app {

class TForm3;
class TDBGrid;
class TDBNavigator;

class TForm2 : public MdiChild {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;

  // Runs the creation handler (opening "get.dbf", creating the DCI browser). Returns false
  // when the program must stop because the table is missing.
  bool FormCreate();

  dbf::TDbfDataSet& Dbf1() { return *dbf1_; }
  std::shared_ptr<dbf::TDbfDataSet> SharedDbf1() { return dbf1_; }
  TForm3* Browser() const;
  QComboBox* ComboBox1;
  QLineEdit* Edit1;
  QToolButton* SpeedButton1;
  TDBGrid* DBGrid1;
  TDBNavigator* DBNavigator1;
  QStatusBar* StatusBar1;

 public slots:
  void SpeedButton1Click();

 private:
  // Shared with the browser, which may outlive this window by a moment (the frame deletes its
  // children in its own order); the table closes with this window.
  std::shared_ptr<dbf::TDbfDataSet> dbf1_;
  std::unique_ptr<db::TDataSource> data_source1_;
  QPointer<TForm3> browser_;  // owned by the frame, which ShowChild hands it to
};

// The message shown when "get.dbf" is missing.
QString MissingTableMessage();

}  // namespace app
