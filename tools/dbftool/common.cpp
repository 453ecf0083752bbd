/*
 * Helpers shared by every dbftool command. Args marks each command-line word as taken, so options,
 * positionals and a final Finish together refuse anything left over. OpenTable and OpenDataSet
 * open a table at the file level or through the dataset with matching settings: bytes are
 * untouched when nothing changes, and the table is synced on close only when it is writable. Text
 * moves between UTF-8 and the code page TextCodePage chooses. Conditions are parsed in that code
 * page, and the engine's unknown-name errors are reworded. CsvWriter buffers CRLF lines and writes
 * them to standard output.
 */
#include "tools/dbftool/common.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/messages.h"
#include "index/index_engine.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tools/dbftool/csv_reader.h"

namespace dbftool {

// --- arguments ---

Args::Args(std::vector<std::string> args) : args_(std::move(args)), taken_(args_.size(), false) {}

// Only the word beginning with -- is skipped, not the value after it, so an untaken option's value
// is returned when no positional comes before it: with "--ndx a.ndx t.dbf" the first call returns
// "a.ndx". A lone "--" counts as a positional.
std::string Args::Next(const char* what) {
  for (size_t i = 0; i < args_.size(); ++i) {
    if (taken_[i]) continue;
    if (args_[i].rfind("--", 0) == 0 && args_[i].size() > 2) continue;  // an option not taken yet
    taken_[i] = true;
    return args_[i];
  }
  throw UsageError(std::string("missing ") + what);
}

// Applies the same test as Next without taking anything; Create loops on it to collect every field
// definition.
bool Args::HasNext() {
  for (size_t i = 0; i < args_.size(); ++i)
    if (!taken_[i] && !(args_[i].rfind("--", 0) == 0 && args_[i].size() > 2)) return true;
  return false;
}

// Takes each occurrence of name together with the argument after it, in command-line order. A name
// given as the last argument is a usage error. The value is taken as it is, even when it begins
// with --.
std::vector<std::string> Args::Options(const std::string& name) {
  std::vector<std::string> values;
  for (size_t i = 0; i < args_.size(); ++i) {
    if (taken_[i] || args_[i] != name) continue;
    if (i + 1 >= args_.size()) throw UsageError(name + " needs a value");
    taken_[i] = taken_[i + 1] = true;
    values.push_back(args_[i + 1]);
  }
  return values;
}

// With "--level 3 --level 7" this returns "7", and both pairs are taken, so Finish does not refuse
// the first.
std::optional<std::string> Args::Option(const std::string& name) {
  std::vector<std::string> values = Options(name);
  if (values.empty()) return std::nullopt;
  return values.back();
}

// Takes every occurrence, so a repeated flag is not left over for Finish to refuse.
bool Args::Flag(const std::string& name) {
  bool found = false;
  for (size_t i = 0; i < args_.size(); ++i) {
    if (!taken_[i] && args_[i] == name) {
      taken_[i] = true;
      found = true;
    }
  }
  return found;
}

// Reports only the first argument left over; anything starting with -- is called an option,
// anything else an argument.
void Args::Finish() {
  for (size_t i = 0; i < args_.size(); ++i)
    if (!taken_[i]) throw UsageError((args_[i].rfind("--", 0) == 0 ? "unknown option " : "unexpected argument ") + args_[i]);
}

// The whole text must be a positive decimal number with a converter here: "437x" and "0" are
// refused, and an absent option gives 0.
int CodePageOption(Args& args) {
  const std::optional<std::string> text = args.Option("--codepage");
  if (!text) return 0;
  int cp = 0;
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), cp);
  if (ec != std::errc() || p != text->data() + text->size() || cp <= 0 || plat::ConverterName(cp).empty())
    throw UsageError("--codepage " + *text + ": no such code page can be converted here");
  return cp;
}

// Accepts 1 to 1048576 megabytes and returns bytes: 64 gives 64 << 20 = 67108864.
size_t MemoryOption(Args& args) {
  const std::optional<std::string> text = args.Option("--memory");
  if (!text) return 0;
  size_t mb = 0;
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), mb);
  if (ec != std::errc() || p != text->data() + text->size() || mb == 0 || mb > (size_t(1) << 20))
    throw UsageError("--memory takes a number of megabytes");
  return mb << 20;
}

// --- tables ---

namespace {

// Only a directory is refused here; a missing file is left for the open that follows to report.
void RequireFile(const std::string& path) {
  if (plat::IsDirectory(path)) throw std::runtime_error(path + " is a directory");
}

}  // namespace

