/*
 * Tests appending, editing, deletion marks and the cursor on dBase tables. Helpers create a table
 * with an 8-byte character field, and optionally a 24-byte lock field. FakeIndex logs each index
 * notification as text, so a test can check the order of inserts, deletes, marks and updates, and
 * can make an insert throw. Other tests check the bytes on disk after an append, the physical
 * cursor's bounds, rollback of an append an index refuses, and the lock-field stamp written when
 * an edit begins.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/dbf_cursor.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/messages.h"
#include "platform/system.h"
#include "test_util.h"
#include "table_util.h"

using namespace dbf;
using namespace db;

namespace {

void CreateTable(const std::string& path, bool lock_field) {
  std::vector<testutil::FieldSpec> fields = {{"NAME", 'C', 8}};
  if (lock_field) fields.push_back({"_DBASELOCK", 'C', 24});
  testutil::NewTable(path, fmt::kDBase4, fields);
}

void Append(TDbfFile& f, const char* name) {
  std::vector<uint8_t> rec(f.RecordSize());
  f.BlankRecord(rec.data());
  f.EncodeField(0, ftString, rec.data(), name);
  f.AppendRecord(rec.data());
}

std::string NameOf(TDbfFile& f, uint32_t n) {
  std::vector<uint8_t> rec(f.RecordSize());
  f.ReadPage(n, rec.data());
  char text[16] = {};
  // The 16-byte zeroed buffer leaves the decoded name terminated.
  f.DecodeField(0, ftString, text, rec.data());
  return text;
}

// An index that records what it is told, and can refuse an insertion.
struct FakeIndex : TRecordIndex {
  std::vector<std::string>* log;
  bool refuse = false;
  explicit FakeIndex(std::vector<std::string>* l, bool r = false) : log(l), refuse(r) {}
  void InsertKeys(uint32_t n, const uint8_t*) override {
    if (refuse) throw EDbfError("refused");
    log->push_back("insert " + std::to_string(n));
  }
  void DeleteKeys(uint32_t n, const uint8_t*) override { log->push_back("delete " + std::to_string(n)); }
  void UpdateKeys(uint32_t n, const uint8_t* old_image, const uint8_t* image) override {
    // Logs bytes 1-4 of the old and new image, the start of the name after the deletion flag, so a
    // changed flag does not show.
    log->push_back("update " + std::to_string(n) + " " + std::string(reinterpret_cast<const char*>(old_image) + 1, 4) +
                   ">" + std::string(reinterpret_cast<const char*>(image) + 1, 4));
  }
  void DeleteKeysOnMark(uint32_t n, const uint8_t*) override { log->push_back("mark " + std::to_string(n)); }
  std::vector<std::string> IndexNames() const override { return {"byname"}; }
};

}  // namespace

TEST(Records, AppendToAnEmptyTable) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path, false);
  {
    TDbfFile f(path);
    f.SetMode(amSharedOpen);
    f.OpenTable();
    Append(f, "DOLI");
    EXPECT_EQ(f.RecordCount(), 1u);
  }
  auto b = testutil::ReadBytes(path);
  // Header 32 + 32 + 1, one record of 1 + 8 bytes, and the end mark.
  ASSERT_EQ(b.size(), 32u + 32 + 1 + 9 + 1);
  EXPECT_EQ(b[4], 1);
  // The record starts at 65, the header length, with a blank deletion flag and the name padded
  // with spaces.
  EXPECT_EQ(std::string(b.begin() + 65, b.end()), " DOLI    \x1A");  // the end mark after the record
}

TEST(Records, PhysicalCursorSteps) {
  TDbfFile f("");
  testutil::MakeTable(f, fmt::kDBase3, {{"A", 'C', 1}}, nullptr, amMemory);
  TDbfCursor cursor(f);
  cursor.MoveAfterLast();
  EXPECT_EQ(cursor.CurrentRecord(), 0u);  // an empty table has no "after the last"
  EXPECT_FALSE(cursor.StepForward());
  for (const char* n : {"a", "b", "c"}) Append(f, n);
  cursor.MoveBeforeFirst();
  for (uint32_t expected : {1u, 2u, 3u}) {
    EXPECT_TRUE(cursor.StepForward());
    EXPECT_EQ(cursor.CurrentRecord(), expected);
  }
  EXPECT_FALSE(cursor.StepForward());
  // Stepping past the last record leaves the cursor one past it, at count + 1, and it stays there.
  EXPECT_EQ(cursor.CurrentRecord(), 4u);
  EXPECT_FALSE(cursor.StepForward());
  EXPECT_EQ(cursor.CurrentRecord(), 4u);
  for (uint32_t expected : {3u, 2u, 1u}) {
    EXPECT_TRUE(cursor.StepBack());
    EXPECT_EQ(cursor.CurrentRecord(), expected);
  }
  EXPECT_FALSE(cursor.StepBack());
  // Stepping back before the first leaves the cursor at 0, and it stays there.
  EXPECT_EQ(cursor.CurrentRecord(), 0u);
  EXPECT_FALSE(cursor.StepBack());
  cursor.RecordAppended(4, nullptr);
  // The table holds no record 4, and the cursor ends on record 3 with a count of 3.
  EXPECT_EQ(cursor.CurrentRecord(), 3u);
  EXPECT_EQ(cursor.OrdinalCount(), 3u);
  // Regression: the cursor went to the last record, which is another process's when that
  // one appended right after this one.
  cursor.RecordAppended(2, nullptr);
  EXPECT_EQ(cursor.CurrentRecord(), 2u);
}

TEST(Records, EditAndDeletionMarkKeepTheRecordInPlace) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path, false);
  TDbfFile f(path);
  f.SetMode(amExclusiveOpen);
  f.OpenTable();
  std::vector<std::string> log;
  f.AddIndexFile(std::make_unique<FakeIndex>(&log));
  for (const char* n : {"ONE", "TWO", "THREE"}) Append(f, n);
  std::vector<uint8_t> rec(f.RecordSize());
  f.BeginRecordEdit(2, rec.data());
  rec[0] = fmt::kDeletedFlag;
  f.AnnounceDeletion(2, rec.data());
  f.CommitRecordEdit(2, rec.data());
  f.BeginRecordEdit(3, rec.data());
  f.EncodeField(0, ftString, rec.data(), "TREE");
  f.CommitRecordEdit(3, rec.data());
  EXPECT_EQ(log, (std::vector<std::string>{"insert 1", "insert 2", "insert 3", "mark 2", "update 2 TWO >TWO ",
                                           "update 3 THRE>TREE"}));
  EXPECT_EQ(f.RecordCount(), 3u);
  f.ReadPage(2, rec.data());
  EXPECT_EQ(rec[0], fmt::kDeletedFlag);
  EXPECT_EQ(NameOf(f, 2), "TWO");
  // The lookup ignores case: "BYNAME" finds the index named "byname".
  EXPECT_EQ(f.FindIndexFile("BYNAME"), f.IndexFiles()[0].get());
}

TEST(Records, RefusedIndexInsertionTakesTheAppendBack) {
  TDbfFile f("");
  f.SetMode(amMemory);
  f.OpenTable();
  TDbfFieldDefs defs;
  defs.AddField("NAME", 'C', 8);
  f.WriteNewStructure(defs);
  std::vector<std::string> log;
  f.AddIndexFile(std::make_unique<FakeIndex>(&log));
  // Two index files: the first accepts the insert, the second throws.
  f.AddIndexFile(std::make_unique<FakeIndex>(&log, true));
  EXPECT_THROW(Append(f, "X"), EDbfError);
  EXPECT_EQ(f.RecordCount(), 0u);
  // The refusing file gives back what its other tags may have taken, then the one before it.
  EXPECT_EQ(log, (std::vector<std::string>{"insert 1", "delete 1", "delete 1"}));
}

TEST(Records, LockFieldIsStampedWhenAnEditBegins) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path, true);
  TDbfFile f(path);
  f.SetMode(amSharedOpen);
  f.OpenTable();
  ASSERT_TRUE(f.HasLockField());
  Append(f, "ONE");
  std::vector<uint8_t> rec(f.RecordSize());
  f.ReadPage(1, rec.data());
  const int at = f.FieldDefs()[1].Offset;
  // The lock field starts with a 16-bit little-endian counter.
  const uint16_t counter = uint16_t(rec[size_t(at)] | (rec[size_t(at + 1)] << 8));
  std::vector<uint8_t> editing(f.RecordSize());
  f.BeginRecordEdit(1, editing.data());
  // Written at once, before any value changes.
  f.ReadPage(1, rec.data());
  // Beginning an edit raises the counter by one on disk.
  EXPECT_EQ(uint16_t(rec[size_t(at)] | (rec[size_t(at + 1)] << 8)), uint16_t(counter + 1));
  const std::string& host = DbfGlobals().ComputerName;
  // The host name is stored at bytes 8-23 of the lock field and compared up to 16 characters.
  const std::string stored(reinterpret_cast<const char*>(rec.data()) + at + 8, 16);
  EXPECT_EQ(stored.substr(0, std::min<size_t>(16, host.size())), host.substr(0, 16));
  plat::LocalTime now = plat::Now();
  // Byte 5 holds the year minus 1900, cut to a byte.
  EXPECT_EQ(rec[size_t(at + 5)], (now.year - 1900) & 0xFF);
  // The edit was never committed, so the record lock it took is released here.
  f.ReleasePageLock(1);
}
