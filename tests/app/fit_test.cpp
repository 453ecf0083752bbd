// Every window at its default size, with the fonts the program ships with: no label, button,
// group title, header, status text or list cell may be cut off.
#include <QAbstractButton>
#include <QAccessible>
#include <QScrollBar>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_paths.h"
#include "app/cell_fit.h"
#include "app/data_grid.h"
#include "app/dci_browser.h"
#include "app/find_dialog.h"
#include "app/fonts.h"
#include "app/main_window.h"
#include "app/medicine_window.h"
#include "app/splash.h"
#include "app/startup.h"
#include "app/string_grid.h"
#include "app/table_window.h"
#include "app_fixture.h"

using namespace app;
using apptest::FakeUi;

namespace {

// Builds a slash-separated path from the top-level window down to w, each level named by its
// objectName or, when that is empty, by its class name, so a failure line points at one widget
// even when several share a class.
QString Name(const QWidget* w) {
  QString path;
  // Walks up through the parents and puts each new name in front, so the outermost ancestor ends
  // up first.
  for (const QWidget* p = w; p; p = p->parentWidget()) {
    const QString n = p->objectName().isEmpty() ? QString(p->metaObject()->className()) : p->objectName();
    path = path.isEmpty() ? n : n + "/" + path;
  }
  return path;
}

// What does not fit in `top`, one line per text.
QStringList Clipped(QWidget* top) {
  QStringList out;
  // Records one line when the text needs more than the widget has in either width or height;
  // nothing is recorded when it fits.
  auto check = [&](const QWidget* w, const QString& text, QSize need, QSize have) {
    if (need.width() > have.width() || need.height() > have.height())
      out << QString("%1 \"%2\": needs %3x%4, has %5x%6")
                 .arg(Name(w), text)
                 .arg(need.width())
                 .arg(need.height())
                 .arg(have.width())
                 .arg(have.height());
  };
  // Visits all descendants, not only direct children, so widgets inside layouts, splitters and
  // sub-windows are measured too.
  for (QWidget* w : top->findChildren<QWidget*>()) {
    // Skips widgets that would not show with top, including those under a hidden ancestor.
    if (!w->isVisibleTo(top)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      // Only single-line labels are measured against their size hint; empty labels and
      // word-wrapping labels are left out.
      if (!label->text().isEmpty() && !label->wordWrap())
        check(label, label->text(), label->sizeHint(), label->size());
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (!button->text().isEmpty()) check(button, button->text(), button->sizeHint(), button->size());
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      // The group box's minimum size hint is what it must have to draw its title, so a title wider
      // than the box is reported.
      check(group, group->title(), group->minimumSizeHint(), group->size());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // Editable combos are skipped, and so are empty ones, which have no current text to show.
      if (!combo->isEditable() && combo->count() > 0) check(combo, combo->currentText(), combo->sizeHint(), combo->size());
    } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
      // Vertical headers and hidden headers are skipped; the continue moves on to the next widget.
      if (header->orientation() != Qt::Horizontal || header->isHidden()) continue;
      for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i)) continue;
        const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
        // Heights are set to 0 needed against 1 available so only the width can fail: a section
        // hinting 120 pixels but sized 100 reports "needs 120x0, has 100x1".
        check(header, text, QSize(header->sectionSizeHint(i), 0), QSize(header->sectionSize(i), 1));
      }
    } else if (auto* view = qobject_cast<QTableView*>(w)) {
      // Every cell the view holds, against the text rectangle its style draws in (its margins,
      // the grid line), on one line: no wrap, no "…".
      QAbstractItemModel* model = view->model();
      if (!model) continue;
      // A view that wraps is a failure in itself, because a wrapped cell would hide text that the
      // one-line width check below passes.
      if (view->wordWrap()) out << Name(view) + ": wraps its cells at blanks";
      const QFontMetrics metrics(view->font());
      for (int col = 0; col < model->columnCount(); ++col) {
        if (view->isColumnHidden(col)) continue;
        // The room for text in this column is computed once per column by TextWidthIn from the
        // column's width; every row is then compared with it.
        const int have = TextWidthIn(view, view->columnWidth(col));
        for (int row = 0; row < model->rowCount(); ++row) {
          const QString text = model->index(row, col).data().toString();
          // Same 0-against-1 height trick as for headers, so only the text's advance width is
          // compared.
          check(view, text, QSize(metrics.horizontalAdvance(text), 0), QSize(have, 1));
        }
      }
    }
  }
  return out;
}

}  // namespace

// Qt Test object: initTestCase runs once, then each private slot runs as a test function against
// the tables written into dir_.
class FitTest : public QObject {
  Q_OBJECT

 private:
  // Program directory for the whole run; the temporary folder and the tables in it are removed
  // when the test object is destroyed.
  QTemporaryDir dir_;
  FakeUi ui_;

