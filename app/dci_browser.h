// The DCI browser: every medicine presentation in a list beside the tree of ATC classes.
#pragma once
#include <memory>

#include "app/mdi_child.h"

class QComboBox;
class QCheckBox;
class QLabel;
class QProgressBar;
class QStatusBar;
class QTreeWidget;

namespace dbf {
class TDbfDataSet;
}

namespace app {

class TForm2;

class TForm3 : public MdiChild {
  Q_OBJECT
 public:
  // The browser reads the medicine window's open dataset.
  explicit TForm3(TForm2& owner, QWidget* parent = nullptr);
  ~TForm3() override;

  void FormCreate();
  void FormShow();
  bool OpensMaximized() const override { return true; }
  QList<QMenu*> MergeMenus() const override;

  dbf::TDbfDataSet& Dbfnot() { return *dbfnot_; }
  dbf::TDbfDataSet& dbfnt() { return *dbfnt_; }

  QComboBox* ComboBox1;
  QComboBox* ComboBox2;
  QCheckBox* CheckBox1;
  QTreeWidget* TreeView1;
  QStatusBar* sbar;
  QLabel* sbarPanels[5];
  QProgressBar* ProgressBar1;

 private:
  TForm2& owner_;
  std::unique_ptr<dbf::TDbfDataSet> dbfnot_;
  std::unique_ptr<dbf::TDbfDataSet> dbfnt_;
  QMenu* recherche_menu_;
};

}  // namespace app
