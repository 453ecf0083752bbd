// The DCI browser and its find dialog, on a small fixture of the three tables.
#include <QCheckBox>
#include <QMenu>
#include <QMdiSubWindow>
#include <QMdiArea>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "app/app_paths.h"
#include "app/dci_browser.h"
#include "app/find_dialog.h"
#include "app/main_window.h"
#include "app/medicine_window.h"
#include "app/startup.h"
#include "app/string_grid.h"
#include "app_fixture.h"
#include "dataset/dbf_dataset.h"

using namespace app;
using apptest::FakeUi;
using apptest::Medicine;

class BrowserTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  FakeUi ui_;
  std::unique_ptr<Startup> startup_;
  TForm3* b_ = nullptr;

  QStringList Column(int col) const {
    QStringList out;
    for (int row = 1; row < b_->agrid->RowCount(); ++row) out << b_->agrid->Cells(col, row);
    return out;
  }
  int RowOfCip(const QString& cip) const {
    for (int row = 1; row < b_->agrid->RowCount(); ++row)
      if (b_->agrid->Cells(0, row) == cip) return row;
    return -1;
  }
  void FilterBy(int column, const QString& text) {
    b_->CheckBox1->setChecked(false);
    b_->ComboBox2->setCurrentIndex(column);
    b_->ComboBox1->setCurrentText(text);
    b_->CheckBox1->setChecked(true);
  }
  QTreeWidgetItem* NodeOfCode(const QString& code) const {
    QTreeWidgetItemIterator it(b_->TreeView1);
    for (; *it; ++it)
      if (TForm3::NodeCode(*it) == code) return *it;
    return nullptr;
  }
  // Runs find with the dialog filled by `fill`; the found cell, or (-1, -1) with the message.
  QPoint Find(const QString& text, const std::function<void(Tfinddlg&)>& fill = {}) {
    ui_.answer = [&](QDialog& d) {
      auto& dialog = static_cast<Tfinddlg&>(d);
      dialog.findtext->setText(text);
      if (fill) fill(dialog);
      return true;
    };
    ui_.shown.clear();
    b_->Chercher2Click();
    return ui_.shown.empty() ? QPoint(b_->agrid->Col(), b_->agrid->Row()) : QPoint(-1, -1);
  }
  QPoint Next() {
    ui_.shown.clear();
    b_->Suivant1Click();
    return ui_.shown.empty() ? QPoint(b_->agrid->Col(), b_->agrid->Row()) : QPoint(-1, -1);
  }

 private slots:
  void init() {
    SetUi(&ui_);
    ui_.shown.clear();
    SetProgramDirectory(dir_.path());
    apptest::WriteTables(
        dir_.path().toStdString(),
        {
            // cip, nom, princi, pre, vo, prix, prixuni, liste, si, repert, smr, labo, code
            {"1000001", "DOLIPRANE 1000 mg", "PARACETAMOL", "cpr B/8", "ORALE", "2.18", "0.272", "1", "CE", "R", "IMP",
             "UPSA", "N02BE01"},
            {"1000002", "PARACETAMOL BIOGARAN", "PARACETAMOL", "cpr B/16", "ORALE", "1.95", "0.122", "", "CE", "G",
             "IMP", "BIOGARAN", "N02BE01"},
            {"1000003", "PARACETAMOL BIOGARAN", "PARACETAMOL", "cpr B/8", "ORALE", "1.50", "0.188", "", "ce", "G", "IMP",
             "BIOGARAN", "N02BE01"},
            {"1000004", "MOPRAL 20 mg", "OMEPRAZOLE", "gél B/28", "ORALE", "", "", "2", "C", "R", "IMP",
             "ASTRAZENECA", "A02BC01"},
            {"1000005", "ADVIL 200 mg", "IBUPROFENE", "cpr B/20", "ORALE", "3.10", "0.155", "", "", "R", "MOD", "PFIZER",
             "M01AE01"},
            {"1000006", "PARALYOC", "PARACETAMOL", "lyoc B/10", "PARA", "2.00", "0.200", "", "", "R", "IMP", "UPSA",
             "N02BE01"},
            {"1000007", "CODOL", "CODEINE", "cpr B/10", "ORALE", "4.00", "0.400", "1", "", "R", "IMP", "SANOFI",
             "N02AA59"},
        },
        {{"A", "VOIES DIGESTIVES ET METABOLISME"},
         {"A02", "MEDICAMENTS POUR LES TROUBLES DE L'ACIDITE"},
         {"A02B", "MEDICAMENTS DE L'ULCERE PEPTIQUE"},
         {"A02BC01", "OMEPRAZOLE"},
         {"M", "MUSCLE ET SQUELETTE"},
         {"M01A", "ANTIINFLAMMATOIRES"},
         {"M01AE01", "IBUPROFENE"},
         {"N", "SYSTEME NERVEUX"},
         {"N02B", "ANTALGIQUES"},
         {"N02BE01", "PARACETAMOL"},
         {"N02A", "ANTALGIQUES"}},
        {{"N02BE01", "Note du paracétamol."}, {"A02BC01", ""}, {"N02BE01", "second record, never read"}},
        "DEMO TEST");
    startup_ = std::make_unique<Startup>();
    startup_->Run();
    b_ = startup_->MedicineWindow()->Browser();
    QVERIFY(b_);
  }
  void cleanup() {
    startup_.reset();
    SetUi(nullptr);
  }

  void ColumnTexts() {
    QCOMPARE(b_->agrid->RowCount(), 8);
    QCOMPARE(b_->sbarPanels[0]->text(), QString("Liste : 7"));
    QCOMPARE(b_->agrid->Cells(5, 0), QString("Prix [PU]"));
    const int doliprane = RowOfCip("1000001");
    QCOMPARE(b_->agrid->Cells(5, doliprane), QString("2.18  [0.272]"));
    QCOMPARE(b_->agrid->Cells(6, doliprane), QString("1 [CE]"));
    QCOMPARE(b_->agrid->Cells(6, RowOfCip("1000002")), QString(" [CE]"));
    QCOMPARE(b_->agrid->Cells(6, RowOfCip("1000003")), QString(""));    // "ce" is not CE
    QCOMPARE(b_->agrid->Cells(6, RowOfCip("1000004")), QString("2"));   // nor is "C"
    QCOMPARE(b_->agrid->Cells(5, RowOfCip("1000004")), QString("  []"));
    QCOMPARE(b_->ComboBox2->count(), 11);
    QCOMPARE(b_->ComboBox2->currentText(), QString("Médicaments"));
  }

  void CommentsAndNotes() {
    QCOMPARE(b_->agrid->Comment(1, RowOfCip("1000001")), QString("Note disponible"));
    QCOMPARE(b_->agrid->Comment(1, RowOfCip("1000004")), QString());  // its note is empty
    QCOMPARE(b_->agrid->Comment(1, RowOfCip("1000005")), QString());  // no note at all
    b_->agridDblClickCell(RowOfCip("1000001"), 3);
    QCOMPARE(int(ui_.shown.size()), 1);
    QCOMPARE(ui_.shown[0].text, QString("Note du paracétamol."));
    b_->agridDblClickCell(RowOfCip("1000004"), 1);
    QCOMPARE(int(ui_.shown.size()), 2);
    QCOMPARE(ui_.shown[1].text, QString());  // an empty note still shows its box
    b_->agridDblClickCell(RowOfCip("1000005"), 1);
    b_->agridDblClickCell(0, 1);
    QCOMPARE(int(ui_.shown.size()), 2);
  }

  void SortedAtStartAndByHeaderClicks() {
    QCOMPARE(Column(1), QStringList({"ADVIL 200 mg", "CODOL", "DOLIPRANE 1000 mg", "MOPRAL 20 mg",
                                     "PARACETAMOL BIOGARAN", "PARACETAMOL BIOGARAN", "PARALYOC"}));
    // Equal names follow the next columns: DCI equal, then "cpr B/16" before "cpr B/8".
    QCOMPARE(b_->agrid->Cells(0, 5), QString("1000002"));
    QCOMPARE(b_->agrid->Cells(0, 6), QString("1000003"));
    QHeaderView* header = b_->agrid->horizontalHeader();
    header->resize(1000, 22);
    auto click = [&](int section, int offset) {
      const int x = header->sectionViewportPosition(section) + offset;
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    };
    click(2, 40);  // DCI
    QCOMPARE(Column(2), QStringList({"CODEINE", "IBUPROFENE", "OMEPRAZOLE", "PARACETAMOL", "PARACETAMOL",
                                     "PARACETAMOL", "PARACETAMOL"}));
    click(2, 40);
    QCOMPARE(Column(2).first(), QString("PARACETAMOL"));
    QCOMPARE(b_->agrid->SortSettings.Direction, sdDescending);
    click(1, 2);  // on the border: a resize, no sort
    QCOMPARE(b_->agrid->SortSettings.Column, 2);
    click(1, 40);
    QCOMPARE(b_->agrid->SortSettings.Column, 1);
    QCOMPARE(Column(1).first(), QString("ADVIL 200 mg"));
    QCOMPARE(header->sortIndicatorSection(), 1);
  }

  void FilterExamples() {
    struct Case {
      int column;
      const char* text;
      QStringList cips;
    } cases[] = {
        {1, "para", {"1000002", "1000003", "1000006"}},
        {4, "para", {}},                              // "Usage" stays para*, case counts
        {4, "PARA", {"1000006"}},
        {1, "doli|mop", {"1000004"}},                  // A|B: exactly A, or starting with B
        {1, "codol|mop", {"1000007", "1000004"}},
        {1, "*DOL", {"1000001", "1000007"}},           // becomes *DOL*: DOL anywhere
        {1, "*DOL*", {"1000001", "1000007"}},          // no second star
        {1, "!P", {"1000005", "1000007", "1000001", "1000004"}},
        {0, ">=1000005", {"1000005", "1000006", "1000007"}},  // the star the window adds is no part of a number
        {10, "N02", {"1000001", "1000002", "1000003", "1000006", "1000007"}},
        {10, "N02BE01&!N02A", {"1000001", "1000002", "1000003", "1000006"}},
        {1, "zzz", {}},
    };
    for (const auto& c : cases) {
      FilterBy(c.column, c.text);
      QStringList got = Column(0);
      got.removeAll(QString());
      std::sort(got.begin(), got.end());
      QStringList want = c.cips;
      std::sort(want.begin(), want.end());
      QVERIFY2(got == want, qPrintable(QString(c.text) + ": " + got.join(",")));
      QCOMPARE(b_->sbarPanels[0]->text(), "Liste : " + QString::number(want.size()));
      QCOMPARE(b_->ProgressBar1->value(), 0);
      if (want.isEmpty()) QCOMPARE(b_->agrid->RowCount(), 2);  // one empty row below the header
    }
    b_->ComboBox1->setCurrentText("");
    b_->CheckBox1->setChecked(false);
    b_->CheckBox1->click();
    QVERIFY(!b_->CheckBox1->isChecked());
    QCOMPARE(b_->agrid->RowCount(), 8);
    QCOMPARE(b_->sbarPanels[0]->text(), QString("Liste : 7"));
  }

  void FilterProgressAndEnterKeepsHistory() {
    std::vector<int> progress;
    b_->agrid->OnFilterProgress = [&](int pos) { progress.push_back(pos); };
    b_->ComboBox2->setCurrentIndex(1);
    b_->ComboBox1->setCurrentText("adv");
    QTest::keyClick(b_->ComboBox1->lineEdit(), Qt::Key_Return);
    QVERIFY(b_->CheckBox1->isChecked());
    QCOMPARE(Column(0), QStringList({"1000005"}));
    QCOMPARE(b_->ComboBox1->findText("adv"), 0);
    QCOMPARE(int(progress.size()), 7);
    QCOMPARE(progress.back(), 100);
    QCOMPARE(progress.front(), 14);
    QTest::keyClick(b_->ComboBox1->lineEdit(), Qt::Key_Return);
    QCOMPARE(b_->ComboBox1->count(), 1);  // no second copy in the history
  }

  void ClassTree() {
    QCOMPARE(b_->TreeView1->topLevelItemCount(), 3);
    QTreeWidgetItem* a = b_->TreeView1->topLevelItem(0);
    QCOMPARE(a->text(0), QString("VOIES DIGESTIVES ET METABOLISME"));
    QCOMPARE(a->childCount(), 1);  // A02 (three characters) adds nothing
    QCOMPARE(a->child(0)->text(0), QString("MEDICAMENTS DE L'ULCERE PEPTIQUE"));
    QCOMPARE(a->child(0)->child(0)->text(0), QString("OMEPRAZOLE"));
    // Two classes share the label ANTALGIQUES: each node filters by its own code.
    QTreeWidgetItem* n02a = NodeOfCode("N02A");
    QVERIFY(n02a);
    b_->TreeView1DblClick(n02a);
    QCOMPARE(b_->ComboBox2->currentIndex(), 10);
    QCOMPARE(Column(0), QStringList({"1000007"}));
    b_->TreeView1DblClick(NodeOfCode("N"));
    QCOMPARE(Column(0).size(), 5);
    // Closing the browser closes the class table; the tree still filters.
    b_->close();
    QVERIFY(!b_->Dbfnot().Active());
    b_->TreeView1DblClick(NodeOfCode("A02BC01"));
    QCOMPARE(Column(0), QStringList({"1000004"}));
  }

  void CellClickMovesTheMedicineTable() {
    b_->agrid->SetRow(RowOfCip("1000005"));
    b_->agridClickCell(b_->agrid->Row(), 2);
    QCOMPARE(startup_->MedicineWindow()->Dbf1().FieldByName("CIP")->AsString(), std::string("1000005"));
  }

  void Clipboard() {
    b_->agrid->SetRow(RowOfCip("1000004"));
    b_->Copiermdicament1Click();
    QCOMPARE(ui_.clipboard, QString("MOPRAL 20 mg"));
    b_->CopierDCI1Click();
    QCOMPARE(ui_.clipboard, QString("OMEPRAZOLE"));
  }

  // Copy and Équivalents act on the row the user moved to with the arrow keys: the current
  // row followed mouse presses only.
  void RegressionActionsUseTheRowTheKeysMovedTo() {
    startup_->MainWindow()->show();
    QVERIFY(QTest::qWaitForWindowActive(startup_->MainWindow()));
    b_->agrid->SetRow(1);
    b_->agrid->setFocus();
    QApplication::processEvents();
    QVERIFY(b_->agrid->hasFocus());
    const int target = RowOfCip("1000004");
    for (int row = 1; row < target; ++row) apptest::Press(Qt::Key_Down);
    QCOMPARE(b_->agrid->Row(), target);
    b_->Copiermdicament1Click();
    QCOMPARE(ui_.clipboard, QString("MOPRAL 20 mg"));
    apptest::Press(Qt::Key_Up);
    const int above = target - 1;
    QCOMPARE(b_->agrid->Row(), above);
    const QString name = b_->agrid->Cells(1, above);
    apptest::Press(Qt::Key_E, Qt::ControlModifier);
    // The equivalents are those of the medicine above, which stays the current one.
    QCOMPARE(b_->agrid->Cells(1, b_->agrid->Row()), name);
  }

  // The progress bar is one of the status bar's panels: it covers no legend, and every legend
  // shows whole.
  void RegressionTheProgressBarCoversNoLegend() {
    startup_->MainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(startup_->MainWindow()));
    std::vector<QWidget*> panels(std::begin(b_->sbarPanels), std::end(b_->sbarPanels));
    panels.push_back(b_->ProgressBar1);
    for (size_t i = 0; i < panels.size(); ++i) {
      QVERIFY(panels[i]->isVisible());
      for (size_t j = i + 1; j < panels.size(); ++j)
        QVERIFY2(!panels[i]->geometry().intersects(panels[j]->geometry()),
                 qPrintable(QString("panels %1 and %2 overlap").arg(i).arg(j)));
    }
    for (QLabel* label : b_->sbarPanels)
      QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
               qPrintable(label->text()));
  }

  // With the typing filter on, Enter keeps the rows the typing showed ("ibuprofène" finds
  // IBUPROFENE); the strict filter raises accented letters to capitals too.
  void RegressionEnterAfterTheTypingFilterKeepsItsRows() {
    b_->SetTypingFilter(true);
    b_->ComboBox2->setCurrentIndex(2);  // DCI
    b_->ComboBox1->setEditText(QString::fromUtf8("ibuprofène"));
    QCOMPARE(b_->sbarPanels[0]->text(), QString("Liste : 1"));
    b_->ComboBox1Enter();
    QCOMPARE(b_->sbarPanels[0]->text(), QString("Liste : 1"));
    QVERIFY(b_->CheckBox1->isChecked());
    b_->CheckBox1->setChecked(false);
    QCOMPARE(b_->sbarPanels[0]->text(), QString("Liste : 7"));
    b_->SetTypingFilter(false);
    b_->ComboBox1->setEditText(QString::fromUtf8("paracétamol"));
    b_->CheckBox1->setChecked(true);
    QCOMPARE(b_->agrid->Filter.size(), size_t(1));
    QCOMPARE(b_->agrid->Filter[0].Condition, QString::fromUtf8("PARACÉTAMOL*"));
  }

  // Ctrl+E in the filter box, where the focus is after filtering, shows the equivalents: the
  // box took it as "end of line".
  void RegressionWindowShortcutsWorkFromTheFilterBox() {
    startup_->MainWindow()->show();
    QVERIFY(QTest::qWaitForWindowActive(startup_->MainWindow()));
    // The line edit as X11's key bindings make it: Ctrl+E is its "end of line" (the offscreen
    // platform binds nothing to it).
    struct X11LineEdit : QObject {
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(e)->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_E))
          e->accept();
        return false;
      }
    } x11;
    b_->ComboBox1->installEventFilter(&x11);  // the box hands the override to its line edit
    b_->agrid->SetRow(RowOfCip("1000003"));
    b_->ComboBox1->setFocus();
    QApplication::processEvents();
    QVERIFY(b_->ComboBox1->lineEdit()->hasFocus());
    apptest::Press(Qt::Key_E, Qt::ControlModifier);
    QVERIFY(b_->CheckBox1->isChecked());
    QCOMPARE(b_->sbarPanels[0]->text(), QString("Liste : 3"));  // the paracetamol tablets, boxes of 8 and 16
  }

  // Unchecking "Filtrer" after the equivalents keeps the medicine; the export adds ".csv";
  // a class's label says itself whole when pointed at.
  void RegressionSmallThingsADoctorMeets() {
    b_->agrid->SetRow(RowOfCip("1000003"));
    b_->Equivalents1Click();
    QVERIFY(b_->CheckBox1->isChecked());
    b_->CheckBox1->setChecked(false);
    QCOMPARE(b_->agrid->Cells(0, b_->agrid->Row()), QString("1000003"));
    QTemporaryDir out;
    ui_.save_file = out.path() + "/liste";
    b_->Exporter1Click();
    QVERIFY(QFile::exists(out.path() + "/liste.csv"));
    QTreeWidgetItem* top = b_->TreeView1->topLevelItem(0);
    QVERIFY(top);
    QVERIFY2(top->toolTip(0).contains(top->text(0)), qPrintable(top->toolTip(0)));
  }

  // Every function of the list and the tree by keys alone: Alt+F opens the window menu at
  // once, Tab leaves the grid, Enter and Space on a class filter by it, F2 shows the class's
  // note, Ctrl+T sorts by the current column.
  void EveryFunctionByKeysOnly() {
    TForm1* main = startup_->MainWindow();
    main->show();
    QVERIFY(QTest::qWaitForWindowActive(main));
    main->MdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(b_->parentWidget()));
    b_->agrid->setFocus();
    QApplication::processEvents();
    QVERIFY(b_->agrid->hasFocus());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
    QApplication::processEvents();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY2(menu && menu->title() == QString::fromUtf8("&Fenêtre"), "Alt+F opens the window menu");
    QTest::keyClick(menu, Qt::Key_Escape);
    QApplication::processEvents();

    b_->agrid->setFocus();
    apptest::Press(Qt::Key_Tab);
    QVERIFY2(!b_->agrid->hasFocus(), "Tab leaves the grid");

    // F2: the note of the current row's class.
    b_->agrid->setFocus();
    b_->agrid->SetRow(RowOfCip("1000001"));
    ui_.shown.clear();
    apptest::Press(Qt::Key_F2);
    QCOMPARE(int(ui_.shown.size()), 1);
    QCOMPARE(ui_.shown[0].text, QString::fromUtf8("Note du paracétamol."));

    // Ctrl+T: sorted by the current column, then the other way.
    apptest::Press(Qt::Key_Right);
    apptest::Press(Qt::Key_Right);
    const int column = b_->agrid->Col();
    apptest::Press(Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(b_->agrid->SortSettings.Column, column);
    QCOMPARE(b_->agrid->SortSettings.Direction, sdAscending);
    apptest::Press(Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(b_->agrid->SortSettings.Direction, sdDescending);

    // Enter, then Space, on a class of the tree.
    b_->TreeView1->setFocus();
    b_->TreeView1->setCurrentItem(NodeOfCode("N02A"));
    apptest::Press(Qt::Key_Return);
    QCOMPARE(b_->ComboBox2->currentIndex(), 10);
    QCOMPARE(Column(0), QStringList({"1000007"}));
    b_->TreeView1->setCurrentItem(NodeOfCode("A02BC01"));
    apptest::Press(Qt::Key_Space);
    QCOMPARE(Column(0), QStringList({"1000004"}));
  }

  void FindExamples() {
    QCOMPARE(Next(), QPoint(-1, -1));  // F3 before any search
    QCOMPARE(ui_.shown.size(), size_t(1));
    QCOMPARE(ui_.shown[0].text, QString("Texte non trouvé"));
    QCOMPARE(Find(""), QPoint(-1, -1));
    QCOMPARE(Find("1000001"), QPoint(-1, -1));  // only in the fixed CIP column
    const int doli = RowOfCip("1000001");
    QCOMPARE(Find("doli"), QPoint(1, doli));
    QCOMPARE(Find("doli", [](Tfinddlg& d) { d.chkcase->setChecked(true); }), QPoint(-1, -1));
    QCOMPARE(Find("DOLI", [](Tfinddlg& d) { d.chkfull->setChecked(true); }), QPoint(-1, -1));
    QCOMPARE(Find("DOLIPRANE 1000 MG", [](Tfinddlg& d) { d.chkfull->setChecked(true); }), QPoint(1, doli));
    QCOMPARE(Find("DOLI*", [](Tfinddlg& d) { d.chkregular->setChecked(true); }), QPoint(1, doli));
    QCOMPARE(Find("?OLI*", [](Tfinddlg& d) { d.chkregular->setChecked(true); }), QPoint(1, doli));
    // Column order: a match lower in column 1 comes before one higher in column 2.
    const QPoint by_column = Find("PARACETAMOL");
    QCOMPARE(by_column.x(), 1);
    QCOMPARE(b_->agrid->Cells(0, by_column.y()), QString("1000002"));
    const QPoint by_row = Find("PARACETAMOL", [](Tfinddlg& d) { d.dir[1]->setChecked(true); });
    QCOMPARE(by_row, QPoint(2, RowOfCip("1000001")));
    // Through the matches, then "not found", then from the start again.
    QPoint p = Find("BIOGARAN");
    QCOMPARE(p.x(), 1);
    QCOMPARE(Next().x(), 1);
    QCOMPARE(Next().x(), 9);
    QCOMPARE(Next().x(), 9);
    QCOMPARE(Next(), QPoint(-1, -1));
    QCOMPARE(Next(), p);
    // Within the current row, F3 moves along it.
    b_->agrid->SetRow(RowOfCip("1000002"));
    p = Find("PARACETAMOL", [](Tfinddlg& d) { d.where[2]->setChecked(true); });
    QCOMPARE(p, QPoint(1, RowOfCip("1000002")));
    QCOMPARE(Next(), QPoint(2, RowOfCip("1000002")));
    QCOMPARE(Next(), QPoint(-1, -1));
    // Cancel does nothing.
    ui_.answer = [](QDialog&) { return false; };
    ui_.shown.clear();
    b_->Chercher2Click();
    QVERIFY(ui_.shown.empty());
  }

  void FindDialogDefaults() {
    Tfinddlg d;
    QCOMPARE(d.windowTitle(), QString("Chercher"));
    QCOMPARE(d.Options(), 0u);
    d.chkcase->setChecked(true);
    d.chkfull->setChecked(true);
    d.chkregular->setChecked(true);
    d.dir[1]->setChecked(true);
    d.where[2]->setChecked(true);
    QCOMPARE(d.Options(), 1u + 2 + 4 + 8 + 32);
    d.where[1]->setChecked(true);
    QCOMPARE(d.Options(), 1u + 2 + 4 + 8 + 64);
  }
};

QTEST_MAIN(BrowserTest)
#include "browser_test.moc"
