#include "index/index_cursor.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/messages.h"
#include "index/index_attach.h"
#include "index_fixture.h"
#include "test_util.h"

using namespace dbf;
using namespace indextest;

namespace {

const uint8_t* Key(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

std::string Padded(std::string text) {
  text.resize(10, ' ');
  return text;
}

std::vector<uint32_t> Walked(TIndexCursor& cursor) {
  std::vector<uint32_t> out;
  cursor.MoveBeforeFirst();
  while (cursor.StepForward()) out.push_back(cursor.CurrentRecord());
  return out;
}

}  // namespace

TEST(IndexCursor, OneLeafPositionsOrdinalsAndMarks) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  CreateWithTag(mdx, "NAME", "NAME");
  // Records 3, 7, 9 in key order 7, 3, 9 (the others are not in the tag).
  for (uint32_t n = 1; n <= 9; ++n) {
    t.Set(n == 3 ? "B" : n == 7 ? "A" : n == 9 ? "C" : "Z", 1);
    t.file->AppendRecord(t.record.data());
    if (n == 3 || n == 7 || n == 9) mdx.InsertKeys(n, t.record.data());
  }
  TIndexCursor cursor(mdx);
  cursor.MoveBeforeFirst();
  EXPECT_EQ(cursor.OrdinalPosition(), 0u);
  ASSERT_TRUE(cursor.StepForward());
  EXPECT_EQ(cursor.CurrentRecord(), 7u);
  EXPECT_EQ(cursor.OrdinalPosition(), 1u);
  EXPECT_EQ(cursor.OrdinalCount(), 3u);
  cursor.MoveToOrdinal(3);
  EXPECT_EQ(cursor.CurrentRecord(), 9u);
  // Stepping past the last entry answers no and stays on it.
  EXPECT_FALSE(cursor.StepForward());
  EXPECT_EQ(cursor.CurrentRecord(), 9u);
  cursor.MoveAfterLast();
  EXPECT_EQ(cursor.CurrentRecord(), 0u);
  ASSERT_TRUE(cursor.StepBack());
  EXPECT_EQ(cursor.CurrentRecord(), 9u);
  cursor.MoveToMark(0);
  EXPECT_EQ(cursor.OrdinalPosition(), 0u);
  cursor.MoveToMark(TIndexCursor::kAfterLast);
  EXPECT_EQ(cursor.OrdinalPosition(), TIndexCursor::kAfterLast);
  cursor.MoveToMark(3);
  EXPECT_EQ(cursor.CurrentRecord(), 3u);
  EXPECT_EQ(cursor.PositionMark(), 3u);
  cursor.MoveToOrdinal(0);
  EXPECT_EQ(cursor.PositionMark(), 0u);
  cursor.MoveToOrdinal(99);  // beyond the tag: the last entry
  EXPECT_EQ(cursor.CurrentRecord(), 9u);
}

