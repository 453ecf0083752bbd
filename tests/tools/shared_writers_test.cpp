// Several programs writing one table at once, and changes that are refused or cut short. The
// rules they keep: a reader sees a record not at all or whole; no key names a record that is
// not whole; a change refused or interrupted leaves nothing but what check reports and
// reindex or pack mend; a condition is tested on the record as locked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "dataset/dbf_dataset.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/messages.h"
#include "index/index_cursor.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "platform/file.h"
#include "test_util.h"
#include "tool_runner.h"

using namespace dbf;

namespace {

const std::string kDbftool = VELMORA_DBFTOOL;

class SharedWriters : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  toolrun::Result Tool(std::vector<std::string> args) {
    args.insert(args.begin(), kDbftool);
    return toolrun::Run(args, dir_.Path());
  }
  // Runs a command that must succeed; returns what it printed.
  std::string Ok(const std::vector<std::string>& args) {
    const toolrun::Result r = Tool(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 0) << shown << "\n" << r.err;
    return r.out;
  }
  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream(File(name), std::ios::binary) << text;
  }
  // A table NAME C(10), QTY N(8,2) with `rows` rows "N<i>", QTY 5, and tags NAME (distinct)
  // and QTY.
  std::string NamedTable(int rows, const std::string& name = "t") {
    std::string csv = "NAME,QTY\n";
    for (int i = 0; i < rows; ++i) csv += "N" + std::to_string(i) + ",5\n";
    WriteText("rows.csv", csv);
    const std::string t = File(name + ".dbf");
    Ok({"create", t, "NAME:C:10", "QTY:N:8:2", "--from", File("rows.csv")});
    Ok({"index", t, "NAME", "NAME", "--distinct"});
    Ok({"index", t, "QTY", "QTY"});
    return t;
  }
  static std::unique_ptr<TDbfFile> OpenShared(const std::string& path) {
    auto f = std::make_unique<TDbfFile>(path);
    f->SetMode(amSharedOpen);
    f->SetIndexEngine(&IndexEngine());
    f->OpenTable();
    return f;
  }
  static std::unique_ptr<TRecordIndex> OpenNdx(TDbfFile& table, const std::string& path) {
    auto index = std::make_unique<TIndexFile>(table, path);
    index->SetMode(amSharedOpen);
    index->Open();
    return index;
  }
  static void SetRow(TDbfFile& f, std::vector<uint8_t>& image, const std::string& name, double qty) {
    image.resize(f.RecordSize());
    f.BlankRecord(image.data());
    f.EncodeField(0, db::ftString, image.data(), name.c_str());
    f.EncodeField(1, db::ftFloat, image.data(), &qty);
  }
  static size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

  testutil::TempDir dir_;
};

// Runs `body` in a child process; its exit status is 0 when it returned.
pid_t Child(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int status = 0;
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child: %s\n", e.what());
    status = 1;
  }
  _exit(status);
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SharedWriters, RegressionAnUpdateKeepsTagsOfOtherKeyLengths) {
  // An update once moved every tag's entry by the key length of the current tag: the
  // 20-byte NAME tag took 12 bytes of the numeric tag's length and kept a stale key.
  WriteText("rows.csv", "N,NAME\n1,alpha\n2,bravo\n3,charlie\n");
  const std::string t = File("t.dbf");
  Ok({"create", t, "N:N:3", "NAME:C:20", "--from", File("rows.csv")});
  Ok({"index", t, "BYN", "N"});
  Ok({"index", t, "BYNAME", "NAME"});
  EXPECT_EQ(Ok({"update", t, "--where", "N = 2", "--set", "NAME=zulu"}), "1 record(s) changed\n");
  EXPECT_EQ(Ok({"check", t}), "ok\n");
  EXPECT_EQ(Ok({"seek", t, "BYNAME", "zulu"}), "N,NAME\r\n2,zulu\r\n");
}

