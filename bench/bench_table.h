// Builds the benchmark tables once, with the engine, and keeps them in the build folder.
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "index/index_attach.h"
#include "index/index_engine.h"
#include "platform/file.h"

namespace bench {

// The number of records the benchmarks work on: VELMORA_BENCH_RECORDS, or 1,000,000.
inline uint32_t Records() {
  static const uint32_t records = [] {
    const char* text = std::getenv("VELMORA_BENCH_RECORDS");
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 ? uint32_t(value) : 1000000u;
  }();
  return records;
}

// A table name that tells its size: "bench_mixed_1000000.dbf".
inline std::string SizedName(const std::string& stem) { return stem + "_" + std::to_string(Records()) + ".dbf"; }

struct FieldSpec {
  const char* name;
  char type;
  int length, decimals;
};

// A table's file mapped into memory, for the reference loops that read it knowing its layout.
class MappedTable {
 public:
  explicit MappedTable(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY);
    size_ = size_t(::lseek(fd_, 0, SEEK_END));
    base_ = static_cast<const uint8_t*>(::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0));
    header_ = uint16_t(base_[8] | (base_[9] << 8));
    length_ = uint16_t(base_[10] | (base_[11] << 8));
    count_ = uint32_t((size_ - header_) / length_);
  }
  ~MappedTable() {
    ::munmap(const_cast<uint8_t*>(base_), size_);
    ::close(fd_);
  }
  MappedTable(const MappedTable&) = delete;
  MappedTable& operator=(const MappedTable&) = delete;
  uint32_t Count() const { return count_; }
  // Record n, counted from 0.
  const char* Record(uint32_t n) const { return reinterpret_cast<const char*>(base_ + header_ + size_t(n) * length_); }

 private:
  int fd_ = -1;
  size_t size_ = 0;
  const uint8_t* base_ = nullptr;
  uint16_t header_ = 0, length_ = 0;
  uint32_t count_ = 0;
};

// About 150-byte records with text, numbers, dates and logicals.
inline const std::vector<FieldSpec>& MixedFields() {
  static const std::vector<FieldSpec> fields = {
      {"CIP", 'C', 13, 0},  {"NOM", 'C', 50, 0},    {"LABO", 'C', 40, 0}, {"PRIX", 'N', 8, 2},
      {"PRIXUNI", 'N', 10, 3}, {"NOUNI", 'N', 6, 0}, {"BORN", 'D', 8, 0},  {"REMB", 'L', 1, 0},
      {"LISTE", 'C', 2, 0}, {"CODE_AT2", 'C', 7, 0}, {"NUORDRE", 'N', 4, 0}};
  return fields;
}

// Writes `count` records of the mixed layout at `path` unless the file is there already.
inline std::string MixedTable(const std::string& path, uint32_t count) {
  if (plat::FileExists(path)) return path;
  using namespace dbf;
  TDbfFile f(path);
  f.SetMode(amExclusiveCreate);
  f.SetDbfVersion(fmt::kDBase4);
  f.OpenTable();
  TDbfFieldDefs defs;
  for (const auto& s : MixedFields()) {
    defs.AddField(s.name, s.type, s.length, s.decimals);
  }
  f.WriteNewStructure(defs);
  std::vector<uint8_t> rec(f.RecordSize());
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  char text[64];
  for (uint32_t n = 0; n < count; ++n) {
    f.BlankRecord(rec.data());
    std::snprintf(text, sizeof text, "34009%08u", n);
    f.EncodeField(0, db::ftString, rec.data(), text);
    std::snprintf(text, sizeof text, "MEDICAMENT %u %u MG CPR", next() % 5000, next() % 1000);
    f.EncodeField(1, db::ftString, rec.data(), text);
    std::snprintf(text, sizeof text, "LABORATOIRE %u", next() % 60);
    f.EncodeField(2, db::ftString, rec.data(), text);
    double price = (next() % 10000) / 100.0;
    f.EncodeField(3, db::ftFloat, rec.data(), &price);
    double unit = (next() % 100000) / 1000.0;
    f.EncodeField(4, db::ftFloat, rec.data(), &unit);
    double units = double(next() % 100);
    f.EncodeField(5, db::ftFloat, rec.data(), &units);
    int32_t day = DayNumber(1990, 1, 1) + int32_t(next() % 12000);
    f.EncodeField(6, db::ftDate, rec.data(), &day);
    int16_t remb = int16_t(next() % 2);
    f.EncodeField(7, db::ftBoolean, rec.data(), &remb);
    f.EncodeField(8, db::ftString, rec.data(), (next() % 3) ? "I" : "II");
    std::snprintf(text, sizeof text, "N02BE%02u", next() % 100);
    f.EncodeField(9, db::ftString, rec.data(), text);
    double order = double(next() % 999);
    f.EncodeField(10, db::ftFloat, rec.data(), &order);
    f.AppendRecord(rec.data());
  }
  f.StoreHeader();
  f.CloseTable();
  return path;
}

// The mixed table of `count` records with a production index: CIP (13 bytes, unique) and
// NOM40 (the first 40 bytes of NOM), made unless the files are there already.
inline std::string IndexedTable(const std::string& path, uint32_t count) {
  if (plat::FileExists(path)) return path;
  MixedTable(path, count);
  dbf::TDbfFile f(path);
  f.SetMode(dbf::amExclusiveOpen);
  f.SetIndexEngine(&dbf::IndexEngine());
  f.OpenTable();
  dbf::AttachIndex(f, "CIP", "CIP", 0, true);
  dbf::AttachIndex(f, "NOM40", "SUBSTR(NOM, 1, 40)", 0, true);
  f.StoreHeader();
  f.CloseTable();
  return path;
}

}  // namespace bench
