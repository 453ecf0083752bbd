// The dbftool commands; each takes the arguments after its name and returns the exit status.
#pragma once
#include "tools/dbftool/common.h"

namespace dbftool {

// Check and Create take their options and positionals from Args and then call Finish, so any
// argument they do not use is refused.
int Info(Args& args);
int Csv(Args& args);
int Eval(Args& args);
int Seek(Args& args);
// Writes the table under FILE.new, with its memo beside it, and renames both into place only once
// every CSV row has gone in; an existing FILE is refused.
int Create(Args& args);
int Append(Args& args);
int Update(Args& args);
int Delete(Args& args);
int Recall(Args& args);
int Pack(Args& args);
int Index(Args& args);
int Reindex(Args& args);
int DropTag(Args& args);
// Returns 1 when it finds any problem and 0 otherwise, after printing each problem or "ok".
int Check(Args& args);
int Sql(Args& args);
int SqliteExport(Args& args);

// The commands: the usage and the dispatch come from this one table (and the README's list
// is checked against it).
struct Command {
  // The word after "dbftool" that selects this entry.
  const char* name;
  const char* arguments;  // after "dbftool NAME"
  // One of the functions declared above; it receives the arguments that follow the name.
  int (*run)(Args& args);
  const char* summary;    // what it does, for "dbftool NAME --help" and the manual
};
// An inline constexpr array, so every file that includes this header shares one table built at
// compile time. Adding a command means declaring its function above and adding one entry here.
inline constexpr Command kCommands[] = {
    {"info", "FILE [--codepage CP]", Info,
     "Shows a table's level, record count, code page, fields and index tags."},
    {"csv", "FILE [--deleted] [--filter EXPRESSION] [--order TAG|FILE.ndx [--from KEY] [--to KEY]] [--codepage CP]", Csv,
     "Writes the records as CSV (UTF-8) to standard output, in index order or filtered if asked."},
    {"eval", "FILE EXPRESSION [--codepage CP]", Eval,
     "Evaluates an expression on every record and prints its values."},
    {"seek", "FILE TAG|FILE.ndx KEY [--nearest]", Seek,
     "Finds a key in a tag or an .ndx file and prints the record it names."},
    {"create", "FILE [--level 3|4|7|fox|vfp] [--codepage CP] NAME:TYPE[:LENGTH[:DECIMALS]][:null]... [--from ROWS.csv]", Create,
     "Creates a table with the given fields, filled from a CSV file if asked; --level fox or vfp makes a "
     "FoxPro or Visual FoxPro table, whose fields marked :null may hold null."},
    {"append", "FILE ROWS.csv [--ndx FILE.ndx]...", Append,
     "Appends the rows of a CSV file, keeping the indexes and memos."},
    {"update", "FILE --where EXPRESSION --set FIELD=VALUE... [--ndx FILE.ndx]...", Update,
     "Sets fields of the records the condition selects (tested again on each locked record)."},
    {"delete", "FILE --where EXPRESSION [--ndx FILE.ndx]...", Delete,
     "Marks the records the condition selects as deleted."},
    {"recall", "FILE --where EXPRESSION [--ndx FILE.ndx]...", Recall,
     "Takes the deletion mark off the records the condition selects."},
    {"pack", "FILE [--ndx FILE.ndx]...", Pack,
     "Removes deleted records and unused memo blocks, and rebuilds the indexes."},
    {"index", "FILE TAG EXPRESSION [--ndx FILE.ndx [--replace]] [--unique|--distinct] [--descending] [--memory MB]", Index,
     "Builds a tag of the production index, or an .ndx file."},
    {"reindex", "FILE [--ndx FILE.ndx]... [--memory MB]", Reindex,
     "Rebuilds every tag of the production index and the .ndx files named."},
    {"droptag", "FILE TAG", DropTag,
     "Removes a tag from the production index."},
    {"check", "FILE [--ndx FILE.ndx]...", Check,
     "Checks every tag against the table and reports what is wrong."},
    {"sql", "FILE [--table NAME] [--schema NAME] [--text] [--deleted] [--no-indexes] [--ndx FILE.ndx]... [--codepage CP]", Sql,
     "Writes a psql script to standard output that makes the table in PostgreSQL, with its indexes."},
    {"sqlite", "FILE OUT.db [--table NAME] [--replace] [--deleted] [--no-indexes] [--ndx FILE.ndx]... [--codepage CP]",
     SqliteExport, "Writes the table, with its indexes, into an SQLite database."},
};

}  // namespace dbftool
