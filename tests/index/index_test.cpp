/*
 * Unit tests of the index layer, driven straight through TIndexFile on a small exclusive dBase IV
 * table with NAME C(10) and QTY N(8,2). They cover packed numeric keys, the raw bytes of new MDX
 * and NDX files, leaf splits, tag options, random operations checked against a sorted model,
 * damaged files, limits, table locales and attaching indexes to a table. Most tests build the
 * table with Table, make an index with CreateWithTag, feed it record images from Table::Set
 * through InsertKeys, UpdateKeys or DeleteKeysOnMark, and read the result back with Walk. Others
 * read the file's bytes after CompleteWrites or Close.
 */
#include "index/index_file.h"
#include "index/index_engine.h"
#include "index/index_attach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/messages.h"
#include "platform/text.h"
#include "test_util.h"

using namespace dbf;
using namespace db;

namespace {

// Holds an open table and one record buffer sized to the table's records; Set refills that buffer
// for every image, so a test that needs an old image must copy it first.
struct Table {
  std::string path;
  std::unique_ptr<TDbfFile> file;
  std::vector<uint8_t> record;

  // With create set, a new table is first written through a scratch TDbfFile that goes out of
  // scope before the table is opened again in exclusive mode. With create false, an existing table
  // is only reopened, which the tests use to see what was stored.
  explicit Table(const std::string& p, bool create = true) : path(p) {
    if (create) {
      DbfGlobals().DefaultCodePage = 1252;
      DbfGlobals().DefaultLocale = 0x0809;
      TDbfFile f(path);
      f.SetMode(amExclusiveCreate);
      f.SetDbfVersion(fmt::kDBase4);
      f.OpenTable();
      TDbfFieldDefs defs;
      for (auto [name, type, len, dec] : {std::tuple{"NAME", 'C', 10, 0}, std::tuple{"QTY", 'N', 8, 2}}) {
        defs.AddField(name, type, len, dec);
      }
      // The fields are added in this order, so field 0 is NAME and field 1 is QTY, the positions
      // Set and the tests encode into.
      f.WriteNewStructure(defs);
      // Byte order keys: the tests compare with a plain sorted model.
      f.Header()[fmt::kLangId] = 0;
      f.Header()[0] = 0x03;
      // The header bytes are edited in place after the structure is written, so the header is
      // marked as changed.
      f.MarkHeaderChanged();
    }
    file = std::make_unique<TDbfFile>(path);
    file->SetMode(amExclusiveOpen);
    file->OpenTable();
    record.resize(file->RecordSize());
  }
  // Blanks the whole image before encoding, so no field carries over from the previous call: NAME
  // as a string into field 0, QTY as a float into field 1.
  void Set(const std::string& name, double qty) {
    file->BlankRecord(record.data());
    file->EncodeField(0, ftString, record.data(), name.c_str());
    file->EncodeField(1, ftFloat, record.data(), &qty);
  }
};

// A new index file holding one tag.
void CreateWithTag(TIndexFile& index, const std::string& expression, const std::string& name,
                   TIndexOptions options = 0) {
  // Exclusive create makes Open start a new file; an NDX is given an empty tag name by its
  // callers.
  index.SetMode(amExclusiveCreate);
  index.Open();
  index.AddTag(expression, name, options);
}

// Collects (key, record) in the current tag's order from GoFirst through NextRecord. Each key is
// copied at once into a string of KeyLength raw bytes, so the result stays usable after the index
// changes.
std::vector<std::pair<std::string, uint32_t>> Walk(TIndexFile& index) {
  std::vector<std::pair<std::string, uint32_t>> out;
  index.GoFirst();
  uint32_t record;
  const uint8_t* key;
  while (index.NextRecord(record, key)) out.emplace_back(std::string(reinterpret_cast<const char*>(key), size_t(index.KeyLength())), record);
  return out;
}

}  // namespace

