#include "index/index_attach.h"

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "index/index_file.h"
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

}  // namespace

TIndexFile* AttachIndex(TDbfFile& file, const std::string& name, const std::string& expression,
                        db::TIndexOptions options, bool create) {
  TIndexFile* index = nullptr;
  if (HasExtension(name)) {
    const std::string dir = file.FileName().substr(0, file.FileName().find_last_of('/') + 1);
    const std::string path = name.find('/') == std::string::npos ? dir + name : name;
    if (auto* open = static_cast<TIndexFile*>(file.FindIndexFile(name.substr(name.find_last_of('/') + 1))))
      index = open;
    else {
      auto created = std::make_unique<TIndexFile>(file, path);
      created->SetMode(IndexMode(file.Mode(), create && !plat::FileExists(path)));
      created->Open();
      index = created.get();
      file.AddIndexFile(std::move(created));
    }
  } else {
    index = static_cast<TIndexFile*>(file.ProductionIndex());
    if (!index) {
      if (!create) return nullptr;
      auto created = std::make_unique<TIndexFile>(file, ChangeFileExtLike(file.FileName(), ".mdx"));
      created->SetMode(IndexMode(file.Mode(), true));
      created->Open();
      index = created.get();
      file.SetProductionIndex(std::move(created));
    }
  }
  if (create) {
    file.AcquireExclusive();
    try {
      index->AddTag(expression, name, options);
      RebuildIndex(file, *index, index->IsMdx() ? name : std::string());
    } catch (...) {
      file.ReleaseExclusive();
      throw;
    }
    file.ReleaseExclusive();
  } else if (index->IsMdx()) {
    index->SelectTagByName(name);
  }
  return index;
}

void RebuildIndex(TDbfFile&, TIndexFile& index, const std::string& name) { index.Rebuild(name); }

void FillIndexDef(TIndexFile& index, const std::string& tag, TDbfIndexDef& def) {
  const std::string before = index.CurrentIndexName();
  index.SelectTagByName(tag);
  def.IndexFile = tag;
  def.SortField = index.KeyExpression();
  def.Options = db::ixExpression;
  if (index.Descending()) def.Options |= db::ixDescending;
  if (index.UniqueMode() == 1) def.Options |= db::ixUnique;
  if (index.UniqueMode() == 2) def.Options |= db::ixPrimary;
  if (index.IsMdx() && !before.empty()) index.SelectTagByName(before);
}

}  // namespace dbf
