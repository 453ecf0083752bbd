// dbftool pack: the live records, their memos and every tag kept; a pack that fails, or
// finds the table in use, leaves every original byte as it was.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/dbf_file.h"
#include "index/index_engine.h"
#include "platform/exception.h"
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

namespace {

// The state a pack leaves when it stops before its last renames: the table packed into its
// work folder (made by packing a copy elsewhere), and the renames from it listed as pack lists
// them, relative to the table's folder.
std::vector<std::pair<std::string, std::string>> PackedIntoWorkFolder(const testutil::TempDir& dir) {
  testutil::TempDir copy;
  for (const char* name : {"t.dbf", "t.dbt", "t.mdx"}) testutil::WriteBytes(copy.File(name), testutil::ReadBytes(dir.File(name)));
  EXPECT_EQ(toolrun::Run({kDbftool, "pack", copy.File("t.dbf")}, copy.Path()).status, 0);
  plat::MakeDirectory(dir.File(".pack-t.dbf"));
  std::vector<std::pair<std::string, std::string>> renames;
  for (const char* name : {"t.dbf", "t.dbt", "t.mdx"}) {
    testutil::WriteBytes(dir.File(std::string(".pack-t.dbf/") + name), testutil::ReadBytes(copy.File(name)));
    renames.emplace_back(std::string(".pack-t.dbf/") + name, name);
  }
  return renames;
}

// Changes the current directory for a scope.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : before_(plat::AbsolutePath(".")) { EXPECT_EQ(::chdir(dir.c_str()), 0); }
  ~InFolder() { (void)!::chdir(before_.c_str()); }

 private:
  std::string before_;
};

}  // namespace

TEST(Pack, RegressionAJournalWrittenInAnotherFolderIsFinishedAsWritten) {
  // The journal stored paths relative to where pack ran: a pack stopped at its third rename,
  // then the table opened by absolute path from elsewhere, took the journal for done and
  // left the new table with the old index (or memo) in silence.
  testutil::TempDir dir;
  MakePackable(dir, 200);
  const auto live = toolrun::Run({kDbftool, "csv", dir.File("t.dbf"), "--order", "T1"}, dir.Path());
  const auto renames = PackedIntoWorkFolder(dir);
  {
    InFolder in(dir.Path());
    int seen = 0;
    plat::SetFileEventHook([&](const plat::FileEvent& e) {
      return e.kind == plat::FileEvent::feRename && e.to->find("t.mdx") != std::string::npos && ++seen == 1;
    });
    EXPECT_THROW(dbf::WriteRenameJournal("t.dbf", renames), plat::EInOutError);
    plat::SetFileEventHook(nullptr);
  }
  ASSERT_TRUE(plat::FileExists(dir.File("t.dbf.pack-journal")));
  // Opened from another folder, by absolute path.
  const auto after = toolrun::Run({kDbftool, "csv", dir.File("t.dbf"), "--order", "T1"}, "/tmp");
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, live.out);
  const auto check = toolrun::Run({kDbftool, "check", dir.File("t.dbf")}, dir.Path());
  EXPECT_EQ(check.out, "ok\n");
  EXPECT_FALSE(plat::FileExists(dir.File("t.dbf.pack-journal")));
  EXPECT_FALSE(plat::IsDirectory(dir.File(".pack-t.dbf")));
}

TEST(Pack, AnOpenerWaitsForAPackInProgressAndAFolderThatCannotChangeIsReadAsItWillBe) {
  // Openers once replayed a journal while pack itself was renaming, and a pending journal on
  // a read-only folder stopped even csv and check.
  testutil::TempDir dir;
  MakePackable(dir, 200);
  const auto live = toolrun::Run({kDbftool, "csv", dir.File("t.dbf"), "--order", "T1"}, dir.Path());
  const auto originals = Originals(dir);
  auto renames = PackedIntoWorkFolder(dir);
  std::string text;
  for (auto& [from, to] : renames) text += dir.File(from) + "\n" + dir.File(to) + "\n";
  testutil::WriteBytes(dir.File("t.dbf.pack-journal"), std::vector<uint8_t>(text.begin(), text.end()));
  {
    // A pack renaming right now holds the journal's lock.
    auto journal = plat::File::Open(dir.File("t.dbf.pack-journal"), plat::FileAccess::ExclusiveReadWrite, false);
    ASSERT_TRUE(journal->LockRange(0, 1, false));
    const auto waiting = toolrun::Run({kDbftool, "csv", dir.File("t.dbf"), "--wait", "0.3"}, dir.Path());
    EXPECT_EQ(waiting.status, 1);
    EXPECT_NE(waiting.err.find("is being packed by another program"), std::string::npos) << waiting.err;
    EXPECT_EQ(Originals(dir), originals);  // nothing renamed behind the pack's back
  }
  {
    // A folder that cannot be changed: the table reads as the pack left it to be.
    plat::SetFileEventHook([](const plat::FileEvent& e) { return e.kind == plat::FileEvent::feRename; });
    dbf::TDbfFile table(dir.File("t.dbf"));
    table.SetMode(dbf::amReadOnly);
    table.SetIndexEngine(&dbf::IndexEngine());
    table.OpenTable();
    plat::SetFileEventHook(nullptr);
    EXPECT_EQ(table.RecordCount(), uint32_t(std::count(live.out.begin(), live.out.end(), '\n') - 1));
    ASSERT_NE(table.MemoFile(), nullptr);
    std::vector<uint8_t> image(table.RecordSize());
    std::string memo;
    for (uint32_t n = 1; n <= table.RecordCount(); ++n) {
      ASSERT_EQ(table.ReadRecords(n, 1, image.data()), 1u);
      int32_t block = 0;
      table.DecodeField(2, db::ftInteger, &block, image.data());
      table.MemoFile()->ReadMemo(uint32_t(block), memo);
      ASSERT_EQ(memo.rfind("note ", 0), 0u) << "record " << n << ": " << memo;
    }
    table.CloseTable();
    EXPECT_EQ(Originals(dir), originals);
  }
  const auto after = toolrun::Run({kDbftool, "csv", dir.File("t.dbf"), "--order", "T1"}, dir.Path());
  EXPECT_EQ(after.out, live.out);
  EXPECT_EQ(toolrun::Run({kDbftool, "check", dir.File("t.dbf")}, dir.Path()).out, "ok\n");
}

