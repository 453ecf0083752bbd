// Tag builds: in memory or spilling sorted runs to disk under a small budget, the same file
// byte for byte; and no temporary file left behind.
#include <gtest/gtest.h>

#include <random>

#include "index/index_attach.h"
#include "index_fixture.h"
#include "platform/file.h"
#include "platform/text.h"
#include "test_util.h"

using namespace dbf;
using namespace indextest;

TEST(IndexBuild, SpillingRunsGivesTheSameFileByteForByte) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"), true, amExclusiveOpen, 0x58);  // code page 1252, a locale's collation
  std::mt19937 rng(17);
  const char* words[] = {"été", "Ete", "zèbre", "abc", "Abc", "œuf", "oeuf"};
  for (int n = 0; n < 30000; ++n) {
    std::string name;
    plat::FromUtf8(1252, words[rng() % 7], name);
    name += std::to_string(rng() % 2000);  // many equal keys: their order is part of the file
    t.Set(name, double(int(rng() % 20000) - 10000) / 8);
    t.file->AppendRecord(t.record.data());
  }
  struct Case {
    const char* expression;
    db::TIndexOptions options;
  } cases[] = {{"NAME", 0},
               {"QTY", 0},
               {"NAME", db::ixDescending},
               {"QTY", db::ixDescending},
               {"NAME", db::ixUnique},
               {"NAME", db::TIndexOptions(db::ixUnique | db::ixDescending)},
               // A handful of keys over every record: runs sort their entries by key rank.
               {"SUBSTR(NAME, 1, 2)", 0},
               {"SUBSTR(NAME, 1, 2)", db::ixDescending},
               {"SUBSTR(NAME, 1, 2)", db::ixUnique}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " options " + std::to_string(int(c.options)));
    std::vector<uint8_t> files[2];
    for (int spill = 0; spill < 2; ++spill) {
      plat::RemoveFile(dir.File("k.mdx"));
      TIndexFile index(*t.file, dir.File("k.mdx"));
      index.SetMode(amExclusiveCreate);
      index.Open();
      index.AddTag(c.expression, "K", c.options);
      index.BuildCurrentTag(spill ? 64 << 10 : 0);  // 64 KiB: runs of a few hundred keys
      EXPECT_EQ(CheckCurrentTag(index, 20), std::vector<std::string>{});
      index.Close();
      files[spill] = testutil::ReadBytes(dir.File("k.mdx"));
      EXPECT_FALSE(plat::FileExists(dir.File("k.mdx.sort")));
    }
    EXPECT_EQ(files[0].size(), files[1].size());
    EXPECT_TRUE(files[0] == files[1]);
  }
}

TEST(IndexBuild, ATemporaryFileLeftByAKillGoesAtTheNextOpen) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  AttachIndex(*t.file, "NAME", "NAME", 0, true);
  t.file->StoreHeader();
  t.file->CloseTable();
  for (const char* left : {"t.mdx.sort", "t.mdx.new", "t.mdx.new.sort"}) testutil::WriteBytes(dir.File(left), {1, 2, 3});
  t.Open(amExclusiveOpen);
  for (const char* left : {"t.mdx.sort", "t.mdx.new", "t.mdx.new.sort"}) EXPECT_FALSE(plat::FileExists(dir.File(left))) << left;
}
