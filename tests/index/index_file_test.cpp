#include "index/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "engine/conversions.h"
#include "engine/messages.h"
#include "index/index_attach.h"
#include "index_fixture.h"
#include "platform/endian.h"
#include "platform/text.h"
#include "table_util.h"
#include "test_util.h"

using namespace dbf;
using namespace indextest;
using db::ixDescending;
using db::ixPrimary;
using db::ixUnique;

TEST(IndexFormat, NewFilesByteForByte) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(amExclusiveCreate);
    mdx.Open();
    mdx.Close();
    EXPECT_EQ(testutil::ReadBytes(dir.File("t.mdx")).size(), 2048u);
  }
  {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(amExclusiveOpen);
    mdx.Open();
    mdx.AddTag("NAME", "name", 0);
    mdx.Close();
  }
  auto b = testutil::ReadBytes(dir.File("t.mdx"));
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[4])), "t");
  EXPECT_EQ(b[26], 32);
  EXPECT_EQ(b[28], 1);
  EXPECT_EQ(b[32], 8);  // next free page
  EXPECT_EQ(b[529], 1);
  EXPECT_EQ(b[544], 4);  // tag header at page 4
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[548])), "NAME");
  // Tag table entry as other dBase software reads it: 2 at byte 19, the key type at 20.
  EXPECT_EQ(b[544 + 19], 2);
  EXPECT_EQ(b[544 + 20], 'C');
  EXPECT_EQ(b[2048], 6);        // root at page 6
  EXPECT_EQ(b[2048 + 12], 10);  // key length
  EXPECT_EQ(b[2048 + 14], 63);  // entries per page
  EXPECT_EQ(b[2048 + 18], 16);  // key record size
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[2048 + 24])), "NAME");
  for (size_t i = 3072; i < 4096; ++i) ASSERT_EQ(b[i], 0) << i;

  {
    TIndexFile ndx(*t.file, dir.File("qty.ndx"));
    CreateWithTag(ndx, "QTY", "");
    ndx.Close();
  }
  b = testutil::ReadBytes(dir.File("qty.ndx"));
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(b[0], 1);  // root page 1
  EXPECT_EQ(b[4], 2);  // next free page
  EXPECT_EQ(b[9], 'N');
  EXPECT_EQ(b[12], 8);
  EXPECT_EQ(b[14], 31);
  EXPECT_EQ(b[18], 16);
  EXPECT_EQ(b[11], 0x58);
}

TEST(IndexPages, SplitAtTheSixtyFourthKey) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  CreateWithTag(mdx, "NAME", "NAME");
  for (int i = 1; i <= 64; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "K%03d", i);
    t.Set(name, i);
    mdx.InsertKeys(uint32_t(i), t.record.data());
    if (i == 63) {
      EXPECT_EQ(mdx.RootLevel()->ChildLevel(), nullptr);
    }
  }
  TIndexPage* root = mdx.RootLevel();
  ASSERT_NE(root->ChildLevel(), nullptr);
  EXPECT_EQ(root->KeyCount(), 1);
  mdx.CompleteWrites();
  // The left leaf keeps 32 keys, the right one 31 and then the new key.
  const auto b = testutil::ReadBytes(dir.File("t.mdx"));
  const uint32_t left = b[size_t(root->PageNumber()) * 512 + 8];
  const uint32_t right = b[size_t(root->PageNumber()) * 512 + 8 + 16];
  EXPECT_EQ(b[size_t(left) * 512], 32);
  EXPECT_EQ(b[size_t(right) * 512], 32);
  const auto walked = Walk(mdx);
  ASSERT_EQ(walked.size(), 64u);
  for (size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i].second, i + 1);
  EXPECT_EQ(WalkBack(mdx), walked);
}

// Regression: a shared index file kept every page it had ever locked in its list of held
// locks, with a count of 0 once released, and searched that list at every lock: appends got
// slower the longer a table stayed open. Whatever an operation locks, it lets go, and the
// list is empty between operations, after splits and deletions alike.
TEST(IndexPages, RegressionReleasedPageLocksAreForgotten) {
  testutil::TempDir dir;
  {
    Table t(dir.File("t.dbf"));
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    CreateWithTag(mdx, "NAME", "NAME");
    mdx.AddTag("QTY", "QTY", ixUnique | ixDescending);
  }
  Table t(dir.File("t.dbf"), false, amSharedOpen);
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  mdx.SetMode(amSharedOpen);
  mdx.Open();
  mdx.SetUpdateMode(false);
  for (int i = 1; i <= 400; ++i) {
    t.Set("K" + std::to_string(i * 7919 % 1000), i % 300);  // splits on both tags, repeated quantities
    t.AppendWithKeys(mdx);
    ASSERT_EQ(mdx.HeldPageLocks(), 0u) << i;
  }
  for (uint32_t record = 1; record <= 400; record += 3) {
    t.file->ReadPage(record, t.record.data());
    mdx.DeleteKeys(record, t.record.data());
    ASSERT_EQ(mdx.HeldPageLocks(), 0u) << record;
  }
}

