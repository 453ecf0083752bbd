// Importing the public medicine database at its real size (28 copies of the shared sample:
// about 15,600 medicines, 21,000 presentations and 17 MB of text), beside a reference that
// only reads the same files and splits their lines and fields; and the memory it takes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include "bdpm_source.h"
#include "import/bdpm_import.h"
#include "platform/file.h"

namespace {

constexpr int kCopies = 28;

std::string Source() {
  static const std::string dir = bench::FullSizeSource("bench_bdpm_source", VELMORA_SAMPLE_DIR "/2022", kCopies);
  return dir;
}

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void Import(benchmark::State& state) {
  const std::string source = Source();
  plat::MakeDirectory("bench_bdpm_tables");
  bdpm::ImportReport report;
  const double before = PeakMiB();
  for (auto _ : state) {
    bdpm::ImportOptions options;
    options.source_dir = source;
    options.target_dir = "bench_bdpm_tables";
    report = bdpm::Import(options);
  }
  state.counters["presentations"] = double(report.presentations);
  state.counters["medicines"] = double(report.medicines);
  state.counters["peak_MiB"] = PeakMiB();
  state.counters["peak_before_MiB"] = before;
}

// Reference: the files read whole and cut into lines and fields, nothing more.
void ReadAndSplitReference(benchmark::State& state) {
  const std::string source = Source();
  for (auto _ : state) {
    size_t fields = 0;
    for (const auto& name : plat::ListDirectory(source)) {
      std::ifstream in(source + "/" + name, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      for (char c : text) fields += c == '\t' || c == '\n';
    }
    benchmark::DoNotOptimize(fields);
  }
}

}  // namespace

BENCHMARK(ReadAndSplitReference)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Import)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