// Regression: on a tag without keys a step back from after the last entry answered yes and
// left the cursor on no entry (found walking a shared tag while another process filled it).
TEST(IndexCursor, RegressionAStepBackInAnEmptyTagFindsNothing) {
  // An MDX tag, and an NDX file (which names no tag).
  for (const auto& [file, tag] : {std::pair{"t.mdx", "NAME"}, std::pair{"t.ndx", ""}}) {
    SCOPED_TRACE(file);
    testutil::TempDir dir;
    Table t(dir.File("t.dbf"));
    TIndexFile index(*t.file, dir.File(file));
    CreateWithTag(index, "NAME", tag);
    TIndexCursor cursor(index);
    cursor.MoveAfterLast();
    EXPECT_FALSE(cursor.StepBack());
    EXPECT_EQ(cursor.CurrentRecord(), 0u);
    EXPECT_EQ(cursor.CurrentKey(), nullptr);
    EXPECT_EQ(cursor.OrdinalCount(), 0u);
    cursor.MoveBeforeFirst();
    EXPECT_FALSE(cursor.StepForward());
    // One key, taken out again: the leaf is empty once more.
    t.Set("A", 1);
    t.AppendWithKeys(index);
    cursor.MoveAfterLast();
    ASSERT_TRUE(cursor.StepBack());
    EXPECT_EQ(cursor.CurrentRecord(), 1u);
    index.DeleteKeys(1, t.record.data());
    cursor.MoveAfterLast();
    EXPECT_FALSE(cursor.StepBack());
    EXPECT_EQ(cursor.CurrentKey(), nullptr);
    // A tree of three levels emptied key by key, from either end, and filled again.
    for (const bool from_the_end : {false, true}) {
      SCOPED_TRACE(from_the_end ? "from the end" : "from the start");
      std::vector<std::vector<uint8_t>> images;
      for (uint32_t n = 0; n < 5000; ++n) {
        t.Set("K" + std::to_string((n * 7919) % 5000 + 10000), 1);
        images.push_back(t.record);
        t.AppendWithKeys(index);
      }
      const uint32_t first = t.file->RecordCount() - 4999;
      ASSERT_NE(index.RootLevel()->ChildLevel()->ChildLevel(), nullptr);
      for (uint32_t i = 0; i < 5000; ++i) {
        const uint32_t k = from_the_end ? 4999 - i : i;
        index.DeleteKeys(first + k, images[k].data());
        if (i % 997 == 0 || i >= 4997) {
          const size_t left = 5000 - i - 1;
          cursor.MoveAfterLast();
          size_t back = 0;
          while (cursor.StepBack()) ++back;
          EXPECT_EQ(back, left);
          EXPECT_EQ(Walked(cursor).size(), left);
        }
      }
      t.Set("Z", 1);
      t.AppendWithKeys(index);
      EXPECT_EQ(Walked(cursor), std::vector<uint32_t>{t.file->RecordCount()});
      index.DeleteKeys(t.file->RecordCount(), t.record.data());
      EXPECT_EQ(index.RootLevel()->ChildLevel(), nullptr) << "an empty tag is one leaf";
    }
  }
}

// Regression: when the entry the cursor stood on was taken out (a deletion mark in a distinct
// tag), the cursor was found again on the entry that followed it, and the next step forward
// went past that one. Each case: the records' keys, the record stood on, the record whose key
// goes, the step, and where it must land (0: nowhere).
TEST(IndexCursor, RegressionAStepFromAnEntryThatWasTakenOutMissesNothing) {
  struct Case {
    const char* what;
    uint32_t on, removed;
    bool forward;
    uint32_t lands;
  } cases[] = {
      {"forward from the middle", 2, 2, true, 3},
      {"back from the middle", 3, 3, false, 2},
      {"forward from the last", 100, 100, true, 0},
      {"back from the first", 1, 1, false, 0},
      {"forward when only the next went", 2, 3, true, 4},
      {"forward from the last of a leaf", 63, 63, true, 64},
      {"back from the first of a leaf", 64, 64, false, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    Table t(dir.File("t.dbf"));
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    CreateWithTag(mdx, "NAME", "NAME");
    std::vector<std::vector<uint8_t>> images;
    for (uint32_t n = 1; n <= 100; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "K%03u", n);
      t.Set(name, 1);
      images.push_back(t.record);
      t.AppendWithKeys(mdx);
    }
    TIndexCursor cursor(mdx);
    cursor.MoveToRecord(c.on);
    ASSERT_EQ(cursor.CurrentRecord(), c.on);
    mdx.DeleteKeys(c.removed, images[c.removed - 1].data());
    const bool moved = c.forward ? cursor.StepForward() : cursor.StepBack();
    EXPECT_EQ(moved, c.lands != 0);
    if (c.lands != 0) {
      EXPECT_EQ(cursor.CurrentRecord(), c.lands);
    }
  }
}