TEST(IndexTags, UniqueDistinctDescendingAndNames) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  CreateWithTag(mdx, "NAME", "byname", ixUnique);
  mdx.AddTag("NAME", "distinct", ixPrimary);
  mdx.AddTag("QTY", "qtydown", ixDescending);
  EXPECT_EQ(mdx.ListTagNames(), (std::vector<std::string>{"BYNAME", "DISTINCT", "QTYDOWN"}));
  EXPECT_EQ(mdx.FindTag("Distinct"), 1);
  mdx.SelectTagWithExpression(0);
  mdx.SetUpdateMode(false);
  const char* names[] = {"B", "A", "B", "C"};
  for (uint32_t n = 1; n <= 4; ++n) {
    t.Set(names[n - 1], n * 1.5);
    ASSERT_EQ(t.file->AppendRecord(t.record.data()), n);  // a distinct key's holder is a live record
    if (n == 3) {
      try {
        mdx.InsertKeys(n, t.record.data());
        FAIL() << "a distinct tag took a second B";
      } catch (const EDbfError& e) {
        EXPECT_EQ(std::string(e.what()), "Key violation. (Key already present in file).\r\nIndex: DISTINCT\r\nRecord=1 Key='B'.");
      }
      continue;
    }
    mdx.InsertKeys(n, t.record.data());
  }
  mdx.SelectTagByName("BYNAME");
  auto w = Walk(mdx);
  ASSERT_EQ(w.size(), 3u);  // the second B left out silently
  EXPECT_EQ(w[0].second, 2u);
  EXPECT_EQ(w[1].second, 1u);
  mdx.SelectTagByName("qtydown");
  w = Walk(mdx);
  EXPECT_EQ(Records(w), (std::vector<uint32_t>{4, 2, 1}));  // record 3 met the distinct tag first
  // Deleting the middle tag: two entries left, the third zero-filled, both usable.
  mdx.DeleteTag("DISTINCT");
  EXPECT_EQ(mdx.ListTagNames(), (std::vector<std::string>{"BYNAME", "QTYDOWN"}));
  EXPECT_EQ(mdx.CurrentIndexName(), "QTYDOWN");
  mdx.SelectTagByName("byname");
  EXPECT_EQ(Walk(mdx).size(), 3u);
  mdx.CompleteWrites();
  const auto b = testutil::ReadBytes(dir.File("t.mdx"));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(b[size_t(544 + 64 + i)], 0);
  EXPECT_THROW(mdx.AddTag("OK", "x", 0), EDbfFile);
}

TEST(IndexTags, LimitsAndRefusals) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  CreateWithTag(mdx, "NAME", "TENLETTERS");
  // Names a tag table cannot hold, or holds already (in any case), are refused.
  for (const char* bad : {"", "ELEVENCHARS", "tenletters"}) {
    try {
      mdx.AddTag("NAME", bad, 0);
      FAIL() << "accepted the tag name '" << bad << "'";
    } catch (const EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
  const std::string long_expression = "NAME" + std::string(300, ' ');
  mdx.AddTag(long_expression, "spaces", 0);
  mdx.CompleteWrites();
  const auto b = testutil::ReadBytes(dir.File("t.mdx"));
  const size_t header = size_t(b[544 + 32] | (b[545 + 32] << 8)) * 512;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[header + 24])).size(), 219u);
  try {
    mdx.AddTag("NAME = 'A'", "bool", 0);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Invalid index type: can only be string or float.");
  }
  for (int i = mdx.TagCount(); i < 47; ++i) mdx.AddTag("QTY", "T" + std::to_string(i), 0);
  EXPECT_EQ(mdx.TagCount(), 47);
  try {
    mdx.AddTag("QTY", "ONEMORE", 0);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Can not create index: too many indexes in file.");
  }
  mdx.Close();
  t.file->CloseTable();
  // Adding a tag needs the table to itself.
  TDbfFile shared(dir.File("t.dbf"));
  shared.SetMode(amSharedOpen);
  shared.SetIndexEngine(&IndexEngine());
  shared.IndexPolicy = TDbfFile::ipSkip;
  shared.OpenTable();
  TIndexFile ndx(shared, dir.File("x.ndx"));
  ndx.SetMode(amSharedCreate);
  ndx.Open();
  EXPECT_THROW(ndx.AddTag("NAME", "", 0), EDbfError);
}

