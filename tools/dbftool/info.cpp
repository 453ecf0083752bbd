// dbftool info: the table's level, sizes, code page, memo file, fields and indexes.
#include <cstdio>

#include "engine/dbf_format.h"
#include "index/index_file.h"
#include "tools/dbftool/commands.h"

namespace dbftool {

namespace {

// Turns the header's version value into a display name; any value not listed prints "unknown".
const char* LevelName(int version) {
  switch (version) {
    case fmt::kDBase3: return "dBase III";
    case fmt::kDBase4: return "dBase IV";
    case fmt::kLevel7: return "dBase level 7";
    case fmt::kFoxPro: return "FoxPro";
    case fmt::kVisualFoxPro: return "Visual FoxPro";
  }
  return "unknown";
}

// Says where the shown code page came from; any source value not listed prints as having none
// recorded.
const char* SourceName(TDbfFile::TCodePageSource source) {
  switch (source) {
    case TDbfFile::cpsDriverId: return "from the language driver";
    case TDbfFile::cpsDriverName: return "from the language driver name";
    case TDbfFile::cpsCpgFile: return "from the .cpg file";
    case TDbfFile::cpsOverride: return "as --codepage says";
    default: return "none recorded: OEM text";
  }
}

}  // namespace

// Prints a description of the table, opened read-only with its production index opened too. Field
// and tag lines are padded into columns.
int Info(Args& args) {
  const std::string path = args.Next("FILE");
  const int code_page = CodePageOption(args);
  args.Finish();
  auto file = OpenTable(path, amReadOnly, TDbfFile::ipOpen, code_page);
  std::printf("Level: %s\n", LevelName(file->DbfVersion()));
  std::printf("Records: %u\n", file->RecordCount());
  std::printf("Header length: %u\n", file->HeaderLength());
  std::printf("Record length: %u\n", file->RecordSize());
  std::string name = file->LanguageDriverName();
  // The driver name is cut at its first NUL byte. If nothing is left, the numeric driver id is
  // printed as two hex digits instead.
  name = name.substr(0, name.find('\0'));
  if (!name.empty()) std::printf("Language driver: %s\n", name.c_str());
  else std::printf("Language driver: 0x%02X\n", file->LanguageDriverId());
  std::printf("Code page: %d (%s)\n", TextCodePage(*file), SourceName(file->CodePageSource()));
  // Fpt is checked first; otherwise Terminated tells the dBase III form apart from the
  // length-prefixed one.
  if (const TDbtFile* memo = file->MemoFile())
    std::printf("Memo file: %s form, block size %u\n",
                memo->Fpt ? "FoxPro (.fpt)" : memo->Terminated() ? "terminated (dBase III)" : "length-prefixed",
                memo->BlockSize());
  std::printf("Fields: %d\n", file->FieldDefs().Count());
  for (int i = 0; i < file->FieldDefs().Count(); ++i) {
    const TDbfFieldDef& d = file->FieldDefs()[i];
    // The name is left-aligned in ten columns, followed by the native type letter, the size and
    // the precision.
    std::printf("  %-10s %c %3d %2d\n", d.FieldName().c_str(), d.NativeFieldType(), d.Size(), d.Precision());
  }
  if (auto* production = static_cast<TIndexFile*>(file->ProductionIndex())) {
    std::printf("Production index: %d tag(s)\n", production->TagCount());
    for (const TTagDefinition& def : production->TagDefinitions()) {
      std::string options;
      // A tag with both ixPrimary and ixUnique set is shown only as distinct.
      if (def.Options & db::ixDescending) options += " descending";
      if (def.Options & db::ixPrimary) options += " distinct";
      else if (def.Options & db::ixUnique) options += " unique";
      // Tag expressions are kept in the table's code page and converted to UTF-8 for printing.
      std::printf("  %-10s %s%s\n", def.Name.c_str(), ToUtf8Text(*file, def.Expression).c_str(), options.c_str());
    }
  } else if (file->Header()[fmt::kMdxFlag] && !file->IndexProblem().empty()) {
    // This is reached only when no production index is attached, the MDX flag is set and a reason
    // was recorded. A table without the flag prints no index line at all.
    std::printf("Production index: cannot be used: %s\n", file->IndexProblem().c_str());
  }
  return 0;
}

}  // namespace dbftool