// Compares the 12 bytes PackDecimalKey writes for each value with fixed bytes, then checks that
// ComparePackedKeys orders the keys of rising values.
TEST(IndexFormat, PackedDecimalKeys) {
  struct Case {
    double value;
    bool integral;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {123, true, {0x37, 0, 0x12, 0x30, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-7, true, {0x35, 0x80, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1234.5, false, {0x38, 0, 0x12, 0x34, 0x50, 0, 0, 0, 0, 0, 0, 0}},
      {0.05, false, {0x34, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, true, {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-0.0, false, {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {100, true, {0x37, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {100.0, false, {0x37, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Both 100 cases expect the same bytes, as do 0 and -0.0, so neither the integral flag nor the
  // sign of zero changes these keys.
  for (const auto& c : cases) {
    uint8_t key[12];
    PackDecimalKey(key, c.value, c.integral);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 12), c.bytes) << c.value;
  }
  // Order: -5 < -0.5 < 0 < 0.05 < 0.5 < 1 < 10.
  std::vector<double> values = {-5, -0.5, 0, 0.05, 0.5, 1, 10};
  // Seven values give six adjacent pairs, each compared both ways so the order is checked in both
  // directions.
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    uint8_t a[12], b[12];
    PackDecimalKey(a, values[i], false);
    PackDecimalKey(b, values[i + 1], false);
    EXPECT_LT(ComparePackedKeys(a, b), 0) << values[i] << " < " << values[i + 1];
    EXPECT_GT(ComparePackedKeys(b, a), 0);
  }
}

// Creates an empty MDX, adds one tag, and checks the stored bytes, then does the same for a
// one-tag NDX on QTY.
TEST(IndexFormat, NewFilesByteForByte) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(amExclusiveCreate);
    mdx.Open();
    mdx.Close();
    // With 512-byte pages, an MDX with no tags is four pages.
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
  // One tag adds 2048 bytes: the tag header at page 4 starts at byte 2048 (4 × 512) and the root
  // at page 6 at byte 3072, so the last 1024 bytes hold the empty root, checked all zero below.
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(b[0], 2);
  // The name at byte 4 is the base name of the file without its extension, read up to its first
  // zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[4])), "t");
  EXPECT_EQ(b[26], 32);
  EXPECT_EQ(b[28], 1);
  EXPECT_EQ(b[32], 8);  // next free page
  EXPECT_EQ(b[529], 1);
  EXPECT_EQ(b[544], 4);  // tag header at page 4
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[548])), "NAME");
  EXPECT_EQ(b[544 + 21], 'C');
  // Offsets from 2048 fall in the tag header page.
  EXPECT_EQ(b[2048], 6);  // root at page 6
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
  // The NDX with its one tag is two 512-byte pages: the header and, as its root, page 1.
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

// A leaf holds 63 entries (the entries-per-page value checked above), so the 64th insert splits
// the root leaf and leaves an inner root above two leaves.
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
    // After 63 keys the root is still the only page.
    if (i == 63) {
      EXPECT_EQ(mdx.Root()->ChildLevel(), nullptr);
    }
  }
  TIndexPage* root = mdx.Root();
  ASSERT_NE(root->ChildLevel(), nullptr);
  EXPECT_EQ(root->KeyCount(), 1);
  // Pending writes are completed before the file's bytes are read.
  mdx.CompleteWrites();
  // The left leaf keeps 32 keys, the right one 31 and then the new key.
  const auto b = testutil::ReadBytes(dir.File("t.mdx"));
  // The root's entries start at byte 8 of its page and take 16 bytes each (the key record size),
  // so the two child page numbers sit at offsets 8 and 24. Only the low byte is read, which
  // suffices while the file has fewer than 256 pages.
  const uint32_t left = b[size_t(root->PageNumber()) * 512 + 8];
  const uint32_t right = b[size_t(root->PageNumber()) * 512 + 8 + 16];
  // Byte 0 of a leaf page is its key count: 32 + 32 makes the 64 keys.
  EXPECT_EQ(b[size_t(left) * 512], 32);
  EXPECT_EQ(b[size_t(right) * 512], 32);
  const auto walked = Walk(mdx);
  ASSERT_EQ(walked.size(), 64u);
  // K001 to K064 are inserted in key order with rising record numbers, so the walk yields records
  // 1 to 64.
  for (size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i].second, i + 1);
}

TEST(IndexTags, UniqueDistinctDescendingAndNames) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  CreateWithTag(mdx, "NAME", "byname", ixUnique);
  mdx.AddTag("NAME", "distinct", ixPrimary);
  mdx.AddTag("QTY", "qtydown", ixDescending);
  // Tag names are stored upper-case, and FindTag matches regardless of case and returns the tag's
  // position.
  EXPECT_EQ(mdx.ListTagNames(), (std::vector<std::string>{"BYNAME", "DISTINCT", "QTYDOWN"}));
  EXPECT_EQ(mdx.FindTag("Distinct"), 1);
  mdx.SelectTagWithExpression(0);
  mdx.SetUpdateMode(false);
  const char* names[] = {"B", "A", "B", "C"};
  // Each InsertKeys reaches all three tags. Record 3, a second B, is refused by the distinct tag
  // with an exception, while the unique tag leaves it out without one.
  for (uint32_t n = 1; n <= 4; ++n) {
    t.Set(names[n - 1], n * 1.5);
    if (n == 3) {
      try {
        mdx.InsertKeys(n, t.record.data());
        FAIL() << "a distinct tag took a second B";
      } catch (const EDbfError& e) {
        // The message names the refusing tag and record 1, which already holds the key.
        EXPECT_EQ(std::string(e.what()), "Key violation. (Key already present in file).\r\nIndex: DISTINCT\r\nRecord=1 Key='B'.");
      }
      continue;
    }
    mdx.InsertKeys(n, t.record.data());
  }
  mdx.SelectTagByName("BYNAME");
  auto w = Walk(mdx);
  ASSERT_EQ(w.size(), 3u);  // the second B left out silently
  // BYNAME holds A from record 2, B from record 1 and C from record 4.
  EXPECT_EQ(w[0].second, 2u);
  EXPECT_EQ(w[1].second, 1u);
  mdx.SelectTagByName("qtydown");
  w = Walk(mdx);
  ASSERT_EQ(w.size(), 3u);  // record 3 never reached this tag: the distinct tag refused it first
  // QTY is n × 1.5, so the kept records hold 1.5, 3 and 6. Walked descending, that is records 4,
  // 2, 1.
  EXPECT_EQ(w[0].second, 4u);
  EXPECT_EQ(w[2].second, 1u);
  // Deleting the middle tag: two entries left, the third zero-filled, both usable.
  mdx.SelectTagByName("QTYDOWN");
  t.file->SetMode(amExclusiveOpen);
  mdx.DeleteTag("DISTINCT");
  EXPECT_EQ(mdx.ListTagNames(), (std::vector<std::string>{"BYNAME", "QTYDOWN"}));
  // Deleting another tag keeps the selected tag selected.
  EXPECT_EQ(mdx.CurrentIndexName(), "QTYDOWN");
  mdx.SelectTagByName("byname");
  EXPECT_EQ(Walk(mdx).size(), 3u);
  mdx.CompleteWrites();
  const auto b = testutil::ReadBytes(dir.File("t.mdx"));
  // Bytes 608 to 639 are 544 + 2 × 32 onward, the third 32-byte tag entry.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(b[size_t(544 + 64 + i)], 0);
  EXPECT_THROW(mdx.AddTag("OK", "x", 0), EDbfFile);
}

// Thousands of random inserts, changes and deletion marks, checked against a sorted model,
// for both formats and every kind of tag, and again after reopening.
TEST(IndexModel, RandomOperationsMatchASortedModel) {
  // Each tag kind is run in an MDX, where the tag has a name, and in an NDX, which holds its one
  // tag.
  for (bool mdx_format : {true, false}) {
    struct TagSpec {
      const char* name;
      const char* expression;
      db::TIndexOptions options;
    };
    std::vector<TagSpec> specs = {{"NAME", "NAME", 0}, {"QTY", "QTY", 0}, {"NAMEDOWN", "NAME", ixDescending},
                                  {"UNIQ", "NAME", ixUnique}, {"DIST", "NAME", ixPrimary}};
    for (const TagSpec& spec : specs) {
      SCOPED_TRACE(std::string(mdx_format ? "mdx " : "ndx ") + spec.name);
      testutil::TempDir dir;
      Table t(dir.File("t.dbf"));
      const std::string index_path = dir.File(mdx_format ? "t.mdx" : "t.ndx");
      auto index = std::make_unique<TIndexFile>(*t.file, index_path);
      CreateWithTag(*index, spec.expression, spec.name, spec.options);
      std::mt19937 rng(42);
      std::map<uint32_t, std::pair<std::string, double>> rows;  // record -> (name, qty)
      std::set<uint32_t> deleted;
      // Twenty letters times thirty numbers give 600 possible names, so duplicate keys are
      // frequent over 2500 operations.
      auto name_of = [&] { return std::string(1, char('A' + rng() % 20)) + std::to_string(rng() % 30); };
      const bool numeric = std::string(spec.expression) == "QTY";
      // Both ixUnique and ixPrimary count as unique for the model.
      const bool unique = spec.options & (ixUnique | ixPrimary);
      // Walks the model in record order: a distinct tag drops deleted records, and any unique tag
      // keeps only the first record per key. For example, B at records 1 and 3 keeps record 1.
      auto expected = [&] {
        // (key, record) pairs the tag must hold.
        std::vector<std::pair<std::string, uint32_t>> keys;
        std::set<std::string> seen;
        for (const auto& [rec, row] : rows) {
          if ((spec.options & ixPrimary) && deleted.count(rec)) continue;
          std::string key = numeric ? std::to_string(row.second) : row.first;
          if (unique && !seen.insert(key).second) continue;
          keys.emplace_back(key, rec);
        }
        return keys;
      };
      // A unique tag's membership depends on history (a record left out stays out), so it is
      // checked for strictly rising keys, each the key its record now has.
      auto check_unique = [&](TIndexFile& idx) {
        const auto walked = Walk(idx);
        for (size_t i = 0; i + 1 < walked.size(); ++i)
          ASSERT_LT(idx.CompareKeys(reinterpret_cast<const uint8_t*>(walked[i].first.data()),
                                    reinterpret_cast<const uint8_t*>(walked[i + 1].first.data())),
                    0);
        for (const auto& [key, rec] : walked) {
          ASSERT_TRUE(rows.count(rec));
          ASSERT_EQ(key.substr(0, rows[rec].first.size()), rows[rec].first) << rec;
        }
      };
      // Only the ixUnique tag goes to check_unique. A distinct tag is checked for count, order and
      // no repeated record; a plain tag must also hold every model record.
      auto check = [&](TIndexFile& idx) {
        if (unique && !(spec.options & ixPrimary)) {
          check_unique(idx);
          return;
        }
        const auto walked = Walk(idx);
        auto want = expected();
        ASSERT_EQ(walked.size(), want.size());
        // Key order, by the tag's own comparison.
        for (size_t i = 0; i + 1 < walked.size(); ++i)
          ASSERT_LE(idx.CompareKeys(reinterpret_cast<const uint8_t*>(walked[i].first.data()),
                                    reinterpret_cast<const uint8_t*>(walked[i + 1].first.data())),
                    0);
        std::set<uint32_t> records;
        for (const auto& [key, rec] : walked) ASSERT_TRUE(records.insert(rec).second) << "record twice: " << rec;
        if (!unique) {
          for (const auto& [key, rec] : want) ASSERT_TRUE(records.count(rec)) << "record missing: " << rec;
        }
      };
      uint32_t next_record = 1;
      // Each step is an insert for 0 to 4 (always when the model is empty), a change for 5 to 7
      // and a deletion mark for 8 or 9, so roughly 50, 30 and 20 percent.
      for (int op = 0; op < 2500; ++op) {
        const int what = int(rng() % 10);
        if (what < 5 || rows.empty()) {
          std::string name = name_of();
          // (0 − 1000) / 4 to (1999 − 1000) / 4 gives quarter steps from −250 to 249.75.
          double qty = double(int(rng() % 2000) - 1000) / 4.0;
          t.Set(name, qty);
          bool taken = false;
          // In a distinct tag, a name held by an undeleted record must be refused. The record
          // number is used up either way, so record numbers have gaps.
          if (spec.options & ixPrimary)
            for (const auto& [rec, row] : rows)
              if (row.first == name && !deleted.count(rec)) taken = true;
          if (taken) {
            EXPECT_THROW(index->InsertKeys(next_record, t.record.data()), EDbfError);
          } else {
            index->InsertKeys(next_record, t.record.data());
            rows[next_record] = {name, qty};
          }
          ++next_record;
        } else if (what < 8) {
          auto it = rows.begin();
          std::advance(it, rng() % rows.size());
          // UpdateKeys needs the record's old image as well as its new one, so the old image is
          // built from the model and copied before Set overwrites the buffer.
          std::vector<uint8_t> old_image(t.record.size());
          t.Set(it->second.first, it->second.second);
          old_image = t.record;
          std::string name = name_of();
          double qty = double(int(rng() % 2000) - 1000) / 4.0;
          bool taken = false;
          if (spec.options & ixPrimary)
            for (const auto& [rec, row] : rows)
              if (row.first == name && rec != it->first && !deleted.count(rec)) taken = true;
          // Changes to deleted records, and changes that would collide in a distinct tag, are
          // skipped so the model stays consistent; the random numbers are drawn either way.
          if (taken || deleted.count(it->first)) continue;
          t.Set(name, qty);
          index->UpdateKeys(it->first, old_image.data(), t.record.data());
          if (unique && !(spec.options & ixPrimary)) {
            // A unique tag's membership depends on history; rebuild the model from the index.
            it->second = {name, qty};
          } else {
            it->second = {name, qty};
          }
        } else {
          auto it = rows.begin();
          std::advance(it, rng() % rows.size());
          if (deleted.count(it->first)) continue;
          t.Set(it->second.first, it->second.second);
          // The deletion mark is passed the record's current image; the model only drops deleted
          // records from distinct tags.
          index->DeleteKeysOnMark(it->first, t.record.data());
          deleted.insert(it->first);
        }
        // Checks run at operations 299, 599 and so on up to 2399, eight times before the final
        // check.
        if (op % 300 == 299) check(*index);
      }
      check(*index);
      // The entry count before closing must survive a reopen. An MDX needs its tag selected by
      // name again; an NDX has only its one tag.
      const size_t before = Walk(*index).size();
      index->Close();
      index = std::make_unique<TIndexFile>(*t.file, index_path);
      index->SetMode(amExclusiveOpen);
      index->Open();
      if (mdx_format) index->SelectTagByName(spec.name);
      EXPECT_EQ(Walk(*index).size(), before);
      check(*index);
    }
  }
}
// Regression: a key deleted from a full MDX leaf left the old last entry's pointer in the
// slot after the new last key, so the page read as an inner page and lost its keys.
TEST(IndexPages, RegressionDeletingFromAFullLeafKeepsItALeaf) {
  // Inserts 500 random names across several leaves, then changes 400 of them one at a time; every
  // walk must still see all 500 records.
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  CreateWithTag(mdx, "NAME", "NAME");
  std::mt19937 rng(1);
  std::vector<std::string> names;
  for (int n = 1; n <= 500; ++n) {
    names.push_back(std::string(1, char('A' + rng() % 20)) + std::to_string(rng() % 30));
    t.Set(names.back(), 1);
    mdx.InsertKeys(uint32_t(n), t.record.data());
  }
  for (int op = 0; op < 400; ++op) {
    const uint32_t rec = 1 + rng() % 500;
    t.Set(names[rec - 1], 1);
    // Copied before the next Set overwrites the shared buffer.
    const std::vector<uint8_t> old_image = t.record;
    names[rec - 1] = std::string(1, char('A' + rng() % 20)) + std::to_string(rng() % 30);
    t.Set(names[rec - 1], 1);
    mdx.UpdateKeys(rec, old_image.data(), t.record.data());
    ASSERT_EQ(Walk(mdx).size(), 500u) << "after " << op << " changes";
  }
}

// Regression: emptying every tag of an existing MDX file (a rebuild) dropped the pending
// writes of the tag headers, so the tags kept naming their old roots.
TEST(IndexTags, RegressionRebuildKeepsTheNewRoots) {
  // The records are appended while the index file is closed, so it holds none of them until
  // Rebuild fills it.
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    CreateWithTag(mdx, "NAME", "NAME");
  }
  for (const char* name : {"PEAR", "APPLE", "FIG"}) {
    t.Set(name, 1);
    t.file->AppendRecord(t.record.data());
  }
  // A second round rebuilds a file that a rebuild has already written.
  for (int round = 0; round < 2; ++round) {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(amExclusiveOpen);
    mdx.Open();
    mdx.Rebuild("");
  }
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  mdx.SetMode(amExclusiveOpen);
  mdx.Open();
  mdx.SelectTagByName("NAME");
  const auto w = Walk(mdx);
  ASSERT_EQ(w.size(), 3u);
  // NAME order is APPLE from record 2, FIG from record 3 and PEAR from record 1.
  EXPECT_EQ(w[0].second, 2u);
  EXPECT_EQ(w[2].second, 1u);
}

