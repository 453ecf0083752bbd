// What the dbftool commands share: their arguments, opening tables, text in the table's code
// page, conditions, values read from CSV text and records written as CSV.
#pragma once
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/dbf_dataset.h"
#include "engine/dbf_file.h"
#include "expr/dbf_parser.h"
#include "tools/dbftool/values.h"

namespace dbftool {

using namespace dbf;

// A command line that does not say what to do: reported with the usage text, status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments of one command. A command takes its options and positionals, then calls
// Finish, which refuses whatever it did not take.
class Args {
 public:
  explicit Args(std::vector<std::string> args);
  // The next positional argument; a usage error naming `what` when there is none.
  std::string Next(const char* what);
  bool HasNext();
  // The value of "--name VALUE" (the last one when repeated), and every value of it.
  std::optional<std::string> Option(const std::string& name);
  std::vector<std::string> Options(const std::string& name);
  // Whether "--name" is given.
  bool Flag(const std::string& name);
  void Finish();

 private:
  std::vector<std::string> args_;
  std::vector<bool> taken_;
};

// Whether a command that changes a table makes the table, its memo and its indexes durable
// before it exits 0 (every command does, unless "--no-sync" says otherwise).
inline bool SyncChanges = true;

// The name of an expression result kind, as the commands print it.
const char* KindName(TValueKind kind);

// The code page named by "--codepage CP" (0 when absent); a usage error when it names none
// this machine can convert.
int CodePageOption(Args& args);
// The memory budget of index builds, from "--memory MB" (0: the default).
size_t MemoryOption(Args& args);

// Opens a table file, with the index engine. `policy` ipSkip leaves its production index
// closed (for the commands that check or rebuild it).
std::unique_ptr<TDbfFile> OpenTable(const std::string& path, TAccessMode mode,
                                    TDbfFile::TIndexPolicy policy = TDbfFile::ipOpen, int code_page = 0);
// Opens a table through the dataset, as the windows do. Text is handed out as stored (the
// commands convert it to UTF-8 themselves).
// `ndx_files` are NDX files of the table kept by every change (named relative to the
// current directory).
void OpenDataSet(TDbfDataSet& dataset, const std::string& path, bool read_only, int code_page = 0,
                 const std::vector<std::string>& ndx_files = {});
// An NDX file named on the command line, as a full path.
std::string NdxPath(const std::string& name);

// The code page the table's text is in; tables that name none hold OEM text. Warns once on
// standard error when that code page cannot be converted here (the bytes then go out as
// they are).
int TextCodePage(const TDbfFile& file);
// Text given in UTF-8 (command line, CSV) in the table's code page. Throws a RowError-like
// std::runtime_error naming `what` when it is no UTF-8 or holds a character the code page
// lacks.
std::string ToTableText(const TDbfFile& file, const std::string& utf8, const std::string& what);
// Table text as UTF-8.
std::string ToUtf8Text(const TDbfFile& file, std::string_view text);

// Prepares a condition (a filter or --where) given in UTF-8: it must be a logical
// expression. One rule for every command.
void PrepareCondition(TDbfParser& parser, const TDbfFile& file, const std::string& utf8, const char* option);
// The same for any expression (eval): what is wrong in it said in the user's words.
void PrepareExpression(TDbfParser& parser, const TDbfFile& file, const std::string& utf8, const char* option);
// Sets a dataset's filter from a condition given in UTF-8 (after the same check).
void ApplyFilter(TDbfDataSet& dataset, const std::string& utf8);

// The fields a CSV header's columns name, by index; refuses unknown and repeated columns
// and, when `for_writing`, autoincrement fields (the table assigns them).
std::vector<int> ColumnFields(const TDbfFile& file, const std::vector<std::string>& header, const std::string& source,
                              bool for_writing);

// The CSV text of records: a header, then one line per record image.
class CsvWriter {
 public:
  CsvWriter(TDbfFile& file, bool with_deleted);
  ~CsvWriter();
  void Header();
  void Row(const uint8_t* record);
  void Flush();

 private:
  void Value(const TDbfFieldDef& def, const uint8_t* record);
  TDbfFile& file_;
  bool with_deleted_;
  ValueReader values_;
  std::string out_;
};

// A row of a CSV file that cannot go into the table: "FILE: row N, field F: why: 'value'".
std::string RowMessage(const std::string& file, long row, const std::string& field, const std::string& why,
                       const std::string& value);

}  // namespace dbftool