// A cursor stands on an entry while keys are added, taken out and changed around it (and
// its own entry with them); each following step must land where a sorted model says: beside
// the record's entry when the record is still in the tag, else beside the gap it left.
TEST(IndexCursor, StepsAfterChangesAroundThePositionFollowTheModel) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  CreateWithTag(mdx, "NAME", "NAME");
  std::mt19937 rng(17);
  std::map<std::string, uint32_t> model;  // key -> record; keys are never equal here
  std::map<uint32_t, std::vector<uint8_t>> images;  // the records in the tag
  auto fresh_key = [&] {
    for (;;) {
      char name[16];
      std::snprintf(name, sizeof name, "K%06u", unsigned(rng() % 1000000));
      if (!model.count(name)) return std::string(name);
    }
  };
  auto add = [&] {
    const std::string key = fresh_key();
    t.Set(key, 1);
    const uint32_t record = t.file->AppendRecord(t.record.data());
    mdx.InsertKeys(record, t.record.data());
    model[key] = record;
    images[record] = t.record;
  };
  auto key_of = [&](uint32_t record) {
    for (const auto& [k, r] : model)
      if (r == record) return k;
    return std::string();
  };
  for (int n = 0; n < 4000; ++n) add();
  ASSERT_NE(mdx.RootLevel()->ChildLevel()->ChildLevel(), nullptr);

  TIndexCursor cursor(mdx);
  uint32_t on = model.begin()->second;
  cursor.MoveToRecord(on);
  for (int round = 0; round < 3000; ++round) {
    std::string gap = key_of(on);  // where the cursor's entry stands, or stood
    bool present = true;
    // A few changes, near the position as often as not.
    for (int c = 0, changes = 1 + int(rng() % 3); c < changes; ++c) {
      auto it = model.begin();
      if (rng() % 2 && present) {
        it = model.find(key_of(on));
        for (int d = int(rng() % 5) - 2; d > 0 && std::next(it) != model.end(); --d) ++it;
        for (int d = int(rng() % 5) - 2; d < 0 && it != model.begin(); ++d) --it;
      } else {
        std::advance(it, long(rng() % model.size()));
      }
      const uint32_t record = it->second;
      switch (rng() % 3) {
        case 0:
          add();
          break;
        case 1:  // its key goes
          if (model.size() < 100) break;
          mdx.DeleteKeys(record, images[record].data());
          if (record == on) present = false;
          model.erase(it);
          images.erase(record);
          break;
        case 2: {  // its key changes
          const std::string key = fresh_key();
          t.record = images[record];
          t.file->EncodeField(0, db::ftString, t.record.data(), key.c_str());
          mdx.UpdateKeys(record, images[record].data(), t.record.data());
          t.file->WritePage(record, t.record.data());  // the cursor finds a record by its key now
          model.erase(it);
          model[key] = record;
          images[record] = t.record;
          break;
        }
      }
    }
    if (present) gap = key_of(on);
    const bool forward = rng() % 2;
    // The model's answer: the entry after (before) the record's entry or the gap.
    uint32_t expected = 0;
    if (forward) {
      const auto next = present ? std::next(model.find(gap)) : model.upper_bound(gap);
      if (next != model.end()) expected = next->second;
    } else {
      const auto at = model.lower_bound(gap);
      if (at != model.begin()) expected = std::prev(at)->second;
    }
    const bool moved = forward ? cursor.StepForward() : cursor.StepBack();
    ASSERT_EQ(moved, expected != 0) << "round " << round;
    if (!moved) {
      on = std::next(model.begin(), long(rng() % model.size()))->second;
      cursor.MoveToRecord(on);
      continue;
    }
    ASSERT_EQ(cursor.CurrentRecord(), expected) << "round " << round << (forward ? " forward" : " back");
    on = expected;
  }
}