TEST(Pack, LeftoversOfKilledCommandsGoAtTheNextOpenAndAFailedCommandMakesNothing) {
  testutil::TempDir dir;
  MakePackable(dir, 50);
  ASSERT_EQ(toolrun::Run({kDbftool, "index", dir.File("t.dbf"), "x", "QTY", "--ndx", dir.File("x.ndx")}, dir.Path()).status, 0);
  plat::MakeDirectory(dir.File(".pack-t.dbf"));
  const std::vector<std::string> leftovers = {".pack-t.dbf/t.dbf", ".pack-t.dbf/t.dbt", "t.dbf.new", "t.dbf.dbt",
                                              "t.mdx.new", "x.ndx.pack-new", "x.ndx.new"};
  for (const auto& name : leftovers) testutil::WriteBytes(dir.File(name), {1, 2, 3});
  testutil::WriteBytes(dir.File("more.csv"), {'N', 'A', 'M', 'E', '\n', 'Z', '\n'});
  const auto r = toolrun::Run({kDbftool, "append", dir.File("t.dbf"), dir.File("more.csv"), "--ndx", dir.File("x.ndx")}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& name : leftovers) EXPECT_FALSE(plat::FileExists(dir.File(name))) << name;
  EXPECT_FALSE(plat::IsDirectory(dir.File(".pack-t.dbf")));
  const auto missing = toolrun::Run({kDbftool, "reindex", dir.File("t.dbf"), "--ndx", dir.File("nosuch.ndx")}, dir.Path());
  EXPECT_NE(missing.status, 0);
  EXPECT_FALSE(plat::FileExists(dir.File("nosuch.ndx")));
  EXPECT_FALSE(plat::FileExists(dir.File("nosuch.ndx.new")));
}

TEST(Pack, RegressionAnNdxIsBuiltBesideItselfAndReplacesNothingUnasked) {
  // index --ndx wrote the file in place: it replaced an .ndx of another key in silence, a
  // kill after the truncation left a file reindex could not mend, and a refused build deleted
  // the good file that was there.
  testutil::TempDir dir;
  MakePackable(dir, 300);
  const std::string ndx = dir.File("a.ndx");
  ASSERT_EQ(toolrun::Run({kDbftool, "index", dir.File("t.dbf"), "a", "NAME", "--ndx", ndx}, dir.Path()).status, 0);
  const auto good = testutil::ReadBytes(ndx);
  const auto other_key = toolrun::Run({kDbftool, "index", dir.File("t.dbf"), "a", "QTY", "--ndx", ndx}, dir.Path());
  EXPECT_NE(other_key.status, 0);
  EXPECT_NE(other_key.err.find("--replace"), std::string::npos) << other_key.err;
  const auto refused =
      toolrun::Run({kDbftool, "index", dir.File("t.dbf"), "a", "QTY", "--ndx", ndx, "--distinct", "--replace"}, dir.Path());
  EXPECT_NE(refused.status, 0);
  const auto full =
      toolrun::Run({kDbftool, "index", dir.File("t.dbf"), "a", "QTY", "--ndx", ndx, "--replace"}, dir.Path(), 4096);
  EXPECT_NE(full.status, 0);
  EXPECT_EQ(testutil::ReadBytes(ndx), good);
  EXPECT_FALSE(plat::FileExists(ndx + ".new"));
  // Asked, and possible: replaced.
  ASSERT_EQ(toolrun::Run({kDbftool, "index", dir.File("t.dbf"), "a", "QTY", "--ndx", ndx, "--replace"}, dir.Path()).status, 0);
  EXPECT_EQ(toolrun::Run({kDbftool, "check", dir.File("t.dbf"), "--ndx", ndx}, dir.Path()).out, "ok\n");
}