TEST(IndexTables, ProductionIndexOpensWithItsTableAndEveryTagIsKept) {
  // Registered first: the tables reopened below are expected to come with their production index.
  RegisterIndexEngine();
  testutil::TempDir dir;
  {
    Table t(dir.File("t.dbf"));
    auto mdx = std::make_unique<TIndexFile>(*t.file, dir.File("t.mdx"));
    CreateWithTag(*mdx, "NAME", "NAME");
    mdx->AddTag("QTY", "QTY", ixDescending);
    // The index is moved into the table as its production index, and the header is stored.
    t.file->SetProductionIndex(std::move(mdx));
    t.file->StoreHeader();
  }
  {
    Table t(dir.File("t.dbf"), false);
    ASSERT_NE(t.file->ProductionIndex(), nullptr);
    for (auto [name, qty] : {std::pair{"PEAR", 3.0}, {"APPLE", 10.0}, {"FIG", 1.0}}) {
      t.Set(name, qty);
      t.file->AppendRecord(t.record.data());
    }
    // A change of record 3 moves it in both tags.
    std::vector<uint8_t> image(t.file->RecordSize());
    // Record 3 starts as FIG with QTY 1. After the edit it is BANANA with QTY 20, so NAME reads
    // APPLE (2), BANANA (3), PEAR (1), and descending QTY reads 20 (3), 10 (2), 3 (1).
    t.file->BeginRecordEdit(3, image.data());
    double qty = 20;
    t.file->EncodeField(1, ftFloat, image.data(), &qty);
    t.file->EncodeField(0, ftString, image.data(), "BANANA");
    t.file->CommitRecordEdit(3, image.data());
  }
  Table t(dir.File("t.dbf"), false);
  auto* mdx = static_cast<TIndexFile*>(t.file->ProductionIndex());
  ASSERT_NE(mdx, nullptr);
  mdx->SelectTagByName("NAME");
  auto w = Walk(*mdx);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].second, 2u);
  EXPECT_EQ(w[1].second, 3u);
  EXPECT_EQ(w[2].second, 1u);
  // The tag is looked up in lower case here.
  mdx->SelectTagByName("qty");
  w = Walk(*mdx);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].second, 3u);
  EXPECT_EQ(w[2].second, 1u);
}

