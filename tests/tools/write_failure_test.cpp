// A full disk, played by a file-size limit: every failed write reaches the command, which
// exits with the system's reason and leaves nothing half-made.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "index/index_engine.h"
#include "platform/file.h"
#include "table_util.h"
#include "test_util.h"
#include "tool_runner.h"

using namespace dbf;

namespace {

const std::string kDbftool = VELMORA_DBFTOOL;

void WriteRows(const std::string& path, int rows, bool with_memo) {
  std::string text = with_memo ? "NAME,QTY,NOTE\n" : "NAME,QTY\n";
  for (int i = 0; i < rows; ++i) {
    text += "N" + std::to_string(i) + "," + std::to_string(i % 977) + ".5";
    if (with_memo) text += "," + std::string(700, char('a' + i % 26));
    text += "\n";
  }
  testutil::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

TEST(WriteFailure, CreateFailsWithTheReasonAndLeavesNothing) {
  struct Case {
    const char* what;
    bool memo;
    long limit;
  } cases[] = {
      {"the table reaches the limit", false, 20000},
      {"the memo file reaches the limit", true, 150000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    WriteRows(dir.File("rows.csv"), 2000, c.memo);
    std::vector<std::string> args = {kDbftool, "create", dir.File("t.dbf"), "NAME:C:10", "QTY:N:8:2"};
    if (c.memo) args.push_back("NOTE:M");
    args.push_back("--from");
    args.push_back(dir.File("rows.csv"));
    const auto r = toolrun::Run(args, dir.Path(), c.limit);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(plat::FileExists(dir.File("t.dbf")));
    EXPECT_FALSE(plat::FileExists(dir.File("t.dbt")));
    EXPECT_FALSE(plat::FileExists(dir.File("t.dbf.new")));
  }
}

TEST(WriteFailure, IndexBuildFailsWithTheReasonAndTheTableStaysUsable) {
  testutil::TempDir dir;
  WriteRows(dir.File("rows.csv"), 3000, false);
  ASSERT_EQ(toolrun::Run({kDbftool, "create", dir.File("t.dbf"), "NAME:C:10", "QTY:N:8:2", "--from", dir.File("rows.csv")},
                         dir.Path())
                .status,
            0);
  // A limit on the size of each file: the table is read, the index cannot grow past it.
  const auto r = toolrun::Run({kDbftool, "index", dir.File("t.dbf"), "NAME", "NAME"}, dir.Path(), 8192);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  const auto check = toolrun::Run({kDbftool, "check", dir.File("t.dbf")}, dir.Path());
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_FALSE(plat::FileExists(dir.File("t.mdx")));
}

TEST(WriteFailure, AppendsAndMemoWritesThrowTheReason) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  testutil::NewTable(path, dbf::fmt::kDBase3, {{"NAME", 'C', 10}, {"NOTE", 'M', 10}});
  for (bool memo : {false, true}) {
    SCOPED_TRACE(memo ? "memo" : "records");
    const auto r = toolrun::RunLimited(
        [&] {
          TDbfFile f(path);
          f.SetMode(amExclusiveOpen);
          f.SetIndexEngine(&IndexEngine());
          f.OpenTable();
          std::vector<uint8_t> image(f.RecordSize());
          for (int i = 0; i < 100000; ++i) {
            f.BlankRecord(image.data());
            f.EncodeField(0, db::ftString, image.data(), "ROW");
            if (memo) {
              uint32_t block = 0;
              f.MemoFile()->WriteMemo(block, std::string(5000, 'm'));
            }
            f.AppendRecord(image.data());
          }
        },
        dir.Path(), memo ? 200000 : 60000);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  }
}

TEST(WriteFailure, RegressionOpeningForWritingWritesNothingUntilAChange) {
  // A damaged table opened for writing had its header rewritten (count, version byte, end
  // mark) even when the command then failed and said nothing was changed.
  testutil::TempDir dir;
  WriteRows(dir.File("rows.csv"), 20, true);
  ASSERT_EQ(toolrun::Run({kDbftool, "create", dir.File("t.dbf"), "NAME:C:10", "QTY:N:8:2", "NOTE:M", "--from", dir.File("rows.csv")},
                         dir.Path())
                .status,
            0);
  std::vector<uint8_t> bytes = testutil::ReadBytes(dir.File("t.dbf"));
  bytes[4] = 99;       // a count the size does not give
  bytes[0] &= 0x7F;    // the memo bit lost
  bytes.pop_back();    // no end mark
  testutil::WriteBytes(dir.File("t.dbf"), bytes);
  testutil::WriteBytes(dir.File("none.csv"), {'N', 'A', 'M', 'E', '\n'});
  const std::vector<std::vector<std::string>> commands = {
      {"update", dir.File("t.dbf"), "--where", "NOSUCH = 1", "--set", "QTY=1"},  // fails
      {"update", dir.File("t.dbf"), "--where", "QTY > 5000", "--set", "QTY=1"},  // selects nothing
      {"delete", dir.File("t.dbf"), "--where", "QTY > 5000"},
      {"append", dir.File("t.dbf"), dir.File("none.csv")},
  };
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args[0] + " " + args.back());
    args.insert(args.begin(), kDbftool);
    toolrun::Run(args, dir.Path());
    EXPECT_EQ(testutil::ReadBytes(dir.File("t.dbf")), bytes);
  }
}

