// dbftool: looks into dBase tables from the shell, and creates, indexes and changes them.
// Every command is one function in a file of its own (tools/dbftool/*.cpp).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "engine/globals.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "tools/dbftool/commands.h"
#include "tools/dbftool/common.h"

namespace {

// The usage text, from the command table.
std::string UsageText() {
  std::string text;
  for (const dbftool::Command& c : dbftool::kCommands)
    text += std::string(text.empty() ? "usage: " : "       ") + "dbftool " + c.name + " " + c.arguments + "\n";
  text +=
      "       dbftool --help | --version | COMMAND --help\n"
      "Every command takes --wait SECONDS: how long to wait for a lock another program holds (5),\n"
      "and --no-sync: leave a change to the system to write, for bulk work (by default a change\n"
      "is on disk, with its memo and index files, before the command exits 0).\n";
  return text;
}

void Usage(std::FILE* to) { std::fprintf(to, "%s", UsageText().c_str()); }

// The manual page, from the same table (the build installs it as dbftool.1).
std::string ManPage() {
  auto roff = [](std::string text) {
    std::string out;
    for (char c : text) {
      if (c == '-') out += "\\-";
      else if (c == '\\') out += "\\e";
      else out += c;
    }
    return out;
  };
  std::string page = std::string(".TH DBFTOOL 1 2026-12-13 \"Velmora ") + VELMORA_VERSION + "\" \"User Commands\"\n" +
                     ".SH NAME\ndbftool \\- look into dBase tables, create, index and change them\n.SH SYNOPSIS\n";
  for (const dbftool::Command& c : dbftool::kCommands)
    page += ".B dbftool " + std::string(c.name) + "\n" + roff(c.arguments) + "\n.br\n";
  page += ".B dbftool\n\\-\\-help | \\-\\-version | COMMAND \\-\\-help\n"
          ".SH DESCRIPTION\n"
          "dbftool reads and writes dBase tables (levels III, IV and 7, FoxPro, Visual FoxPro and\n"
          "Clipper), their memo files (.dbt, .fpt) and indexes (.mdx production indexes and .ndx\n"
          "files), with Velmora's engine. Text is read and\n"
          "written as UTF-8 and converted from and to the table's code page. Commands that change a\n"
          "table keep its production index, the .ndx files named with \\-\\-ndx and its memo file; a\n"
          "command that fails leaves no new file behind.\n"
          ".SH COMMANDS\n";
  for (const dbftool::Command& c : dbftool::kCommands)
    page += ".TP\n.B " + std::string(c.name) + "\n" + roff(c.summary) + "\n";
  page += ".SH OPTIONS\n"
          ".TP\n.BI \\-\\-wait \" SECONDS\"\n"
          "how long to wait for a lock another program holds before giving up (5 seconds).\n"
          ".TP\n.B \\-\\-no\\-sync\n"
          "leave a change to the system to write (bulk work); by default a change is on disk, with\n"
          "its memo and index files, before the command exits 0.\n"
          ".SH EXIT STATUS\n"
          "0 on success, 1 when the command failed (the message says why), 2 for a wrong command line.\n"
          ".SH SEE ALSO\n.BR velmora (1),\n.BR velmora\\-import (1)\n";
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit then makes the write fail with its reason instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  plat::SetSecondaryErrorSink([](const std::string& subject, const std::string& text) {
    std::fprintf(stderr, "dbftool: %s: %s\n", subject.c_str(), text.c_str());
  });
  if (args.empty()) {
    Usage(stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    Usage(stdout);
    return 0;
  }
  if (args[0] == "--man") {  // for the build
    std::fputs(ManPage().c_str(), stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("dbftool %s\n", VELMORA_VERSION);
    return 0;
  }
  if (const std::string problem = plat::CodePageSettingProblem(); !problem.empty()) {
    std::fprintf(stderr, "dbftool: %s\n", problem.c_str());
    return 2;
  }
  // "--no-sync", anywhere (before the command too): changes are left to the system to write
  // (bulk work).
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--no-sync") continue;
    dbftool::SyncChanges = false;
    args.erase(args.begin() + long(i));
    break;
  }
  // "--wait SECONDS", anywhere: how long to wait for a lock another program holds.
  dbf::DbfGlobals().LockWaitMs = 5000;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--wait") continue;
    double seconds = -1;
    if (i + 1 >= args.size() || !dbf::ParseDouble(args[i + 1], seconds) || seconds < 0 || seconds > 86400) {
      std::fprintf(stderr, "dbftool: --wait takes a number of seconds (0 to 86400)\n");
      return 2;
    }
    dbf::DbfGlobals().LockWaitMs = int(seconds * 1000);
    args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
    break;
  }
  if (args.empty()) {  // only options
    Usage(stderr);
    return 2;
  }
  const dbftool::Command* command = nullptr;
  for (const auto& c : dbftool::kCommands)
    if (args[0] == c.name) command = &c;
  if (!command) {
    std::fprintf(stderr, "dbftool: unknown command %s\n", args[0].c_str());
    Usage(stderr);
    return 2;
  }
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::printf("usage: dbftool %s %s\n%s\n", command->name, command->arguments, command->summary);
    return 0;
  }
  try {
    dbftool::Args rest(std::vector<std::string>(args.begin() + 1, args.end()));
    const int status = command->run(rest);
    // A full pipe or disk under the output is a failure of the command, whatever it wrote.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
    return status;
  } catch (const dbftool::UsageError& e) {
    std::fprintf(stderr, "dbftool: %s\n", e.what());
    Usage(stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbftool: %s\n", e.what());
    return 1;
  }
}