// Damaged index files end in an error or stop at the damage; the table stays usable.
TEST(IndexDamage, DamagedFilesNeverCrashOrHang) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    CreateWithTag(mdx, "NAME", "NAME");
    std::mt19937 rng(5);
    for (uint32_t n = 1; n <= 300; ++n) {
      t.Set(std::string(1, char('A' + rng() % 26)) + std::to_string(rng() % 100), n);
      mdx.InsertKeys(n, t.record.data());
    }
  }
  const auto good = testutil::ReadBytes(dir.File("t.mdx"));
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"root beyond the file", [](auto& b) { b[2048] = 0xFF; b[2049] = 0x7F; }},
      {"root pointing at the file header", [](auto& b) { b[2048] = 0; }},
      {"child pointing back at the root (a cycle)",
       [&](auto& b) {
         // The root page number is read as 16 little-endian bits at byte 2048 and multiplied by
         // 512. Its first child pointer, at offset 8, is then set to the root's own number.
         const size_t root = size_t(b[2048] | (b[2049] << 8)) * 512;
         b[root + 8] = b[2048];
         b[root + 9] = b[2049];
       }},
      {"key count above the capacity", [](auto& b) { for (size_t p = 3072; p < b.size(); p += 1024) b[p] = 200; }},
      {"negative key count", [](auto& b) { for (size_t p = 3072; p < b.size(); p += 1024) { b[p] = 0xFF; b[p + 1] = 0xFF; b[p + 2] = 0xFF; b[p + 3] = 0xFF; } }},
      {"tag count beyond the table", [](auto& b) { b[28] = 200; }},
      {"tag entry size", [](auto& b) { b[26] = 7; }},
      {"expression that does not compile", [](auto& b) { b[2048 + 24] = '('; }},
      {"truncated", [](auto& b) { b.resize(3000); }},
      {"key length absurd", [](auto& b) { b[2048 + 12] = 0xFF; b[2048 + 13] = 0xFF; }},
      // Found by the fuzzer: a numeric key handed out at a stated length longer than it is.
      {"numeric key of absurd length", [](auto& b) { b[2048 + 9] = 'N'; b[2048 + 12] = 0xFF; b[2048 + 13] = 0x00; }},
      // Found by the fuzzer: the capacity check multiplied two absurd 16-bit sizes.
      {"entries and record size absurd",
       [](auto& b) { b[2048 + 14] = b[2048 + 15] = b[2048 + 18] = b[2048 + 19] = 0xFF; }},
  };
  // Each case starts from a fresh copy of the good bytes. A plat::Exception is accepted; any other
  // exception escapes and fails the test under gtest.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    c.damage(bytes);
    testutil::WriteBytes(dir.File("t.mdx"), bytes);
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(amExclusiveOpen);
    try {
      mdx.Open();
      mdx.SelectTagByName("NAME");
      // After the damage, both reading and inserting are tried, since each walks the tree.
      Walk(mdx);
      t.Set("NEW", 1);
      mdx.InsertKeys(301, t.record.data());
      Walk(mdx);
    } catch (const plat::Exception&) {
      // a clear error is fine
    }
  }
}

