// The dbftool commands; each takes the arguments after its name and returns the exit status.
#pragma once
#include "tools/dbftool/common.h"

namespace dbftool {

inline constexpr const char* kUsage =
    "usage: dbftool info FILE [--codepage CP]\n"
    "       dbftool csv FILE [--deleted] [--filter EXPRESSION] [--order TAG|FILE.ndx [--from KEY] [--to KEY]]\n"
    "                        [--codepage CP]\n"
    "       dbftool eval FILE EXPRESSION [--codepage CP]\n"
    "       dbftool seek FILE TAG|FILE.ndx KEY [--nearest]\n"
    "       dbftool create FILE [--level 3|4|7] [--codepage CP] NAME:TYPE[:LENGTH[:DECIMALS]]... [--from ROWS.csv]\n"
    "       dbftool append FILE ROWS.csv [--ndx FILE.ndx]...\n"
    "       dbftool update FILE --where EXPRESSION --set FIELD=VALUE... [--ndx FILE.ndx]...\n"
    "       dbftool delete FILE --where EXPRESSION [--ndx FILE.ndx]...\n"
    "       dbftool recall FILE --where EXPRESSION [--ndx FILE.ndx]...\n"
    "       dbftool pack FILE [--ndx FILE.ndx]...\n"
    "       dbftool index FILE TAG EXPRESSION [--ndx FILE.ndx [--replace]] [--unique|--distinct] [--descending]\n"
    "                     [--memory MB]\n"
    "       dbftool reindex FILE [--ndx FILE.ndx]... [--memory MB]\n"
    "       dbftool droptag FILE TAG\n"
    "       dbftool check FILE [--ndx FILE.ndx]...\n"
    "Every command takes --wait SECONDS: how long to wait for a lock another program holds (5),\n"
    "and --no-sync: leave a change to the system to write, for bulk work (by default a change\n"
    "is on disk, with its memo and index files, before the command exits 0).\n";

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

}  // namespace dbftool
