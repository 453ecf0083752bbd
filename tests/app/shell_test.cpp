// Start-up, main window, settings file and information box, on the offscreen platform.
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>
#include <unistd.h>

#include "app/app_paths.h"
#include "app/dci_browser.h"
#include "app/main_window.h"
#include "app/medicine_window.h"
#include "app/string_grid.h"
#include "app/startup.h"
#include "app_fixture.h"
#include "dataset/dbf_dataset.h"

using namespace app;
using apptest::FakeUi;

// Each test starts with two medicines, three ATC entries and one note written into dir_, and no
// settings file.
class ShellTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  FakeUi ui_;

  // Truncates, so each call replaces the whole settings file.
  void WriteIni(const QString& text) {
    QFile f(dir_.path() + "/velmora.ini");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
  }
  // Returns an empty string when the file does not exist.
  QString ReadIni() {
    QFile f(dir_.path() + "/velmora.ini");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
  }

 private slots:
  void init() {
    ui_.shown.clear();
    SetUi(&ui_);
    SetProgramDirectory(dir_.path());
    QFile::remove(dir_.path() + "/velmora.ini");
    apptest::WriteTables(dir_.path().toStdString(),
                         {{"1000001", "DOLIPRANE 1000 mg", "PARACETAMOL", "cpr B/8", "ORALE", "2.18", "0.272", "", "CE",
                           "R", "IMP", "UPSA", "N02BE01"},
                          {"1000002", "EFFERALGAN 500 mg", "PARACETAMOL", "cpr efferv B/16", "ORALE", "1.95", "0.122",
                           "", "", "R", "IMP", "UPSA", "N02BE01"}},
                         {{"N", "SYSTEME NERVEUX"}, {"N02B", "AUTRES ANALGESIQUES ET ANTIPYRETIQUES"},
                          {"N02BE01", "PARACETAMOL"}},
                         {{"N02BE01", "Note de démonstration."}}, "DEMO 2026-12-13");
  }
  void cleanup() { SetUi(nullptr); }

  void StartsWithAllThreeTables() {
    Startup startup;
    startup.Run();
    QVERIFY(!startup.TerminateRequested());
    QVERIFY(ui_.shown.empty());
    // The count comes from the two records written in init.
    QCOMPARE(startup.SplashCount, QString("2 médicaments"));
    QCOMPARE(QLocale().language(), QLocale::French);  // the toolkit's dates and sizes too
    QCOMPARE(startup.SplashVersion, QString("Données : DEMO 2026-12-13"));
    QVERIFY(startup.HourglassShown);
    // The hourglass was shown during start-up and has been taken down again, leaving no override
    // cursor.
    QVERIFY(!QApplication::overrideCursor());
    TForm2* medicines = startup.MedicineWindow();
    QVERIFY(medicines->Dbf1().Active());
    QCOMPARE(medicines->Dbf1().RecordCount(), 2);
    QVERIFY(medicines->Browser());
    QVERIFY(medicines->Browser()->Dbfnot().Active());
    QVERIFY(medicines->Browser()->dbfnt().Active());
    QCOMPARE(medicines->ComboBox1->itemText(0), QString("CIP"));
    // The medicine table window and the browser window.
    QCOMPARE(startup.MainWindow()->MdiArea()->subWindowList().size(), 2);
    // Lines are joined with CR LF, and the data version from the tables comes last.
    QCOMPARE(startup.MainWindow()->InfoText(),
             QString("Velmora 1.2      [12/08/06]\r\n\r\nAide à la prescription en DCI et génériques\r\n\r\n"
                     "Données : DEMO 2026-12-13"));
  }

  // The public database imported from the menu, by keyboard: the windows show the new tables
  // at once; a folder without the files is refused and the windows keep the old ones.
  void ImportsThePublicDatabaseAndReloadsTheWindows() {
    Startup startup;
    startup.Run();
    TForm1* main = startup.MainWindow();
    main->show();
    // The window must be active for Alt+O to reach its menu bar.
    QVERIFY(QTest::qWaitForWindowActive(main));
    ui_.next_directory = VELMORA_SOURCE_DIR "/tests/import/bdpm-sample/2022";
    QTest::keyClick(main, Qt::Key_O, Qt::AltModifier);
    QApplication::processEvents();
    QWidget* menu = QApplication::activePopupWidget();
    QVERIFY2(menu, "Alt+O opens the Options menu");
    QTest::keyClick(menu, Qt::Key_I);
    // Polls until the import's single message has been shown.
    QTRY_COMPARE(int(ui_.shown.size()), 1);
    QCOMPARE(ui_.shown[0].icon, MessageIcon::Information);
    QVERIFY2(ui_.shown[0].text.startsWith("Importation terminée."), qPrintable(ui_.shown[0].text));
    QVERIFY(ui_.shown[0].text.contains("749 présentations de 480 médicaments importées"));
    TForm2* medicines = startup.MedicineWindow();
    QVERIFY(medicines);
    QCOMPARE(medicines->Dbf1().RecordCount(), 749);
    QVERIFY(medicines->Browser());
    // One grid row per imported presentation, plus the header row.
    QCOMPARE(medicines->Browser()->agrid->RowCount() - 1, 749);
    QCOMPARE(main->MdiArea()->subWindowList().size(), 2);
    QVERIFY(main->InfoText().contains("Données : BDPM "));

    // A folder without the database's files: the old tables stay and are shown again.
    QTemporaryDir empty;
    ui_.next_directory = empty.path();
    main->Importer1->trigger();
    QCOMPARE(int(ui_.shown.size()), 2);
    QCOMPARE(ui_.shown[1].icon, MessageIcon::Error);
    QVERIFY2(ui_.shown[1].text.contains("CIS_bdpm est introuvable"), qPrintable(ui_.shown[1].text));
    QCOMPARE(startup.MedicineWindow()->Dbf1().RecordCount(), 749);
    QCOMPARE(main->MdiArea()->subWindowList().size(), 2);
    // Cancelling the folder choice does nothing.
    ui_.next_directory.clear();
    main->Importer1->trigger();
    QCOMPARE(int(ui_.shown.size()), 2);
  }

  // The medicine table window closed with its X is minimised, not lost: the window menu
  // brings it back.
  void RegressionAClosedMedicineWindowComesBackFromTheWindowMenu() {
    Startup startup;
    startup.Run();
    TForm1* main = startup.MainWindow();
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    auto* sub = qobject_cast<QMdiSubWindow*>(startup.MedicineWindow()->parentWidget());
    QVERIFY(sub);
    // Closing the sub-window is turned into minimising it: it stays in the MDI area's list.
    sub->close();
    QApplication::processEvents();
    QVERIFY(main->MdiArea()->subWindowList().contains(sub));
    QVERIFY(sub->isMinimized());
    QMenu* windows = nullptr;
    for (QAction* a : main->menuBar()->actions())
      if (a->text() == QString::fromUtf8("&Fenêtre")) windows = a->menu();
    QVERIFY(windows);
    // Emitted as opening the menu would, so the window list is filled before its entries are
    // searched.
    emit windows->aboutToShow();
    QAction* item = nullptr;
    for (QAction* a : windows->actions())
      if (a->text() == "Base de données") item = a;
    QVERIFY(item);
    item->trigger();
    QVERIFY(!sub->isMinimized());
    QCOMPARE(main->MdiArea()->activeSubWindow(), sub);
  }

  void MissingMedicineTableStopsTheProgram() {
    QFile::remove(dir_.path() + "/GET.DBF");
    QFile::remove(dir_.path() + "/GET_ATC.DBF");
    QFile::remove(dir_.path() + "/GET_NOT.DBF");
    QElapsedTimer timer;
    timer.start();
    Startup startup;
    startup.Run();
    // Run takes at least half a second even when it ends with the error.
    QVERIFY(timer.elapsed() >= 500);
    QVERIFY(startup.TerminateRequested());
    QCOMPARE(int(ui_.shown.size()), 1);
    QCOMPARE(int(ui_.shown[0].icon), int(MessageIcon::Error));
    const QStringList lines = ui_.shown[0].text.split("\r\n");
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QString("La base de données médicamenteuse GET.DBF est introuvable."));
    QVERIFY(lines[1].startsWith("Vous pouvez la télécharger sur : https://"));
    QCOMPARE(lines[2], QString("Rubrique Professionnels de santé/Médicament"));
    QCOMPARE(lines[3], QString("Le programme s'arrête."));
    // Neither spelling of the companion tables exists afterwards: start-up stops without creating
    // them.
    QVERIFY(!QFile::exists(dir_.path() + "/get_atc.dbf") && !QFile::exists(dir_.path() + "/GET_ATC.DBF"));
    QVERIFY(!QFile::exists(dir_.path() + "/get_not.dbf") && !QFile::exists(dir_.path() + "/GET_NOT.DBF"));
    // Exec returns 0 at once since termination was requested.
    QCOMPARE(startup.Exec(), 0);
  }

  void DamagedMedicineTableIsReportedAndStartUpGoesOn() {
    QFile f(dir_.path() + "/GET.DBF");
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.seek(0);
    // The first byte of a DBF is its version byte.
    f.write("\x07", 1);  // no table level has this version byte
    f.close();
    Startup startup;
    startup.Run();
    QVERIFY(!startup.TerminateRequested());
    QCOMPARE(int(ui_.shown.size()), 1);
    QCOMPARE(ui_.shown[0].text, QString("Invalid DBF file."));
    QVERIFY(!startup.MedicineWindow()->Dbf1().Active());
    QVERIFY(!startup.MedicineWindow()->Browser());
    // Only one sub-window is left once the medicine table failed to open.
    QCOMPARE(startup.MainWindow()->MdiArea()->subWindowList().size(), 1);
    // The information box then reports the missing field instead.
    startup.MainWindow()->Infos1Click();
    QCOMPARE(int(ui_.shown.size()), 2);
    QCOMPARE(ui_.shown[1].text, QString("Field 'VERSION' not found"));
  }

  void FindsItsFilesFromAnotherWorkingDirectory() {
    QTemporaryDir elsewhere;
    char before[4096];
    // The working directory is saved so it can be restored.
    QVERIFY(::getcwd(before, sizeof before));
    QVERIFY(::chdir(elsewhere.path().toLocal8Bit().constData()) == 0);
    Startup startup;
    startup.Run();
    // Restored before any check, so a failing QVERIFY cannot leave the next tests in the other
    // folder.
    QVERIFY(::chdir(before) == 0);
    QVERIFY(startup.MedicineWindow()->Dbf1().Active());
    QVERIFY(ui_.shown.empty());
  }

  void PlacementIsKeptInTheSettingsFile() {
    {
      TForm1 first;  // no settings file: centred
      first.show();
      first.setGeometry(100, 120, 500, 300);
      first.close();
    }
    // width and height are stored as right and bottom edges: 100 + 500 = 600 and 120 + 300 = 420.
    QCOMPARE(ReadIni(), QString("[fenetre]\ntop=120\nleft=100\nheight=420\nwidth=600\n"));
    {
      TForm1 again;
      // Reading them back subtracts left and top again, giving the same 500 x 300.
      QCOMPARE(again.geometry(), QRect(100, 120, 500, 300));
      again.showMaximized();
      QVERIFY(again.isMaximized());
      again.close();
    }
    // Closing while maximised leaves the saved placement as it was.
    QCOMPARE(ReadIni(), QString("[fenetre]\ntop=120\nleft=100\nheight=420\nwidth=600\n"));  // maximised: kept
    {
      TForm1 minimised;
      minimised.show();
      minimised.showMinimized();
      minimised.close();
    }
    // Closing while minimised does not overwrite it either.
    QCOMPARE(ReadIni(), QString("[fenetre]\ntop=120\nleft=100\nheight=420\nwidth=600\n"));
  }

  void SettingsValuesAndTheZeroSumRule() {
    // Hex values are read: top 0x20 = 32 and bottom 0X120 = 288, so height = 288 - 32 = 256 and
    // width = 316 - 16 = 300.
    WriteIni("[fenetre]\ntop=0x20\nleft=16\nheight=0X120\nwidth=316\n");
    {
      TForm1 hex;
      QCOMPARE(hex.geometry(), QRect(16, 32, 300, 256));
    }
    // -100 + 100 + 0 + 0 = 0, so the values are ignored.
    WriteIni("[fenetre]\nleft=-100\ntop=100\nwidth=0\nheight=0\n");
    {
      TForm1 zero;  // the four add up to 0: the design placement
      QCOMPARE(zero.size(), QSize(696, 451));
      QVERIFY(zero.geometry().left() != -100);
    }
    // Top reads as 0, so height = 210 - 0 = 210 and width = 310 - 10 = 300.
    WriteIni("[fenetre]\ntop=abc\nleft=10\nheight=210\nwidth=310\n");
    {
      TForm1 text;  // "abc" reads as 0
      QCOMPARE(text.geometry(), QRect(10, 0, 300, 210));
    }
  }

  void TranslucentWhileAnotherApplicationIsActive() {
    TForm1 w;
    w.AppDeactivate();
    // Opacity while another application is active is 80 out of 255.
    QCOMPARE(qRound(w.windowOpacity() * 255), 80);
    w.AppActivate();
    QCOMPARE(w.windowOpacity(), 1.0);
  }

  void UnwritableSettingsStillLetTheWindowClose() {
    // A folder under the file's name makes the settings write fail.
    QDir(dir_.path()).mkdir("velmora.ini");  // a folder where the file should go
    TForm1 w;
    w.show();
    // The window still closes, with one message naming the file.
    QVERIFY(w.close());
    QCOMPARE(int(ui_.shown.size()), 1);
    QVERIFY(ui_.shown[0].text.contains("velmora.ini"));
    // Removed so the next test's init can delete the settings file.
    QDir(dir_.path()).rmdir("velmora.ini");
  }
};

// Generates main(), which creates the QApplication and runs the private slots, each between init
// and cleanup.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