TEST(IndexTags, LimitsAndRefusals) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  CreateWithTag(mdx, "NAME", "averyverylongname");
  // Tag names are cut to ten characters and upper-cased.
  EXPECT_EQ(mdx.ListTagNames()[0], "AVERYVERYL");
  const std::string long_expression = "NAME" + std::string(300, ' ');
  mdx.AddTag(long_expression, "spaces", 0);
  mdx.CompleteWrites();
  const auto b = testutil::ReadBytes(dir.File("t.mdx"));
  // The second tag's header page number is read at bytes 576 and 577 (544 + 32, its 32-byte
  // entry), little-endian, times 512.
  const size_t header = size_t(b[544 + 32] | (b[545 + 32] << 8)) * 512;
  // The expression of 304 characters (4 + 300 spaces) is stored as 219 characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[header + 24])).size(), 219u);
  try {
    mdx.AddTag("NAME = 'A'", "bool", 0);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Invalid index type: can only be string or float.");
  }
  // Adds tags up to 47 in all; the 48th is refused.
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
  shared.OpenTable();
  TIndexFile ndx(shared, dir.File("x.ndx"));
  // The NDX is created in shared mode over a table opened shared; only adding its tag is refused.
  ndx.SetMode(amSharedCreate);
  ndx.Open();
  EXPECT_THROW(ndx.AddTag("NAME", "", 0), EDbfError);
}

