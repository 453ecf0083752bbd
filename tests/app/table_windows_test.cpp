// The medicine table window and the table viewer: the data-aware grid and navigator driven as
// a user does, with keys and clicks sent to the focused widget.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QStatusBar>
#include <QtTest>

#include "app/app_paths.h"
#include "app/data_grid.h"
#include "app/dci_browser.h"
#include "app/main_window.h"
#include "app/medicine_window.h"
#include "app/startup.h"
#include "app/string_grid.h"
#include "app/table_window.h"
#include "app_fixture.h"
#include "engine/dbf_format.h"
#include "engine/raw_table.h"
#include "test_util.h"
#include "dataset/dbf_dataset.h"
#include "engine/table_writer.h"
#include "index/index_attach.h"
#include "index/index_engine.h"

using namespace app;
using apptest::FakeUi;
using apptest::Press;
using apptest::Type;

namespace {

void Click(QWidget* widget, QPoint at = {}) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

QString ActiveCell(TDBGrid* grid, int column) { return grid->CellText(grid->ActiveRow(), column); }

}  // namespace

class TableWindowsTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  FakeUi ui_;
  std::unique_ptr<Startup> startup_;

  QString Path(const QString& name) const { return dir_.path() + "/" + name; }

  // A table of `count` records: NAME C(12) "N<number>", QTY N(6,0) = number, NOTE M.
  void WriteNumbered(const QString& name, int count, bool with_memo = false) {
    std::vector<dbf::TTableWriter::Field> fields = {{"NAME", 'C', 12, 0}, {"QTY", 'N', 6, 0}};
    if (with_memo) fields.push_back({"NOTE", 'M', 10, 0});
    dbf::TTableWriter w(Path(name).toStdString(), fields);
    for (int i = 1; i <= count; ++i) {
      w.Begin();
      w.Text("NAME", "N" + std::to_string(i));
      w.Number("QTY", i);
      if (with_memo) w.Memo("NOTE", "note " + std::to_string(i));
      w.End();
    }
    w.Close();
  }

  TForm1* Main() { return startup_->MainWindow(); }
  TForm2* Medicines() { return startup_->MedicineWindow(); }

  // Opens `path` through "&Ouvrir" as the user would; the new viewer.
  TForm4* OpenViewer(const QString& path) {
    const int before = int(Main()->MdiArea()->subWindowList().size());
    ui_.next_file = path;
    Main()->Ouvrir1Click();
    const auto windows = Main()->MdiArea()->subWindowList();
    if (int(windows.size()) != before + 1) return nullptr;
    auto* viewer = qobject_cast<TForm4*>(windows.last()->widget());
    if (viewer) {
      Main()->MdiArea()->setActiveSubWindow(windows.last());
      viewer->DBGrid1->View()->setFocus();
      QApplication::processEvents();
    }
    return viewer;
  }

  void Search(const QString& field, const QString& text) {
    TForm2* m = Medicines();
    m->ComboBox1->setFocus();
    m->ComboBox1->lineEdit()->selectAll();
    if (field.isEmpty()) Press(Qt::Key_Delete);
    else Type(field);
    // The combo box completes a name as it is typed: the completed part goes.
    if (m->ComboBox1->lineEdit()->hasSelectedText()) Press(Qt::Key_Delete);
    m->Edit1->setFocus();
    m->Edit1->selectAll();
    if (text.isEmpty()) Press(Qt::Key_Delete);
    else Type(text);
    Click(m->SpeedButton1);
  }

 private slots:
  void init() {
    SetUi(&ui_);
    ui_.shown.clear();
    ui_.asked.clear();
    ui_.yes = true;
    SetProgramDirectory(dir_.path());
    // cip, nom, princi, pre, vo, prix, prixuni, liste, si, repert, smr, labo, code
    apptest::WriteTables(dir_.path().toStdString(),
                         {{"1000001", "ASPIRINE 500", "ACIDE ACETYLSALICYLIQUE", "cpr", "ORALE", "2.18", "0.1", "", "",
                           "R", "IMP", "BAYER", "N02BA01"},
                          {"1000002", "DOLIPRANE 1000 mg", "PARACETAMOL", "cpr B/8", "ORALE", "1.95", "0.27", "", "CE",
                           "R", "IMP", "SANOFI", "N02BE01"},
                          {"1000003", "DOLIPRANE 500 mg", "PARACETAMOL", "cpr B/16", "ORALE", "2.18", "0.13", "", "",
                           "R", "IMP", "SANOFI", "N02BE01"},
                          {"1000004", "EFFERALGAN", "PARACETAMOL", "cpr", "ORALE", "3.00", "0.2", "", "", "R", "IMP",
                           "UPSA", "N02BE01"}},
                         {{"N02BE01", "PARACETAMOL"}, {"N02BA01", "ASPIRINE"}}, {}, "DEMO TEST");
    startup_ = std::make_unique<Startup>();
    startup_->Run();
    Main()->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main()));
  }
  void cleanup() {
    startup_.reset();
    SetUi(nullptr);
  }

  void MedicineWindowShowsTheTableWithANavigator() {
    TForm2* m = Medicines();
    TDBGrid* grid = m->DBGrid1;
    QCOMPARE(grid->View()->model()->columnCount(), 24 - 9);  // the fixture has 15 of the 24 fields
    QCOMPARE(grid->View()->model()->headerData(0, Qt::Horizontal).toString(), QString("CIP"));
    QCOMPARE(grid->RowCount(), 4);
    QCOMPARE(ActiveCell(grid, 0), QString("1000001"));
    // The navigator moves the dataset and the grid follows; its buttons follow the position.
    QVERIFY(!m->DBNavigator1->Button(nbFirst)->isEnabled());
    Click(m->DBNavigator1->Button(nbLast));
    QCOMPARE(ActiveCell(grid, 0), QString("1000004"));
    QVERIFY(!m->DBNavigator1->Button(nbNext)->isEnabled());
    QVERIFY(m->DBNavigator1->Button(nbPrior)->isEnabled());
    Click(m->DBNavigator1->Button(nbPrior));
    QCOMPARE(m->Dbf1().FieldByName("CIP")->AsString(), std::string("1000003"));
    QCOMPARE(ActiveCell(grid, 0), QString("1000003"));
  }

  // Right and End move the current cell out of the visible columns: the grid scrolls to it.
  void RegressionTheCurrentCellStaysInSight() {
    TDBGrid* grid = Medicines()->DBGrid1;
    QTableView* view = grid->View();
    view->setFocus();
    QApplication::processEvents();
    QVERIFY(view->hasFocus());
    apptest::Press(Qt::Key_End);
    QVERIFY(view->currentIndex().column() == view->model()->columnCount() - 1);
    auto in_sight = [view] {
      const QRect cell = view->visualRect(view->currentIndex());
      return view->viewport()->rect().contains(cell.center());
    };
    QVERIFY(in_sight());
    apptest::Press(Qt::Key_Home);
    QVERIFY(in_sight());
    for (int i = 0; i < 10; ++i) apptest::Press(Qt::Key_Right);
    QVERIFY(in_sight());
  }

  void SearchByTheBeginningOfAField() {
    TForm2* m = Medicines();
    struct Case {
      const char* field;
      const char* text;
      const char* cip;  // the current record afterwards
    } cases[] = {
        {"NOM_COMMER", "DOLI", "1000002"},  // the first in file order
        {"NOM_COMMER", "DOLI", "1000002"},  // searching again starts from the top again
        {"NOM_COMMER", "doli", "1000002"},  // names are stored in capitals: nothing found, nothing moves
        {"NOM_COMMER", "EFF", "1000004"},
        {"PRIX", "2.18", "1000001"},        // numbers compare whole values
        {"PRIX", "2.1", "1000001"},
        {"NOM_COMMER", "", "1000001"},      // an empty text does nothing
        {"", "", "1000001"},
    };
    for (const auto& c : cases) {
      Search(c.field, c.text);
      QCOMPARE(m->Dbf1().FieldByName("CIP")->AsString(), std::string(c.cip));
      QCOMPARE(ActiveCell(m->DBGrid1, 0), QString(c.cip));
    }
    QVERIFY(ui_.shown.empty());
    // A field the table lacks: the dataset's error in the error box.
    Search("NOPE", "X");
    QCOMPARE(int(ui_.shown.size()), 1);
    QVERIFY(ui_.shown[0].text.contains("NOPE"));
  }

  void BrowserClickMovesTheMedicineWindow() {
    TForm3* b = Medicines()->Browser();
    QVERIFY(b);
    int row = -1;
    for (int r = 1; r < b->agrid->RowCount(); ++r)
      if (b->agrid->Cells(0, r) == "1000004") row = r;
    QVERIFY(row > 0);
    const QRect cell = b->agrid->visualRect(b->agrid->model()->index(row - 1, 2));
    Click(b->agrid->viewport(), cell.center());
    QCOMPARE(ActiveCell(Medicines()->DBGrid1, 0), QString("1000004"));
  }

  void ViewerOpensClosesAndReopens() {
    WriteNumbered("plain", 3);  // a name without ".dbf" opens under that very name
    QPointer<TForm4> v = OpenViewer(Path("plain"));
    QVERIFY(v);
    // At its design size, not the toolkit's smaller default.
    QCOMPARE(v->size(), QSize(653, 410));
    QCOMPARE(v->windowTitle(), QString("plain"));
    QCOMPARE(v->DBGrid1->RowCount(), 3);
    QCOMPARE(v->DBGrid1->CellText(2, 0), QString("N3"));
    // Closing frees the window; opening again makes a new one.
    Main()->MdiArea()->activeSubWindow()->close();
    QTRY_VERIFY(v.isNull());
    QPointer<TForm4> again = OpenViewer(Path("plain"));
    QVERIFY(again);
    QVERIFY(again->Dbf1().Active());
    // A path where no file is: the window stays empty as "dBase".
    TForm4* none = OpenViewer(Path("missing.dbf"));
    QVERIFY(none);
    QCOMPARE(none->windowTitle(), QString("dBase"));
    QVERIFY(!none->Dbf1().Active());
    QVERIFY(ui_.shown.empty());
    // A file that is no table: the engine's error, and the window stays, empty, as "dBase".
    QFile junk(Path("junk.dbf"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a table");
    junk.close();
    TForm4* bad = OpenViewer(Path("junk.dbf"));
    QVERIFY(bad);
    QCOMPARE(bad->windowTitle(), QString("dBase"));
    QCOMPARE(int(ui_.shown.size()), 1);
    QCOMPARE(ui_.shown[0].text, QString("Invalid DBF file."));
    QCOMPARE(bad->DBGrid1->RowCount(), 0);
  }

  // Deleting by keys: Ctrl+Delete asks the navigator's question; "no" keeps the record.
  // The navigator's buttons are reached by Tab from the grid.
  void ViewerDeletesByKeysAndItsNavigatorTakesTheFocus() {
    WriteNumbered("k.dbf", 3, true);
    TForm4* v = OpenViewer(Path("k.dbf"));
    QVERIFY(v);
    TDBGrid* grid = v->DBGrid1;
    ui_.yes = false;
    Press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(int(ui_.asked.size()), 1);
    QCOMPARE(ui_.asked[0], DeleteRecordQuestion());
    QCOMPARE(grid->RowCount(), 3);
    ui_.yes = true;
    Press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(grid->RowCount(), 2);
    QCOMPARE(ActiveCell(grid, 0), QString("N2"));
    Press(Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused && focused->parentWidget() == v->DBNavigator1);
  }

  // A table whose header length is 0 is damaged: the viewer says so as for other damaged
  // tables, instead of an empty window without a word.
  void RegressionAZeroHeaderLengthIsReported() {
    WriteNumbered("zero.dbf", 2);
    {
      QFile f(Path("zero.dbf"));
      QVERIFY(f.open(QIODevice::ReadWrite));
      f.seek(8);
      f.write("\0\0", 2);
    }
    ui_.shown.clear();
    OpenViewer(Path("zero.dbf"));
    QCOMPARE(int(ui_.shown.size()), 1);
    QCOMPARE(ui_.shown[0].text, QString("Invalid DBF file."));
  }

  void ViewerEditsThroughTheGridAndTheNavigator() {
    WriteNumbered("t.dbf", 3, true);
    TForm4* v = OpenViewer(Path("t.dbf"));
    QVERIFY(v);
    TDBGrid* grid = v->DBGrid1;
    QCOMPARE(grid->CellText(1, 2), QString("note 2"));  // memo fields show their text
    // Down to the second record, type a new name over the first column, Enter.
    Press(Qt::Key_Down);
    QCOMPARE(grid->ActiveRow(), 1);
    Type("PEAR");
    Press(Qt::Key_Return);
    QVERIFY2(ui_.shown.empty(), ui_.shown.empty() ? "" : qPrintable(ui_.shown[0].text));
    QCOMPARE(grid->CellText(1, 0), QString("PEAR"));
    // Insert through the navigator, fill a cell, post.
    Click(v->DBNavigator1->Button(nbInsert));
    QCOMPARE(v->Dbf1().State(), db::dsInsert);
    Type("FIG");
    Press(Qt::Key_Return);
    QCOMPARE(v->Dbf1().State(), db::dsBrowse);
    // Delete the first record, answering yes.
    Press(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(ActiveCell(grid, 0), QString("N1"));
    Click(v->DBNavigator1->Button(nbDelete));
    QCOMPARE(int(ui_.asked.size()), 1);
    QCOMPARE(ui_.asked[0], DeleteRecordQuestion());
    QStringList names;
    for (int r = 0; r < grid->RowCount(); ++r) names << grid->CellText(r, 0);
    QCOMPARE(names, QStringList({"PEAR", "N3", "FIG"}));
    Main()->MdiArea()->activeSubWindow()->close();
    // Read back from a fresh open: the edit, the new record, the deleted one hidden.
    dbf::TDbfDataSet ds;
    ds.SetTableName(Path("t.dbf").toStdString());
    ds.ReadOnly = true;
    ds.Open();
    QStringList stored;
    for (ds.First(); !ds.Eof(); ds.Next()) stored << QString::fromStdString(ds.FieldByName("NAME")->AsString());
    QCOMPARE(stored, QStringList({"PEAR", "N3", "FIG"}));
  }

  void TwoViewersOnOneFileAndAKeyViolation() {
    WriteNumbered("shared.dbf", 3);
    {
      // A distinct tag on NAME: a second "N1" is refused.
      dbf::TDbfFile f(Path("shared.dbf").toStdString());
      f.SetMode(dbf::amExclusiveOpen);
      f.SetIndexEngine(&dbf::IndexEngine());
      f.OpenTable();
      dbf::AttachIndex(f, "NAME", "NAME", db::ixPrimary, true);
      f.CloseTable();
    }
    TForm4* a = OpenViewer(Path("shared.dbf"));
    TForm4* b = OpenViewer(Path("shared.dbf"));
    QVERIFY(a && b && a != b);
    QCOMPARE(b->DBGrid1->RowCount(), 3);
    // A edits its first record; B cannot.
    Click(a->DBNavigator1->Button(nbEdit));
    QCOMPARE(a->Dbf1().State(), db::dsEdit);
    Main()->MdiArea()->setActiveSubWindow(Main()->MdiArea()->subWindowList().last());
    b->DBGrid1->View()->setFocus();
    Type("X");
    Press(Qt::Key_Return);
    QCOMPARE(int(ui_.shown.size()), 1);
    QCOMPARE(ui_.shown[0].text, QString("Record locked."));
    QCOMPARE(b->Dbf1().State(), db::dsBrowse);
    Click(a->DBNavigator1->Button(nbCancel));
    QCOMPARE(a->Dbf1().State(), db::dsBrowse);
    // A key the distinct tag holds already: refused, and the dataset stays in edit state.
    ui_.shown.clear();
    b->DBGrid1->View()->setFocus();
    Press(Qt::Key_Down);
    Type("N1");
    Press(Qt::Key_Return);
    QCOMPARE(int(ui_.shown.size()), 1);
    QVERIFY(ui_.shown[0].text.startsWith("Key violation"));
    QCOMPARE(b->Dbf1().State(), db::dsEdit);
    QVERIFY(b->DBNavigator1->Button(nbCancel)->isEnabled());
    Click(b->DBNavigator1->Button(nbCancel));
    QCOMPARE(ActiveCell(b->DBGrid1, 0), QString("N2"));
    // A sees what B left.
    Click(a->DBNavigator1->Button(nbRefresh));
    QCOMPARE(a->DBGrid1->CellText(1, 0), QString("N2"));
  }

  void ViewerOfATableWhoseCodePageIsNotInstalledIsReadOnly() {
    WriteNumbered("cp.dbf", 2);
    {
      QFile f(Path("cp.dbf"));
      QVERIFY(f.open(QIODevice::ReadWrite));
      f.seek(29);
      f.write("\x20", 1);  // Czech 867: no converter holds its alphabet here
    }
    TForm4* v = OpenViewer(Path("cp.dbf"));
    QVERIFY(v);
    QVERIFY(v->Dbf1().Active());
    QCOMPARE(v->DBGrid1->RowCount(), 2);
    for (TNavigateBtn b : {nbInsert, nbDelete, nbEdit}) QVERIFY(!v->DBNavigator1->Button(b)->isEnabled());
    // The window says why, in French.
    QVERIFY2(v->StatusBar1->currentMessage().contains("page de code 867"), qPrintable(v->StatusBar1->currentMessage()));
    Type("Z");
    Press(Qt::Key_Return);
    QCOMPARE(ActiveCell(v->DBGrid1, 0), QString("N1"));
    QCOMPARE(v->Dbf1().State(), db::dsBrowse);
  }

  void ViewerOfAFoxProTableShowsNullsEmptyAndIsReadOnlyWithACdxIndex() {
    // A Visual FoxPro table: NAME nullable, then the hidden null flags; byte 28 names a
    // structural .cdx index, which this program cannot keep current.
    const std::vector<testutil::RawFoxField> fields = {
        {"NAME", 'C', 4, 0, dbf::fmt::kFoxFieldNullable},
        {"_NullFlags", '0', 1, 0, dbf::fmt::kFoxFieldSystem | dbf::fmt::kFoxFieldBinary},
    };
    for (const bool cdx : {false, true}) {
      const QString name = cdx ? "foxcdx.dbf" : "fox.dbf";
      testutil::WriteBytes(Path(name).toStdString(),
                           testutil::RawFoxTable(0x30, 0x03, fields, {std::string(" abcd\0", 6), std::string("     \x01", 6)},
                                                 cdx ? dbf::fmt::kFoxHasCdx : 0));
      TForm4* v = OpenViewer(Path(name));
      QVERIFY(v);
      QVERIFY(v->Dbf1().Active());
      QCOMPARE(v->DBGrid1->RowCount(), 2);
      QCOMPARE(v->DBGrid1->CellText(0, 0), QString("abcd"));
      QCOMPARE(v->DBGrid1->CellText(1, 0), QString(""));  // null
      QCOMPARE(v->DBNavigator1->Button(nbInsert)->isEnabled(), !cdx);
      QCOMPARE(v->StatusBar1->currentMessage().contains(".cdx"), cdx);
    }
  }

  void ViewerReadsOnlyTheRowsItShows() {
    WriteNumbered("big.dbf", 100000);
    TForm4* v = OpenViewer(Path("big.dbf"));
    QVERIFY(v);
    TDBGrid* grid = v->DBGrid1;
    QVERIFY(grid->RowCount() > 5);
    QVERIFY2(grid->RecordsRead() < 200, qPrintable(QString::number(grid->RecordsRead())));
    Press(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(ActiveCell(grid, 0), QString("N100000"));
    QCOMPARE(grid->ActiveRow(), grid->RowCount() - 1);
    QCOMPARE(grid->ScrollBar()->value(), grid->ScrollBar()->maximum());
    Press(Qt::Key_PageUp);
    Press(Qt::Key_Up);
    QVERIFY(ActiveCell(grid, 0) != "N100000");
    // The scroll bar's thumb in the middle takes the dataset to the middle.
    grid->ScrollBar()->setSliderPosition(50000);
    grid->ScrollBar()->triggerAction(QAbstractSlider::SliderMove);
    QCOMPARE(ActiveCell(grid, 0), QString("N50001"));
    QVERIFY2(grid->RecordsRead() < 1000, qPrintable(QString::number(grid->RecordsRead())));
    // Filtered-out records are not rows.
    v->Dbf1().SetFilter("QTY > 99990");
    v->Dbf1().SetFiltered(true);
    QCOMPARE(grid->RowCount(), 10);
    QCOMPARE(grid->CellText(0, 0), QString("N99991"));
  }
};

QTEST_MAIN(TableWindowsTest)
#include "table_windows_test.moc"
