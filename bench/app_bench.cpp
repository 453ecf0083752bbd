// The windows on a 20,000-presentation demonstration table with notes for 500 classes:
// start-up up to the event loop (less its fixed 500 ms pause), filling the DCI list and
// tree, one filter, one sort by a text column. And the table viewer on a 1,000,000-record
// table: the first rows, a jump to the last one, scroll steps, and the memory it takes.
// Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <cstdlib>

#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>
#include <QtTest>
#include <fstream>

#include "app/app_paths.h"
#include "app/data_grid.h"
#include "app/table_window.h"
#include "app/ui_services.h"
#include "bdpm_source.h"
#include "bench_table.h"
#include "import/bdpm_import.h"
#include "app/dci_browser.h"
#include "app/medicine_window.h"
#include "app/startup.h"
#include "app/string_grid.h"
#include "dataset/dbf_dataset.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"

namespace {

QString Folder() {
  static const QString folder = [] {
    const QString dir = QDir::currentPath() + "/bench_demo_20000";
    QDir().mkpath(dir);
    if (!QFile::exists(dir + "/GET.DBF")) {
      const std::string command = "./make_demo " + std::string(VELMORA_DATA_DIR) + " " + dir.toStdString() +
                                  " --scale 20000 > /dev/null";
      if (std::system(command.c_str()) != 0) std::abort();
      // Notes for 500 classes: the demo's own, then more codes.
      dbf::TDbfFile notes((dir + "/GET_NOT.DBF").toStdString());
      notes.SetMode(dbf::amExclusiveOpen);
      notes.OpenTable();
      std::vector<uint8_t> record(notes.RecordSize());
      for (uint32_t n = notes.RecordCount(); n < 500; ++n) {
        notes.BlankRecord(record.data());
        char code[8];
        std::snprintf(code, sizeof code, "Z%06u", n);
        notes.EncodeField(0, db::ftString, record.data(), code);
        uint32_t block = 0;
        notes.MemoFile()->WriteMemo(block, "Note de démonstration.");
        int32_t stored = int32_t(block);
        notes.EncodeField(1, db::ftInteger, record.data(), &stored);
        notes.AppendRecord(record.data());
      }
      notes.StoreHeader();
    }
    return dir;
  }();
  return folder;
}

void StartUp(benchmark::State& state) {
  app::SetProgramDirectory(Folder());
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    app::Startup startup;
    startup.Run();
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9 - 0.5);  // less the fixed pause
  }
}

// The tables imported from a full-size set of the public database's files (about 21,000
// real presentations), with the demonstration's class list for labels.
QString RealFolder() {
  static const QString folder = [] {
    const QString dir = QDir::currentPath() + "/bench_bdpm_app";
    QDir().mkpath(dir);
    if (!QFile::exists(dir + "/GET.DBF")) {
      bdpm::ImportOptions options;
      options.source_dir = bench::FullSizeSource("bench_bdpm_source", VELMORA_SAMPLE_DIR "/2022", 28);
      options.target_dir = dir.toStdString();
      options.label_dirs = {Folder().toStdString()};
      bdpm::Import(options);
    }
    return dir;
  }();
  return folder;
}

struct Browser {
  app::Startup startup;
  app::TForm3* b;
  explicit Browser(const QString& folder = Folder()) {
    app::SetProgramDirectory(folder);
    startup.Run();
    b = startup.MedicineWindow()->Browser();
  }
};