TEST_F(SharedWriters, RefusedAppendsBesideGoodOnesLeaveNoHolesAndReindexKeepsTheTag) {
  // One process appends keys a distinct tag refuses while another appends good ones: a
  // refused append once left its record number as a row of zeros, and reindex then dropped
  // the distinct tag over the holes' equal blank keys.
  const std::string t = NamedTable(1);
  const int kEach = 150;
  const pid_t refused = Child([&] {
    auto f = OpenShared(t);
    std::vector<uint8_t> image;
    for (int i = 0; i < kEach; ++i) {
      SetRow(*f, image, "N0", 1);
      try {
        f->AppendRecord(image.data());
        throw std::runtime_error("a duplicate key was taken");
      } catch (const EDbfError&) {
      }
    }
    f->CloseTable();
  });
  const pid_t good = Child([&] {
    auto f = OpenShared(t);
    std::vector<uint8_t> image;
    for (int i = 0; i < kEach; ++i) {
      SetRow(*f, image, "G" + std::to_string(i), 7);
      f->AppendRecord(image.data());
    }
    f->CloseTable();
  });
  ASSERT_EQ(WaitFor(refused), 0);
  ASSERT_EQ(WaitFor(good), 0);
  const std::string rows = Ok({"csv", t, "--deleted"});
  EXPECT_EQ(rows.find('\0'), std::string::npos);
  EXPECT_EQ(Lines(Ok({"csv", t})), size_t(1 + 1 + kEach));
  EXPECT_EQ(Ok({"check", t}), "ok\n");
  Ok({"reindex", t});
  EXPECT_EQ(Ok({"check", t}), "ok\n");
  EXPECT_EQ(Lines(Ok({"csv", t, "--order", "NAME"})), size_t(1 + 1 + kEach));
}

TEST_F(SharedWriters, ReadersNeverMeetAnAppendInFlight) {
  // Readers walking in physical and in index order while another process appends: every row
  // they meet is whole (a filter matched rows of zeros once), and an index walk never ends
  // early (it once stopped at a key whose record was not written yet).
  const std::string t = NamedTable(50);
  // Two appenders, so that one may get ahead of the other's number, until the walks are done.
  const std::string stop = File("stop");
  auto append = [&](const std::string& prefix) {
    return Child([&t, &stop, prefix] {
      auto f = OpenShared(t);
      std::vector<uint8_t> image;
      for (int i = 0; i < 4000 && (i % 16 != 0 || access(stop.c_str(), F_OK) != 0); ++i) {
        SetRow(*f, image, prefix + std::to_string(i), 5);
        f->AppendRecord(image.data());
      }
      f->CloseTable();
    });
  };
  const pid_t first = append("K"), second = append("KK");
  for (int walk = 0; walk < 8; ++walk) {
    for (const char* order : {"", "NAME", "QTY"}) {
      SCOPED_TRACE(order);
      TDbfDataSet physical;
      physical.SetTableName(t);
      physical.ReadOnly = true;
      physical.Open();
      int before = 0;
      for (physical.First(); !physical.Eof(); physical.Next()) ++before;
      physical.Close();
      TDbfDataSet d;
      d.SetTableName(t);
      d.ReadOnly = true;
      d.SetIndexName(order);
      d.SetFilter("QTY < 3");
      d.SetFiltered(true);
      d.Open();
      d.First();
      EXPECT_TRUE(d.Eof()) << "a filter matched a record in flight";
      d.SetFiltered(false);
      int rows = 0;
      for (d.First(); !d.Eof(); d.Next()) {
        ++rows;
        const uint8_t* image = d.CurrentRecordImage();
        ASSERT_EQ(image[0], fmt::kLiveFlag);
        ASSERT_TRUE(image[1] == 'N' || image[1] == 'K') << "record " << d.RecNo();
      }
      EXPECT_GE(rows, before) << "a walk ended early";
      EXPECT_EQ(d.SkippedRecords(), 0u);
      d.Close();
    }
  }
  WriteText("stop", "");
  EXPECT_EQ(WaitFor(first), 0);
  EXPECT_EQ(WaitFor(second), 0);
  EXPECT_EQ(Ok({"check", t}), "ok\n");
}

