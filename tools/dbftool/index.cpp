// dbftool index, reindex and droptag: building, rebuilding and removing index tags.
#include <strings.h>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/messages.h"
#include "index/index_attach.h"
#include "index/index_file.h"
#include "platform/file.h"
#include "platform/system.h"
#include "tools/dbftool/commands.h"

namespace dbftool {

namespace {


// A table that names a production index it cannot open: say how to get out.
std::unique_ptr<TDbfFile> OpenForIndexing(const std::string& path, TDbfFile::TIndexPolicy policy) {
  try {
    return OpenTable(path, amExclusiveOpen, policy);
  } catch (const EDbfError& e) {
    // The reindex hint is added only under ipOpen, and only when the message contains "ndex",
    // which matches both "Index" and "index". Every other error is rethrown unchanged.
    if (policy == TDbfFile::ipOpen && std::string(e.what()).find("ndex") != std::string::npos)
      throw std::runtime_error(std::string(e.what()) + " (dbftool reindex rebuilds it, dbftool check tells more)");
    throw;
  }
}

}  // namespace

// Builds one tag, either in the production index or, with --ndx, in a single NDX file, with the
// table held exclusively. The expression is converted from UTF-8 to the table's text before it is
// compared or stored.
int Index(Args& args) {
  const std::string path = args.Next("FILE");
  const std::string tag = args.Next("TAG");
  const std::string expression = args.Next("EXPRESSION");
  const std::optional<std::string> ndx = args.Option("--ndx");
  const bool replace = args.Flag("--replace");
  db::TIndexOptions options = db::ixExpression;
  if (args.Flag("--unique")) options |= db::ixUnique;
  if (args.Flag("--distinct")) options |= db::ixPrimary;
  if (args.Flag("--descending")) options |= db::ixDescending;
  const size_t budget = MemoryOption(args);
  args.Finish();
  // A UsageError makes main print the usage text and exit 2, not 1.
  if ((options & db::ixUnique) && (options & db::ixPrimary)) throw UsageError("--unique or --distinct, not both");
  auto file = OpenForIndexing(path, TDbfFile::ipOpen);
  const std::string text = ToTableText(*file, expression, "the expression");
  if (ndx) {
    if (plat::FileExists(NdxPath(*ndx)) && !replace) {
      // An index file of another key is not replaced unless asked: it may be another table's.
      std::vector<std::string> problems;
      const std::vector<TTagDefinition> held = ReadTagDefinitions(NdxPath(*ndx), problems);
      // An existing NDX file counts as the same index only when exactly one definition is read
      // from it and its expression equals the converted text. An unreadable file gives no
      // definitions, so it is refused as well.
      if (held.size() != 1 || held[0].Expression != text)
        throw std::runtime_error(*ndx + " holds an index on " + (held.empty() ? std::string("an unreadable key") : held[0].Expression) +
                                 "; --replace replaces it");
    }
    AttachIndex(*file, NdxPath(*ndx), text, options, true, budget);
  } else {
    // A tag of that name is not replaced in silence.
    if (auto* production = static_cast<TIndexFile*>(file->ProductionIndex()); production && production->FindTag(tag) >= 0)
      throw std::runtime_error(FormatMessage(Msg::DuplicateTagName, tag) + " (dbftool droptag removes it)");
    AttachIndex(*file, tag, text, options, true, budget);
  }
  file->StoreHeader();
  file->CloseTable();
  return 0;
}

// Rebuilds every tag of the production index and of each NDX file named, from the definitions read
// out of those same files. Problems are printed per file and set the exit status to 1, but the
// remaining files are still rebuilt.
int Reindex(Args& args) {
  const std::string path = args.Next("FILE");
  const std::vector<std::string> ndx_files = args.Options("--ndx");
  const size_t budget = MemoryOption(args);
  args.Finish();
  // The index is not opened: it may be the damage being repaired.
  auto file = OpenForIndexing(path, TDbfFile::ipSkip);
  std::vector<std::pair<std::string, bool>> targets;  // path, MDX
  // The header's MDX flag, not the presence of a .mdx file, decides whether a production index is
  // rebuilt. If the flag is set and the file is missing, the command stops before rebuilding
  // anything.
  if (file->Header()[fmt::kMdxFlag]) {
    const std::string mdx = plat::ResolveCaseInsensitive(ChangeFileExt(path, ".mdx"));
    if (!plat::FileExists(mdx)) throw std::runtime_error(path + ": its production index " + mdx + " is missing");
    targets.emplace_back(mdx, true);
  } else if (ndx_files.empty()) {
    throw std::runtime_error(path + ": the table has no production index");
  }
  for (const std::string& n : ndx_files) {
    // Every NDX name is checked before the first rebuild, so one missing file stops the command
    // before any file is touched.
    if (!plat::FileExists(NdxPath(n))) throw std::runtime_error(n + ": no such index file");  // nothing is made
    targets.emplace_back(NdxPath(n), false);
  }
  int status = 0;
  for (const auto& [target, mdx] : targets) {
    std::vector<std::string> problems;
    // Problems found while reading the definitions share one vector with those of the rebuild, so
    // both kinds are printed for this file.
    const std::vector<TTagDefinition> defs = ReadTagDefinitions(target, problems);
    RebuildIndexFile(*file, target, mdx, defs, budget, problems);
    for (const std::string& p : problems) std::fprintf(stderr, "dbftool: %s: %s\n", target.c_str(), p.c_str());
    if (!problems.empty()) status = 1;
  }
  file->CloseTable();
  return status;
}

// Works only on the production index; a table without one, or without the tag, gets an error.
int DropTag(Args& args) {
  const std::string path = args.Next("FILE");
  const std::string tag = args.Next("TAG");
  args.Finish();
  auto file = OpenForIndexing(path, TDbfFile::ipOpen);
  auto* production = static_cast<TIndexFile*>(file->ProductionIndex());
  if (!production || production->FindTag(tag) < 0) throw std::runtime_error(path + ": no index tag " + tag);
  production->DeleteTag(tag);
  if (production->TagCount() == 0) {
    // No tag left: the production index goes altogether.
    const std::string mdx = production->FileName();
    // The file name was copied above because reset destroys the index object before RemoveFile
    // runs.
    std::unique_ptr<TRecordIndex> owned = file->RemoveIndexFile(production);
    owned->CloseIndex();
    owned.reset();
    plat::RemoveFile(mdx);
  } else {
    production->CompleteWrites();
  }
  file->StoreHeader();
  file->CloseTable();
  return 0;
}

}  // namespace dbftool
