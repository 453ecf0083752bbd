// A small table for index tests, and walks of a tag through the index cursor.
#pragma once
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "index/index_cursor.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "table_util.h"

namespace indextest {

using namespace dbf;

// A dBase IV table NAME C(10), QTY N(8,2) (and DAY D when asked), byte-order keys unless a
// language driver is given.
struct Table {
  std::string path;
  std::unique_ptr<TDbfFile> file;
  std::vector<uint8_t> record;

  explicit Table(const std::string& p, bool create = true, TAccessMode mode = amExclusiveOpen, uint8_t lang_id = 0,
                 bool with_date = false)
      : path(p) {
    if (create) {
      DbfGlobals().DefaultCodePage = 1252;
      DbfGlobals().DefaultLocale = 0x0809;
      TDbfFile f(path);
      std::vector<testutil::FieldSpec> fields = {{"NAME", 'C', 10}, {"QTY", 'N', 8, 2}};
      if (with_date) fields.push_back({"DAY", 'D', 8});
      testutil::MakeTable(f, fmt::kDBase4, fields);
      f.Header()[fmt::kLangId] = lang_id;
      f.Header()[0] = 0x03;
      f.MarkHeaderChanged();
      f.CloseTable();
    }
    Open(mode);
  }
  void Open(TAccessMode mode) {
    file = std::make_unique<TDbfFile>(path);
    file->SetMode(mode);
    file->SetIndexEngine(&IndexEngine());
    file->OpenTable();
    record.resize(file->RecordSize());
  }
  void Set(const std::string& name, double qty) {
    file->BlankRecord(record.data());
    file->EncodeField(0, db::ftString, record.data(), name.c_str());
    file->EncodeField(1, db::ftFloat, record.data(), &qty);
  }
  void SetDay(int32_t day_number) { file->EncodeField(2, db::ftDate, record.data(), &day_number); }
  // Appends the record as set and hands its keys to `index`.
  void AppendWithKeys(TIndexFile& index) { index.InsertKeys(file->AppendRecord(record.data()), record.data()); }
};

// A new index file holding one tag.
inline void CreateWithTag(TIndexFile& index, const std::string& expression, const std::string& name,
                          db::TIndexOptions options = 0) {
  index.SetMode(amExclusiveCreate);
  index.Open();
  index.AddTag(expression, name, options);
}

using Entry = std::pair<std::string, uint32_t>;  // stored key, record

// The current tag's entries in key order, through the index cursor.
inline std::vector<Entry> Walk(TIndexFile& index) {
  std::vector<Entry> out;
  TIndexCursor cursor(index);
  cursor.MoveBeforeFirst();
  while (cursor.StepForward())
    out.emplace_back(std::string(reinterpret_cast<const char*>(cursor.CurrentKey()), size_t(index.KeyLength())),
                     cursor.CurrentRecord());
  return out;
}

// The same walked from the end.
inline std::vector<Entry> WalkBack(TIndexFile& index) {
  std::vector<Entry> out;
  TIndexCursor cursor(index);
  cursor.MoveAfterLast();
  while (cursor.StepBack())
    out.emplace_back(std::string(reinterpret_cast<const char*>(cursor.CurrentKey()), size_t(index.KeyLength())),
                     cursor.CurrentRecord());
  return {out.rbegin(), out.rend()};
}

inline std::vector<uint32_t> Records(const std::vector<Entry>& entries) {
  std::vector<uint32_t> out;
  for (const auto& e : entries) out.push_back(e.second);
  return out;
}

}  // namespace indextest
