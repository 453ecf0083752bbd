// Evaluating filter and key expressions on every record of a 1,000,000-record table held in
// memory, beside hand-written loops that compute the same results.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "expr/dbf_parser.h"

namespace {

// One million records, about the size of the full database's largest tables, kept in memory so
// that no disk time enters the figures.
constexpr uint32_t kRecords = 1000000;

// The engine's file serves only for its field layout and encoders; the records live in images,
// record n starting at n * size bytes.
struct Table {
  dbf::TDbfFile file{""};
  std::vector<uint8_t> images;  // every record, one after the other
  uint32_t size = 0;

  Table() {
    using namespace dbf;
    file.SetMode(amMemory);
    file.SetDbfVersion(fmt::kDBase4);
    file.OpenTable();
    TDbfFieldDefs defs;
    struct F {
      const char* name;
      char type;
      int length, decimals;
    } fields[] = {{"CIP", 'C', 7, 0}, {"NOM_COMMER", 'C', 50, 0}, {"PRIX", 'N', 8, 2}, {"CODE_AT2", 'C', 7, 0},
                  {"BORN", 'D', 8, 0}};
    for (const auto& f : fields) {
      defs.AddField(f.name, f.type, f.length, f.decimals);
    }
    file.WriteNewStructure(defs);
    // Read only after WriteNewStructure, since the record size comes from the field definitions.
    size = file.RecordSize();
    images.resize(size_t(size) * kRecords);
    // A fixed seed gives the same records on every run, so figures stay comparable.
    uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    char text[64];
    for (uint32_t n = 0; n < kRecords; ++n) {
      uint8_t* r = images.data() + size_t(n) * size;
      file.BlankRecord(r);
      // CIP is n in seven digits, so each record's CIP differs from every other's.
      std::snprintf(text, sizeof text, "%07u", n);
      file.EncodeField(0, db::ftString, r, text);
      std::snprintf(text, sizeof text, "doliprane %u mg cpr", next() % 1000);
      file.EncodeField(1, db::ftString, r, text);
      // Prices from 0.00 to 29.99: 1,950 of the 3,000 values pass PRIX >= 10.5, about 65%.
      double price = (next() % 3000) / 100.0;
      file.EncodeField(2, db::ftFloat, r, &price);
      // Three records in four get N02BE01, so the whole filter keeps about half.
      file.EncodeField(3, db::ftString, r, (next() % 4) ? "N02BE01" : "N02BA01");
      int32_t day = DayNumber(1995, 1, 1) + int32_t(next() % 9000);
      file.EncodeField(4, db::ftDate, r, &day);
    }
  }
};

// Built on first call and shared by all benchmarks; each calls it before its timed loop, so
// building stays out of the figures.
Table& TheTable() {
  static Table t;
  return t;
}

void Evaluate(benchmark::State& state, const char* expression) {
  Table& t = TheTable();
  dbf::TDbfParser parser(&t.file);
  // Parsed once, outside the loop, so only evaluation is timed.
  parser.Prepare(expression);
  for (auto _ : state) {
    int64_t sum = 0;
    // The results are summed and passed to DoNotOptimize, so the evaluations cannot be dropped.
    for (uint32_t n = 0; n < kRecords; ++n) sum += *parser.EvaluateRecord(t.images.data() + size_t(n) * t.size);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void FilterExpression(benchmark::State& state) { Evaluate(state, "PRIX >= 10.5 AND CODE_AT2 = 'N02BE01'"); }
void KeyExpression(benchmark::State& state) { Evaluate(state, "UPPER(NOM_COMMER) + DTOS(BORN)"); }

// The same filter written by hand against the record layout.
void FilterByHand(benchmark::State& state) {
  Table& t = TheTable();
  const int prix = t.file.FindFieldDef("PRIX")->Offset;
  const int code = t.file.FindFieldDef("CODE_AT2")->Offset;
  for (auto _ : state) {
    int64_t sum = 0;
    for (uint32_t n = 0; n < kRecords; ++n) {
      const char* r = reinterpret_cast<const char*>(t.images.data()) + size_t(n) * t.size;
      const char* p = r + prix;
      int b = 0;
      while (b < 8 && p[b] == ' ') ++b;
      double v = 0;
      std::from_chars(p + b, p + 8, v);
      // The 7 bytes compared are the whole CODE_AT2 field, so only an exact match counts.
      sum += v >= 10.5 && std::memcmp(r + code, "N02BE01", 7) == 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

}  // namespace

BENCHMARK(FilterByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterExpression)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyExpression)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
