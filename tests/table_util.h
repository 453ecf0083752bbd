// New tables for tests: a table of a level with the given fields, open for records to be
// appended.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/dbf_file.h"

namespace testutil {

struct FieldSpec {
  std::string name;
  char type;
  int length;
  int decimals = 0;
};

// Makes `f` (not open) a new table; `engine` keeps the indexes the table will be given;
// amMemory makes it in memory.
inline void MakeTable(dbf::TDbfFile& f, int level, const std::vector<FieldSpec>& fields,
                      const dbf::TIndexEngine* engine = nullptr, dbf::TAccessMode mode = dbf::amExclusiveCreate) {
  f.SetMode(mode);
  if (engine) f.SetIndexEngine(engine);
  f.SetDbfVersion(level);
  f.OpenTable();
  dbf::TDbfFieldDefs defs;
  defs.DbfVersion = level;
  for (const FieldSpec& spec : fields) defs.AddField(spec.name, spec.type, spec.length, spec.decimals);
  f.WriteNewStructure(defs);
}

// Opens an existing table.
inline std::unique_ptr<dbf::TDbfFile> OpenTable(const std::string& path, dbf::TAccessMode mode = dbf::amReadOnly) {
  auto f = std::make_unique<dbf::TDbfFile>(path);
  f->SetMode(mode);
  f->OpenTable();
  return f;
}

inline std::unique_ptr<dbf::TDbfFile> NewTable(const std::string& path, int level, const std::vector<FieldSpec>& fields,
                                               const dbf::TIndexEngine* engine = nullptr,
                                               dbf::TAccessMode mode = dbf::amExclusiveCreate) {
  auto f = std::make_unique<dbf::TDbfFile>(path);
  MakeTable(*f, level, fields, engine, mode);
  return f;
}

}  // namespace testutil