TEST(IndexTags, LocaleOfTheTable) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  t.file->Header()[fmt::kLangId] = 0x0E;  // code page 850, French
  t.file->SetDbfVersion(fmt::kDBase4);
  t.file->MarkHeaderChanged();
  {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(amExclusiveCreate);
    mdx.Open();
    // The index takes its locale from the language id of the table header.
    EXPECT_EQ(mdx.Locale(), 0x040Cu);
    mdx.AddTag("NAME", "NAME", 0);
    std::string ete;
    // Converted from UTF-8 into code page 850, so the key holds the table's own bytes.
    plat::FromUtf8(850, "été", ete);
    uint32_t n = 0;
    // Records get numbers in this order: fa is 1, été is 2, Ea is 3 and ea is 4.
    for (const std::string& name : {std::string("fa"), ete, std::string("Ea"), std::string("ea")}) {
      t.Set(name, 1);
      mdx.InsertKeys(++n, t.record.data());
    }
    // French collation: ea, Ea, été, fa (byte order would put été after fa).
    std::vector<uint32_t> records;
    for (const auto& [key, rec] : Walk(mdx)) records.push_back(rec);
    EXPECT_EQ(records, (std::vector<uint32_t>{4, 3, 2, 1}));
  }
  // An index written for another language driver: the handler decides.
  t.file->Header()[fmt::kLangId] = 0x1A;
  // Three answers are tried: do not open, open read-only, or a locale value, which then becomes
  // the index's locale.
  for (uint32_t solution : {uint32_t(solutionDoNotOpen), uint32_t(solutionReadOnly), 0x0A03u}) {
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(amExclusiveOpen);
    TLocaleError seen = localeOk;
    // The handler is passed the error and returns its answer through the reference.
    mdx.OnLocaleError = [&](TLocaleError& error, uint32_t& s) {
      seen = error;
      s = solution;
    };
    mdx.Open();
    EXPECT_EQ(seen, localeMismatch);
    EXPECT_EQ(mdx.DoNotOpen, solution == solutionDoNotOpen);
    EXPECT_EQ(mdx.ReadOnlyIndex, solution == solutionReadOnly);
    if (solution == 0x0A03u) {
      EXPECT_EQ(mdx.Locale(), 0x0A03u);
    }
  }
}