// Every setting is made before OpenTable reads the header. An open that AbortOpen flags becomes an
// error naming the path, instead of a table that cannot be used.
std::unique_ptr<TDbfFile> OpenTable(const std::string& path, TAccessMode mode, TDbfFile::TIndexPolicy policy,
                                    int code_page) {
  RequireFile(path);
  auto file = std::make_unique<TDbfFile>(path);
  file->SetMode(mode);
  file->SetIndexEngine(&IndexEngine());
  file->IndexPolicy = policy;
  file->SetCodePageOverride(code_page);
  file->KeepHeaderUntilChange = true;  // a command that changes nothing leaves every byte
  // Syncing on close applies only when the table may be written.
  file->SetSyncOnClose(SyncChanges && mode != amReadOnly);
  file->OpenTable();
  if (file->AbortOpen()) throw std::runtime_error(path + ": the table cannot be used (its header or record length is 0)");
  return file;
}

std::string NdxPath(const std::string& name) {
  return name[0] == '/' ? name : CompleteFileName(CompletePath(std::string(), ""), name);
}

// NDX files are added to the dataset before Open, so every change made through it keeps them; none
// may be a directory.
void OpenDataSet(TDbfDataSet& dataset, const std::string& path, bool read_only, int code_page,
                 const std::vector<std::string>& ndx_files) {
  RequireFile(path);
  for (const std::string& ndx : ndx_files) {
    RequireFile(ndx);
    dataset.Indexes().Add().IndexFile = NdxPath(ndx);
  }
  // A relative table path is prefixed with the current directory.
  dataset.SetTableName(path[0] == '/' ? path : CompletePath(std::string(), "") + path);
  dataset.ReadOnly = read_only;
  dataset.WriteOnlyWhenChanged = true;  // a command that changes nothing leaves every byte
  dataset.SyncOnClose = SyncChanges && !read_only;
  dataset.CodePageOverride = code_page;
  // Text as stored: the commands convert it straight from the table's code page.
  dataset.OnTranslate = [](TDbfDataSet&, const char* src, char* dest, bool) {
    if (src != dest) std::strcpy(dest, src);
    return -1;
  };
  try {
    dataset.Open();
  } catch (const plat::EAbort&) {
    throw std::runtime_error(path + ": the table cannot be used (its header or record length is 0)");
  }
}

// Uses the default OEM code page when the table names none (0). The warning flag is static, so the
// warning is printed once per process, for the first table whose code page has no converter, not
// once per table.
int TextCodePage(const TDbfFile& file) {
  const int cp = file.TableCodePage();
  const int text_cp = cp ? cp : DbfGlobals().DefaultOemCodePage;
  static bool warned = false;
  if (!warned && plat::ConverterName(text_cp).empty()) {
    warned = true;
    std::fprintf(stderr,
                 "dbftool: warning: %s: code page %d cannot be converted here; its text is written as it is stored "
                 "(--codepage CP reads it in another code page)\n",
                 file.FileName().c_str(), text_cp);
  }
  return text_cp;
}

std::string ToTableText(const TDbfFile& file, const std::string& utf8, const std::string& what) {
  // UTF-8 is validated first so the error can name the offending byte, counted from 1: an invalid
  // first byte is reported as byte 1.
  const size_t bad = plat::InvalidUtf8At(utf8);
  if (bad != std::string::npos)
    throw ValueError(what + " is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")");
  std::string text;
  if (!plat::FromUtf8(TextCodePage(file), utf8, text))
    throw ValueError(what + " holds a character code page " + std::to_string(TextCodePage(file)) + " cannot hold");
  return text;
}

