// Two opens of one table, in one process and in two, sharing through byte-range locks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/messages.h"
#include "table_util.h"
#include "test_util.h"

using namespace dbf;
using namespace db;

namespace {

void CreateTable(const std::string& path) { testutil::NewTable(path, fmt::kDBase4, {{"WHO", 'C', 1}, {"SEQ", 'N', 6}}); }

std::unique_ptr<TDbfFile> OpenShared(const std::string& path) {
  auto f = std::make_unique<TDbfFile>(path);
  f->SetMode(amSharedOpen);
  f->OpenTable();
  return f;
}

void AppendMany(const std::string& path, char who, int count) {
  auto f = OpenShared(path);
  std::vector<uint8_t> rec(f->RecordSize());
  for (int i = 0; i < count; ++i) {
    f->BlankRecord(rec.data());
    const char name[2] = {who, 0};
    f->EncodeField(0, ftString, rec.data(), name);
    int32_t seq = i;
    f->EncodeField(1, ftInteger, rec.data(), &seq);
    f->AppendRecord(rec.data());
  }
  f->StoreHeader();
}

// Runs `child` in a forked process; returns its exit status.
template <typename F>
pid_t Fork(F child) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 0;
    try {
      status = child();
    } catch (...) {
      status = 99;
    }
    ::_exit(status);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(Sharing, RecordLockBetweenTwoOpensOfOneProcess) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path);
  AppendMany(path, 'a', 3);
  auto a = OpenShared(path);
  auto b = OpenShared(path);
  std::vector<uint8_t> rec(a->RecordSize());
  a->BeginRecordEdit(2, rec.data());
  try {
    b->BeginRecordEdit(2, rec.data());
    FAIL() << "second editor got the lock";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Record locked.");
  }
  EXPECT_NO_THROW(b->BeginRecordEdit(3, rec.data()));
  b->ReleasePageLock(3);
  a->CommitRecordEdit(2, rec.data());
  EXPECT_NO_THROW(b->BeginRecordEdit(2, rec.data()));
}

TEST(Sharing, RecordLockedInAnotherProcess) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path);
  AppendMany(path, 'a', 3);
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t pid = Fork([&] {
    auto f = OpenShared(path);
    std::vector<uint8_t> rec(f->RecordSize());
    f->BeginRecordEdit(2, rec.data());
    char c = 'L';
    if (::write(to_parent[1], &c, 1) != 1) return 1;
    if (::read(to_child[0], &c, 1) != 1) return 2;  // hold the lock until told
    f->CommitRecordEdit(2, rec.data());
    return 0;
  });
  char c;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  auto f = OpenShared(path);
  std::vector<uint8_t> rec(f->RecordSize());
  EXPECT_THROW(f->BeginRecordEdit(2, rec.data()), EDbfError);
  EXPECT_EQ(f->ReadPage(2, rec.data()), f->RecordSize());  // reading takes no lock
  ASSERT_EQ(::write(to_child[1], &c, 1), 1);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_NO_THROW(f->BeginRecordEdit(2, rec.data()));
}

// Regression for three faults of concurrent appends: an appender whose record count was
// taken just before another process wrote the next number claimed it again and overwrote
// the record; the end-of-file marker of one append landed on another's record in flight;
// and a number merely probed (locked to check it, then skipped once later appends had
// grown the file) was skipped by everybody and left a hole of zeros.
TEST(Sharing, ConcurrentAppendsLoseAndDoubleNothing) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path);
  const int per_process = 300;
  pid_t p1 = Fork([&] {
    AppendMany(path, 'x', per_process);
    return 0;
  });
  pid_t p2 = Fork([&] {
    AppendMany(path, 'y', per_process);
    return 0;
  });
  AppendMany(path, 'z', per_process);
  EXPECT_EQ(Wait(p1), 0);
  EXPECT_EQ(Wait(p2), 0);

  TDbfFile f(path);
  f.SetMode(amReadOnly);
  f.OpenTable();
  EXPECT_EQ(f.RecordCount(), uint32_t(3 * per_process));
  std::set<std::pair<char, int>> seen;
  std::vector<uint8_t> rec(f.RecordSize());
  for (uint32_t n = 1; n <= f.RecordCount(); ++n) {
    f.ReadPage(n, rec.data());
    EXPECT_EQ(rec[0], ' ') << "deletion flag of record " << n;
    char who[4] = {};
    int32_t seq = -1;
    ASSERT_TRUE(f.DecodeField(0, ftString, who, rec.data())) << n;
    ASSERT_TRUE(f.DecodeField(1, ftInteger, &seq, rec.data())) << n;
    EXPECT_TRUE(seen.insert({who[0], seq}).second) << "record doubled: " << who << seq;
  }
  EXPECT_EQ(seen.size(), size_t(3 * per_process));
}

// A walk reads runs of records at once; what it then hands out must still be what the file
// holds wherever it matters: after this open wrote, under a lock, and past records another
// open appended.
TEST(Sharing, AWalkNeverHidesWritesLocksOrGrowth) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path);
  AppendMany(path, 'A', 10);
  auto walker = OpenShared(path);
  auto other = OpenShared(path);
  std::vector<uint8_t> rec(walker->RecordSize());
  auto who = [&](uint32_t n) {
    walker->ReadPage(n, rec.data());
    char text[4] = {};
    walker->DecodeField(0, ftString, text, rec.data());
    return std::string(text);
  };
  auto change = [&](TDbfFile& f, uint32_t n, const char* value) {
    std::vector<uint8_t> image(f.RecordSize());
    f.ReadPage(n, image.data());
    f.EncodeField(0, ftString, image.data(), value);
    f.WritePage(n, image.data());
  };
  EXPECT_EQ(who(1), "A");
  EXPECT_EQ(who(2), "A");  // a walk: records 2 on are read in one run
  // This open writes record 4: the walk reads the new value.
  change(*walker, 4, "W");
  EXPECT_EQ(who(3), "A");
  EXPECT_EQ(who(4), "W");
  // Another open changes record 6; read under a lock, the change is seen.
  change(*other, 6, "O");
  ASSERT_TRUE(walker->AcquirePageLock(6, false));
  EXPECT_EQ(who(5), "A");
  EXPECT_EQ(who(6), "O");
  walker->ReleasePageLock(6);
  // Records another open appends are found when the walk gets there.
  for (uint32_t n = 7; n <= 10; ++n) who(n);
  AppendMany(path, 'B', 2);
  EXPECT_TRUE(walker->HasPage(11));
  EXPECT_EQ(who(11), "B");
  EXPECT_EQ(who(12), "B");
  // The same records through the run buffer and straight from the file agree.
  walker->DropReadAhead();
  std::vector<uint8_t> direct(walker->RecordSize()), walked(walker->RecordSize());
  for (uint32_t n = 1; n <= 12; ++n) {
    walker->ReadPage(n, walked.data());
    ASSERT_EQ(walker->ReadRecords(n, 1, direct.data()), 1u);
    EXPECT_EQ(walked, direct) << n;
  }
}