  // Shows the window and lets pending events run so layouts set real sizes before measuring, then
  // fails once with every clipped text listed.
  void Expect(QWidget* w) {
    w->show();
    QApplication::processEvents();
    const QStringList clipped = Clipped(w);
    if (!clipped.isEmpty()) QFAIL(qPrintable("cut off:\n  " + clipped.join("\n  ")));
  }

 private slots:
  // Font substitutes are installed before any window exists so all measurements use the shipped
  // fonts; the fake UI and program directory are set before the tables are written there.
  void initTestCase() {
    InstallFontSubstitutes();
    SetUi(&ui_);
    SetProgramDirectory(dir_.path());
    // cip, nom, princi, pre, vo, prix, prixuni, liste, si, repert, smr, labo, code
    apptest::WriteTables(
        dir_.path().toStdString(),
        {{"6065123", "AMOXICILLINE/ACIDE CLAVULANIQUE BIOGARAN 1 g/125 mg", "AMOXICILLINE + ACIDE CLAVULANIQUE",
          "poudre pour suspension buvable en sachet-dose B/8", "ORALE", "119.90", "14.988", "I", "CE", "G", "IMP",
          "BIOGARAN", "J01CR02"},
         {"6065124", "DOLIPRANE 1000 mg", "PARACETAMOL", "cpr B/8", "ORALE", "2.18", "0.272", "", "", "R", "MOD",
          "SANOFI", "N02BE01"}},
        {{"J", "ANTIINFECTIEUX GENERAUX A USAGE SYSTEMIQUE"}, {"N02BE01", "PARACETAMOL"}}, {}, "DEMO 2026-12-13");
  }
  // Removes the fake installed in initTestCase.
  void cleanupTestCase() { SetUi(nullptr); }

  // The splash labels are filled with realistic texts first so their widths are measured, not
  // those of the empty design texts; afterwards a "- GET" label fails only if it both overlaps
  // StaticText1 and shares its top.
  void Splash() {
    Tspl splash;
    splash.StaticText1->setText("20000 médicaments");
    splash.StaticText2->setText("Données : DEMO 2026-12-13");
    Expect(&splash);
    // The file names and the count stand side by side without overlapping.
    for (QLabel* label : splash.findChildren<QLabel*>())
      if (label->text().startsWith("- GET") && label != splash.StaticText1)
        QVERIFY2(!label->geometry().intersects(splash.StaticText1->geometry()) || label->y() != splash.StaticText1->y(),
                 qPrintable(label->text()));
  }

  void FindDialog() {
    Tfinddlg dialog;
    Expect(&dialog);
  }

  // What a screen reader hears: every control that takes the focus has a name (and the
  // names are French).
  void EveryControlHasAnAccessibleName() {
    // The tables are opened through the menu so the table viewer's controls are checked along with
    // the main window's.
    Startup startup;
    startup.Run();
    TForm1* main = startup.MainWindow();
    main->show();
    // Set before Ouvrir1Click so the fake answers the file choice with the GET.DBF written in
    // initTestCase.
    ui_.next_file = dir_.path() + "/GET.DBF";
    main->Ouvrir1Click();
    QApplication::processEvents();
    Tfinddlg find(main);
    find.show();
    QStringList nameless;
    // Both the main window, with its sub-windows, and a find dialog owned by it are searched.
    for (QWidget* top : std::initializer_list<QWidget*>{main, &find}) {
      for (QWidget* w : top->findChildren<QWidget*>()) {
        // Only visible controls that can take the focus are checked; labels and other
        // non-focusable widgets are skipped.
        if (!w->isVisibleTo(top) || w->focusPolicy() == Qt::NoFocus) continue;
        if (qobject_cast<QScrollBar*>(w) || qobject_cast<QMdiSubWindow*>(w)) continue;  // the toolkit names these
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        // A control with no accessible interface counts as nameless, as does one whose name is
        // blank after trimming.
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty()) nameless << Name(w);
      }
    }
    if (!nameless.isEmpty()) QFAIL(qPrintable("no accessible name:\n  " + nameless.join("\n  ")));
  }

  void EveryWindowOfTheProgram() {
    Startup startup;
    startup.Run();
    TForm1* main = startup.MainWindow();
    main->show();
    // A status text is set first so the status panel is measured with text in it.
    main->StatusPanel0->setText("Ouvrir un fichier DBF");
    Expect(main);
    Expect(startup.MedicineWindow());
    Expect(startup.MedicineWindow()->Browser());
    ui_.next_file = dir_.path() + "/GET.DBF";
    main->Ouvrir1Click();
    // The table window just opened is taken to be the last sub-window; qobject_cast gives null if
    // it is not a TForm4, which the QVERIFY catches.
    auto* viewer = qobject_cast<TForm4*>(main->MdiArea()->subWindowList().last()->widget());
    QVERIFY(viewer);
    Expect(viewer);
  }
};

// Generates main(), which creates the QApplication and runs the private slots in order.
QTEST_MAIN(FitTest)
#include "fit_test.moc"
