// Walking a 1,000,000-record table through the dataset, reading every field as text, and
// the same walk filtered on PRIX >= 10.5; beside a loop that maps the file and decodes
// every field directly. Then the walk in the order of a 40-byte character tag, and Locate
// on an indexed field through the index against the same Locate scanning; and the walk in
// key order that reads only the keys.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "bench_table.h"
#include "dataset/dbf_dataset.h"
#include "index/index_cursor.h"

namespace {

const uint32_t kRecords = bench::Records();

std::string TablePath() {
  static const std::string path = bench::MixedTable(bench::SizedName("bench_mixed"), kRecords);
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd)) + "/" + path;
}

void DatasetWalk(benchmark::State& state) {
  dbf::TDbfDataSet ds;
  ds.SetTableName(TablePath());
  ds.ReadOnly = true;
  ds.Open();
  std::string text;
  for (auto _ : state) {
    int64_t chars = 0;
    for (ds.First(); !ds.Eof(); ds.Next())
      for (const auto& field : ds.Fields()) {
        field->GetText(text);
        chars += int64_t(text.size());
      }
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void DatasetFilteredWalk(benchmark::State& state) {
  dbf::TDbfDataSet ds;
  ds.SetTableName(TablePath());
  ds.ReadOnly = true;
  ds.Open();
  ds.SetFilter("PRIX >= 10.5");
  ds.SetFiltered(true);
  for (auto _ : state) {
    int64_t kept = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) ++kept;
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);  // records examined
}

std::string IndexedPath() {
  static const std::string path = bench::IndexedTable(bench::SizedName("bench_indexed"), kRecords);
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd)) + "/" + path;
}

void IndexOrderWalk(benchmark::State& state) {
  dbf::TDbfDataSet ds;
  ds.SetTableName(IndexedPath());
  ds.ReadOnly = true;
  ds.SetIndexName("NOM40");
  ds.Open();
  for (auto _ : state) {
    int64_t seen = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) ++seen;
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// The same order with the keys only (counting, ranges): the tag's cursor steps, no record is read.
void IndexKeyWalk(benchmark::State& state) {
  dbf::TDbfDataSet ds;
  ds.SetTableName(IndexedPath());
  ds.ReadOnly = true;
  ds.SetIndexName("NOM40");
  ds.Open();
  dbf::TIndexCursor cursor(*ds.ActiveIndex());
  for (auto _ : state) {
    int64_t seen = 0;
    for (cursor.MoveBeforeFirst(); cursor.StepForward();) seen += cursor.CurrentKey()[0];
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// Locate on CIP with the CIP tag active: "CIP" is the tag's expression, so the index answers;
// "cip" names the same field another way, so the table is scanned.
void Locate(benchmark::State& state, const char* key_fields) {
  // The files are read once first, so that the figure is the search's and not the disk's.
  for (const std::string& file : {IndexedPath(), IndexedPath().substr(0, IndexedPath().size() - 4) + ".mdx"}) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    static char block[1 << 16];
    while (f && std::fread(block, 1, sizeof block, f) == sizeof block) {
    }
    if (f) std::fclose(f);
  }
  dbf::TDbfDataSet ds;
  ds.SetTableName(IndexedPath());
  ds.ReadOnly = true;
  ds.SetIndexName("CIP");
  ds.Open();
  uint32_t seed = 99;
  char cip[16];
  int64_t found = 0;
  for (auto _ : state) {
    seed = seed * 1103515245u + 12345u;
    std::snprintf(cip, sizeof cip, "34009%08u", (seed >> 8) % kRecords);
    found += ds.Locate(key_fields, std::string(cip), 0);
  }
  if (found != int64_t(state.iterations())) state.SkipWithError("a CIP was not found");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void IndexedLocate(benchmark::State& state) { Locate(state, "CIP"); }
void ScanningLocate(benchmark::State& state) { Locate(state, "cip"); }

void MappedDecode(benchmark::State& state) {
  const bench::MappedTable table(TablePath());
  const uint32_t count = table.Count();
  std::string text;
  for (auto _ : state) {
    int64_t chars = 0;
    for (uint32_t n = 0; n < count; ++n) {
      const char* r = table.Record(n);
      int offset = 1;
      for (const auto& f : bench::MixedFields()) {
        const char* p = r + offset;
        offset += f.length;
        int end = f.length, start = 0;
        while (end > 0 && p[end - 1] == ' ') --end;
        if (f.type != 'C')
          while (start < end && p[start] == ' ') ++start;
        text.assign(p + start, size_t(end - start));
        if (f.type == 'N') {
          double v = 0;
          std::from_chars(text.data(), text.data() + text.size(), v);
          char buf[32];
          text.assign(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        }
        chars += int64_t(text.size());
      }
    }
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// The filter's reference: the mapped records, PRIX read and compared, nothing else.
void MappedFilter(benchmark::State& state) {
  const bench::MappedTable table(TablePath());
  const uint32_t count = table.Count();
  int offset = 1, width = 0;
  for (const auto& f : bench::MixedFields()) {
    if (std::string(f.name) == "PRIX") {
      width = f.length;
      break;
    }
    offset += f.length;
  }
  for (auto _ : state) {
    int64_t kept = 0;
    for (uint32_t n = 0; n < count; ++n) {
      const char* p = table.Record(n) + offset;
      int start = 0;
      while (start < width && p[start] == ' ') ++start;
      double v = 0;
      std::from_chars(p + start, p + width, v);
      kept += v >= 10.5;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

}  // namespace

BENCHMARK(MappedFilter)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(MappedDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DatasetWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DatasetFilteredWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(IndexOrderWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(IndexKeyWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(IndexedLocate)->Unit(benchmark::kMicrosecond)->Iterations(100000);
BENCHMARK(ScanningLocate)->Unit(benchmark::kMicrosecond)->Iterations(10);
BENCHMARK_MAIN();
