// The dbftool commands; each takes the arguments after its name and returns the exit status.
#pragma once
#include "tools/dbftool/common.h"

namespace dbftool {

int Info(Args& args);
int Csv(Args& args);
int Eval(Args& args);
int Seek(Args& args);
int Create(Args& args);
int Append(Args& args);
int Update(Args& args);
int Delete(Args& args);
int Recall(Args& args);
int Pack(Args& args);
int Index(Args& args);
int Reindex(Args& args);
int DropTag(Args& args);
int Check(Args& args);

// The commands: the usage and the dispatch come from this one table (and the README's list
// is checked against it).
struct Command {
  const char* name;
  const char* arguments;  // after "dbftool NAME"
  int (*run)(Args& args);
};
inline constexpr Command kCommands[] = {
    {"info", "FILE [--codepage CP]", Info},
    {"csv", "FILE [--deleted] [--filter EXPRESSION] [--order TAG|FILE.ndx [--from KEY] [--to KEY]] [--codepage CP]", Csv},
    {"eval", "FILE EXPRESSION [--codepage CP]", Eval},
    {"seek", "FILE TAG|FILE.ndx KEY [--nearest]", Seek},
    {"create", "FILE [--level 3|4|7] [--codepage CP] NAME:TYPE[:LENGTH[:DECIMALS]]... [--from ROWS.csv]", Create},
    {"append", "FILE ROWS.csv [--ndx FILE.ndx]...", Append},
    {"update", "FILE --where EXPRESSION --set FIELD=VALUE... [--ndx FILE.ndx]...", Update},
    {"delete", "FILE --where EXPRESSION [--ndx FILE.ndx]...", Delete},
    {"recall", "FILE --where EXPRESSION [--ndx FILE.ndx]...", Recall},
    {"pack", "FILE [--ndx FILE.ndx]...", Pack},
    {"index", "FILE TAG EXPRESSION [--ndx FILE.ndx [--replace]] [--unique|--distinct] [--descending] [--memory MB]", Index},
    {"reindex", "FILE [--ndx FILE.ndx]... [--memory MB]", Reindex},
    {"droptag", "FILE TAG", DropTag},
    {"check", "FILE [--ndx FILE.ndx]...", Check},
};

}  // namespace dbftool
