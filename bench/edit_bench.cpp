// Changing tables through the dataset: appending records with a memo to a table with two
// maintained tags, and changing a key field of every record in place.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dataset/dbf_dataset.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "index/index_attach.h"
#include "index/index_engine.h"
#include "platform/file.h"

namespace {

constexpr int kRecords = 100000;

std::string Here(const std::string& name) {
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd)) + "/" + name;
}

// A new table NAME C(20), QTY N(8,2), NOTE M with tags NAME and QTY.
std::string FreshTable() {
  const std::string path = Here("bench_edit.dbf");
  for (const char* ext : {".dbf", ".dbt", ".mdx"}) plat::RemoveFile(Here(std::string("bench_edit") + ext));
  dbf::TDbfFile f(path);
  f.SetMode(dbf::amExclusiveCreate);
  f.SetIndexEngine(&dbf::IndexEngine());
  f.SetDbfVersion(dbf::fmt::kDBase4);
  f.OpenTable();
  dbf::TDbfFieldDefs defs;
  defs.AddField("NAME", 'C', 20);
  defs.AddField("QTY", 'N', 8, 2);
  defs.AddField("NOTE", 'M', 10);
  f.WriteNewStructure(defs);
  dbf::AttachIndex(f, "NAME", "NAME", 0, true);
  dbf::AttachIndex(f, "QTY", "QTY", 0, true);
  f.StoreHeader();
  f.CloseTable();
  return path;
}

// Argument 0: the table held exclusively; 1: shared, as the windows open it.
void Open(dbf::TDbfDataSet& ds, const std::string& path, const benchmark::State& state) {
  ds.SetTableName(path);
  ds.Exclusive = state.range(0) == 0;
  ds.Open();
}

void AppendWithMemo(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = FreshTable();
    dbf::TDbfDataSet ds;
    Open(ds, path, state);
    state.ResumeTiming();
    char name[32];
    uint32_t seed = 7;
    for (int i = 0; i < kRecords; ++i) {
      seed = seed * 1103515245u + 12345u;
      std::snprintf(name, sizeof name, "MEDICAMENT %u", seed % 100000);
      ds.Append();
      ds.FieldByName("NAME")->SetAsString(name);
      ds.FieldByName("QTY")->SetAsFloat(double(seed % 10000) / 4);
      ds.FieldByName("NOTE")->SetAsString(std::string("Note of ") + name);
      ds.Post();
    }
    ds.Close();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// As the table windows append: shared, and every Post on disk before it returns (argument 1)
// or left to the system (0), on 1,000 records.
void AppendDurable(benchmark::State& state) {
  constexpr int kDurable = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = FreshTable();
    dbf::TDbfDataSet ds;
    ds.SetTableName(path);
    ds.SyncOnPost = state.range(0) == 1;
    ds.Open();
    state.ResumeTiming();
    for (int i = 0; i < kDurable; ++i) {
      ds.Append();
      ds.FieldByName("NAME")->SetAsString("MEDICAMENT " + std::to_string(i));
      ds.FieldByName("QTY")->SetAsFloat(i / 4.0);
      ds.FieldByName("NOTE")->SetAsString("Note " + std::to_string(i));
      ds.Post();
    }
    ds.Close();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kDurable);
}

void ChangeKeyInPlace(benchmark::State& state) {
  const std::string path = Here("bench_edit.dbf");
  int round = 0;
  for (auto _ : state) {
    dbf::TDbfDataSet ds;
    Open(ds, path, state);
    ++round;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      ds.Edit();
      ds.FieldByName("QTY")->SetAsFloat(ds.FieldByName("QTY")->AsFloat() + round);
      ds.Post();
    }
    ds.Close();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

}  // namespace

BENCHMARK(AppendWithMemo)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(0)->Arg(1);
BENCHMARK(ChangeKeyInPlace)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(0)->Arg(1);
BENCHMARK(AppendDurable)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
