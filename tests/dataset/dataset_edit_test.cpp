// Editing through the dataset: records and memo fields changed, inserted and deleted with
// their locks, keys and streams; and several processes editing one table at once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "dataset/dbf_dataset.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/messages.h"
#include "index/index_attach.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "table_util.h"
#include "test_util.h"

using namespace dbf;
using namespace db;

namespace {

// NAME C(10), QTY N(8,2), NOTE M, with tags NAME and QTY (descending); `distinct` makes NAME
// a distinct tag.
std::string MakeTable(const testutil::TempDir& dir, bool distinct = false) {
  const std::string path = dir.File("t.dbf");
  DbfGlobals().DefaultCodePage = 1252;
  DbfGlobals().DefaultLocale = 0x0809;
  TDbfFile f(path);
  f.SetMode(amExclusiveCreate);
  f.SetIndexEngine(&IndexEngine());
  f.SetDbfVersion(fmt::kDBase4);
  f.OpenTable();
  TDbfFieldDefs defs;
  defs.AddField("NAME", 'C', 10);
  defs.AddField("QTY", 'N', 8, 2);
  defs.AddField("NOTE", 'M', 10);
  f.WriteNewStructure(defs);
  AttachIndex(f, "NAME", "NAME", distinct ? TIndexOptions(ixPrimary) : TIndexOptions(0), true);
  AttachIndex(f, "QTY", "QTY", ixDescending, true);
  f.StoreHeader();
  f.CloseTable();
  return path;
}

void Open(TDbfDataSet& ds, const std::string& path) {
  ds.SetTableName(path);
  // Table text as stored: these tests write plain ASCII.
  ds.OnTranslate = [](TDbfDataSet&, const char* src, char* dest, bool) {
    if (src != dest) std::strcpy(dest, src);
    return -1;
  };
  ds.Open();
}

void AppendRow(TDbfDataSet& ds, const std::string& name, const std::string& qty, const std::string& note = "") {
  ds.Append();
  ds.FieldByName("NAME")->SetAsString(name);
  ds.FieldByName("QTY")->SetAsString(qty);
  if (!note.empty()) ds.FieldByName("NOTE")->SetAsString(note);
  ds.Post();
}

std::vector<std::string> Names(TDbfDataSet& ds) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("NAME")->AsString());
  return out;
}

std::vector<std::string> TagProblems(const std::string& path) {
  TDbfFile f(path);
  f.SetMode(amReadOnly);
  f.SetIndexEngine(&IndexEngine());
  f.OpenTable();
  std::vector<std::string> problems;
  auto* mdx = static_cast<TIndexFile*>(f.ProductionIndex());
  for (const std::string& tag : mdx->ListTagNames()) {
    mdx->SelectTagByName(tag);
    for (const std::string& p : CheckCurrentTag(*mdx, 20)) problems.push_back(tag + ": " + p);
  }
  return problems;
}

}  // namespace

TEST(DataSetEdit, InsertEditDeleteWithKeysAndMemos) {
  testutil::TempDir dir;
  const std::string path = MakeTable(dir);
  TDbfDataSet ds;
  Open(ds, path);
  AppendRow(ds, "PEAR", "3", "a pear");
  AppendRow(ds, "APPLE", "10");
  AppendRow(ds, "FIG", "1.5", std::string(1300, 'f'));  // a memo longer than 512 bytes
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "FIG");  // the new record is the current one
  ds.SetIndexName("NAME");
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"APPLE", "FIG", "PEAR"}));
  // A change moves the record in every tag.
  ASSERT_TRUE(ds.Locate("NAME", std::string("PEAR"), 0));
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("BANANA");
  ds.FieldByName("QTY")->SetAsFloat(20);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "BANANA");
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"APPLE", "BANANA", "FIG"}));
  ds.SetIndexName("QTY");
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"BANANA", "APPLE", "FIG"}));
  // Memo values: written in pieces, read back whole; an empty one stores block 0.
  ASSERT_TRUE(ds.Locate("NAME", std::string("FIG"), 0));
  EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), std::string(1300, 'f'));
  ds.Edit();
  ds.FieldByName("NOTE")->SetAsString("");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "");
  int32_t block = -1;
  ASSERT_TRUE(ds.DbfFile()->DecodeField(2, ftInteger, &block, ds.CurrentRecordImage()) || block == -1);
  EXPECT_LE(block, 0);
  // A stream moved back to its middle stores only what lies before.
  ds.Edit();
  {
    auto stream = ds.CreateBlobStream(*ds.FieldByName("NOTE"), bmWrite);
    stream->Write("0123456789", 10);
    stream->Seek(4);
    stream->Close();
  }
  ds.Post();
  EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "0123");
  // Deleting: hidden with ShowDeleted off, shown with its mark with it on.
  ASSERT_TRUE(ds.Locate("NAME", std::string("APPLE"), 0));
  ds.Delete();
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"BANANA", "FIG"}));
  ds.SetShowDeleted(true);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"BANANA", "APPLE", "FIG"}));
  ASSERT_TRUE(ds.Locate("NAME", std::string("APPLE"), 0));
  EXPECT_EQ(ds.CurrentRecordImage()[0], '*');
  ds.Recall();
  EXPECT_EQ(ds.CurrentRecordImage()[0], ' ');
  ds.Close();
  EXPECT_EQ(TagProblems(path), std::vector<std::string>{});
  // Read back from a fresh open.
  TDbfDataSet again;
  Open(again, path);
  EXPECT_EQ(Names(again), (std::vector<std::string>{"BANANA", "APPLE", "FIG"}));
}

