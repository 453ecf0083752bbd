/*
 * Supplies the one index engine the data files use to open a table's production index. Opening
 * builds an index file for the given path, sets its access mode from the table's mode, passes on
 * the table's locale error handler, and opens it. When that handler chose not to open the file,
 * the caller gets null, with the reason in `problem`.
 */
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
    // Modes not listed, such as read-only and none, give a read-only index.
    default: return amReadOnly;
  }
}

class TEngine final : public TIndexEngine {
 public:
  std::unique_ptr<TRecordIndex> OpenProductionIndex(TDbfFile& table, const std::string& path,
                                                    std::string& problem) const override {
    auto index = std::make_unique<TIndexFile>(table, path);
    index->SetMode(IndexMode(table.Mode()));
    index->OnLocaleError = table.OnLocaleError;
    index->Open();
    if (index->DoNotOpen) {
      problem = index->LocaleProblem();
      return nullptr;
    }
    return index;
  }
};

}  // namespace

const TIndexEngine& IndexEngine() {
  static const TEngine engine;
  return engine;
}

}  // namespace dbf