TEST(IndexTags, LocaleOfTheTable) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"), true, amExclusiveOpen, 0x0E);  // code page 850, French
  {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(amExclusiveCreate);
    mdx.Open();
    EXPECT_EQ(mdx.Locale(), 0x040Cu);
    mdx.AddTag("NAME", "NAME", 0);
    std::string ete;
    plat::FromUtf8(850, "été", ete);
    uint32_t n = 0;
    for (const std::string& name : {std::string("fa"), ete, std::string("Ea"), std::string("ea")}) {
      t.Set(name, 1);
      mdx.InsertKeys(++n, t.record.data());
    }
    // French collation: ea, Ea, été, fa (byte order would put été after fa).
    EXPECT_EQ(Records(Walk(mdx)), (std::vector<uint32_t>{4, 3, 2, 1}));
  }
  // An index written for another language driver: the handler decides, and the problem is
  // said in words.
  t.file->Header()[fmt::kLangId] = 0x1A;
  for (uint32_t solution : {uint32_t(solutionDoNotOpen), uint32_t(solutionReadOnly), 0x0A03u}) {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(amExclusiveOpen);
    TLocaleError seen = localeOk;
    mdx.OnLocaleError = [&](TLocaleError& error, uint32_t& s) {
      seen = error;
      s = solution;
    };
    mdx.Open();
    EXPECT_EQ(seen, localeMismatch);
    EXPECT_EQ(mdx.DoNotOpen, solution == solutionDoNotOpen);
    EXPECT_EQ(mdx.ReadOnlyIndex, solution == solutionReadOnly);
    EXPECT_NE(mdx.LocaleProblem().find("0x0E"), std::string::npos) << mdx.LocaleProblem();
    if (solution == 0x0A03u) {
      EXPECT_EQ(mdx.Locale(), 0x0A03u);
    }
  }
}

// Regression: a level-7 table's MDX header got language byte 0, so the first tag was built
// in byte order and reopened with the locale's collation: check rejected it at once.
TEST(IndexTags, RegressionLevel7TagsKeepOneComparison) {
  testutil::TempDir dir;
  DbfGlobals().DefaultCodePage = 1252;
  DbfGlobals().DefaultLocale = 0x0809;  // driver name DBWINWE0
  const std::string path = dir.File("t.dbf");
  {
    auto table = testutil::NewTable(path, fmt::kLevel7, {{"NAME", 'C', 4}});
    TDbfFile& f = *table;
    std::vector<uint8_t> record(f.RecordSize());
    for (const char* utf8 : {"b", "B", "a", "A", "é", "E"}) {
      std::string name;
      plat::FromUtf8(1252, utf8, name);
      f.BlankRecord(record.data());
      f.EncodeField(0, db::ftString, record.data(), name.c_str());
      f.AppendRecord(record.data());
    }
  }
  for (int round = 0; round < 2; ++round) {
    TDbfFile f(path);
    f.SetMode(amExclusiveOpen);
    f.SetIndexEngine(&IndexEngine());
    f.OpenTable();
    if (round == 0) AttachIndex(f, "NAME", "NAME", 0, true);
    auto* mdx = static_cast<TIndexFile*>(f.ProductionIndex());
    ASSERT_NE(mdx, nullptr);
    mdx->SelectTagByName("NAME");
    EXPECT_NE(mdx->Locale(), kByteOrderLocale);
    EXPECT_TRUE(CheckCurrentTag(*mdx, 20).empty()) << "round " << round;
    // The collation's order: a, A, b, B, E, é.
    EXPECT_EQ(Records(Walk(*mdx)), (std::vector<uint32_t>{3, 4, 1, 2, 6, 5}));
    f.StoreHeader();
  }
}