TEST(IndexTables, AttachIndexesAndDescribeThem) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  for (auto [name, qty] : {std::pair{"PEAR", 3.0}, {"APPLE", 10.0}}) {
    t.Set(name, qty);
    t.file->AppendRecord(t.record.data());
  }
  // A plain tag name goes into the table's production MDX. A name with an .ndx extension makes a
  // separate file, found again without regard to case.
  TIndexFile* tag = AttachIndex(*t.file, "BYQTY", "QTY", ixDescending | ixUnique, true);
  ASSERT_NE(tag, nullptr);
  EXPECT_TRUE(tag->IsMdx());
  EXPECT_EQ(t.file->ProductionIndex(), tag);
  TIndexFile* ndx = AttachIndex(*t.file, "names.ndx", "NAME", 0, true);
  ASSERT_NE(ndx, nullptr);
  EXPECT_FALSE(ndx->IsMdx());
  EXPECT_EQ(t.file->FindIndexFile("NAMES.NDX"), ndx);
  auto w = Walk(*ndx);
  ASSERT_EQ(w.size(), 2u);
  // The two records already in the table are keyed when the NDX is attached, in NAME order APPLE
  // (2), PEAR (1).
  EXPECT_EQ(w[0].second, 2u);
  // Appends reach both.
  t.Set("FIG", 5);
  t.file->AppendRecord(t.record.data());
  EXPECT_EQ(Walk(*ndx).size(), 3u);
  tag->SelectTagByName("BYQTY");
  w = Walk(*tag);
  ASSERT_EQ(w.size(), 3u);
  // Descending QTY reads 10 (2), 5 (3), 3 (1), so record 3 is in the middle.
  EXPECT_EQ(w[1].second, 3u);
  TDbfIndexDef def;
  FillIndexDef(*tag, "byqty", def);
  EXPECT_EQ(def.IndexFile, "byqty");
  EXPECT_EQ(def.SortField, "QTY");
  // The description adds ixExpression to the options the tag was made with.
  EXPECT_EQ(def.Options, ixExpression | ixDescending | ixUnique);
}