TEST(IndexCursor, SearchTypesAndTheirFailures) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  CreateWithTag(mdx, "NAME", "NAME");
  // D first: equal keys then follow in the order they were added (a key equal to the
  // tag's last key would go just before it).
  const char* names[] = {"A", "B", "B", "B", "D"};
  for (uint32_t n : {5u, 1u, 2u, 3u, 4u}) {
    t.Set(names[n - 1], 1);
    mdx.InsertKeys(n, t.record.data());
  }
  TIndexCursor cursor(mdx);
  struct Case {
    const char* key;
    TSearchType type;
    bool found;
    uint32_t record;  // where the cursor stands afterwards
  } cases[] = {
      {"B", stExact, true, 2},     // the first of the equal keys
      {"C", stExact, false, 1},    // not found: back where it was (record 1)
      {"C", stNearest, true, 5},   // the first key not below
      {"B", stAfter, true, 5},     // past the three equal keys
      {"Z", stNearest, false, 1},  // above every key: back
      {"D", stAfter, false, 1},    // nothing after the last key: back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " type " + std::to_string(c.type));
    cursor.MoveBeforeFirst();
    ASSERT_TRUE(cursor.StepForward());  // on record 1
    EXPECT_EQ(cursor.SearchKey(Key(Padded(c.key)), c.type), c.found);
    EXPECT_EQ(cursor.CurrentRecord(), c.record);
  }
  // A search value longer than the key matches on its first key-length characters.
  EXPECT_TRUE(cursor.SearchKey(cursor.ValueToKey(db::Variant(std::string("D") + std::string(9, ' ') + "TAIL")), stExact));
  EXPECT_EQ(cursor.CurrentRecord(), 5u);
}

TEST(IndexCursor, RangesOfPresentAndAbsentKeys) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  TIndexFile mdx(*t.file, dir.File("t.mdx"));
  CreateWithTag(mdx, "NAME", "NAME");
  // Enough keys for several leaves, so that ranges cross pages.
  for (uint32_t n = 1; n <= 400; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "K%03u", n % 100);
    t.Set(name, 1);
    mdx.InsertKeys(n, t.record.data());
  }
  TIndexCursor cursor(mdx);
  cursor.SetKeyRange(Key(Padded("K042")), Key(Padded("K042")));
  EXPECT_EQ(Walked(cursor), (std::vector<uint32_t>{42, 142, 242, 342}));
  EXPECT_EQ(cursor.OrdinalCount() > 0, true);
  cursor.SetKeyRange(Key(Padded("K042A")), Key(Padded("K042Z")));  // absent keys: nothing
  EXPECT_EQ(Walked(cursor), std::vector<uint32_t>{});
  cursor.MoveAfterLast();
  EXPECT_FALSE(cursor.StepBack());
  cursor.SetKeyRange(Key(Padded("K097")), nullptr);  // open at its end
  // K099 was the tag's last key as its records came: each went just before the last entry.
  EXPECT_EQ(Walked(cursor), (std::vector<uint32_t>{97, 197, 297, 397, 98, 198, 298, 398, 199, 299, 399, 99}));
  cursor.SetKeyRange(nullptr, Key(Padded("K000")));
  EXPECT_EQ(Walked(cursor), (std::vector<uint32_t>{100, 200, 300, 400}));
  // The range follows changes of the tree: a key added inside it is met.
  t.Set("K000", 1);
  mdx.InsertKeys(401, t.record.data());
  EXPECT_EQ(Walked(cursor), (std::vector<uint32_t>{100, 200, 300, 400, 401}));
  cursor.ClearKeyRange();
  EXPECT_EQ(Walked(cursor).size(), 401u);
}

