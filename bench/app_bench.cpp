// The windows on a 20,000-presentation demonstration table with notes for 500 classes:
// start-up up to the event loop (less its fixed 500 ms pause), filling the DCI list and
// tree, one filter, one sort by a text column. Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <cstdlib>

#include "app/app_paths.h"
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
        notes.MemoFile()->WriteMemo(block, 0, "Note de démonstration.");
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

struct Browser {
  app::Startup startup;
  app::TForm3* b;
  Browser() {
    app::SetProgramDirectory(Folder());
    startup.Run();
    b = startup.MedicineWindow()->Browser();
  }
};

void FillListAndTree(benchmark::State& state) {
  Browser browser;
  for (auto _ : state) {
    app::TForm3 fresh(*browser.startup.MedicineWindow());
    fresh.FormCreate();
    browser.startup.MedicineWindow()->Dbf1().First();
    QElapsedTimer timer;
    timer.start();
    fresh.FormShow();
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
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

void SortByTextColumn(benchmark::State& state) {
  Browser browser;
  int column = 0;
  for (auto _ : state) {
    browser.b->agrid->SortSettings.Column = column++ % 2 ? 2 : 9;  // DCI, laboratory
    browser.b->agrid->QSort();
  }
}

}  // namespace

BENCHMARK(StartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FillListAndTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FilterOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SortByTextColumn)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