// Regression: a distinct tag refused over equal keys stayed in the MDX, empty, and broke
// every later check and reindex.
TEST(IndexTags, RegressionARefusedDistinctTagIsTakenOutAgain) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  for (const char* name : {"PEAR", "FIG", "PEAR"}) {
    t.Set(name, 1);
    t.file->AppendRecord(t.record.data());
  }
  AttachIndex(*t.file, "QTYTAG", "QTY", 0, true);
  EXPECT_THROW(AttachIndex(*t.file, "D", "NAME", ixPrimary, true), EDbfError);
  auto* mdx = static_cast<TIndexFile*>(t.file->ProductionIndex());
  ASSERT_NE(mdx, nullptr);
  EXPECT_EQ(mdx->ListTagNames(), std::vector<std::string>{"QTYTAG"});
  // A table without a production index gets none from a refused tag.
  Table u(dir.File("u.dbf"));
  for (const char* name : {"PEAR", "PEAR"}) {
    u.Set(name, 1);
    u.file->AppendRecord(u.record.data());
  }
  EXPECT_THROW(AttachIndex(*u.file, "D", "NAME", ixPrimary, true), EDbfError);
  EXPECT_EQ(u.file->ProductionIndex(), nullptr);
  EXPECT_FALSE(plat::FileExists(dir.File("u.mdx")));
}

// A damaged index file ends in a clear error, or the check finds the damage; never a crash,
// a hang, or damage accepted in silence.
TEST(IndexDamage, DamageIsReportedNeverAccepted) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  std::mt19937 rng(5);
  {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    CreateWithTag(mdx, "NAME", "NAME");
    for (uint32_t n = 1; n <= 300; ++n) {
      t.Set(std::string(1, char('A' + rng() % 26)) + std::to_string(rng() % 100), n);
      t.AppendWithKeys(mdx);
    }
  }
  const auto good = testutil::ReadBytes(dir.File("t.mdx"));
  auto root_of = [](const std::vector<uint8_t>& b) { return size_t(b[2048] | (b[2049] << 8)) * 512; };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"root beyond the file", [](auto& b) { b[2048] = 0xFF; b[2049] = 0x7F; }},
      {"root pointing at the file header", [](auto& b) { b[2048] = 0; b[2049] = 0; }},
      {"child pointing back at the root (a cycle)",
       [&](auto& b) {
         const size_t root = root_of(b);
         b[root + 8] = b[2048];
         b[root + 9] = b[2049];
       }},
      {"key count above the capacity", [](auto& b) { for (size_t p = 3072; p < b.size(); p += 1024) b[p] = 200; }},
      {"negative key count",
       [](auto& b) { for (size_t p = 3072; p < b.size(); p += 1024) std::fill(b.begin() + long(p), b.begin() + long(p) + 4, 0xFF); }},
      {"tag count beyond the table", [](auto& b) { b[28] = 200; }},
      {"tag entry size", [](auto& b) { b[26] = 7; }},
      {"expression that does not compile", [](auto& b) { b[2048 + 24] = '('; }},
      {"truncated", [](auto& b) { b.resize(3000); }},
      {"key length absurd", [](auto& b) { b[2048 + 12] = 0xFF; b[2048 + 13] = 0xFF; }},
      // Found by the fuzzer: a numeric key handed out at a stated length longer than it is.
      {"numeric key of absurd length", [](auto& b) { b[2048 + 9] = 'N'; b[2048 + 12] = 0xFF; b[2048 + 13] = 0x00; }},
      // Regression, found fuzzing check and reindex: a numeric key shorter than its kind was
      // compared over the full width anyway.
      {"numeric key shorter than its kind", [](auto& b) { b[2048 + 9] = 'N'; b[2048 + 12] = 8; }},
      // Found by the fuzzer: the capacity check multiplied two absurd 16-bit sizes.
      {"entries and record size absurd", [](auto& b) { b[2048 + 14] = b[2048 + 15] = b[2048 + 18] = b[2048 + 19] = 0xFF; }},
      {"two leaf keys swapped",
       [&](auto& b) {
         // The first leaf: the page the root's first entry names.
         const size_t first = size_t(b[root_of(b) + 8] | (b[root_of(b) + 9] << 8)) * 512;
         std::swap_ranges(b.begin() + long(first + 8 + 4), b.begin() + long(first + 8 + 14), b.begin() + long(first + 24 + 4));
       }},
      {"an entry naming a record that does not exist",
       [&](auto& b) {
         const size_t first = size_t(b[root_of(b) + 8] | (b[root_of(b) + 9] << 8)) * 512;
         b[first + 8] = 0xF0;
         b[first + 9] = 0xF0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    c.damage(bytes);
    testutil::WriteBytes(dir.File("t.mdx"), bytes);
    bool reported = false;
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(amExclusiveOpen);
    try {
      mdx.Open();
      mdx.SelectTagByName("NAME");
      reported = !CheckCurrentTag(mdx, 20).empty();
      Walk(mdx);
      t.Set("NEW", 1);
      mdx.InsertKeys(301, t.record.data());
      Walk(mdx);
    } catch (const plat::Exception&) {
      reported = true;
    }
    EXPECT_TRUE(reported);
  }
  // The reference: the undamaged file checks clean.
  testutil::WriteBytes(dir.File("t.mdx"), good);
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  mdx.SetMode(amExclusiveOpen);
  mdx.Open();
  mdx.SelectTagByName("NAME");
  EXPECT_EQ(CheckCurrentTag(mdx, 20), std::vector<std::string>{});
}