// A production index that cannot be opened is never skipped in silence: a table opened for
// writing refuses to open, one opened for reading says why it goes without.
TEST(IndexTables, ADamagedProductionIndexIsNeverSkippedInSilence) {
  testutil::TempDir dir;
  {
    Table t(dir.File("t.dbf"));
    t.Set("A", 1);
    t.file->AppendRecord(t.record.data());
    AttachIndex(*t.file, "NAME", "NAME", 0, true);
    t.file->StoreHeader();
  }
  auto bytes = testutil::ReadBytes(dir.File("t.mdx"));
  bytes[2048] = 0xFF;  // the tag's root far beyond the file
  bytes[2049] = 0x7F;
  testutil::WriteBytes(dir.File("t.mdx"), bytes);
  for (TAccessMode mode : {amExclusiveOpen, amSharedOpen}) {
    TDbfFile f(dir.File("t.dbf"));
    f.SetMode(mode);
    f.SetIndexEngine(&IndexEngine());
    EXPECT_THROW(f.OpenTable(), EDbfError);
  }
  TDbfFile reading(dir.File("t.dbf"));
  reading.SetMode(amReadOnly);
  reading.SetIndexEngine(&IndexEngine());
  reading.OpenTable();
  EXPECT_EQ(reading.ProductionIndex(), nullptr);
  EXPECT_NE(reading.IndexProblem().find("damaged"), std::string::npos) << reading.IndexProblem();
  // A program that forgot the index engine cannot change the table either.
  TDbfFile forgetful(dir.File("t.dbf"));
  forgetful.SetMode(amSharedOpen);
  try {
    forgetful.OpenTable();
    FAIL() << "opened for writing without its index engine";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("index engine"), std::string::npos);
  }
}

// A freshly built tag uses the root its emptying allocated: no page of the file is unused.
TEST(IndexTables, ABuiltTagLeavesNoUnusedPage) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  for (const char* name : {"PEAR", "APPLE", "FIG"}) {
    t.Set(name, 1);
    t.file->AppendRecord(t.record.data());
  }
  AttachIndex(*t.file, "NAME", "NAME", 0, true);
  t.file->StoreHeader();
  t.file->CloseTable();
  const auto b = testutil::ReadBytes(dir.File("t.mdx"));
  // Header and tag table, the tag header, the root leaf: nothing else.
  EXPECT_EQ(b.size(), 4096u);
  EXPECT_EQ(b[32], 8);
}

// Two cursors on one index file share its level chain: a search by one moves the chain under
// the other, whose next step must still go on from its own entry — within a page and across
// pages, in a file held alone and in a shared one (where the cursor keeps its place while
// nobody changed the file).
TEST(IndexCursor, AnotherCursorsSearchesDoNotMoveAWalk) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    testutil::TempDir dir;
    {
      Table t(dir.File("t.dbf"));
      TIndexFile mdx(*t.file, dir.File("t.mdx"));
      CreateWithTag(mdx, "NAME", "NAME");
      std::mt19937 rng(5);
      for (int n = 0; n < 400; ++n) {  // many leaves, equal keys among them
        t.Set("K" + std::to_string(rng() % 150), 1);
        t.AppendWithKeys(mdx);
      }
      mdx.Close();
    }
    Table t(dir.File("t.dbf"), false, shared ? amSharedOpen : amExclusiveOpen);
    TIndexFile mdx(*t.file, dir.File("t.mdx"));
    mdx.SetMode(shared ? amSharedOpen : amExclusiveOpen);
    mdx.Open();
    mdx.SelectTagByName("NAME");
    TIndexCursor walker(mdx), searcher(mdx);
    const std::vector<uint32_t> alone = Walked(walker);
    ASSERT_EQ(alone.size(), 400u);
    std::vector<uint32_t> interleaved;
    std::mt19937 rng(9);
    walker.MoveBeforeFirst();
    while (walker.StepForward()) {
      interleaved.push_back(walker.CurrentRecord());
      searcher.SearchKey(Key(Padded("K" + std::to_string(rng() % 150))), stNearest);
    }
    EXPECT_EQ(interleaved, alone);
  }
}