// Regression: deleting every record of a table with a distinct tag took the tag's last key
// out of a tree of several levels and left its root an inner page without entries; the next
// append failed ("Index assertion failed: inserting outside the page") and check reported
// the root. An emptied tag is a single leaf again and takes new keys.
TEST(DataSetEdit, RegressionAppendAfterEveryRecordOfADistinctTagWasDeleted) {
  testutil::TempDir dir;
  const std::string path = MakeTable(dir, true);
  TDbfDataSet ds;
  Open(ds, path);
  for (int n = 0; n < 3000; ++n) AppendRow(ds, "N" + std::to_string(10000 + n), "1");
  ds.SetIndexName("NAME");
  for (ds.First(); !ds.Eof();) ds.Delete();
  EXPECT_EQ(Names(ds), std::vector<std::string>{});
  AppendRow(ds, "NEW", "2");
  EXPECT_EQ(Names(ds), std::vector<std::string>{"NEW"});
  ds.Close();
  EXPECT_EQ(TagProblems(path), std::vector<std::string>{});
}

TEST(DataSetEdit, LocksKeyViolationsAndCancel) {
  testutil::TempDir dir;
  const std::string path = MakeTable(dir, true);
  TDbfDataSet a, b;
  Open(a, path);
  AppendRow(a, "ONE", "1");
  AppendRow(a, "TWO", "2");
  Open(b, path);
  // A record another dataset edits is locked.
  a.First();
  a.Edit();
  b.First();
  try {
    b.Edit();
    FAIL() << "edited a locked record";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Record locked.");
  }
  EXPECT_EQ(b.State(), dsBrowse);
  // Cancel releases the lock: the other dataset may edit now.
  a.Cancel();
  b.Edit();
  b.Cancel();
  // A key a distinct tag holds: the change is refused, the record stays unwritten and
  // locked, the dataset in edit state; cancel gives the record back.
  a.First();
  a.Edit();
  a.FieldByName("NAME")->SetAsString("TWO");
  try {
    a.Post();
    FAIL() << "a second TWO in a distinct tag";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("Key violation"), std::string::npos);
  }
  EXPECT_EQ(a.State(), dsEdit);
  b.First();
  EXPECT_THROW(b.Edit(), EDbfError);  // still locked
  a.Cancel();
  EXPECT_EQ(a.FieldByName("NAME")->AsString(), "ONE");
  b.Edit();
  b.Cancel();
  // An append the distinct tag refuses: the error reaches the caller, the dataset stays in
  // insert state, nothing is written.
  a.Append();
  a.FieldByName("NAME")->SetAsString("ONE");
  EXPECT_THROW(a.Post(), EDbfError);
  EXPECT_EQ(a.State(), dsInsert);
  a.Cancel();
  EXPECT_EQ(a.DbfFile()->RecordCount(), 2u);
  a.Close();
  b.Close();
  EXPECT_EQ(TagProblems(path), std::vector<std::string>{});
}

