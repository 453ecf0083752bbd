// dbftool create: a new table from field definitions, filled from a CSV file. All or
// nothing: the table is written under a temporary name and renamed into place only when
// every row went in.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/lang_driver.h"
#include "platform/file.h"
#include "tools/dbftool/commands.h"
#include "tools/dbftool/csv_reader.h"

namespace dbftool {

namespace {

// One NAME:TYPE[:LENGTH[:DECIMALS]][:null] argument. The type is upper-cased, and size stays -1
// when no length is given, which CheckStructure then checks against the type.
struct FieldSpec {
  std::string name;
  char type = 0;
  int size = -1;  // -1: not given
  int decimals = 0;
  bool nullable = false;  // Visual FoxPro: the field may hold null
};

// Levels by their --level names; FoxPro and Visual FoxPro apart from the dBase numbers.
enum Level { kLevel3 = 3, kLevel4 = 4, kLevel7 = 7, kLevelFox = 10, kLevelVfp = 11 };

// Levels 10 and 11 print as fox and vfp; the dBase levels print as their digits.
std::string LevelName(int level) {
  return level == kLevelFox ? "fox" : level == kLevelVfp ? "vfp" : std::to_string(level);
}

// Splits on every colon: "price:n:8:2" gives name "price", type 'N', size 8 and decimals 2. A
// trailing "null" counts only after at least two parts, so "x:null" fails, because its type would
// be "null".
FieldSpec ParseFieldSpec(const std::string& spec) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = spec.find(':', start);
    // When no colon is left, npos makes substr take the rest of the text.
    parts.push_back(spec.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const bool nullable = parts.size() > 2 && parts.back() == "null";
  if (nullable) parts.pop_back();
  if (parts.size() < 2 || parts.size() > 4 || parts[1].size() != 1)
    throw UsageError("bad field definition '" + spec + "' (NAME:TYPE[:LENGTH[:DECIMALS]][:null])");
  auto number = [&](const std::string& s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 0)
      throw UsageError("bad number '" + s + "' in field definition '" + spec + "'");
    return v;
  };
  // The name is kept as typed; only the type letter is upper-cased, so "n" means N.
  FieldSpec f{parts[0], char(std::toupper(static_cast<unsigned char>(parts[1][0]))), -1, 0};
  if (parts.size() > 2) f.size = number(parts[2]);
  if (parts.size() > 3) f.decimals = number(parts[3]);
  f.nullable = nullable;
  return f;
}

// Refuses what the level cannot hold, naming the field and the limit; nothing is cut or
// changed in silence.
void CheckStructure(const std::vector<FieldSpec>& specs, int level) {
  // At most 128 fields at level 3, 255 at level 4 and for FoxPro, and 1024 at level 7, where names
  // may also run to 31 characters instead of 10.
  const int max_fields = level == 3 ? 128 : level == 4 || level == kLevelFox || level == kLevelVfp ? 255 : 1024;
  const size_t max_name = level == 7 ? 31 : 10;
  if (int(specs.size()) > max_fields)
    throw UsageError(std::to_string(specs.size()) + " fields: a level " + LevelName(level) + " table holds at most " +
                     std::to_string(max_fields));
  std::set<std::string> names;
  // Starts at 1 for the deletion flag byte that leads every record.
  long record = 1;
  for (const FieldSpec& f : specs) {
    const std::string what = "field " + f.name + ": ";
    if (f.name.empty() || f.name.size() > max_name)
      throw UsageError("field '" + f.name + "': a name has 1 to " + std::to_string(max_name) + " characters");
    if (!std::isalpha(static_cast<unsigned char>(f.name[0])))
      throw UsageError(what + "a name begins with a letter");
    for (char c : f.name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
        throw UsageError(what + "a name holds only letters, digits and _");
    // Names are compared upper-cased, so "Name" and "NAME" count as the same name given twice.
    std::string upper = f.name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (!names.insert(upper).second) throw UsageError(what + "the name is given twice");
    const char* types = level == 7           ? "CNFDLMI+O@"
                        : level == kLevelFox ? "CNFDLMGP"
                        : level == kLevelVfp ? "CNFDLMGPIYTB"
                                             : "CNFDLM";
    if (!std::strchr(types, f.type)) {
      std::string listed;
      for (const char* t = types; *t; ++t) listed += std::string(listed.empty() ? "" : " ") + *t;
      throw UsageError(what + "type " + std::string(1, f.type) + " is not a field type of level " + LevelName(level) +
                       " tables (" + listed + ")");
    }
    if (f.nullable && level != kLevelVfp) throw UsageError(what + "only Visual FoxPro fields (--level vfp) take null");
    int size = f.size;
    // A fixed-length type refuses any other explicit length and any decimals, and takes its own
    // length when none is given.
    auto fixed = [&](int length) {
      if (size != -1 && size != length)
        throw UsageError(what + "type " + std::string(1, f.type) + " has length " + std::to_string(length));
      if (f.decimals != 0) throw UsageError(what + "type " + std::string(1, f.type) + " has no decimals");
      size = length;
    };
    switch (f.type) {
      case 'C':
        // A character field needs an explicit length, since the unset -1 fails this test.
        if (size < 1 || size > 254) throw UsageError(what + "a character field has a length of 1 to 254");
        if (f.decimals != 0) throw UsageError(what + "a character field has no decimals");
        break;
      case 'N':
      case 'F':
        if (size < 1 || size > 20) throw UsageError(what + "a numeric field has a length of 1 to 20");
        // Two places are kept for the digits and the point: a length of 5 takes at most 3
        // decimals, and a length of 1 or 2 takes none.
        if (f.decimals > 0 && f.decimals > size - 2)
          throw UsageError(what + "at most " + std::to_string(std::max(0, size - 2)) + " decimals fit a length of " +
                           std::to_string(size));
        break;
      case 'D': fixed(8); break;
      case 'L': fixed(1); break;
      case 'M':
      case 'G':
      // A memo pointer is 4 bytes in Visual FoxPro and 10 at every other level.
      case 'P': fixed(level == kLevelVfp ? 4 : 10); break;
      case 'I':
      case '+': fixed(4); break;
      case 'O':
      case '@':
      case 'Y':
      case 'T': fixed(8); break;
      case 'B':  // a double; its decimals are the places it is shown with
        if (size != -1 && size != 8) throw UsageError(what + "type B has length 8");
        if (f.decimals > 18) throw UsageError(what + "type B shows at most 18 decimals");
        size = 8;
        break;
    }
    record += size;
  }
  // Example: C:10 and N:8:2 give 1 + 10 + 8 = 19 bytes.
  if (record > 65535) throw UsageError("the record would be " + std::to_string(record) + " bytes long; at most 65535 fit");
}

}  // namespace

int Create(Args& args) {
  const std::string path = args.Next("FILE");
  // Level 4 when --level is absent.
  int level = kLevel4;
  if (const auto l = args.Option("--level")) {
    if (*l == "fox") level = kLevelFox;
    else if (*l == "vfp") level = kLevelVfp;
    else if (*l == "3" || *l == "4" || *l == "7") level = (*l)[0] - '0';
    else throw UsageError("--level takes 3, 4, 7, fox or vfp");
  }
  const std::optional<std::string> from = args.Option("--from");
  const int code_page = CodePageOption(args);
  std::vector<FieldSpec> specs;
  while (args.HasNext()) specs.push_back(ParseFieldSpec(args.Next("field")));
  args.Finish();
  if (specs.empty()) throw UsageError("create needs at least one field NAME:TYPE[:LENGTH[:DECIMALS]]");
  CheckStructure(specs, level);
  // FoxPro levels need a code page mark. The dBase levels 4 and 7 need a language driver, whose
  // locale becomes the default too. Level 3 sets neither and writes a separate code page file at
  // the end.
  if (code_page && (level == kLevelFox || level == kLevelVfp)) {
    if (!FoxCodePageMark(code_page)) throw UsageError("FoxPro has no mark for code page " + std::to_string(code_page));
    DbfGlobals().DefaultCodePage = code_page;
  } else if (code_page && level != 3) {
    const uint32_t locale = FirstLocaleOfCodePage(code_page);
    if (locale == UINT32_MAX) throw UsageError("no language driver has code page " + std::to_string(code_page));
    DbfGlobals().DefaultCodePage = code_page;
    DbfGlobals().DefaultLocale = int(locale);
  }
  // An existing file is never overwritten.
  if (plat::FileExists(path)) throw std::runtime_error(path + ": the file exists already");
  if (plat::IsDirectory(path)) throw std::runtime_error(path + " is a directory");
  std::FILE* rows = nullptr;
  if (from) {
    if (plat::IsDirectory(*from)) throw std::runtime_error(*from + " is a directory");
    rows = std::fopen(from->c_str(), "rb");
    if (!rows) throw std::runtime_error(*from + ": " + std::strerror(errno));
  }
  // Closes the CSV file on every exit; with no --from there is nothing to close.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> rows_guard(rows, rows ? &std::fclose : nullptr);

  // Both the table and its memo are written under temporary names, so a failure leaves FILE
  // absent.
  const std::string temp = path + ".new";
  const bool fox = level == kLevelFox || level == kLevelVfp;
  const std::string temp_memo = ChangeFileExtLike(temp, fox ? ".fpt" : ".dbt");
  auto discard = [&] {
    plat::RemoveFile(temp);
    plat::RemoveFile(temp_memo);
  };
  bool memo = false;
  try {
    TDbfFile file(temp);
    file.SetDbfVersion(level == 3           ? fmt::kDBase3
                       : level == 4         ? fmt::kDBase4
                       : level == kLevelFox ? fmt::kFoxPro
                       : level == kLevelVfp ? fmt::kVisualFoxPro
                                            : fmt::kLevel7);
    // Only level 3 stores the code page on the file object; the other levels took it from the
    // defaults set above.
    if (level == 3 && code_page) file.SetCodePageOverride(code_page);
    TDbfFieldDefs defs;
    defs.DbfVersion = file.DbfVersion();
    for (const FieldSpec& spec : specs) {
      TDbfFieldDef& d = defs.Add();
      d.SetFieldName(spec.name);
      d.SetNativeFieldType(spec.type);
      d.SetSize(spec.size);
      d.SetPrecision(spec.decimals);
      if (spec.nullable) d.FoxFlags |= fmt::kFoxFieldNullable;
      // Any blob field means a memo file is written and must be renamed later.
      memo |= d.IsBlob();
    }
    file.SetMode(amExclusiveCreate);
    file.OpenTable();
    file.WriteNewStructure(defs);
    if (rows) {
      tools::CsvReader reader(rows);
      std::vector<std::string> header, row;
      // An empty CSV file gives an empty header.
      if (!reader.ReadRow(header)) header.clear();
      std::vector<int> column_field;
      std::set<int> seen;
      // Maps each column to its field index; an unknown or repeated column stops the whole
      // creation.
      for (const auto& name : header) {
        TDbfFieldDef* d = file.FindFieldDef(name);
        if (!d) throw std::runtime_error(*from + ": column '" + name + "' names no field of the table");
        if (!seen.insert(d->Index()).second) throw std::runtime_error(*from + ": column '" + name + "' is given twice");
        column_field.push_back(d->Index());
      }
      std::vector<uint8_t> record(file.RecordSize());
      while (reader.ReadRow(row)) {
        // A blank line reads as one empty value and is skipped, so it needs no matching column
        // count.
        if (row.size() == 1 && row[0].empty()) continue;  // blank line
        if (row.size() != header.size())
          throw std::runtime_error(*from + ": row " + std::to_string(reader.RowNumber()) + " has " +
                                   std::to_string(row.size()) + " values, the header " + std::to_string(header.size()));
        // Blanking first leaves fields the CSV does not name empty in every record.
        file.BlankRecord(record.data());
        // Memo values go to the memo file last, once the rest of the row is known to fit.
        for (bool memo_pass : {false, true}) {
          for (size_t c = 0; c < row.size(); ++c) {
            const TDbfFieldDef& def = file.FieldDefs()[column_field[c]];
            if (def.IsBlob() != memo_pass) continue;
            try {
              EncodeValue(file, column_field[c], row[c], record.data());
            } catch (const ValueError& e) {
              throw std::runtime_error(RowMessage(*from, reader.RowNumber(), def.FieldName(), e.what(), row[c]));
            }
          }
        }
        // Appended only after both passes succeeded, so a bad value never leaves a partial record.
        file.AppendRecord(record.data());
      }
    }
    // Writes the header, with its final record count, before the file is closed.
    file.StoreHeader();
    file.CloseTable();
    // Durable before they take their names.
    for (const std::string& name : {temp, temp_memo}) {
      if (!plat::FileExists(name)) continue;
      auto written = plat::File::Open(name, plat::FileAccess::ExclusiveReadWrite, false);
      written->Sync();
    }
  } catch (...) {
    discard();
    throw;
  }
  // The memo file first: the table appearing is what makes the creation happen.
  if (memo) plat::RenameFile(temp_memo, ChangeFileExtLike(path, fox ? ".fpt" : ".dbt"));
  plat::RenameFile(temp, path);
  // Makes both renames durable along with the files.
  plat::SyncDirectoryOf(path);
  // For level 3 the code page goes into a separate file, written only once the table has its final
  // name.
  if (level == 3 && code_page) {
    TDbfFile table(path);
    table.WriteCodePageFile(code_page);
  }
  return 0;
}

}  // namespace dbftool
