// dbftool check: every tag of the production index and of the NDX files named, against the
// table; and the records themselves. Reads only: the table may be read-only.
#include <cstdio>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "index/index_file.h"
#include "platform/file.h"
#include "tools/dbftool/commands.h"

namespace dbftool {

namespace {

// Prints one line per problem, each prefixed with what, and returns how many there were, so
// callers can add the result straight to their totals.
int Report(const std::string& what, const std::vector<std::string>& problems) {
  for (const std::string& p : problems) std::printf("%s: %s\n", what.c_str(), p.c_str());
  return int(problems.size());
}

// Opens the index read-only on its own, apart from the table. A failure to open, or a locale
// problem, counts as one problem. After that each tag is checked in turn, so an exception in one
// tag is counted and the next tag is still checked.
int CheckIndexFile(TDbfFile& file, const std::string& path, const std::string& label) {
  TIndexFile index(file, path);
  index.SetMode(amReadOnly);
  try {
    index.Open();
  } catch (const std::exception& e) {
    return Report(label, {std::string("cannot be opened: ") + e.what()});
  }
  if (index.DoNotOpen) return Report(label, {"cannot be used: " + index.LocaleProblem()});
  int problems = 0;
  for (int t = 0; t < index.TagCount(); ++t) {
    std::string name = label;
    try {
      index.SelectTagWithExpression(t);
      // Problems in an MDX tag are reported under the tag's name; an NDX file keeps the label,
      // which is the name given on the command line.
      if (index.IsMdx()) name = index.CurrentIndexName();
      problems += Report(name, CheckCurrentTag(index, 20));
    } catch (const std::exception& e) {
      problems += Report(name, {e.what()});
    }
  }
  return problems;
}

}  // namespace

int Check(Args& args) {
  const std::string path = args.Next("FILE");
  const std::vector<std::string> ndx_files = args.Options("--ndx");
  args.Finish();
  // ipSkip keeps the production index closed here, because CheckIndexFile opens and checks it
  // below.
  auto file = OpenTable(path, amReadOnly, TDbfFile::ipSkip);
  int problems = 0;
  // Records whose deletion flag is neither blank nor "*": a torn write.
  std::vector<uint8_t> records(size_t(file->RecordSize()) * 1024);
  int torn = 0;
  // Records are numbered from 1 and read 1024 at a time: with 2500 records the reads start at 1,
  // 1025 and 2049, and the last one asks for 452.
  for (uint32_t n = 1, count = file->RecordCount(); n <= count;) {
    const uint32_t got = file->ReadRecords(n, std::min<uint32_t>(1024, count - n + 1), records.data());
    // A read that returns nothing ends the scan rather than repeating the same request.
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      const uint8_t flag = records[size_t(i) * file->RecordSize()];
      if (flag == fmt::kLiveFlag || flag == fmt::kDeletedFlag) continue;
      // Only the first 20 are printed, but every one is counted.
      if (++torn <= 20) std::printf("record %u: its deletion flag is 0x%02X, neither blank nor *\n", n + i, flag);
    }
    n += got;
  }
  problems += torn;
  if (file->Header()[fmt::kMdxFlag]) {
    const std::string mdx = plat::ResolveCaseInsensitive(ChangeFileExt(path, ".mdx"));
    if (!plat::FileExists(mdx)) problems += Report("production index", {"the file is missing"});
    else problems += CheckIndexFile(*file, mdx, "production index");
  }
  for (const std::string& n : ndx_files) {
    // A name beginning with / is used as given; any other is completed against the current
    // directory, as NdxPath does.
    const std::string ndx = n[0] == '/' ? n : CompleteFileName(CompletePath(std::string(), ""), n);
    problems += CheckIndexFile(*file, ndx, n);
  }
  std::printf(problems ? "%d problem(s)\n" : "ok\n", problems);
  return problems ? 1 : 0;
}

}  // namespace dbftool
