#include "index/index_attach.h"

#include <cstdio>

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/messages.h"
#include "index/index_file.h"
#include "platform/exception.h"
#include "platform/file.h"

namespace dbf {
namespace {

TAccessMode IndexMode(TAccessMode table, bool create) {
  switch (table) {
    case amMemory: return amMemory;
    case amExclusiveCreate:
    case amExclusiveOpen: return create ? amExclusiveCreate : amExclusiveOpen;
    case amSharedCreate:
    case amSharedOpen: return create ? amSharedCreate : amSharedOpen;
    default: return amReadOnly;
  }
}

bool HasExtension(const std::string& name) {
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// Holds the table (and its companions) exclusively while an index is built.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(TDbfFile& file) : file_(file) { file_.AcquireExclusive(); }
  ~ExclusiveHold() {
    try {
      file_.ReleaseExclusive();
    } catch (const std::exception& e) {
      plat::ReportSecondaryError(file_.FileName(), e.what());
    }
  }

 private:
  TDbfFile& file_;
};

}  // namespace

TIndexFile* AttachIndex(TDbfFile& file, const std::string& name, const std::string& expression,
                        db::TIndexOptions options, bool create, size_t memory_budget) {
  if (HasExtension(name)) {
    const std::string dir = file.FileName().substr(0, file.FileName().find_last_of('/') + 1);
    const std::string path = name.find('/') == std::string::npos ? dir + name : name;
    const std::string base = path.substr(path.find_last_of('/') + 1);
    if (auto* open = static_cast<TIndexFile*>(file.FindIndexFile(base))) {
      if (!create) return open;
    }
    if (create && file.Mode() != amMemory) {
      // Built complete under another name and renamed into place: until then a file of
      // that name stays as it was, and a build that fails or is killed changes nothing.
      ExclusiveHold hold(file);
      if (auto* open = file.FindIndexFile(base)) file.RemoveIndexFile(open)->CloseIndex();  // the old file
      std::vector<std::string> problems;
      RebuildIndexFile(file, path, false, {TTagDefinition{name, expression, options, 0}}, memory_budget, problems);
      plat::SyncDirectoryOf(path);
      return AttachIndex(file, name, expression, options, false);
    }
    if (create) {
      auto made = std::make_unique<TIndexFile>(file, path);
      made->SetMode(amMemory);
      made->OnLocaleError = file.OnLocaleError;
      made->Open();
      made->AddTag(expression, name, options);
      made->BuildCurrentTag(memory_budget);
      TIndexFile* result = made.get();
      file.AddIndexFile(std::move(made));
      return result;
    }
    auto opened = std::make_unique<TIndexFile>(file, path);
    opened->SetMode(IndexMode(file.Mode(), false));
    opened->OnLocaleError = file.OnLocaleError;
    opened->Open();
    if (opened->DoNotOpen) return nullptr;
    TIndexFile* result = opened.get();
    file.AddIndexFile(std::move(opened));
    return result;
  }
  auto* index = static_cast<TIndexFile*>(file.ProductionIndex());
  if (!create) {
    if (!index || index->FindTag(name) < 0) return nullptr;
    index->SelectTagByName(name);
    return index;
  }
  // Refused before any file is made (see TDbfFile::SetProductionIndex).
  if (!index && fmt::IsFoxLevel(file.DbfVersion()))
    throw EDbfError(plat::FormatMessage(plat::Msg::FoxNoProductionIndex, file.FileName()));
  ExclusiveHold hold(file);
  bool made_file = false;
  if (!index) {
    auto made = std::make_unique<TIndexFile>(file, ChangeFileExtLike(file.FileName(), ".mdx"));
    made->SetMode(IndexMode(file.Mode(), true));
    made->OnLocaleError = file.OnLocaleError;
    made->Open();
    index = made.get();
    file.SetProductionIndex(std::move(made));
    made_file = true;
  }
  try {
    if (index->FindTag(name) >= 0) index->DeleteTag(name);
    index->AddTag(expression, name, options);
    try {
      index->BuildCurrentTag(memory_budget);
    } catch (...) {
      // A tag that cannot be built (a distinct tag over equal keys) does not stay behind.
      index->DeleteTag(name);
      throw;
    }
    // The index file is complete on disk before the table's header names it.
    index->CompleteWrites();
  } catch (...) {
    if (made_file) {
      // Nothing of the new production index stays: the file goes, the table's flag too.
      const std::string path = index->FileName();
      std::unique_ptr<TRecordIndex> owned = file.RemoveIndexFile(index);
      try {
        owned->CloseIndex();
      } catch (...) {
        // the build's error is the one to report
      }
      plat::RemoveFile(path);
    }
    throw;
  }
  return index;
}

void RebuildIndex(TDbfFile& file, TIndexFile& index, const std::string& name) {
  ExclusiveHold hold(file);
  index.Rebuild(name);
}

void FillIndexDef(TIndexFile& index, const std::string& tag, TDbfIndexDef& def) {
  const int before = index.CurrentTag();
  const int t = index.FindTag(tag);
  if (t < 0) return;
  const TTagDefinition d = index.TagDefinitions()[size_t(t)];
  def.IndexFile = tag;
  def.SortField = d.Expression;
  def.Options = d.Options;
  if (before != index.CurrentTag()) index.SelectTagWithExpression(before);
}

}  // namespace dbf