// Stands in for an index: while it takes the keys of an append, the test looks around.
class Probe final : public TRecordIndex {
 public:
  std::function<void(uint32_t)> during;
  void InsertKeys(uint32_t record, const uint8_t*) override {
    if (during) during(record);
  }
  void DeleteKeys(uint32_t, const uint8_t*) override {}
  void UpdateKeys(uint32_t, const uint8_t*, const uint8_t*) override {}
  void DeleteKeysOnMark(uint32_t, const uint8_t*) override {}
  std::vector<std::string> IndexNames() const override { return {"probe"}; }
};

TEST_F(SharedWriters, RegressionARecordIsWholeBeforeAnyKeyNamesIt) {
  // While one program's append put its keys in, another's append went past its number and
  // wrote the next record, so that readers met the first one as a row of zeros. Now a record
  // is whole (marked deleted) before its keys go in, and appends come one after another.
  WriteText("rows.csv", "NAME,QTY\nN0,5\n");
  const std::string t = File("t.dbf");
  Ok({"create", t, "NAME:C:10", "QTY:N:8:2", "--from", File("rows.csv")});
  auto a = OpenShared(t);
  auto probe = std::make_unique<Probe>();
  Probe& p = *probe;
  a->AddIndexFile(std::move(probe));
  bool looked = false;
  p.during = [&](uint32_t record) {
    auto b = OpenShared(t);
    b->SetLockWait(0);
    std::vector<uint8_t> other;
    SetRow(*b, other, "OTHER", 2);
    EXPECT_THROW(b->AppendRecord(other.data()), EDbfError) << "an append went on beside another";
    b->CloseTable();
    TDbfFile reader(t);
    reader.SetMode(amReadOnly);
    reader.OpenTable();
    std::vector<uint8_t> image(reader.RecordSize());
    EXPECT_EQ(reader.RecordCount(), record);
    for (uint32_t n = 1; n <= reader.RecordCount(); ++n) {
      ASSERT_EQ(reader.ReadRecords(n, 1, image.data()), 1u);
      EXPECT_TRUE(fmt::IsWholeRecord(image[0])) << "record " << n;
      if (n == record) {
        EXPECT_EQ(image[0], fmt::kDeletedFlag) << "live before its keys";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + 1, 3), "NEW");
      }
    }
    reader.CloseTable();
    looked = true;
  };
  std::vector<uint8_t> image;
  SetRow(*a, image, "NEW", 1);
  EXPECT_EQ(a->AppendRecord(image.data()), 2u);
  p.during = nullptr;
  a->CloseTable();
  EXPECT_TRUE(looked);
  EXPECT_EQ(Ok({"csv", t, "--deleted"}), "_deleted,NAME,QTY\r\n,N0,5.00\r\n,NEW,1.00\r\n");
}

TEST_F(SharedWriters, RegressionATableChangedInSharedUseGetsItsEndMark) {
  // A table closed after shared use never got its end-of-file mark back.
  const std::string t = NamedTable(3);
  std::vector<uint8_t> bytes = testutil::ReadBytes(t);
  ASSERT_EQ(bytes.back(), fmt::kEndOfFile);
  bytes.pop_back();
  testutil::WriteBytes(t, bytes);
  Ok({"update", t, "--where", "NAME = 'N1'", "--set", "QTY=7"});
  bytes = testutil::ReadBytes(t);
  EXPECT_EQ(bytes.back(), fmt::kEndOfFile);
  EXPECT_EQ(Ok({"check", t}), "ok\n");
}

TEST_F(SharedWriters, RegressionASharedAppendOverwritesATornEnd) {
  // A record cut short at the end is no record: a shared append once counted it and made
  // " TORN" and zeros a live row.
  const std::string t = NamedTable(2);
  std::vector<uint8_t> bytes = testutil::ReadBytes(t);
  if (bytes.back() == fmt::kEndOfFile) bytes.pop_back();  // as shared appends leave it
  for (const char c : std::string(" TORN")) bytes.push_back(uint8_t(c));
  testutil::WriteBytes(t, bytes);
  WriteText("more.csv", "NAME,QTY\nNEW,1\n");
  Ok({"append", t, File("more.csv")});
  EXPECT_EQ(Ok({"csv", t, "--deleted"}), "_deleted,NAME,QTY\r\n,N0,5.00\r\n,N1,5.00\r\n,NEW,1.00\r\n");
  EXPECT_EQ(Ok({"check", t}), "ok\n");
}