TEST(DataSetEdit, IntegerFieldsRefuseTheEmptyPattern) {
  // The smallest 32-bit value is how an "I" field stores "no value": writing it would read back
  // as empty, so it is refused; its neighbours are kept exactly.
  testutil::TempDir dir;
  const std::string path = dir.File("i.dbf");
  testutil::NewTable(path, fmt::kLevel7, {{"N", 'I', 4}})->CloseTable();
  TDbfDataSet ds;
  Open(ds, path);
  struct Case {
    std::function<void(TField&)> set;
    const char* refusal;  // nullptr: stored
    int32_t stored;
  } cases[] = {
      {[](TField& f) { f.SetAsInteger(INT32_MAX); }, nullptr, INT32_MAX},
      {[](TField& f) { f.SetAsInteger(INT32_MIN + 1); }, nullptr, INT32_MIN + 1},
      {[](TField& f) { f.SetAsString("-2147483647"); }, nullptr, INT32_MIN + 1},
      {[](TField& f) { f.SetAsInteger(INT32_MIN); },
       "Field 'N' cannot hold -2147483648: an integer field holds -2147483647 to 2147483647.", 0},
      {[](TField& f) { f.SetAsString("-2147483648"); },
       "Field 'N' cannot hold -2147483648: an integer field holds -2147483647 to 2147483647.", 0},
  };
  for (const auto& c : cases) {
    ds.Append();
    try {
      c.set(*ds.FieldByName("N"));
      ds.Post();
      EXPECT_EQ(c.refusal, nullptr) << "stored " << ds.FieldByName("N")->AsInteger();
      EXPECT_FALSE(ds.FieldByName("N")->IsNull());
      EXPECT_EQ(ds.FieldByName("N")->AsInteger(), c.stored);
    } catch (const EDbfError& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.refusal);
      ds.Cancel();
    }
  }
  EXPECT_EQ(ds.DbfFile()->RecordCount(), 3u);
}

// Two and four processes editing, appending, deleting and writing memos through datasets on
// one shared table with two maintained tags.
TEST(DataSetEdit, ProcessesEditingTogetherLoseNothing) {
  for (int processes : {2, 4}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    testutil::TempDir dir;
    const std::string path = MakeTable(dir);
    const char* env = std::getenv("VELMORA_STRESS_SECONDS");
    const double seconds = (env ? std::atof(env) : 4.0) / 2;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
      const pid_t child = fork();
      if (child == 0) {
        int status = 0;
        try {
          TDbfDataSet ds;
          Open(ds, path);
          std::mt19937 rng(uint32_t(p + 1));
          const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
          for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            const std::string name = "P" + std::to_string(p) + "-" + std::to_string(i);
            const int what = int(rng() % 10);
            try {
              if (what < 5 || ds.IsEmpty()) {
                // The memo names its record, so that a memo of another record shows.
                AppendRow(ds, name, std::to_string(i % 500), "memo of " + name);
              } else {
                ds.SetRecNo(1 + int(rng() % uint32_t(std::max(1, ds.RecordCount()))));
                if (what < 8) {
                  ds.Edit();
                  ds.FieldByName("NAME")->SetAsString(name);
                  ds.FieldByName("QTY")->SetAsInteger(i % 700);
                  ds.FieldByName("NOTE")->SetAsString("memo of " + name);
                  ds.Post();
                } else {
                  ds.Delete();
                }
              }
            } catch (const EDbfError& e) {
              if (std::string(e.what()) != "Record locked.") throw;
              if (ds.State() != dsBrowse) ds.Cancel();
            }
          }
          ds.Close();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "process %d: %s\n", p, e.what());
          status = 1;
        }
        _exit(status);
      }
      children.push_back(child);
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(TagProblems(path), std::vector<std::string>{});
    TDbfDataSet ds;
    Open(ds, path);
    ds.SetShowDeleted(true);
    std::set<std::string> names;
    int records = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      ++records;
      const std::string name = ds.FieldByName("NAME")->AsString();
      EXPECT_EQ(ds.CurrentRecordImage()[0] == ' ' || ds.CurrentRecordImage()[0] == '*', true);
      EXPECT_TRUE(names.insert(name).second) << "twice: " << name;  // every name is written once
      EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "memo of " + name);
    }
    EXPECT_EQ(records, int(ds.DbfFile()->RecordCount()));
    EXPECT_GT(records, 20);
  }
}