// Regression, found by the fuzzer: a tree whose leaves lie at two depths. Walking back from
// the deeper leaves into a shallower one dropped the leaf level the cursor stood on, and
// the cursor went on with the freed level. Now the step ends in the damage error, whichever
// way the tag is walked.
TEST(IndexDamage, RegressionLeavesAtTwoDepthsEndInTheDamageError) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    CreateWithTag(mdx, "NAME", "NAME");
    for (uint32_t n = 1; n <= 6000; ++n) {
      t.Set("K" + std::to_string(10000 + n), n);
      t.AppendWithKeys(mdx);
    }
  }
  // Three levels: the root's first entry is made to name the first leaf of its first child.
  auto bytes = testutil::ReadBytes(dir.File("t.mdx"));
  auto page_at = [&](size_t entry) { return size_t(plat::GetLE32(&bytes[entry])) * 512; };
  const size_t root = page_at(2048);
  const size_t first_inner = page_at(root + idx::kMdxPageHeader);
  const size_t first_leaf = page_at(first_inner + idx::kMdxPageHeader);
  // An inner page holds a pointer after its last key, a leaf none (C(10) entries: 16 bytes).
  auto inner = [&](size_t page) { return plat::GetLE32(&bytes[page + idx::kMdxPageHeader + plat::GetLE32(&bytes[page]) * 16]) != 0; };
  ASSERT_TRUE(inner(first_inner)) << "not three levels";
  ASSERT_FALSE(inner(first_leaf));
  std::copy_n(&bytes[first_inner + idx::kMdxPageHeader], 4, &bytes[root + idx::kMdxPageHeader]);
  testutil::WriteBytes(dir.File("t.mdx"), bytes);

  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  mdx.SetMode(amExclusiveOpen);
  mdx.Open();
  mdx.SelectTagByName("NAME");
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "back");
    TIndexCursor cursor(mdx);
    try {
      if (forward) {
        cursor.MoveBeforeFirst();
        while (cursor.StepForward()) {
        }
      } else {
        cursor.MoveAfterLast();
        while (cursor.StepBack()) {
        }
      }
      ADD_FAILURE() << "the walk ended without an error";
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.what(), mdx.DamagedMessage());
    }
  }
}

// Regression (fuzzing): an NDX whose page counter stood far past the end of the file had its
// next page written there, making a sparse file of 8 GiB that every later walk took for real.
TEST(IndexDamage, RegressionAPageCounterFarPastTheEndIsDamage) {
  for (const bool mdx : {false, true}) {
    SCOPED_TRACE(mdx ? "mdx" : "ndx");
    testutil::TempDir dir;
    Table t(dir.File("t.dbf"));
    const std::string path = dir.File(mdx ? "t.mdx" : "t.ndx");
    {
      TIndexFile index(*t.file, path);
      CreateWithTag(index, "NAME", "NAME");
      index.Close();
    }
    auto bytes = testutil::ReadBytes(path);
    const size_t counter = mdx ? size_t(idx::kMdxNextFree) : size_t(idx::kPageCounter);
    bytes[counter] = 0x00, bytes[counter + 1] = 0x02, bytes[counter + 2] = 0xFF, bytes[counter + 3] = 0xFF;
    testutil::WriteBytes(path, bytes);
    TIndexFile index(*t.file, path);
    index.SetMode(amExclusiveOpen);
    index.Open();
    index.SelectTagWithExpression(0);
    EXPECT_THROW(
        for (int i = 0; i < 200; ++i) {
          t.Set("K" + std::to_string(i), i);
          t.AppendWithKeys(index);
        },
        EDbfError);
    index.Close();
    EXPECT_LT(testutil::ReadBytes(path).size(), 1u << 20);
  }
}