TEST_F(SharedWriters, RegressionKeysLeftByAFailedAppendDoNotBlockARetry) {
  // A program killed in an append once left a distinct key naming a record that never came:
  // the retry of the same row got "Key violation ... Record=<a record that does not exist>".
  // Two leftovers: a key past the last record, and a key of a record left deleted.
  for (const bool record_written : {false, true}) {
    SCOPED_TRACE(record_written ? "deleted record" : "no record");
    const std::string t = NamedTable(3, record_written ? "deleted" : "none");
    {
      auto f = OpenShared(t);
      std::vector<uint8_t> image;
      SetRow(*f, image, "RETRY", 1);
      const uint32_t record = f->RecordCount() + 1;
      if (record_written) {
        image[0] = fmt::kDeletedFlag;
        f->WriteAt(image.data(), f->RecordSize(), f->PageOffset(record));
        image[0] = fmt::kLiveFlag;
      }
      f->ProductionIndex()->InsertKeys(record, image.data());
      f->CloseTable();
    }
    const toolrun::Result stale = Tool({"check", t});
    EXPECT_NE(stale.status, 0) << "check saw nothing wrong";
    WriteText("retry.csv", "NAME,QTY\nRETRY,1\n");
    Ok({"append", t, File("retry.csv")});
    EXPECT_EQ(Ok({"seek", t, "NAME", "RETRY"}), "NAME,QTY\r\nRETRY,1.00\r\n");
    // A live holder still refuses.
    const toolrun::Result twice = Tool({"append", t, File("retry.csv")});
    EXPECT_NE(twice.status, 0);
    EXPECT_NE(twice.err.find("Key violation"), std::string::npos) << twice.err;
    Ok({"reindex", t});
    EXPECT_EQ(Ok({"check", t}), "ok\n");
  }
}

TEST_F(SharedWriters, RegressionReindexNeverDropsADistinctTag) {
  // Two live records with one key under a distinct tag: the rebuild cannot make the tag, and
  // once dropped it from the index with only a line on standard error.
  const std::string t = NamedTable(2);
  std::vector<uint8_t> bytes = testutil::ReadBytes(t);
  const size_t header = size_t(bytes[8] | bytes[9] << 8), length = size_t(bytes[10] | bytes[11] << 8);
  bytes[header + length + 2] = '0';  // "N1" becomes "N0"
  testutil::WriteBytes(t, bytes);
  const std::vector<uint8_t> index_before = testutil::ReadBytes(File("t.mdx"));
  const toolrun::Result r = Tool({"reindex", t});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("NAME"), std::string::npos) << r.err;
  EXPECT_EQ(testutil::ReadBytes(File("t.mdx")), index_before);
  EXPECT_EQ(Tool({"seek", t, "NAME", "N0"}).status, 0);
}

TEST_F(SharedWriters, RegressionAConditionIsTestedOnTheRecordAsLocked) {
  // A delete chose its record on the image it had read and then deleted what the record
  // had become meanwhile: committed rows of other programs were lost.
  const std::string t = NamedTable(3);
  TDbfDataSet deleter;
  deleter.SetTableName(t);
  deleter.Open();
  TDbfParser condition(deleter.DbfFile());
  condition.Prepare("QTY < 6");  // every row, as read
  deleter.ChangeCondition = [&](const uint8_t* image) { return *condition.EvaluateRecord(image) != 0; };
  deleter.First();
  ASSERT_TRUE(*condition.EvaluateRecord(deleter.CurrentRecordImage()));
  {
    TDbfDataSet other;
    other.SetTableName(t);
    other.Open();
    other.First();
    other.Edit();
    other.FieldByName("QTY")->SetAsFloat(9);
    other.Post();
    other.Close();
  }
  EXPECT_THROW(deleter.Delete(), EDatabaseError);
  deleter.Next();
  deleter.Delete();  // the second row still matches
  deleter.Close();
  EXPECT_EQ(Ok({"csv", t}), "NAME,QTY\r\nN0,9.00\r\nN2,5.00\r\n");
  // The command does the same: no row matches any more once it is locked.
  EXPECT_EQ(Ok({"delete", t, "--where", "QTY > 100"}), "0 record(s) changed\n");
  EXPECT_EQ(Ok({"check", t}), "ok\n");
}

