// Building index tags over a 1,000,000-record table (a 40-byte character key and a numeric
// key, MDX and NDX; the character key again with a memory budget small enough to spill
// sorted runs to disk), and appending 100,000 records to a table with three kept tags.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_table.h"
#include "index/index_engine.h"
#include "index/index_file.h"

namespace {

const uint32_t kRecords = bench::Records();

const std::string& TablePath() {
  static const std::string path = bench::MixedTable(bench::SizedName("bench_mixed"), kRecords);
  return path;
}

void Build(benchmark::State& state, const char* index_name, const char* expression, size_t budget = 0) {
  dbf::TDbfFile table(TablePath());
  table.SetMode(dbf::amExclusiveOpen);
  table.OpenTable();
  for (auto _ : state) {
    // The index file is removed before each run, so every iteration creates and builds its tag
    // from nothing rather than opening the previous run's file.
    std::remove(index_name);
    // Only the table is opened once, outside the loop; creating, building and closing the index is
    // what each iteration times.
    dbf::TIndexFile index(table, index_name);
    index.SetMode(dbf::amExclusiveCreate);
    index.Open();
    index.AddTag(expression, "KEY", 0);
    index.BuildCurrentTag(budget);
    index.Close();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  // Removed again so that the next builder's run does not find a finished index under the same
  // name.
  std::remove(index_name);
}

// The reference for a tag build: the same 40-byte keys read, sorted as bytes with their
// record numbers, and written out in order; no collation, no tree.
void SortAndWriteReference(benchmark::State& state) {
  dbf::TDbfFile table(TablePath());
  table.SetMode(dbf::amReadOnly);
  table.OpenTable();
  // The key is read straight from the record bytes at this field's offset, so the table must hold
  // a LABO field.
  const dbf::TDbfFieldDef& labo = *table.FindFieldDef("LABO");
  constexpr size_t kKey = 40;
  struct Entry {
    char key[kKey];
    uint32_t record;
  };
  // A batch of 4096 records is read at once into this buffer.
  std::vector<uint8_t> chunk(size_t(table.RecordSize()) * 4096);
  for (auto _ : state) {
    std::vector<Entry> entries;
    entries.reserve(kRecords);
    for (uint32_t n = 1; n <= kRecords;) {
      // The last batch asks only for what remains: with 1,000,000 records the final call starts at
      // 999,425 and asks for 576.
      const uint32_t got = table.ReadRecords(n, std::min<uint32_t>(4096, kRecords - n + 1), chunk.data());
      // A table shorter than kRecords stops the loop here instead of spinning, though items are
      // still counted as kRecords.
      if (got == 0) break;
      for (uint32_t i = 0; i < got; ++i) {
        Entry e;
        std::memcpy(e.key, chunk.data() + size_t(i) * table.RecordSize() + labo.Offset, kKey);
        e.record = n + i;
        entries.push_back(e);
      }
      n += got;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      const int c = std::memcmp(a.key, b.key, kKey);
      // Equal keys are ordered by record number, so the order is total and does not depend on how
      // std::sort breaks ties.
      return c != 0 ? c < 0 : a.record < b.record;
    });
    // Whole entries are written, record numbers included, and the file is deleted once the runs
    // are done.
    std::FILE* out = std::fopen("bench_reference.keys", "wb");
    std::fwrite(entries.data(), sizeof(Entry), entries.size(), out);
    std::fclose(out);
  }
  std::remove("bench_reference.keys");
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void MdxCharacterKey(benchmark::State& state) { Build(state, "bench_key.mdx", "LABO"); }
void MdxNumericKey(benchmark::State& state) { Build(state, "bench_key.mdx", "PRIX"); }
// 8 << 20 is 8,388,608 bytes, while 1,000,000 keys of 40 bytes come to 40,000,000, about five
// times the budget.
void MdxCharacterKeySpilling(benchmark::State& state) { Build(state, "bench_key.mdx", "LABO", size_t(8) << 20); }
void NdxCharacterKey(benchmark::State& state) { Build(state, "bench_key.ndx", "LABO"); }
void NdxNumericKey(benchmark::State& state) { Build(state, "bench_key.ndx", "PRIX"); }

void AppendWithThreeTags(benchmark::State& state) {
  for (auto _ : state) {
    // Making the empty table and the index with its three tags is not timed; only the appends and
    // the final close are.
    state.PauseTiming();
    std::remove("bench_append.dbf");
    std::remove("bench_append.mdx");
    // With zero records this leaves just an empty table of the mixed layout.
    bench::MixedTable("bench_append.dbf", 0);
    auto table = std::make_unique<dbf::TDbfFile>("bench_append.dbf");
    table->SetMode(dbf::amExclusiveOpen);
    table->SetIndexEngine(&dbf::IndexEngine());
    table->OpenTable();
    auto index = std::make_unique<dbf::TIndexFile>(*table, "bench_append.mdx");
    index->SetMode(dbf::amExclusiveCreate);
    index->Open();
    index->AddTag("NOM", "NOM", 0);
    index->AddTag("PRIX", "PRIX", 0);
    index->AddTag("CODE_AT2 + CIP", "CODE", 0);
    // After this the index is reached only through the table, which owns it.
    table->SetProductionIndex(std::move(index));
    std::vector<uint8_t> record(table->RecordSize());
    uint32_t seed = 7;
    char text[64];
    state.ResumeTiming();
    for (int n = 0; n < 100000; ++n) {
      table->BlankRecord(record.data());
      // A linear congruential step in unsigned arithmetic, so it wraps modulo 2^32 and repeats the
      // same sequence each iteration.
      seed = seed * 1103515245u + 12345u;
      // Only 50,000 distinct texts, so many of the 100,000 appends repeat a key in the tag built
      // on that field.
      std::snprintf(text, sizeof text, "MEDICAMENT %u", seed % 50000);
      table->EncodeField(1, db::ftString, record.data(), text);
      // Prices run from 0.00 to 99.99.
      double price = (seed % 10000) / 100.0;
      table->EncodeField(3, db::ftFloat, record.data(), &price);
      // Zero-padded, e.g. record 42 becomes "0000042", so each append gets a different text here.
      std::snprintf(text, sizeof text, "%07d", n);
      table->EncodeField(0, db::ftString, record.data(), text);
      table->EncodeField(9, db::ftString, record.data(), (seed % 3) ? "N02BE01" : "A02BC01");
      table->AppendRecord(record.data());
    }
    // Closing stays inside the timed region, so whatever it writes is counted.
    table->CloseTable();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}

}  // namespace

// One iteration each, on wall-clock time, since a run builds a whole index and its disk writes
// would not show in CPU time.
BENCHMARK(SortAndWriteReference)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(MdxCharacterKey)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(MdxNumericKey)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(MdxCharacterKeySpilling)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(NdxCharacterKey)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(NdxNumericKey)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// No UseRealTime here, so this one reports CPU time.
BENCHMARK(AppendWithThreeTags)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