TEST(WriteFailure, AFullOutputIsAFailedCommand) {
  testutil::TempDir dir;
  WriteRows(dir.File("rows.csv"), 3000, false);
  ASSERT_EQ(toolrun::Run({kDbftool, "create", dir.File("t.dbf"), "NAME:C:10", "QTY:N:8:2", "--from", dir.File("rows.csv")}, dir.Path()).status, 0);
  const auto r = toolrun::Run({"/bin/sh", "-c", kDbftool + " csv " + dir.File("t.dbf") + " > /dev/full"}, dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << r.err;
}

TEST(Usage, TheReadmeListsEveryCommandAsTheToolDoes) {
  // The usage and the dispatch come from one table; the README's list must say the same.
  testutil::TempDir dir;
  const auto help = toolrun::Run({kDbftool, "--help"}, dir.Path());
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> tool, readme;
  std::istringstream usage(help.out);
  for (std::string line; std::getline(usage, line);) {
    const size_t at = line.find("dbftool ");
    if (at != std::string::npos && line.find("--help") == std::string::npos) tool.push_back(line.substr(at));
  }
  std::istringstream text(toolrun::Slurp(std::string(VELMORA_SOURCE_DIR) + "/README.md"));
  for (std::string line; std::getline(text, line);)
    if (line.rfind("    dbftool ", 0) == 0) readme.push_back(line.substr(4));
  EXPECT_EQ(readme, tool);
  EXPECT_EQ(tool.size(), 16u);
  const auto unknown = toolrun::Run({kDbftool, "frobnicate"}, dir.Path());
  EXPECT_EQ(unknown.status, 2);
  // Every command answers --help with its own line; the tool its version; the manual page
  // made from the same table names every command.
  const auto version = toolrun::Run({kDbftool, "--version"}, dir.Path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("dbftool 1.", 0), 0u) << version.out;
  const auto manual = toolrun::Run({kDbftool, "--man"}, dir.Path());
  for (const std::string& line : tool) {
    const std::string name = line.substr(8, line.find(' ', 8) - 8);
    const auto help = toolrun::Run({kDbftool, name, "--help"}, dir.Path());
    EXPECT_EQ(help.status, 0) << name;
    EXPECT_EQ(help.out.rfind("usage: " + line + "\n", 0), 0u) << help.out;
    EXPECT_NE(manual.out.find(".B dbftool " + name + "\n"), std::string::npos) << name;
  }
}

TEST(Usage, ABadConditionSaysWhatIsWrongInIt) {
  // A division or an unknown function was reported as "Index based on unknown field".
  testutil::TempDir dir;
  WriteRows(dir.File("rows.csv"), 3, false);
  ASSERT_EQ(toolrun::Run({kDbftool, "create", dir.File("t.dbf"), "NAME:C:10", "QTY:N:8:2", "--from", dir.File("rows.csv")}, dir.Path()).status, 0);
  const struct {
    const char* condition;
    const char* says;
  } cases[] = {
      {"FOO(1) = 2", "there is no function FOO"},
      {"QTY / 2 > 1", "'/' is no operator or function of the expression language"},
      {"NOSUCH > 1", "the table has no field NOSUCH (its fields: NAME, QTY)"},
  };
  for (const auto& c : cases) {
    const auto r = toolrun::Run({kDbftool, "delete", dir.File("t.dbf"), "--where", c.condition}, dir.Path());
    EXPECT_EQ(r.status, 1) << c.condition;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // eval says it in the same words (it said "Index based on unknown field "*"").
  const auto r = toolrun::Run({kDbftool, "eval", dir.File("t.dbf"), "QTY * 2"}, dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'*' is no operator or function of the expression language"), std::string::npos) << r.err;
}
