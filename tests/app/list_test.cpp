// The medicine list as a doctor uses it: Enter in the filter box, prices ordered as prices,
// the help file's examples, equivalents, export, filtering as one types, quitting.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include "app/app_paths.h"
#include "app/dci_browser.h"
#include "app/grid_filter.h"
#include "app/main_window.h"
#include "app/medicine_window.h"
#include "app/startup.h"
#include "app/string_grid.h"
#include "app_fixture.h"
#include "engine/globals.h"

using namespace app;
using apptest::FakeUi;
using apptest::Press;
using apptest::Type;

// Each test starts from freshly written tables, no settings file and a new Startup, built in init
// and destroyed in cleanup.
class ListTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  FakeUi ui_;
  // Held by pointer so a test can destroy the program, letting it write velmora.ini, and start it
  // again.
  std::unique_ptr<Startup> startup_;
  // The medicine browser of the current Startup; Start sets it again after each restart.
  TForm3* b_ = nullptr;

  // Names in column 1 of the shown rows, skipping grid row 0, the header, and any row whose
  // LineOfRow is negative, the empty row a filter that keeps nothing leaves behind.
  QStringList Names() const {
    QStringList out;
    for (int row = 1; row < b_->agrid->RowCount(); ++row)
      if (b_->agrid->LineOfRow(row) >= 0) out << b_->agrid->Cells(1, row);
    return out;
  }

  void Start() {
    startup_ = std::make_unique<Startup>();
    startup_->Run();
    startup_->MainWindow()->show();
    // Waits until the window is on screen so the key presses sent by Press and Type reach the
    // focused widget.
    QVERIFY(QTest::qWaitForWindowExposed(startup_->MainWindow()));
    b_ = startup_->MedicineWindow()->Browser();
    QVERIFY(b_);
  }

  // Picks the column, types the text into the focused filter box and presses Enter.
  void FilterWithEnter(int column, const QString& text) {
    b_->ComboBox2->setCurrentIndex(column);
    b_->ComboBox1->setFocus();
    // Selecting all and deleting clears the previous filter text, so the new text replaces it
    // instead of being appended.
    b_->ComboBox1->lineEdit()->selectAll();
    Press(Qt::Key_Delete);
    Type(text);
    Press(Qt::Key_Return);
  }

  // Returns the grid row holding name in column 1, counting from 1 under the header, or -1 if no
  // row has it.
  int RowOf(const QString& name) const {
    for (int row = 1; row < b_->agrid->RowCount(); ++row)
      if (b_->agrid->Cells(1, row) == name) return row;
    return -1;
  }

 private slots:
  void init() {
    // Set for every test because text order and comparisons go by the 1252 bytes, as
    // TextOrdersByTheCodePageBytes checks.
    dbf::DbfGlobals().AnsiCodePage = 1252;
    SetUi(&ui_);
    ui_.shown.clear();
    SetProgramDirectory(dir_.path());
    // Removed so a setting remembered by one test, such as filtering as one types, does not carry
    // over to the next.
    QFile::remove(dir_.path() + "/velmora.ini");
    // The help file is copied next to the tables so the program and EveryExampleOfTheHelpHolds
    // read the one from the sources.
    QFile::copy(QStringLiteral(VELMORA_SOURCE_DIR) + "/app/velmora.hlp", dir_.path() + "/velmora.hlp");
    // cip, nom, princi, pre, vo, prix, prixuni, liste, si, repert, smr, labo, code, dos
    apptest::WriteTables(
        dir_.path().toStdString(),
        {
            {"3000001", "DOLIPRANE 1000 mg", "PARACETAMOL", "cpr", "ORALE", "2.18", "0.273", "", "CE", "R", "IMP",
             "SANOFI", "N02BE01", "1000 mg"},
            {"3000002", "DOLIPRANE 500 mg", "PARACETAMOL", "cpr", "ORALE", "2.98", "0.186", "", "", "R", "IMP",
             "SANOFI", "N02BE01", "500 mg"},
            {"3000003", "PARACETAMOL BIOGARAN 1 g", "PARACETAMOL", "cpr", "ORALE", "1.95", "0.244", "", "", "G",
             "IMP", "BIOGARAN", "N02BE01", "1000 mg"},
            {"3000004", "PARACETAMOL TEVA 1 g", "PARACETAMOL", "cpr", "ORALE", "2.05", "0.256", "", "", "G", "IMP",
             "TEVA", "N02BE01", "1000 mg"},
            {"3000005", "PARACETAMOL SANDOZ 1 g", "PARACETAMOL", "gél", "ORALE", "1.50", "0.188", "", "", "G", "IMP",
             "SANDOZ", "N02BE01", "1000 mg"},
            {"3000006", "CODOLIPRANE", "PARACETAMOL, CODEINE", "cpr", "ORALE", "3.10", "0.194", "1", "", "R", "IMP",
             "SANOFI", "N02AJ06", "400 mg/20 mg"},
            {"3000007", "ADVIL 200 mg", "IBUPROFENE", "cpr", "ORALE", "6.48", "0.324", "", "", "R", "MOD", "PFIZER",
             "M01AE01", "200 mg"},
            {"3000008", "MOPRAL 20 mg", "OMEPRAZOLE", "gél gastro-résist", "ORALE", "19.90", "0.711", "2", "", "R",
             "IMP", "ASTRAZENECA", "A02BC01", "20 mg"},
            {"3000009", "ASPIRINE UPSA", "ACIDE ACETYLSALICYLIQUE", "cpr", "ORALE", "3.50", "0.175", "", "", "R",
             "IMP", "UPSA", "N02BA01", "500 mg"},
        },
        {{"N", "SYSTEME NERVEUX"}, {"N02BE01", "PARACETAMOL"}}, {}, "DEMO TEST");
    // Started only after the tables exist, since start-up opens them.
    Start();
  }
  void cleanup() {
    // The program is destroyed while the fake UI is still installed, so any message it shows on
    // closing still goes to the fake.
    startup_.reset();
    SetUi(nullptr);
  }

  void EnterInTheFocusedFilterBoxFiltersAndKeepsHistory() {
    FilterWithEnter(1, "doli");
    // CODOLIPRANE contains DOLI but is not kept: the text must match at the start of the name,
    // without regard to case.
    QCOMPARE(Names(), QStringList({"DOLIPRANE 1000 mg", "DOLIPRANE 500 mg"}));
    // Filtering with Enter also ticks CheckBox1, the box whose click clears the filter.
    QVERIFY(b_->CheckBox1->isChecked());
    QCOMPARE(b_->sbarPanels[0]->text(), QString("Liste : 2"));
    FilterWithEnter(1, "ADV");
    QCOMPARE(Names(), QStringList({"ADVIL 200 mg"}));
    FilterWithEnter(1, "doli");
    // Filtering with "doli" again moves it to the front instead of adding a second entry, so the
    // history stays "doli", "ADV".
    QCOMPARE(b_->ComboBox1->count(), 2);  // each text once in the history
    QCOMPARE(b_->ComboBox1->itemText(0), QString("doli"));
    QCOMPARE(b_->ComboBox1->itemText(1), QString("ADV"));
  }

  void PricesSortAndCompareAsPrices() {
    // A click on the "Prix [PU]" header orders by price, not by the text.
    QHeaderView* header = b_->agrid->horizontalHeader();
    // The middle of column 5's header, in viewport coordinates, so the click lands on that section
    // whatever its width.
    const int x = header->sectionViewportPosition(5) + header->sectionSize(5) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    QStringList prices;
    // Only the part before the first blank is kept, the price without what follows it in the cell.
    for (int row = 1; row < b_->agrid->RowCount(); ++row) prices << b_->agrid->Cells(5, row).section(' ', 0, 0);
    // As text "19.9" would sort before "2.05"; here it comes last, so the values are compared as
    // numbers.
    QCOMPARE(prices, QStringList({"1.5", "1.95", "2.05", "2.18", "2.98", "3.1", "3.5", "6.48", "19.9"}));
    // Compared as numbers only 19.90 is above 10; as text "6.48" and "3.5" would also pass, since
    // "6" and "3" come after "1".
    FilterWithEnter(5, ">10");
    QCOMPARE(Names(), QStringList({"MOPRAL 20 mg"}));
  }

  void TextOrdersByTheCodePageBytes() {
    // In 1252, Œ is 0x8C and É 0xC9: both come after Z.
    TAdvStringGrid grid(2);
    // One header row plus three rows for the three words.
    grid.SetRowCount(4);
    const QStringList words = {QString::fromUtf8("ÉPHÉDRINE"), QString::fromUtf8("ŒDÈME"), "ZINC"};
    for (int i = 0; i < 3; ++i) grid.SetCells(1, i + 1, words[i]);
    grid.SortSettings.Column = 1;
    grid.QSort();
    QCOMPARE(grid.Cells(1, 1), QString("ZINC"));
    QCOMPARE(grid.Cells(1, 2), QString::fromUtf8("ŒDÈME"));
    QCOMPARE(grid.Cells(1, 3), QString::fromUtf8("ÉPHÉDRINE"));
    // The second argument is the same true flag the filter tests pass; Œ (0x8C) is below É (0xC9)
    // and Z below both, so two of the three words pass.
    const GridCondition before_e(QString::fromUtf8("<É"), true);
    QVERIFY(before_e.Matches(QString::fromUtf8("ŒDÈME")));
    QVERIFY(before_e.Matches(QString("ZINC")));
    QVERIFY(!before_e.Matches(QString::fromUtf8("ÉPHÉDRINE")));
  }

  void TheOrderFollowsEditsTiesAndAddedRows() {
    // Sorts are kept until a line changes: a cell edited after a sort counts at the next one.
    TAdvStringGrid grid(3);
    grid.SetRowCount(5);
    const char* cells[4][2] = {{"B", "2"}, {"A", "9"}, {"B", "1"}, {"A", "9"}};
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 2; ++c) grid.SetCells(c + 1, i + 1, cells[i][c]);
    // Column 0 tags the two identical "A 9" rows so their order can be told apart after each sort.
    grid.SetCells(0, 2, "first");   // equal lines keep the order they were added in
    grid.SetCells(0, 4, "second");
    auto column = [&grid](int col) {
      QStringList out;
      for (int row = 1; row < grid.RowCount(); ++row) out << grid.Cells(col, row);
      return out;
    };
    grid.SortSettings = {1, sdAscending};
    grid.QSort();
    QCOMPARE(column(1), QStringList({"A", "A", "B", "B"}));
    // The B rows come 1 then 2 although 2 was added first: column 2 breaks the tie on column 1.
    QCOMPARE(column(2), QStringList({"9", "9", "1", "2"}));
    QCOMPARE(column(0), QStringList({"first", "second", "", ""}));
    grid.SortSettings = {1, sdDescending};
    grid.QSort();
    // Descending reverses that tie-break too (2 before 1), but the two "A 9" rows still keep first
    // before second.
    QCOMPARE(column(2), QStringList({"2", "1", "9", "9"}));
    QCOMPARE(column(0), QStringList({"", "", "first", "second"}));
    // After the descending sort, row 3 holds the line tagged "first"; changing it makes the next
    // QSort order the grid again.
    grid.SetCells(1, 3, "C");  // the row of "A 9 first"
    grid.QSort();
    QCOMPARE(column(1), QStringList({"C", "B", "B", "A"}));
    // "C" now leads the descending order and its tag moves with it; the other "A 9" row stays
    // last.
    QCOMPARE(column(0), QStringList({"first", "", "", "second"}));
    grid.SortSettings = {1, sdAscending};
    grid.QSort();
    QCOMPARE(column(1), QStringList({"A", "B", "B", "C"}));
    // While filtering, a row added is not shown; the whole list shows it last, unsorted.
    grid.Filter = {TFilterCondition{1, "B*", true}};
    grid.SetFilterActive(true);
    QCOMPARE(grid.VisibleRows(), 2);
    // Added while the filter is on, the row does not show until the filter is turned off.
    grid.AddRow();
    QCOMPARE(grid.VisibleRows(), 2);
    grid.SetFilterActive(false);
    // The added empty row stays last; ascending by text it would otherwise come first.
    QCOMPARE(column(1), QStringList({"A", "B", "B", "C", ""}));
    // A filter that keeps nothing leaves the one empty row.
    grid.Filter = {TFilterCondition{1, "Z*", true}};
    grid.SetFilterActive(true);
    // Header plus one empty row: the grid never has zero data rows, and LineOfRow of -1 marks the
    // empty one.
    QCOMPARE(grid.RowCount(), 2);
    QCOMPARE(grid.VisibleRows(), 0);
    QCOMPARE(grid.LineOfRow(1), -1);
  }

  // Each case is checked both with PatternMatches and through GridCondition, so a prefix-only
  // shortcut cannot disagree with the general matcher: "!" negates, "?" needs exactly one
  // character, an empty pattern matches only empty text.
  void PrefixPatternsMatchAsTheGeneralMatcher() {
    // Patterns that are only a prefix are tested without the matcher: both ways agree.
    const struct {
      const char* pattern;
      const char* text;
      bool matches;
    } cases[] = {
        {"AB*", "AB", true},      {"AB*", "ABC", true},   {"AB*", "A", false},   {"AB**", "ABX", true},
        {"*", "", true},          {"*", "X", true},       {"", "", true},        {"", "X", false},
        {"!AB*", "ABC", false},   {"!AB*", "XY", true},   {"A?*", "A", false},   {"A?*", "AB", true},
        {"A*C", "ABC", true},     {"A*C", "ABD", false},  {"*B*", "ABC", true},  {"AB", "ABC", false},
    };
    for (const auto& c : cases) {
      // The failure message carries the pattern and the text.
      QVERIFY2(PatternMatches(c.pattern, c.text) == c.matches, (QString(c.pattern) + " / " + c.text).toUtf8());
      QVERIFY2(GridCondition(c.pattern, true).Matches(QString(c.text)) == c.matches, c.pattern);
    }
  }

  void EveryExampleOfTheHelpHolds() {
    QFile file(dir_.path() + "/velmora.hlp");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    // Each example row gives the column label, the filter as typed, and a result cell whose
    // "garde" and "ecarte" spans name medicines kept and dropped; lazy groups keep a match within
    // one row, and the dot option lets a row span lines.
    const QRegularExpression row_re("<tr class=\"exemple\"><td>(.*?)</td><td><code>(.*?)</code></td><td>(.*?)</td></tr>",
                                    QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression kept_re("<span class=\"garde\">(.*?)</span>");
    const QRegularExpression dropped_re("<span class=\"ecarte\">(.*?)</span>");
    // &amp; is replaced last, so "&amp;gt;" becomes the literal "&gt;" and not ">".
    auto unescape = [](QString t) { return t.replace("&gt;", ">").replace("&lt;", "<").replace("&amp;", "&"); };
    int examples = 0;
    for (auto it = row_re.globalMatch(html); it.hasNext(); ++examples) {
      const auto m = it.next();
      // The label must be one of ComboBox2's entries; otherwise the example names a column the
      // window does not have.
      const int column = b_->ComboBox2->findText(m.captured(1));
      QVERIFY2(column >= 0, qPrintable(m.captured(1)));
      const QString filter = unescape(m.captured(2));
      FilterWithEnter(column, filter);
      const QStringList names = Names();
      for (auto k = kept_re.globalMatch(m.captured(3)); k.hasNext();) {
        const QString name = k.next().captured(1);
        QVERIFY2(names.contains(name), qPrintable(filter + " should keep " + name + ", keeps " + names.join(", ")));
      }
      for (auto d = dropped_re.globalMatch(m.captured(3)); d.hasNext();) {
        const QString name = d.next().captured(1);
        // A dropped name must be in no row at all, not only missing from the shown names.
        QVERIFY2(RowOf(name) < 0, qPrintable(filter + " should drop " + name));
      }
    }
    // A lower bound, so a help file whose markup no longer matches the pattern cannot pass with
    // zero examples.
    QVERIFY(examples >= 8);
  }

  void OneHelpWindowAndQuittingEndsTheProgram() {
    TForm1* main = startup_->MainWindow();
    // Clicked twice so the count below shows the second click reuses the first window.
    main->Aide1Click();
    main->Aide1Click();
    QVERIFY(main->HelpWindow());
    QVERIFY(main->HelpWindow()->isVisible());
    int help_windows = 0;
    // Counts visible top-level text browsers, which includes the help window when it is shown as a
    // window.
    for (QWidget* w : QApplication::topLevelWidgets()) help_windows += qobject_cast<QTextBrowser*>(w) && w->isVisible();
    QCOMPARE(help_windows, 1);
    // The help window belongs to the main window: no window is left on screen to keep the
    // program running once the main window closes.
    QCOMPARE(main->HelpWindow()->parentWidget(), main);
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    main->Quitter1->trigger();
    QApplication::processEvents();
    // After quitting, every top-level window, the help window included, must be hidden.
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
  }

  void EquivalentsOfAReferenceCheapestFirst() {
    const int row = RowOf("DOLIPRANE 1000 mg");
    QVERIFY(row > 0);
    b_->agrid->setFocus();
    QTest::mouseClick(b_->agrid->viewport(), Qt::LeftButton, {},
                      b_->agrid->visualRect(b_->agrid->model()->index(row - 1, 1)).center());
    Press(Qt::Key_E, Qt::ControlModifier);
    // Its generics of the same strength and form, by unit price; the gélule is another form.
    QCOMPARE(Names(), QStringList({"PARACETAMOL BIOGARAN 1 g", "PARACETAMOL TEVA 1 g", "DOLIPRANE 1000 mg"}));
    // The reference keeps its mark at grid row 3, last because it is the dearest of the three.
    QCOMPARE(b_->agrid->MarkedLine(), b_->agrid->LineOfRow(3));
    QCOMPARE(b_->agrid->Cells(1, b_->agrid->Row()), QString("DOLIPRANE 1000 mg"));
    // 0.273 - 0.244 = 0.029 € per unit saved by the cheapest generic; 0.029 / 0.273 is 10.6 %,
    // shown rounded as -11 %.
    QVERIFY2(b_->sbarSaving->text().startsWith(QString::fromUtf8("Économie : 0,029 € par unité (-11 %)")),
             qPrintable(b_->sbarSaving->text()));
    // Clearing the filter brings the whole list back.
    QTest::mouseClick(b_->CheckBox1, Qt::LeftButton);
    QCOMPARE(Names().size(), 9);
    QCOMPARE(b_->sbarSaving->text(), QString());
  }

  void ExportReadBack() {
    FilterWithEnter(1, "DOLI");
    ui_.save_file = dir_.path() + "/liste.csv";
    b_->Exporter1->trigger();
    QVERIFY(ui_.shown.empty());
    QFile file(ui_.save_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // UTF-8 byte order mark first; it is cut off before the text is decoded.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n", Qt::SkipEmptyParts);
    // Header line plus the two DOLIPRANE lines; lines are split on CR LF and empty ones dropped.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString::fromUtf8("CIP;Médicaments;DCI;Présentation;Usage;Prix;Prix unitaire;Liste;Type;SMR;Labo.;Code AT2"));
    // Prices use a decimal comma; the empty Liste value is followed by the si value in brackets,
    // giving " [CE]".
    QCOMPARE(lines[1], QString("3000001;DOLIPRANE 1000 mg;PARACETAMOL;cpr;ORALE;2,18;0,273; [CE];R;IMP;SANOFI;N02BE01"));
    QVERIFY(lines[2].startsWith("3000002;DOLIPRANE 500 mg;"));
  }

  void FilterAsYouTypeIgnoresCaseAndAccentsAndIsRemembered() {
    TForm1* main = startup_->MainWindow();
    QVERIFY(!main->TypingFilter1->isChecked());
    main->TypingFilter1->trigger();
    b_->ComboBox2->setCurrentIndex(1);
    b_->ComboBox1->setFocus();
    // Only the three PARACETAMOL names from other laboratories start with "parac"; the dosage rows
    // do not.
    Type(QString::fromUtf8("parac"));
    QCOMPARE(Names().size(), 3);  // the three PARACETAMOL ... names
    // Appended to "parac", this gives "parachétamol t"-free text "paracétamol t", which matches
    // PARACETAMOL TEVA 1 g with case and accent ignored.
    Type(QString::fromUtf8("étamol t"));
    QCOMPARE(Names(), QStringList({"PARACETAMOL TEVA 1 g"}));
    // 13 = 5 characters of "parac" plus 8 of "étamol t", so the box is emptied and all nine rows
    // come back.
    for (int i = 0; i < 13; ++i) Press(Qt::Key_Backspace);
    QCOMPARE(Names().size(), 9);
    // Remembered in velmora.ini for the next start.
    startup_.reset();
    QFile ini(dir_.path() + "/velmora.ini");
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(ini.readAll()).contains("filtrefrappe=1"));
    Start();
    QVERIFY(startup_->MainWindow()->TypingFilter1->isChecked());
  }

  void ToolkitDialogsSpeakFrench() {
    // Checks that the French translation of the toolkit's own dialogs is loaded.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Voir dans :"));
  }
};

QTEST_MAIN(ListTest)
#include "list_test.moc"