TEST(DataSetEdit, MemoValuesEmptyWithANulOrReadCut) {
  testutil::TempDir dir;
  const std::string path = dir.File("m.dbf");
  DbfGlobals().DefaultCodePage = 850;
  DbfGlobals().DefaultLocale = 0x040C;
  testutil::NewTable(path, fmt::kDBase4, {{"NAME", 'C', 4}, {"NOTE", 'M', 10}})->CloseTable();
  TDbfDataSet d;
  d.SetTableName(path);
  d.Open();
  auto write = [&](const std::string& text, TBlobStreamMode mode) {
    auto stream = d.CreateBlobStream(*d.FieldByName("NOTE"), mode);
    if (mode == bmReadWrite) stream->Seek(stream->Size());  // adds to what is there
    stream->Write(text.data(), text.size());
    stream->Close();
  };
  // A piece holding a NUL byte is translated on both sides of it (it was left as it was).
  const std::string text("caf\xE9\0cr\xE8me", 10);  // program code page 1252
  d.Append();
  write(text, bmWrite);
  d.Post();
  EXPECT_EQ(d.CreateBlobStream(*d.FieldByName("NOTE"), bmRead)->Data(), text);
  const std::vector<uint8_t> memo = testutil::ReadBytes(dir.File("m.dbt"));
  const std::string stored(memo.begin() + 512 + 8, memo.begin() + 512 + 18);
  EXPECT_EQ(stored, std::string("caf\x82\0cr\x8Ame", 10));  // code page 850
  // An empty value stores block number 0, as digits.
  d.Edit();
  write("", bmWrite);
  d.Post();
  const std::vector<uint8_t> table = testutil::ReadBytes(path);
  const size_t header = size_t(table[8] | table[9] << 8);
  EXPECT_EQ(std::string(table.begin() + long(header) + 5, table.begin() + long(header) + 15), "0000000000");
  // A value whose memo file lost its end: read cut, and never written back cut.
  d.Edit();
  write("abc", bmWrite);
  d.Post();
  d.Close();
  std::vector<uint8_t> damaged = testutil::ReadBytes(dir.File("m.dbt"));
  damaged.resize(damaged.size() - 512 + 6);  // the last value cut inside its block, its length beyond the file
  testutil::WriteBytes(dir.File("m.dbt"), damaged);
  d.Open();
  d.First();
  d.Edit();
  EXPECT_THROW(write("def", bmReadWrite), EDbfError);
  write("whole new value", bmWrite);  // a value replaced whole is fine
  d.Post();
  EXPECT_EQ(d.CreateBlobStream(*d.FieldByName("NOTE"), bmRead)->Data(), "whole new value");
  d.Close();
}

// The walks read the table through a mapping of it: another process cutting the
// table short under a walk (as a program that lost its appends may) must not
// fault the walk. The index still names the records that are gone; both orders
// skip them and count them.
TEST(DataSetEdit, WalksGoOnWhenAnotherProcessCutsTheTableShort) {
  constexpr int kRecords = 3000, kKept = 700;
  // In record order with a filter too: one decided on the record's bytes looks at them in
  // the mapping before the record is read.
  for (const auto& [order, filter] : {std::pair{"NAME", ""}, std::pair{"", ""}, std::pair{"", "QTY >= 1"}}) {
    SCOPED_TRACE(std::string(*order ? "key order" : "record order") + " " + filter);
    testutil::TempDir dir;
    const std::string path = MakeTable(dir);
    uint64_t keep_bytes = 0;
    {
      TDbfDataSet ds;
      ds.Exclusive = true;
      Open(ds, path);
      std::mt19937 random(7);
      for (int n = 0; n < kRecords; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "N%05u", unsigned(random() % 100000));
        AppendRow(ds, name, "1");
      }
      keep_bytes = uint64_t(ds.DbfFile()->HeaderPosition()) +
                   ds.DbfFile()->HeaderLength() +
                   uint64_t(kKept) * ds.DbfFile()->RecordSize();
    }
    TDbfDataSet ds;
    ds.ReadOnly = true;
    ds.SetIndexName(order);
    Open(ds, path);
    ds.SetFilter(filter);
    ds.SetFiltered(*filter != 0);
    EXPECT_EQ(Names(ds).size(),
              size_t(kRecords)); // the whole file is mapped now
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
      _exit(::truncate(path.c_str(), off_t(keep_bytes)) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const uint64_t skipped_before = ds.SkippedRecords();
    const std::vector<std::string> names = Names(ds);
    EXPECT_EQ(names.size(), size_t(kKept));
    for (const std::string &name : names)
      ASSERT_EQ(name.size(), 6u) << name;
    if (*order)
      EXPECT_EQ(ds.SkippedRecords() - skipped_before,
                uint64_t(kRecords - kKept));
    // Grown again by another program, the file shows the new records.
    {
      TDbfDataSet writer;
      Open(writer, path);
      for (int n = 0; n < 50; ++n)
        AppendRow(writer, "B" + std::to_string(10000 + n), "2");
    }
    // (The index's entries for the records that were cut off may name the new ones too.)
    size_t grown = 0;
    for (const std::string& name : Names(ds)) grown += name[0] == 'B';
    EXPECT_GE(grown, 50u);
  }
}