// Filling the list and tree; argument 1: the real tables instead of the demonstration's.
void FillListAndTree(benchmark::State& state) {
  Browser browser(state.range(0) ? RealFolder() : Folder());
  for (auto _ : state) {
    app::TForm3 fresh(browser.startup.MedicineWindow()->SharedDbf1());
    fresh.FormCreate();
    browser.startup.MedicineWindow()->Dbf1().First();
    QElapsedTimer timer;
    timer.start();
    fresh.FormShow();
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
  const int rows = browser.b->agrid->RowCount() - 1;
  state.counters["rows"] = rows;
  state.counters["us_per_row"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

void FilterOnce(benchmark::State& state) {
  Browser browser;
  int toggle = 0;
  for (auto _ : state) {
    browser.b->CheckBox1->setChecked(false);
    browser.b->ComboBox2->setCurrentIndex(1);
    browser.b->ComboBox1->setCurrentText(toggle++ % 2 ? "PARA" : "AMOX");
    QElapsedTimer timer;
    timer.start();
    browser.b->CheckBox1->setChecked(true);
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
}

// One keystroke in the filter box with filtering as one types: the list filters without
// regard to case or accents on every key.
void TypingFilterKeystroke(benchmark::State& state) {
  Browser browser;
  browser.b->SetTypingFilter(true);
  browser.b->ComboBox2->setCurrentIndex(2);  // DCI
  const QString word = QString::fromUtf8("paracétamol");
  int at = 0;
  for (auto _ : state) {
    // Types the word one key at a time, then starts again.
    at = at % (word.size() + 1);
    browser.b->ComboBox1->setEditText(word.left(at++));
  }
}

void SortByTextColumn(benchmark::State& state) {
  Browser browser;
  int column = 0;
  for (auto _ : state) {
    browser.b->agrid->SortSettings.Column = column++ % 2 ? 2 : 9;  // DCI, laboratory
    browser.b->agrid->QSort();
  }
}

// Resident memory of this process, in MiB.
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

double Milliseconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Reference: the same first rows read straight from the file and decoded as text.
void ViewerReferenceFirstRows(benchmark::State& state) {
  const std::string path = bench::MixedTable("bench_mixed_1000000.dbf", 1000000);
  for (auto _ : state) {
    dbf::TDbfFile f(path);
    f.SetMode(dbf::amReadOnly);
    f.OpenTable();
    std::vector<uint8_t> record(f.RecordSize());
    char text[256];
    for (uint32_t n = 1; n <= 25; ++n) {
      f.ReadPage(n, record.data());
      for (int i = 0; i < f.FieldDefs().Count(); ++i) f.DecodeField(i, db::ftString, text, record.data());
    }
    benchmark::DoNotOptimize(text);
  }
}

// The viewer at its default size: open and paint the first rows, Ctrl+End, then a series of
// scroll steps (keys, page keys, the wheel, the thumb); the slowest step and the memory growth.
// A failure in the windows stops the benchmark instead of waiting in a message box.
class FailingUi : public app::UiServices {
 public:
  void Message(QWidget*, app::MessageIcon, const QString& text) override { Fail(text); }
  void Error(QWidget*, const QString& text) override { Fail(text); }
  bool Ask(QWidget*, const QString& text) override { Fail(text); }
  QString OpenFileName(QWidget*, const QString&) override { return {}; }
  QString DirectoryName(QWidget*, const QString&) override { return {}; }
  QString SaveFileName(QWidget*, const QString&, const QString&) override { return {}; }
  void SetClipboardText(const QString&) override {}
  bool Exec(QDialog&) override { return false; }

 private:
  [[noreturn]] static void Fail(const QString& text) {
    std::fprintf(stderr, "unexpected message: %s\n", qPrintable(text));
    std::abort();
  }
};

void ViewerOnAMillionRecords(benchmark::State& state) {
  const std::string path = QDir::current().absoluteFilePath(
      QString::fromStdString(bench::MixedTable("bench_mixed_1000000.dbf", 1000000))).toStdString();
  FailingUi ui;
  app::SetUi(&ui);
  double worst_step = 0, jump = 0, growth = 0;
  int64_t read = 0;
  for (auto _ : state) {
    const double before = ResidentMiB();
    QElapsedTimer timer;
    timer.start();
    app::TForm4 viewer;
    viewer.show();
    viewer.OpenDbfFile(QString::fromStdString(path));
    viewer.repaint();
    QApplication::processEvents();
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    QTableView* view = viewer.DBGrid1->View();
    view->setFocus();
    auto step = [&](const std::function<void()>& act) {
      QElapsedTimer t;
      t.start();
      act();
      view->viewport()->repaint();
      worst_step = std::max(worst_step, Milliseconds(t));
    };
    QElapsedTimer t;
    t.start();
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    view->viewport()->repaint();
    jump = Milliseconds(t);
    for (int i = 0; i < 50; ++i) step([&] { QTest::keyClick(view, Qt::Key_Up); });
    for (int i = 0; i < 50; ++i) step([&] { QTest::keyClick(view, Qt::Key_PageUp); });
    for (int i = 0; i < 20; ++i) {
      step([&] {
        QWheelEvent wheel(QPointF(50, 50), view->viewport()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, -120),
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
      });
    }
    for (int i = 1; i <= 20; ++i)
      step([&] {
        viewer.DBGrid1->ScrollBar()->setSliderPosition(i * 45000);
        viewer.DBGrid1->ScrollBar()->triggerAction(QAbstractSlider::SliderMove);
      });
    growth = ResidentMiB() - before;
    read = viewer.DBGrid1->RecordsRead();
  }
  state.counters["jump_to_last_ms"] = jump;
  state.counters["slowest_step_ms"] = worst_step;
  state.counters["memory_growth_MiB"] = growth;
  state.counters["records_read"] = double(read);
  app::SetUi(nullptr);
}

}  // namespace

BENCHMARK(ViewerReferenceFirstRows)->Unit(benchmark::kMillisecond);
BENCHMARK(ViewerOnAMillionRecords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FillListAndTree)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FilterOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(TypingFilterKeystroke)->Unit(benchmark::kMillisecond)->Iterations(48);
BENCHMARK(SortByTextColumn)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