TEST_F(SharedWriters, RegressionARefusedUpdateOrACancelLeavesTheMemo) {
  // A memo that fitted its blocks was rewritten in place before the record was posted: an
  // update refused for its key, or an edit cancelled, still replaced the stored text.
  WriteText("rows.csv", "NAME,NOTE\na,first\nb,second\n");
  const std::string t = File("m.dbf");
  Ok({"create", t, "--level", "4", "NAME:C:10", "NOTE:M", "--from", File("rows.csv")});
  Ok({"index", t, "NAME", "NAME", "--distinct"});
  const toolrun::Result refused = Tool({"update", t, "--where", "NAME = 'b'", "--set", "NAME=a", "--set", "NOTE=changed"});
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(Ok({"csv", t}), "NAME,NOTE\r\na,first\r\nb,second\r\n");
  {
    TDbfDataSet d;
    d.SetTableName(t);
    d.Open();
    d.First();
    d.Edit();
    {
      auto stream = d.CreateBlobStream(*d.FieldByName("NOTE"), db::bmWrite);
      stream->Write("gone", 4);
      stream->Close();
    }
    d.Cancel();
    d.Close();
  }
  EXPECT_EQ(Ok({"csv", t}), "NAME,NOTE\r\na,first\r\nb,second\r\n");
  EXPECT_EQ(Ok({"update", t, "--where", "NAME = 'a'", "--set", "NOTE=kept"}), "1 record(s) changed\n");
  EXPECT_EQ(Ok({"csv", t}), "NAME,NOTE\r\na,kept\r\nb,second\r\n");
}

