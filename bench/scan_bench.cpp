// Reading every record of a 1,000,000-record dBase IV table and decoding every field: the
// engine (ReadPage + DecodeField) beside a reference loop over the mapped file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "bench_table.h"

namespace {

const uint32_t kRecords = bench::Records();

const std::string& TablePath() {
  // Built on first use and kept for every benchmark in the run.
  static const std::string path = bench::MixedTable(bench::SizedName("bench_mixed"), kRecords);
  return path;
}

// Every decoded value lands in this one union; 256 bytes hold a 255-character text and its
// terminating zero.
union Value {
  char text[256];
  int16_t i16;
  int32_t i32;
  int64_t i64;
  double d;
};

void EngineScan(benchmark::State& state) {
  dbf::TDbfFile f(TablePath());
  f.SetMode(dbf::amReadOnly);
  f.OpenTable();
  const dbf::TDbfFieldDefs& defs = f.FieldDefs();
  std::vector<uint8_t> rec(f.RecordSize());
  Value v;
  for (auto _ : state) {
    const uint32_t count = f.RecordCount();
    int64_t present = 0;
    for (uint32_t n = 1; n <= count; ++n) {
      f.ReadPage(n, rec.data());
      // present adds what DecodeField returns for each field, counting the fields it reports as
      // holding a value.
      for (int i = 0; i < defs.Count(); ++i) present += f.DecodeField(defs[i], defs[i].FieldType(), &v, rec.data());
    }
    // Both sinks keep the compiler from dropping the decoding whose results are otherwise unused.
    benchmark::DoNotOptimize(present);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// The same decoding written directly against the mapped bytes, knowing the layout.
void ReferenceScan(benchmark::State& state) {
  // Record(n) is zero-based here, unlike ReadPage's record numbers that start at 1.
  const bench::MappedTable table(TablePath());
  const uint32_t count = table.Count();
  struct F {
    int offset, length;
    char type;
  };
  std::vector<F> fields;
  // Offset 1: byte 0 of each record is the deletion flag, so field data begins after it.
  int offset = 1;
  for (const auto& s : bench::MixedFields()) {
    fields.push_back({offset, s.length, s.type});
    offset += s.length;
  }
  Value v;
  for (auto _ : state) {
    int64_t present = 0;
    for (uint32_t n = 0; n < count; ++n) {
      const char* r = table.Record(n);
      for (const F& f : fields) {
        const char* p = r + f.offset;
        int end = f.length, start = 0;
        while (end > 0 && p[end - 1] == ' ') --end;
        // Only non-text fields lose their leading spaces; a text keeps them.
        if (f.type != 'C')
          while (start < end && p[start] == ' ') ++start;
        // A field of spaces alone counts as absent.
        if (start == end) continue;
        ++present;
        switch (f.type) {
          case 'C':
            std::memcpy(v.text, p, size_t(end));
            v.text[end] = 0;
            break;
          case 'N':
            // The parse result is ignored; only the decoding work is measured.
            std::from_chars(p + start, p + end, v.d);
            break;
          case 'D':
            // Eight digits YYYYMMDD, e.g. "20220315", become DayNumber(2022, 3, 15).
            v.i32 = dbf::DayNumber((p[start] - '0') * 1000 + (p[start + 1] - '0') * 100 + (p[start + 2] - '0') * 10 +
                                       (p[start + 3] - '0'),
                                   (p[start + 4] - '0') * 10 + (p[start + 5] - '0'),
                                   (p[start + 6] - '0') * 10 + (p[start + 7] - '0'));
            break;
          case 'L':
            // Only T or t gives true; any other character gives false.
            v.i16 = p[start] == 'T' || p[start] == 't';
            break;
        }
      }
    }
    benchmark::DoNotOptimize(present);
    benchmark::DoNotOptimize(v);
  }
  // Counts the mapped table's records, where the engine benchmarks count kRecords.
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// The positioned reads alone, for scale.
void ReadPageOnly(benchmark::State& state) {
  dbf::TDbfFile f(TablePath());
  f.SetMode(dbf::amReadOnly);
  f.OpenTable();
  std::vector<uint8_t> rec(f.RecordSize());
  for (auto _ : state) {
    const uint32_t count = f.RecordCount();
    // Reads and nothing else: the cost floor under EngineScan.
    for (uint32_t n = 1; n <= count; ++n) f.ReadPage(n, rec.data());
    benchmark::DoNotOptimize(rec.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

}  // namespace

// MinTime repeats each scan until at least two seconds have passed.
BENCHMARK(ReadPageOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ReferenceScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EngineScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
