// The DCI browser: every medicine presentation in a list beside the tree of ATC classes.
#pragma once
#include <QHash>
#include <memory>
#include <vector>

#include "app/mdi_child.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace dbf {
class TDbfDataSet;
}

namespace app {

class TAdvStringGrid;

// The list's columns.
enum ListColumn {
  kCip,           // the presentation's code, in the fixed column
  kMedicine,      // brand name
  kDci,           // international non-proprietary name
  kPresentation,  // the box
  kUsage,         // how it is taken
  kPrice,         // "price  [unit price]"
  kList,          // prescription list, " [CE]" for the best seller
  kType,          // generic type
  kSmr,           // benefit rating
  kLab,           // laboratory
  kAtc,           // ATC class code
  kListColumns
};

class TForm3 : public MdiChild {
  Q_OBJECT
 public:
  // The browser reads the medicine table through the medicine window's open dataset.
  explicit TForm3(std::shared_ptr<dbf::TDbfDataSet> medicines, QWidget* parent = nullptr);
  ~TForm3() override;

  void FormCreate();
  void FormShow();
  bool OpensMaximized() const override { return true; }
  QList<QMenu*> MergeMenus() const override;
  void SetTypingFilter(bool on) override;

  dbf::TDbfDataSet& Dbfnot() { return *dbfnot_; }
  dbf::TDbfDataSet& dbfnt() { return *dbfnt_; }

  QComboBox* ComboBox1;
  QComboBox* ComboBox2;
  QCheckBox* CheckBox1;
  QTreeWidget* TreeView1;
  TAdvStringGrid* agrid;
  QStatusBar* sbar;
  QLabel* sbarPanels[5];
  QProgressBar* ProgressBar1;
  QAction* Chercher2;
  QAction* Suivant1;
  QAction* Copiermdicament1;
  QAction* CopierDCI1;
  QAction* Equivalents1;
  QAction* Note1;   // the current class's note (F2), as a double click shows it
  QAction* Trier1;  // sort by the current column (Ctrl+T), as a header click
  QAction* Exporter1;
  QLabel* sbarSaving;  // what the cheapest equivalent saves

  // The class code a tree node stands for.
  static QString NodeCode(const QTreeWidgetItem* node);

 public slots:
  void CheckBox1Click();
  void ComboBox1Enter();
  void TreeView1DblClick(QTreeWidgetItem* node);
  void agridClickCell(int row, int col);
  void agridDblClickCell(int row, int col);
  void Copiermdicament1Click();
  void CopierDCI1Click();
  void Chercher2Click();
  void Suivant1Click();
  // The presentations with the current one's DCI, strength and form, cheapest unit price first.
  void Equivalents1Click();
  // The rows shown, in their order, to a CSV file for French spreadsheets.
  void Exporter1Click();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillList();
  void BuildTree();
  void ShowListCount();
  void ShowFound(const QPoint& found);
  void TypingFilter(const QString& text);
  void ClearRowFilter();

  std::shared_ptr<dbf::TDbfDataSet> medicines_holder_;  // keeps medicines_ alive
  dbf::TDbfDataSet& medicines_;
  std::unique_ptr<dbf::TDbfDataSet> dbfnot_;
  std::unique_ptr<dbf::TDbfDataSet> dbfnt_;
  QMenu* recherche_menu_;
  QMenu* popup_menu_;
  // Note of each class, as the first notes record of that code holds it.
  QHash<QString, QString> notes_;
  bool in_filter_ = false;
  bool typing_filter_ = false;
  // What makes presentations equivalents beyond their DCI, by line of the list (lines keep
  // their place; the list's order is a view of them): the strength, and the pharmaceutical
  // form (the presentation label where a table has no FORME field).
  struct Kin {
    QString dos, forme;
    bool operator==(const Kin&) const = default;
  };
  std::vector<Kin> kin_;
  Kin KinOf(int line) const { return line >= 0 && size_t(line) < kin_.size() ? kin_[size_t(line)] : Kin{}; }
};

}  // namespace app
