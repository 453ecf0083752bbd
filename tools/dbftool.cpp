// dbftool: looks into dBase tables from the shell, and creates them.
//   dbftool info FILE
//   dbftool csv FILE [--deleted] [--filter EXPRESSION]
//   dbftool eval FILE EXPRESSION
//   dbftool index FILE TAG EXPRESSION [--ndx FILE.ndx] [--unique|--distinct] [--descending]
//   dbftool reindex FILE
//   dbftool check FILE [--ndx FILE.ndx]...
//   dbftool csv FILE --order TAG|FILE.ndx
//   dbftool create FILE [--level 3|4|7] [--codepage CP] NAME:TYPE:LENGTH[:DECIMALS]... [--from ROWS.csv]
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/lang_driver.h"
#include "engine/globals.h"
#include "engine/messages.h"
#include "dataset/dbf_dataset.h"
#include "expr/dbf_parser.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "platform/text.h"
#include "platform/file.h"
#include "tools/csv.h"

using namespace dbf;
using namespace db;
using tools::AppendCsvField;

namespace {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Maps the version constant reported by the table to a display name; any value outside the five
// listed cases prints as "unknown".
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

// Opens the table read-only and throws at once when AbortOpen reports it unusable, so callers
// never get a half-open table; the message names a header or record length of 0 as the cause.
std::unique_ptr<TDbfFile> OpenForReading(const std::string& path) {
  auto file = std::make_unique<TDbfFile>(path);
  file->SetMode(amReadOnly);
  file->OpenTable();
  if (file->AbortOpen()) throw std::runtime_error(path + ": the table cannot be used (header or record length is 0)");
  return file;
}

int Info(const std::string& path) {
  auto file = OpenForReading(path);
  std::printf("Level: %s\n", LevelName(file->DbfVersion()));
  std::printf("Records: %u\n", file->RecordCount());
  std::printf("Header length: %u\n", file->HeaderLength());
  std::printf("Record length: %u\n", file->RecordSize());
  std::string name = file->LanguageDriverName();
  // The driver name can carry NUL padding, so it is cut at the first NUL; a name that is empty
  // after that falls back to printing the numeric driver id in hex.
  name = name.substr(0, name.find('\0'));
  if (!name.empty())
    std::printf("Language driver: %s\n", name.c_str());
  else
    std::printf("Language driver: 0x%02X\n", file->LanguageDriverId());
  std::printf("Code page: %d\n", file->TableCodePage());
  // The memo line appears only when the table has a memo file.
  if (const TDbtFile* memo = file->MemoFile())
    std::printf("Memo file: %s form, block size %u\n", memo->Terminated() ? "terminated (dBase III)" : "length-prefixed",
                memo->BlockSize());
  std::printf("Fields: %d\n", file->FieldDefs().Count());
  // One line per field: the name left-aligned in 10 columns, the one-letter type, then size and
  // precision.
  for (int i = 0; i < file->FieldDefs().Count(); ++i) {
    const TDbfFieldDef& d = file->FieldDefs()[i];
    std::printf("  %-10s %c %3d %2d\n", d.FieldName().c_str(), d.NativeFieldType(), d.Size(),
                d.Precision());
  }
  return 0;
}

// Turns a day number into year, month and day with DateOfDayNumber and writes them zero-padded as
// YYYY-MM-DD.
void AppendDate(std::string& out, int32_t day_number) {
  int y, m, d;
  DateOfDayNumber(day_number, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  out += buf;
}

// The value counts milliseconds in the same day numbering, so floor gives the day and the
// remainder gives the time. For example, 1.5 × kMsPerDay gives day 1 and a remainder of 43,200,000
// ms, which is 43,200 s and prints as 12:00:00. floor also keeps the remainder non-negative for
// values below zero.
void AppendDateTimeMs(std::string& out, double ms) {
  double day = std::floor(ms / kMsPerDay);
  AppendDate(out, int32_t(day));
  // The rounded milliseconds are divided as integers, so fractions of a second are dropped.
  long secs = long(std::llround(ms - day * kMsPerDay) / 1000);
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02ld:%02ld:%02ld", secs / 3600 % 24, secs / 60 % 60, secs % 60);
  out += buf;
}

// The code page a table's text is in; tables that name none hold OEM text.
int TextCodePage(const TDbfFile& file) {
  const int cp = file.TableCodePage();
  // A code page of 0 means the table names none, and its text is then read in the default OEM code
  // page.
  return cp ? cp : DbfGlobals().DefaultOemCodePage;
}

// Appends table text as UTF-8; plain ASCII needs no conversion.
void AppendText(std::string& out, std::string_view text, int code_page) {
  bool ascii = true;
  // Any byte at or above 0x80 forces a conversion; empty text counts as ASCII and is appended
  // unchanged.
  for (char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
  AppendCsvField(out, ascii ? std::string(text) : plat::ToUtf8(code_page, text));
}

// Appends the CSV text of one field of a record image.
void AppendValue(std::string& out, TDbfFile& file, const TDbfFieldDef& def,
                 const uint8_t* record, char* scratch, int code_page, std::string& memo) {
  // Each case decodes by the stored type letter. When DecodeField returns false, nothing is
  // appended, so the CSV column stays empty for that record.
  switch (def.NativeFieldType()) {
    case 'D': {
      int32_t day = 0;
      if (file.DecodeField(def, ftDate, &day, record)) AppendDate(out, day);
      return;
    }
    case 'L': {
      int16_t b = 0;
      if (file.DecodeField(def, ftBoolean, &b, record)) out += b ? 'T' : 'F';
      return;
    }
    case 'I':
    case '+': {
      int32_t v = 0;
      if (file.DecodeField(def, ftInteger, &v, record)) out += std::to_string(v);
      return;
    }
    case 'O': {
      double v = 0;
      if (file.DecodeField(def, ftFloat, &v, record)) out += FormatShortest(v);
      return;
    }
    case '@': {
      double v = 0;
      if (file.DecodeField(def, ftDateTime, &v, record)) {
        // '@' values are converted with DateTimeToMs only when the table's DateTimeHandling is
        // dtBDETimeStamp; otherwise, as for 'T', they are taken as milliseconds already.
        if (file.DateTimeHandling == dtBDETimeStamp) v = DateTimeToMs(v);
        AppendDateTimeMs(out, v);
      }
      return;
    }
    case 'T': {
      double ms = 0;
      if (file.DecodeField(def, ftDateTime, &ms, record)) AppendDateTimeMs(out, ms);
      return;
    }
    case 'M':
    case 'B':
    case 'G': {
      int32_t block = 0;
      // The field holds a memo block number. A failed decode, a block of 0 or less, or a table
      // without a memo file leaves the column empty. The memo string is reused as a buffer across
      // calls.
      if (!file.DecodeField(def, ftInteger, &block, record) || block <= 0 || !file.MemoFile()) return;
      file.MemoFile()->ReadMemo(uint32_t(block), memo);
      // Only 'M' text goes through the code-page conversion; 'B' and 'G' bytes are written as
      // stored, quoted if needed.
      if (def.NativeFieldType() == 'M') AppendText(out, memo, code_page);
      else AppendCsvField(out, memo);
      return;
    }
    case 'C': {
      // scratch must hold the decoded text; both callers pass a 256-byte buffer.
      if (file.DecodeField(def, ftString, scratch, record)) AppendText(out, scratch, code_page);
      return;
    }
    // The remaining types, such as numeric ones, are written as their stored text with leading
    // blanks removed; trailing characters are kept.
    default: {
      if (!file.DecodeField(def, ftString, scratch, record)) return;
      const char* text = scratch;
      while (*text == ' ') ++text;  // numbers: their stored text without blanks
      AppendCsvField(out, text);
    }
  }
}

const char* KindName(TValueKind kind) {
  switch (kind) {
    case vkBoolean: return "boolean";
    case vkInteger: return "integer";
    case vkLargeInt: return "large integer";
    case vkFloat: return "float";
    case vkDateTime: return "date-time";
    case vkString: return "string";
    default: return "unknown";
  }
}

// Prepares an expression typed in UTF-8 against the table, in the table's code page.
void PrepareExpression(TDbfParser& parser, const TDbfFile& file, const std::string& expression) {
  std::string text;
  // The expression is converted from UTF-8 into the table's code page, so its string literals
  // compare byte for byte with the stored text.
  plat::FromUtf8(TextCodePage(file), expression, text);
  parser.Prepare(text);
}

// Prints the result kind and width once, then one line per record that is not deleted, reading raw
// record images in record-number order. String results are converted to UTF-8, and other kinds are
// printed as ResultText gives them. All output is buffered and written at the end.
int Eval(const std::string& path, const std::string& expression) {
  auto file = OpenForReading(path);
  TDbfParser parser(file.get());
  PrepareExpression(parser, *file, expression);
  std::printf("Result: %s, width %d\n", KindName(parser.ResultKind()), parser.ResultWidth());
  std::vector<uint8_t> record(file->RecordSize());
  const int code_page = TextCodePage(*file);
  std::string out;
  for (uint32_t n = 1, count = file->RecordCount(); n <= count; ++n) {
    // A short read ends the loop, so a record count in the header larger than the data actually
    // present stops the output early instead of failing.
    if (file->ReadPage(n, record.data()) < record.size()) break;
    if (record[0] == fmt::kDeletedFlag) continue;
    std::string value = parser.ResultText(parser.EvaluateRecord(record.data()));
    out += parser.ResultKind() == vkString ? plat::ToUtf8(code_page, value) : value;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Writes the table as CSV, reading it through the dataset as the windows do; the text is
// taken as stored and converted from the table's code page straight to UTF-8.
int Csv(const std::string& path, bool with_deleted, const std::string& filter) {
  TDbfDataSet dataset;
  // An absolute path is used as given; any other path gets the result of CompletePath prefixed.
  dataset.SetTableName(path[0] == '/' ? path : CompletePath(std::string(), "") + path);
  dataset.ReadOnly = true;
  dataset.SetShowDeleted(with_deleted);
  // The translate hook copies text unchanged, so the dataset hands over the stored bytes and the
  // conversion to UTF-8 happens once, in AppendText.
  dataset.OnTranslate = [](TDbfDataSet&, const char* src, char* dest, bool) {
    std::strcpy(dest, src);
    return -1;
  };
  dataset.Open();
  TDbfFile& file = *dataset.DbfFile();
  // The filter is set on the dataset and also prepared by a separate parser, only to check that
  // its result is boolean. A filter that is not a condition therefore throws before any row is
  // written.
  if (!filter.empty()) {
    std::string text;
    plat::FromUtf8(TextCodePage(file), filter, text);
    dataset.SetFilter(text);
    TDbfParser check(&file);
    check.Prepare(text);
    if (check.ResultKind() != vkBoolean)
      throw std::runtime_error("the filter must be a condition (its result is " +
                               std::string(KindName(check.ResultKind())) + ")");
    dataset.SetFiltered(true);
  }
  const TDbfFieldDefs& defs = file.FieldDefs();
  std::string out;
  bool first = true;
  // With --deleted, an extra first column "_deleted" is added; first tracks whether a comma must
  // come before the next name.
  if (with_deleted) {
    out += "_deleted";
    first = false;
  }
  for (int i = 0; i < defs.Count(); ++i) {
    // Lock fields are skipped both here and in the row loop, so header and values stay aligned.
    if (defs[i].IsLockField) continue;
    if (!first) out += ',';
    AppendCsvField(out, defs[i].FieldName());
    first = false;
  }
  out += "\r\n";
  char scratch[256];
  const int code_page = TextCodePage(file);
  std::string memo;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    const uint8_t* record = dataset.CurrentRecordImage();
    first = true;
    if (with_deleted) {
      // Deleted records get '*' in the first column; the others leave it empty.
      if (record[0] == fmt::kDeletedFlag) out += '*';
      first = false;
    }
    for (int i = 0; i < defs.Count(); ++i) {
      if (defs[i].IsLockField) continue;
      if (!first) out += ',';
      first = false;
      AppendValue(out, file, defs[i], record, scratch, code_page, memo);
    }
    out += "\r\n";
    // Output is flushed once the buffer passes 65,536 bytes, which bounds memory on large tables.
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// --- indexes ---

std::unique_ptr<TDbfFile> OpenExclusive(const std::string& path) {
  // The index engine is registered before the table opens; every index command opens its table
  // through this function, while OpenForReading does not register it.
  RegisterIndexEngine();
  auto file = std::make_unique<TDbfFile>(path);
  file->SetMode(amExclusiveOpen);
  file->OpenTable();
  if (file->AbortOpen()) throw std::runtime_error(path + ": the table cannot be used");
  return file;
}

std::string TableText(const TDbfFile& file, const std::string& utf8) {
  std::string text;
  plat::FromUtf8(TextCodePage(file), utf8, text);
  return text;
}

// args[0] is the tag and args[1] the expression; options start at args[2]. --unique and --distinct
// set separate flags and can both be given. A --ndx with no file after it is reported as an
// unknown option.
int Index(const std::string& path, const std::vector<std::string>& args) {
  if (args.size() < 2) throw UsageError("index needs a tag name and an expression");
  const std::string tag = args[0];
  std::string ndx;
  db::TIndexOptions options = 0;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--ndx" && i + 1 < args.size()) ndx = args[++i];
    else if (args[i] == "--unique") options |= db::ixUnique;
    else if (args[i] == "--distinct") options |= db::ixPrimary;
    else if (args[i] == "--descending") options |= db::ixDescending;
    else throw UsageError("unknown option " + args[i]);
  }
  auto file = OpenExclusive(path);
  const std::string expression = TableText(*file, args[1]);
  // With --ndx, a new NDX file is created exclusively, given the tag and fully rebuilt; the table
  // header is neither stored nor changed.
  if (!ndx.empty()) {
    TIndexFile index(*file, ndx);
    index.SetMode(amExclusiveCreate);
    index.Open();
    index.AddTag(expression, tag, options);
    index.Rebuild("");
    index.Close();
    return 0;
  }
  // Without --ndx, the tag goes into the production index. If there is none, one is created with
  // the .mdx extension, and its ownership moves to the table; the raw pointer stays in use.
  auto* production = static_cast<TIndexFile*>(file->ProductionIndex());
  if (!production) {
    auto created = std::make_unique<TIndexFile>(*file, ChangeFileExtLike(path, ".mdx"));
    created->SetMode(amExclusiveCreate);
    created->Open();
    production = created.get();
    file->SetProductionIndex(std::move(created));
  }
  // Only the new tag is rebuilt; the header is then stored before the table closes.
  production->AddTag(expression, tag, options);
  production->Rebuild(tag);
  file->StoreHeader();
  file->CloseTable();
  return 0;
}

int Reindex(const std::string& path) {
  auto file = OpenExclusive(path);
  auto* production = static_cast<TIndexFile*>(file->ProductionIndex());
  if (!production) throw std::runtime_error(path + ": the table has no production index");
  // An empty tag name asks Rebuild for every tag of the production index.
  production->Rebuild("");
  file->CloseTable();
  return 0;
}

// Checks one tag: every entry in order, with the key its record gives, each record once.
int CheckTag(TIndexFile& index, TDbfFile& file, const std::string& name) {
  int problems = 0;
  // Every problem is counted, but only the first 20 for this tag are printed.
  auto report = [&](const std::string& what) {
    if (++problems <= 20) std::printf("%s: %s\n", name.c_str(), what.c_str());
  };
  const uint32_t count = file.RecordCount();
  // seen is indexed by record number from 1 to count; slot 0 is unused.
  std::vector<uint8_t> seen(count + 1, 0);
  std::vector<uint8_t> record(file.RecordSize());
  std::vector<uint8_t> previous;
  index.GoFirst();
  uint32_t rec;
  const uint8_t* key;
  uint64_t entries = 0;
  std::vector<std::vector<uint8_t>> keys_seen;
  while (index.NextRecord(rec, key)) {
    // Allowing count + 1 entries lets one duplicate still be reported as such; past that the walk
    // stops, which also ends a corrupt chain that loops.
    if (++entries > uint64_t(count) + 1) {
      report("more entries than records");
      break;
    }
    const std::vector<uint8_t> stored(key, key + index.KeyLength());
    // Consecutive stored keys must not decrease; CompareKeys above 0 means the earlier key sorts
    // after the later one.
    if (!previous.empty() && index.CompareKeys(previous.data(), stored.data()) > 0)
      report("entry of record " + std::to_string(rec) + " is out of order");
    previous = stored;
    // Record numbers out of range are reported and skipped, so seen and ReadPage are never used
    // with them.
    if (rec < 1 || rec > count) {
      report("entry names record " + std::to_string(rec) + ", which does not exist");
      continue;
    }
    if (seen[rec]++) report("record " + std::to_string(rec) + " appears twice");
    file.ReadPage(rec, record.data());
    // The key is recomputed from the current record image and compared byte for byte over
    // KeyLength, so an entry whose key no longer matches its record is reported.
    const uint8_t* expected = index.ComputeKey(record.data());
    if (std::memcmp(expected, stored.data(), size_t(index.KeyLength())) != 0)
      report("record " + std::to_string(rec) + " has a stale key");
  }
  // This pass also stops once 20 problems have been counted in total.
  for (uint32_t n = 1; n <= count && problems < 20; ++n) {
    if (seen[n]) continue;
    // In mode 0, every record must have an entry. In the other modes, an absent record is accepted
    // when some entry carries the same key. Each such record costs a full scan of the tag, and
    // mode 2 also accepts deleted records.
    if (index.UniqueMode() == 0) {
      report("record " + std::to_string(n) + " is missing");
    } else {
      // Unique tags hold a key once; distinct ones drop deleted records.
      file.ReadPage(n, record.data());
      if (index.UniqueMode() == 2 && record[0] == fmt::kDeletedFlag) continue;
      std::vector<uint8_t> k(index.ComputeKey(record.data()), index.ComputeKey(record.data()) + index.KeyLength());
      bool present = false;
      // GoFirst rewinds the tag for this scan, since the main walk has already reached its end.
      index.GoFirst();
      while (!present && index.NextRecord(rec, key)) present = index.CompareKeys(k.data(), key) == 0;
      if (!present) report("record " + std::to_string(n) + " is missing");
    }
  }
  return problems;
}

// Checks every tag of the production index, then each NDX file given. Exit status is 1 when any
// problem was found.
int Check(const std::string& path, const std::vector<std::string>& args) {
  auto file = OpenExclusive(path);
  int problems = 0;
  if (auto* production = static_cast<TIndexFile*>(file->ProductionIndex())) {
    for (const std::string& tag : production->ListTagNames()) {
      production->SelectTagByName(tag);
      problems += CheckTag(*production, *file, tag);
    }
  } else if (file->Header()[fmt::kMdxFlag]) {
    std::printf("production index: cannot be opened\n");
    ++problems;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments must come strictly in pairs of --ndx FILE; anything else is a usage error.
    if (args[i] != "--ndx" || i + 1 >= args.size()) throw UsageError("check takes --ndx FILE.ndx");
    TIndexFile ndx(*file, args[++i]);
    ndx.SetMode(amExclusiveOpen);
    ndx.Open();
    problems += CheckTag(ndx, *file, args[i]);
  }
  std::printf(problems ? "%d problem(s)\n" : "ok\n", problems);
  return problems ? 1 : 0;
}

// Writes the records in the order of an index (a production tag or an NDX file).
int CsvInOrder(const std::string& path, bool with_deleted, const std::string& filter, const std::string& order) {
  auto file = OpenExclusive(path);
  std::unique_ptr<TIndexFile> ndx;
  TIndexFile* index = nullptr;
  // A name longer than 4 characters that ends in ".ndx", in any letter case, is opened as an NDX
  // file; anything else is taken as a production tag name. For example, "a.NDX" is a file, while
  // ".ndx" alone is a tag name.
  if (order.size() > 4 && ::strcasecmp(order.c_str() + order.size() - 4, ".ndx") == 0) {
    ndx = std::make_unique<TIndexFile>(*file, order);
    ndx->SetMode(amReadOnly);
    ndx->Open();
    index = ndx.get();
  } else {
    index = static_cast<TIndexFile*>(file->ProductionIndex());
    if (!index || index->FindTag(order) < 0) throw std::runtime_error(path + ": no index tag " + order);
    index->SelectTagByName(order);
  }
  std::unique_ptr<TDbfParser> condition;
  // Unlike Csv, the filter's result kind is not checked; a record is skipped when the value
  // EvaluateRecord points at is zero.
  if (!filter.empty()) {
    condition = std::make_unique<TDbfParser>(file.get());
    condition->Prepare(TableText(*file, filter));
  }
  const TDbfFieldDefs& defs = file->FieldDefs();
  std::string out;
  if (with_deleted) out += "_deleted";
  // first is declared in the loop header and starts false when the "_deleted" column comes first;
  // the header matches the one Csv writes.
  for (int i = 0, first = !with_deleted; i < defs.Count(); ++i) {
    if (defs[i].IsLockField) continue;
    if (!first) out += ',';
    first = false;
    AppendCsvField(out, defs[i].FieldName());
  }
  out += "\r\n";
  std::vector<uint8_t> record(file->RecordSize());
  char scratch[256];
  const int code_page = TextCodePage(*file);
  std::string memo;
  uint32_t rec;
  const uint8_t* key;
  index->GoFirst();
  while (index->NextRecord(rec, key)) {
    // Entries naming record 0 or a record that reads short are skipped silently.
    if (rec < 1 || file->ReadPage(rec, record.data()) < record.size()) continue;
    const bool deleted = record[0] == fmt::kDeletedFlag;
    if (deleted && !with_deleted) continue;
    if (condition && !*condition->EvaluateRecord(record.data())) continue;
    bool first = true;
    if (with_deleted) {
      if (deleted) out += '*';
      first = false;
    }
    for (int i = 0; i < defs.Count(); ++i) {
      if (defs[i].IsLockField) continue;
      if (!first) out += ',';
      first = false;
      AppendValue(out, *file, defs[i], record.data(), scratch, code_page, memo);
    }
    out += "\r\n";
  }
  // The whole output is held in memory and written at the end, unlike Csv, which flushes in
  // chunks.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// --- create ---

struct FieldSpec {
  std::string name;
  // type is the one-letter dBase type; size and decimals stay 0 when the spec omits them.
  char type = 0;
  int size = 0;
  int decimals = 0;
};

// Splits on every colon. For example, "PRICE:N:10:2" becomes PRICE, N, 10 and 2, and "NAME:C"
// gives a size of 0. The last part runs to the end of the string because find returns npos.
FieldSpec ParseFieldSpec(const std::string& spec) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = spec.find(':', start);
    parts.push_back(spec.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // A spec needs 2 to 4 parts, a non-empty name and a type of exactly one character.
  if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[1].size() != 1)
    throw UsageError("bad field specification '" + spec + "' (NAME:TYPE:LENGTH[:DECIMALS])");
  auto number = [&](const std::string& s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number must use up its whole text and lie between 0 and 255, so "10x" and "-1" are
    // refused.
    if (ec != std::errc() || p != s.data() + s.size() || v < 0 || v > 255)
      throw UsageError("bad number '" + s + "' in field specification '" + spec + "'");
    return v;
  };
  return {parts[0], parts[1][0], parts.size() > 2 ? number(parts[2]) : 0,
          parts.size() > 3 ? number(parts[3]) : 0};
}

// Raised for a single value that does not fit its field; Create adds the row number and field name
// before passing it on.
struct RowError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Encodes one CSV value into its field; throws RowError when it does not fit.
void EncodeValue(TDbfFile& file, int index, const std::string& value, uint8_t* record) {
  const TDbfFieldDef& def = file.FieldDefs()[index];
  // An empty value is encoded with a null pointer for any field type, including types the default
  // case would refuse.
  if (value.empty()) {
    file.EncodeField(index, def.FieldType(), record, nullptr);
    return;
  }
  auto fail = [&](const char* why) { throw RowError(std::string(why)); };
  switch (def.NativeFieldType()) {
    case 'C': {
      std::string text;
      // Text is converted first, so the length check counts bytes in the table's code page. In a
      // single-byte code page, a character that takes two UTF-8 bytes counts as one. A NUL is
      // refused because c_str would cut the text at it.
      if (!plat::FromUtf8(TextCodePage(file), value, text)) fail("a character the table's code page cannot hold");
      if (text.size() > size_t(def.Size())) fail("text longer than the field");
      if (text.find('\0') != std::string::npos) fail("a NUL character");
      file.EncodeField(index, ftString, record, text.c_str());
      return;
    }
    case 'M':
    case 'B':
    case 'G': {
      // Memo text is converted only for 'M'. WriteMemo is given block 0 and returns the block it
      // wrote, which is stored as the field's integer.
      std::string text = value;
      if (def.NativeFieldType() == 'M' && !plat::FromUtf8(TextCodePage(file), value, text))
        fail("a character the table's code page cannot hold");
      uint32_t block = 0;
      file.MemoFile()->WriteMemo(block, 0, text);
      int32_t stored = int32_t(block);
      file.EncodeField(index, ftInteger, record, &stored);
      return;
    }
    case 'N':
    case 'F':
    case 'O': {
      double v = 0;
      if (!ParseDouble(value, v) || !std::isfinite(v)) fail("not a number");
      if (def.NativeFieldType() != 'O') {
        char buf[400];
        // N and F values must fit the field width when formatted with its decimals. For size 6
        // with 2 decimals, 123.456 gives "123.46" and fits, while 1234.5 gives "1234.50", which is
        // 7 characters and fails. 'O' is stored in binary and has no width check.
        if (FormatFixed(buf, v, def.Precision()) > def.Size()) fail("number too large for the field");
      }
      file.EncodeField(index, ftFloat, record, &v);
      return;
    }
    case 'I':
    case '+': {
      int64_t v = 0;
      // The value is parsed as 64-bit and must lie within the int32_t range.
      if (!ParseInt64(value, v) || v < INT32_MIN || v > INT32_MAX) fail("not a 32-bit integer");
      int32_t i = int32_t(v);
      file.EncodeField(index, ftInteger, record, &i);
      return;
    }
    case 'L': {
      // Only a single character is accepted: T, t, Y or y for true, and F, f, N or n for false;
      // "yes" fails.
      char c = value.size() == 1 ? value[0] : '?';
      int16_t b;
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') b = 1;
      else if (c == 'F' || c == 'f' || c == 'N' || c == 'n') b = 0;
      else fail("not a logical value (T or F)");
      file.EncodeField(index, ftBoolean, record, &b);
      return;
    }
    case 'D':
    case '@':
    case 'T': {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
      int consumed = 0;
      // A value longer than 10 characters is read as a date-time. %n records how much was parsed,
      // and it must equal the whole length, so trailing text is refused.
      bool with_time = value.size() > 10;
      int got = with_time ? std::sscanf(value.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed)
                          : std::sscanf(value.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed);
      if (got != (with_time ? 6 : 3) || size_t(consumed) != value.size() || !IsValidDate(y, mo, d) ||
          h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
        fail(with_time ? "not a date-time (YYYY-MM-DD HH:MM:SS)" : "not a date (YYYY-MM-DD)");
      if (def.NativeFieldType() == 'D') {
        // A 'D' field refuses a value that carries a time, even a valid one.
        if (with_time) fail("not a date (YYYY-MM-DD)");
        int32_t day = DayNumber(y, mo, d);
        file.EncodeField(index, ftDate, record, &day);
        return;
      }
      // This builds the day's milliseconds plus the time of day, the same layout AppendDateTimeMs
      // reads back. '@' is converted further only under BDE timestamps.
      double ms = DayNumber(y, mo, d) * kMsPerDay + (h * 3600.0 + mi * 60.0 + s) * 1000.0;
      if (def.NativeFieldType() == '@' && file.DateTimeHandling == dtBDETimeStamp) ms = MsToDateTime(ms);
      file.EncodeField(index, ftDateTime, record, &ms);
      return;
    }
    default:
      // Reached only by non-empty values, since empty ones were encoded earlier.
      fail("values of this field type cannot be written by dbftool");
  }
}

int Create(const std::string& path, const std::vector<std::string>& args) {
  int level = 4;
  std::string from;
  // Tables made here name the program's code page unless --codepage says otherwise.
  std::vector<FieldSpec> specs;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--level" && i + 1 < args.size()) {
      const std::string& l = args[++i];
      if (l != "3" && l != "4" && l != "7") throw UsageError("--level takes 3, 4 or 7");
      level = l[0] - '0';
    } else if (args[i] == "--from" && i + 1 < args.size()) {
      from = args[++i];
    } else if (args[i] == "--codepage" && i + 1 < args.size()) {
      // atoi turns non-numeric text into 0. FirstLocaleOfCodePage returns UINT32_MAX when no
      // driver has that code page. Otherwise the global default code page and locale are set
      // before the table is created.
      int cp = std::atoi(args[++i].c_str());
      uint32_t locale = FirstLocaleOfCodePage(cp);
      if (locale == UINT32_MAX) throw UsageError("no language driver has code page " + args[i]);
      DbfGlobals().DefaultCodePage = cp;
      DbfGlobals().DefaultLocale = int(locale);
    } else {
      // Any other argument is a field spec, so options and fields may be interleaved.
      specs.push_back(ParseFieldSpec(args[i]));
    }
  }
  if (specs.empty()) throw UsageError("create needs at least one field NAME:TYPE:LENGTH[:DECIMALS]");
  if (plat::FileExists(path)) throw std::runtime_error(path + ": the file exists already");
  std::FILE* rows = nullptr;
  if (!from.empty()) {
    rows = std::fopen(from.c_str(), "rb");
    if (!rows) throw std::runtime_error(from + ": " + std::strerror(errno));
  }
  // The guard closes the CSV file on every exit path; with no --from it holds null, and nothing is
  // closed.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> rows_guard(rows, rows ? &std::fclose : nullptr);

  TDbfFile file(path);
  file.SetDbfVersion(level == 3 ? fmt::kDBase3 : level == 4 ? fmt::kDBase4 : fmt::kLevel7);
  TDbfFieldDefs defs;
  defs.DbfVersion = file.DbfVersion();
  for (const FieldSpec& spec : specs) {
    TDbfFieldDef& d = defs.Add();
    d.SetFieldName(spec.name);
    d.SetSize(spec.size);
    d.SetPrecision(spec.decimals);
    d.SetNativeFieldType(spec.type);
    // A type letter that SetNativeFieldType does not accept reads back as 0 and is refused.
    if (d.NativeFieldType() == 0)
      throw UsageError("unknown field type '" + std::string(1, spec.type) + "' for field " + d.FieldName());
  }
  file.SetMode(amExclusiveCreate);
  // If opening or writing the structure throws, the table is closed and the file removed, so no
  // partial table remains.
  try {
    file.OpenTable();
    file.WriteNewStructure(defs);
  } catch (...) {
    file.CloseTable();
    plat::RemoveFile(path);
    throw;
  }
  int status = 0;
  if (rows) {
    tools::CsvReader reader(rows);
    std::vector<std::string> header, row;
    // Empty input leaves an empty header; after that, any non-blank row fails the column-count
    // check.
    if (!reader.ReadRow(header)) header.clear();
    std::vector<int> column_field;
    for (const auto& name : header) {
      // Columns may be a subset of the fields, in any order; each name must match a field. Fields
      // without a column keep the blank values set by BlankRecord.
      TDbfFieldDef* d = file.FindFieldDef(name);
      if (!d) {
        file.CloseTable();
        throw std::runtime_error(from + ": column '" + name + "' names no field of the table");
      }
      column_field.push_back(d->Index());
    }
    std::vector<uint8_t> record(file.RecordSize());
    try {
      while (reader.ReadRow(row)) {
        // A blank line reads as one empty value and is skipped; with a one-column header, this
        // also skips rows whose only value is empty.
        if (row.size() == 1 && row[0].empty()) continue;  // blank line
        if (row.size() != header.size())
          throw std::runtime_error(from + ": row " + std::to_string(reader.RowNumber()) + " has " +
                                   std::to_string(row.size()) + " values, the header " +
                                   std::to_string(header.size()));
        // The record image is reset for every row, so values from the previous row cannot carry
        // over.
        file.BlankRecord(record.data());
        // Memo values go to the memo file last, once the rest of the row is known to fit.
        for (bool memo_pass : {false, true}) {
          for (size_t c = 0; c < row.size(); ++c) {
            // Non-blob fields are encoded in the first pass and blob fields in the second, so a
            // bad ordinary value fails before any memo block is written.
            if (file.FieldDefs()[column_field[c]].IsBlob() != memo_pass) continue;
            try {
              EncodeValue(file, column_field[c], row[c], record.data());
            } catch (const RowError& e) {
              throw std::runtime_error(from + ": row " + std::to_string(reader.RowNumber()) + ", field " +
                                       file.FieldDefs()[column_field[c]].FieldName() + ": " + e.what() +
                                       ": '" + row[c] + "'");
            }
          }
        }
        file.AppendRecord(record.data());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dbftool: %s\n", e.what());
      status = 1;
    }
  }
  // The header is stored before closing, whether or not the rows all went in.
  file.StoreHeader();
  file.CloseTable();
  return status;
}

void Usage() {
  std::fprintf(stderr,
               "usage: dbftool info FILE\n"
               "       dbftool csv FILE [--deleted] [--filter EXPRESSION]\n"
               "       dbftool eval FILE EXPRESSION\n"
               "       dbftool index FILE TAG EXPRESSION [--ndx FILE.ndx] [--unique|--distinct] [--descending]\n"
               "       dbftool reindex FILE\n"
               "       dbftool check FILE [--ndx FILE.ndx]...\n"
               "       dbftool csv FILE --order TAG|FILE.ndx [--deleted] [--filter EXPRESSION]\n"
               "       dbftool create FILE [--level 3|4|7] [--codepage CP] NAME:TYPE:LENGTH[:DECIMALS]... [--from ROWS.csv]\n");
}

}  // namespace

// Exit status is 2 for usage errors and 1 for other failures. Both a command and a FILE are
// required.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    Usage();
    return 2;
  }
  const std::string command = args[0];
  const std::string path = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  try {
    // A command given with the wrong number of arguments falls through to the usage message, as
    // info does with extra arguments.
    if (command == "info" && rest.empty()) return Info(path);
    if (command == "csv") {
      bool deleted = false;
      std::string filter, order;
      // --order sends the output through CsvInOrder; without it, the dataset is read in record
      // order by Csv.
      for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "--deleted") deleted = true;
        else if (rest[i] == "--filter" && i + 1 < rest.size()) filter = rest[++i];
        else if (rest[i] == "--order" && i + 1 < rest.size()) order = rest[++i];
        else throw UsageError("unknown option " + rest[i]);
      }
      if (!order.empty()) return CsvInOrder(path, deleted, filter, order);
      return Csv(path, deleted, filter);
    }
    if (command == "eval" && rest.size() == 1) return Eval(path, rest[0]);
    if (command == "index") return Index(path, rest);
    if (command == "reindex" && rest.empty()) return Reindex(path);
    if (command == "check") return Check(path, rest);
    if (command == "create") return Create(path, rest);
    Usage();
    return 2;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "dbftool: %s\n", e.what());
    Usage();
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbftool: %s\n", e.what());
    return 1;
  }
}