// Converts the whole text as soon as any byte is 0x80 or above.
std::string ToUtf8Text(const TDbfFile& file, std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return plat::ToUtf8(TextCodePage(file), text);
  return std::string(text);  // plain ASCII needs no conversion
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

namespace {

// What an unknown name in a condition is, said in the words of someone who typed it: a
// function the language lacks, a field the table lacks, or a sign that is no operator.
std::string UnknownNameMessage(const std::string& name, const std::string& text, const TDbfFile& file) {
  // A name holding any character other than a letter, digit or _ is taken for a stray sign rather
  // than a name.
  const bool identifier = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  if (!identifier) return "'" + name + "' is no operator or function of the expression language";
  // Uses the first occurrence of the name in the expression. If the next non-space character is (,
  // as in "UPPR (NAME)", it is a function call; otherwise it is taken for a field, and the message
  // lists every field of the table.
  const size_t at = text.find(name);
  const size_t next = at == std::string::npos ? at : text.find_first_not_of(' ', at + name.size());
  if (next != std::string::npos && text[next] == '(') return "there is no function " + name;
  std::string fields;
  for (int i = 0; i < file.FieldDefs().Count(); ++i) fields += (i ? ", " : "") + file.FieldDefs()[i].FieldName();
  return "the table has no field " + name + " (its fields: " + fields + ")";
}

}  // namespace

// The text is converted to the table's code page before parsing, so the parser works in the same
// encoding as the records.
void PrepareExpression(TDbfParser& parser, const TDbfFile& file, const std::string& utf8, const char* option) {
  const std::string text = ToTableText(file, utf8, std::string(option) + " " + utf8);
  try {
    parser.Prepare(text);
  } catch (const EDbfFile& e) {
    // The engine names an unknown word as an index would ("Index based on unknown field").
    const std::string message = e.what();
    // The unknown name is whatever lies between the first and the last double quote; a message
    // without such a pair is rethrown unchanged.
    const size_t open = message.find('"'), close = message.rfind('"');
    if (open == std::string::npos || close <= open) throw;
    throw std::runtime_error(std::string(option) + " " + utf8 + ": " +
                             UnknownNameMessage(message.substr(open + 1, close - open - 1), text, file));
  }
}

void PrepareCondition(TDbfParser& parser, const TDbfFile& file, const std::string& utf8, const char* option) {
  PrepareExpression(parser, file, utf8, option);
  // Only a logical result passes: "AGE + 1" is refused, with its result kind named.
  if (parser.ResultKind() != vkBoolean)
    throw std::runtime_error(std::string(option) + " must be a condition (its result is " +
                             KindName(parser.ResultKind()) + ")");
}

// A separate parser checks the condition first; the filter is then set from that parser's
// ExpressionText, which is already in the table's code page.
void ApplyFilter(TDbfDataSet& dataset, const std::string& utf8) {
  TDbfParser check(dataset.DbfFile());
  PrepareCondition(check, *dataset.DbfFile(), utf8, "--filter");
  dataset.SetFilter(check.ExpressionText());
  dataset.SetFiltered(true);
}

std::string RowMessage(const std::string& file, long row, const std::string& field, const std::string& why,
                       const std::string& value) {
  return file + ": row " + std::to_string(row) + ", field " + field + ": " + why + ": '" + value + "'";
}

// Returns field indexes in column order. Hidden fields count as absent. The const_cast is there
// because FindFieldDef is called on a const file.
std::vector<int> ColumnFields(const TDbfFile& file, const std::vector<std::string>& header, const std::string& source,
                              bool for_writing) {
  std::vector<int> fields;
  for (const std::string& name : header) {
    const TDbfFieldDef* d = const_cast<TDbfFile&>(file).FindFieldDef(name);
    if (!d || d->Hidden()) throw std::runtime_error(source + ": column '" + name + "' names no field of the table");
    if (std::find(fields.begin(), fields.end(), d->Index()) != fields.end())
      throw std::runtime_error(source + ": column '" + name + "' is given twice");
    if (for_writing && d->NativeFieldType() == '+')
      throw std::runtime_error(source + ": column '" + name + "' is an autoincrement field, which the table fills");
    fields.push_back(d->Index());
  }
  return fields;
}

// --- records as CSV ---

CsvWriter::CsvWriter(TDbfFile& file, bool with_deleted) : file_(file), with_deleted_(with_deleted), values_(file) {}

// Writes out whatever the buffer still holds when the writer is destroyed.
CsvWriter::~CsvWriter() {
  if (!out_.empty()) std::fwrite(out_.data(), 1, out_.size(), stdout);
}

// With deleted records shown, the first column is _deleted. Hidden fields are left out, matching
// the columns Row writes.
void CsvWriter::Header() {
  bool first = true;
  if (with_deleted_) {
    out_ += "_deleted";
    first = false;
  }
  const TDbfFieldDefs& defs = file_.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    if (defs[i].Hidden()) continue;
    if (!first) out_ += ',';
    first = false;
    tools::AppendCsvField(out_, defs[i].FieldName());
  }
  out_ += "\r\n";
}

// The _deleted column holds * for a deleted record and stays empty otherwise. The buffer is
// flushed once it passes 65536 bytes.
void CsvWriter::Row(const uint8_t* record) {
  bool first = true;
  if (with_deleted_) {
    if (record[0] == fmt::kDeletedFlag) out_ += '*';
    first = false;
  }
  const TDbfFieldDefs& defs = file_.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    if (defs[i].Hidden()) continue;
    if (!first) out_ += ',';
    first = false;
    Value(defs[i], record);
  }
  out_ += "\r\n";
  if (out_.size() > (1 << 16)) Flush();
}

// A short write throws with the errno text; the buffer is cleared only after a full write.
void CsvWriter::Flush() {
  if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), stdout) != out_.size())
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
  out_.clear();
}

// A null becomes an empty field and a boolean becomes T or F; every other kind is written as its
// text.
void CsvWriter::Value(const TDbfFieldDef& def, const uint8_t* record) {
  const FieldValue& v = values_.Read(def, record);
  switch (v.kind) {
    case ValueKind::kNull: return;
    case ValueKind::kBoolean: out_ += v.boolean ? 'T' : 'F'; return;
    default: tools::AppendCsvField(out_, v.text);
  }
}

}  // namespace dbftool
