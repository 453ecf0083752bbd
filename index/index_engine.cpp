#include "index/index_engine.h"

#include "engine/dbf_file.h"
#include "index/index_file.h"

namespace dbf {
namespace {

// The index file's access follows the table's.
TAccessMode IndexMode(TAccessMode table) {
  switch (table) {
    case amMemory: return amMemory;
    case amExclusiveCreate:
    case amExclusiveOpen: return amExclusiveOpen;
    case amSharedCreate:
    case amSharedOpen: return amSharedOpen;
    default: return amReadOnly;
  }
}

std::unique_ptr<TRecordIndex> OpenProduction(TDbfFile& file, const std::string& path) {
  auto index = std::make_unique<TIndexFile>(file, path);
  index->SetMode(IndexMode(file.Mode()));
  index->Open();
  if (index->DoNotOpen) return nullptr;
  return index;
}

}  // namespace

void RegisterIndexEngine() { TDbfFile::ProductionIndexOpener = &OpenProduction; }

}  // namespace dbf