TEST_F(SharedWriters, RegressionAWriterBehindAStoppedLockHolderGivesUp) {
  // A writer once waited for ever, without a word, behind a program that held the header
  // lock and stopped.
  const std::string t = NamedTable(1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = Child([&] {
    auto f = OpenShared(t);
    f->AcquirePageLock(0, true);
    (void)!write(ready[1], "x", 1);
    pause();
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  WriteText("more.csv", "NAME,QTY\nLATE,1\n");
  const auto start = std::chrono::steady_clock::now();
  const toolrun::Result r = Tool({"append", t, File("more.csv"), "--wait", "0.5"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kill(holder, SIGKILL);
  WaitFor(holder);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("stayed locked by another program for 0.5 seconds"), std::string::npos) << r.err;
  EXPECT_LT(seconds, 20);
  // Record locks answer at once, as before; with the holder gone the append goes through.
  Ok({"append", t, File("more.csv")});
}

TEST_F(SharedWriters, RegressionNdxFilesAreKeptByEveryChange) {
  // append, update, delete and recall took no --ndx: an NDX file went stale in silence and
  // csv --order then gave its stale order with exit status 0.
  const std::string t = NamedTable(3);
  const std::string ndx = File("q.ndx");
  Ok({"index", t, "q", "QTY", "--ndx", ndx});
  WriteText("more.csv", "NAME,QTY\nX,1\n");
  Ok({"append", t, File("more.csv"), "--ndx", ndx});
  Ok({"update", t, "--where", "NAME = 'N1'", "--set", "QTY=0.5", "--ndx", ndx});
  Ok({"delete", t, "--where", "NAME = 'N2'", "--ndx", ndx});
  Ok({"recall", t, "--where", "NAME = 'N2'", "--ndx", ndx});
  EXPECT_EQ(Ok({"check", t, "--ndx", ndx}), "ok\n");
  EXPECT_EQ(Ok({"csv", t, "--order", ndx}), "NAME,QTY\r\nN1,0.50\r\nX,1.00\r\nN0,5.00\r\nN2,5.00\r\n");
  // A change that did not name it: csv in its order says so.
  Ok({"update", t, "--where", "NAME = 'X'", "--set", "QTY=9"});
  const toolrun::Result stale = Tool({"csv", t, "--order", ndx});
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(stale.err.find("does not match its table"), std::string::npos) << stale.err;
}

TEST_F(SharedWriters, RegressionASharedStepSeesWhatAnotherProcessChanged) {
  // A step in a shared file went on from the leaf it had read before: a key another process
  // inserted right after the current one was skipped, a re-keyed record followed from its old
  // place, until the table was opened again.
  for (const bool ndx : {false, true}) {
    SCOPED_TRACE(ndx ? "ndx" : "mdx");
    const std::string name = ndx ? "n" : "m";
    WriteText("rows.csv", "NAME,QTY\nA,1\nB,2\nD,4\nE,5\n");
    const std::string t = File(name + ".dbf"), x = File(name + ".ndx");
    Ok({"create", t, "NAME:C:10", "QTY:N:8:2", "--from", File("rows.csv")});
    if (ndx) Ok({"index", t, "x", "NAME", "--ndx", x});
    else Ok({"index", t, "NAME", "NAME"});
    auto open = [&] {
      auto f = OpenShared(t);
      if (ndx) f->AddIndexFile(OpenNdx(*f, x));
      return f;
    };
    auto f = open();
    auto& index = *static_cast<TIndexFile*>(ndx ? f->IndexFiles()[0].get() : f->ProductionIndex());
    if (!ndx) index.SelectTagByName("NAME");
    TIndexCursor cursor(index);
    cursor.MoveBeforeFirst();
    ASSERT_TRUE(cursor.StepForward());
    ASSERT_TRUE(cursor.StepForward());
    ASSERT_EQ(cursor.CurrentRecord(), 2u);  // B
    const pid_t other = Child([&] {
      auto g = open();
      std::vector<uint8_t> image;
      SetRow(*g, image, "C", 3);
      g->AppendRecord(image.data());  // record 5, right after B... after BB
      g->BeginRecordEdit(4, image.data());
      g->EncodeField(0, db::ftString, image.data(), "BB");  // E becomes BB, right after B
      g->CommitRecordEdit(4, image.data());
      g->CloseTable();
    });
    ASSERT_EQ(WaitFor(other), 0);
    std::vector<uint32_t> rest;
    while (cursor.StepForward()) rest.push_back(cursor.CurrentRecord());
    EXPECT_EQ(rest, (std::vector<uint32_t>{4, 5, 3}));
    f->CloseTable();
  }
}

TEST_F(SharedWriters, EveryWriteOfAChangeFailingInTurnLeavesNoTrace) {
  // A full disk at any write of an append, an edit, a deletion or a recall, in shared mode,
  // with tags of several kinds and a memo: the change fails with the reason, the table, its
  // index and its memo read as before, check finds nothing, and another process appends at
  // once (no lock is left behind). Once a split's new page was lost, an index needed reindex,
  // and the header lock stayed taken.
  std::string csv = "NAME,QTY,NOTE\n";
  for (int i = 0; i < 300; ++i) csv += "R" + std::to_string(i * 7 % 300) + "," + std::to_string(i % 40) + ",note " + std::to_string(i) + "\n";
  WriteText("rows.csv", csv);
  const std::string t = File("m.dbf");
  Ok({"create", t, "--level", "4", "NAME:C:10", "QTY:N:8:2", "NOTE:M", "--from", File("rows.csv")});
  Ok({"index", t, "NAME", "NAME", "--distinct"});
  Ok({"index", t, "QTY", "QTY"});
  Ok({"index", t, "NQ", "NAME+STR(QTY,8,2)", "--descending"});
  Ok({"delete", t, "--where", "NAME = 'R30'"});
  const std::vector<std::string> files = {"m.dbf", "m.mdx", "m.dbt"};
  std::map<std::string, std::vector<uint8_t>> pristine;
  for (const auto& f : files) pristine[f] = testutil::ReadBytes(File(f));
  const std::string before = Ok({"csv", t, "--deleted"});

  struct Change {
    const char* what;
    std::function<void(TDbfDataSet&)> run;
  };
  auto set_note = [](TDbfDataSet& d, const char* text) {
    auto stream = d.CreateBlobStream(*d.FieldByName("NOTE"), db::bmWrite);
    stream->Write(text, std::strlen(text));
    stream->Close();
  };
  auto go_to = [](TDbfDataSet& d, const char* name) {
    for (d.First(); !d.Eof(); d.Next())
      if (d.FieldByName("NAME")->AsString() == name) return;
    FAIL() << name;
  };
  const Change changes[] = {
      {"append",
       [&](TDbfDataSet& d) {
         d.Append();
         d.FieldByName("NAME")->SetAsString("NEW");
         d.FieldByName("QTY")->SetAsFloat(1.5);
         set_note(d, "a new note, long enough to take a block of its own");
         d.Post();
       }},
      {"edit",
       [&](TDbfDataSet& d) {
         go_to(d, "R10");
         d.Edit();
         d.FieldByName("NAME")->SetAsString("CHANGED");
         d.FieldByName("QTY")->SetAsFloat(7);
         set_note(d, "changed note");
         d.Post();
       }},
      {"delete",
       [&](TDbfDataSet& d) {
         go_to(d, "R20");
         d.Delete();
       }},
      {"recall",
       [&](TDbfDataSet& d) {
         go_to(d, "R30");
         d.Recall();
       }},
  };
  auto restore = [&] {
    for (const auto& f : files) testutil::WriteBytes(File(f), pristine[f]);
  };
  const std::string dir = dir_.Path() + "/";
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // How many writes the change makes.
    restore();
    int writes = 0;
    {
      TDbfDataSet d;
      d.SetTableName(t);
      d.SetShowDeleted(true);
      d.Open();
      plat::SetFileEventHook([&](const plat::FileEvent& e) {
        writes += e.kind == plat::FileEvent::feWrite && e.path.rfind(dir, 0) == 0;
        return false;
      });
      change.run(d);
      plat::SetFileEventHook(nullptr);
      d.Close();
    }
    ASSERT_GT(writes, 1);
    for (int fail = 0; fail < writes; ++fail) {
      SCOPED_TRACE("write " + std::to_string(fail + 1) + " of " + std::to_string(writes) + " fails");
      restore();
      TDbfDataSet d;
      d.SetTableName(t);
      d.SetShowDeleted(true);
      d.Open();
      int seen = 0;
      plat::SetFileEventHook([&](const plat::FileEvent& e) {
        return e.kind == plat::FileEvent::feWrite && e.path.rfind(dir, 0) == 0 && seen++ == fail;
      });
      bool failed = false;
      try {
        change.run(d);
      } catch (const std::exception& e) {
        failed = true;
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
      }
      plat::SetFileEventHook(nullptr);
      EXPECT_TRUE(failed) << "a failed write was not reported";
      // Another process goes on at once, while this one still has the table open.
      const pid_t other = Child([&] {
        auto f = OpenShared(t);
        f->SetLockWait(2000);
        std::vector<uint8_t> image(f->RecordSize());
        f->BlankRecord(image.data());
        f->EncodeField(0, db::ftString, image.data(), "OTHER");
        f->AppendRecord(image.data());
        f->CloseTable();
      });
      EXPECT_EQ(WaitFor(other), 0);
      if (d.State() != db::dsBrowse) d.Cancel();
      d.Close();
      EXPECT_EQ(Ok({"csv", t, "--deleted"}), before + ",OTHER,,\r\n");
      EXPECT_EQ(Ok({"check", t}), "ok\n");
    }
  }
}

}  // namespace
