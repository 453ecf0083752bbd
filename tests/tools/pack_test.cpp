// dbftool pack: the live records, their memos and every tag kept; a pack that fails, or
// finds the table in use, leaves every original byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/dbf_file.h"
#include "index/index_engine.h"
#include "platform/file.h"
#include "test_util.h"
#include "tool_runner.h"

namespace {

const std::string kDbftool = VELMORA_DBFTOOL;

// A table of `rows` rows with memos and three tags, every third row deleted.
void MakePackable(const testutil::TempDir& dir, int rows) {
  std::string csv = "NAME,QTY,NOTE\n";
  for (int i = 0; i < rows; ++i)
    csv += "N" + std::to_string(i * 7919 % rows) + "," + std::to_string(i % 97) + ",note " + std::to_string(i) + "\n";
  testutil::WriteBytes(dir.File("rows.csv"), std::vector<uint8_t>(csv.begin(), csv.end()));
  ASSERT_EQ(toolrun::Run({kDbftool, "create", dir.File("t.dbf"), "NAME:C:10", "QTY:N:5", "NOTE:M", "--from", dir.File("rows.csv")},
                         dir.Path())
                .status,
            0);
  for (const auto& [tag, expression] : {std::pair{"T1", "NAME"}, {"T2", "QTY"}, {"T3", "UPPER(NAME)"}})
    ASSERT_EQ(toolrun::Run({kDbftool, "index", dir.File("t.dbf"), tag, expression}, dir.Path()).status, 0);
  ASSERT_EQ(toolrun::Run({kDbftool, "delete", dir.File("t.dbf"), "--where", "QTY < 33"}, dir.Path()).status, 0);
}

std::vector<std::vector<uint8_t>> Originals(const testutil::TempDir& dir) {
  return {testutil::ReadBytes(dir.File("t.dbf")), testutil::ReadBytes(dir.File("t.dbt")), testutil::ReadBytes(dir.File("t.mdx"))};
}

}  // namespace

TEST(Pack, KeepsLiveRowsMemosAndTags) {
  testutil::TempDir dir;
  MakePackable(dir, 600);
  const auto before = toolrun::Run({kDbftool, "csv", dir.File("t.dbf"), "--order", "T1"}, dir.Path());
  const size_t memo_before = testutil::ReadBytes(dir.File("t.dbt")).size();
  const auto r = toolrun::Run({kDbftool, "pack", dir.File("t.dbf")}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("record(s) kept"), std::string::npos);
  const auto after = toolrun::Run({kDbftool, "csv", dir.File("t.dbf"), "--order", "T1"}, dir.Path());
  EXPECT_EQ(after.out, before.out);
  const auto deleted = toolrun::Run({kDbftool, "csv", dir.File("t.dbf"), "--deleted"}, dir.Path());
  EXPECT_EQ(deleted.out.find("\n*,"), std::string::npos);  // no deleted record left
  const auto check = toolrun::Run({kDbftool, "check", dir.File("t.dbf")}, dir.Path());
  EXPECT_EQ(check.status, 0) << check.out;
  // The memo file holds the live records' values only: a block each, and its header.
  const auto lines = std::count(after.out.begin(), after.out.end(), '\n') - 1;
  EXPECT_EQ(testutil::ReadBytes(dir.File("t.dbt")).size(), size_t(512 * (lines + 1)));
  EXPECT_LT(testutil::ReadBytes(dir.File("t.dbt")).size(), memo_before);
}

TEST(Pack, AFailedPackLeavesTheOriginalsByteForByte) {
  testutil::TempDir dir;
  MakePackable(dir, 2000);
  const auto originals = Originals(dir);
  // A file-size limit the new memo file reaches halfway.
  const long limit = long(originals[1].size() / 2);
  const auto r = toolrun::Run({kDbftool, "pack", dir.File("t.dbf")}, dir.Path(), limit);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(Originals(dir), originals);
  EXPECT_FALSE(plat::IsDirectory(dir.File(".pack-t.dbf")));
  EXPECT_FALSE(plat::FileExists(dir.File("t.dbf.pack-journal")));
}

TEST(Pack, RefusesATableAnotherProgramHolds) {
  testutil::TempDir dir;
  MakePackable(dir, 50);
  const auto originals = Originals(dir);
  dbf::TDbfFile holder(dir.File("t.dbf"));
  holder.SetMode(dbf::amSharedOpen);
  holder.SetIndexEngine(&dbf::IndexEngine());
  holder.OpenTable();
  const auto r = toolrun::Run({kDbftool, "pack", dir.File("t.dbf")}, dir.Path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("another program"), std::string::npos) << r.err;
  holder.CloseTable();
  EXPECT_EQ(Originals(dir), originals);
}

// A pack cut short between its renames (the journal written, not all renames done) is
// finished when the table is next opened.
TEST(Pack, AnInterruptedReplacementIsFinishedAtTheNextOpen) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir.File("a.new"), {1, 2, 3});
  testutil::WriteBytes(dir.File("b.new"), {4, 5});
  testutil::WriteBytes(dir.File("t.dbf.pack-journal"),
                       [&] {
                         const std::string j = dir.File("a.new") + "\n" + dir.File("a") + "\n" + dir.File("b.new") + "\n" +
                                               dir.File("b") + "\n";
                         return std::vector<uint8_t>(j.begin(), j.end());
                       }());
  dbf::FinishRenameJournal(dir.File("t.dbf"));
  EXPECT_EQ(testutil::ReadBytes(dir.File("a")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(testutil::ReadBytes(dir.File("b")), (std::vector<uint8_t>{4, 5}));
  EXPECT_FALSE(plat::FileExists(dir.File("t.dbf.pack-journal")));
}
