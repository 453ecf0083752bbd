// Several processes appending, changing key fields and writing memos on one shared table with
// two maintained tags; afterwards every tag holds each record exactly once with its current
// key, and every memo is the one its record was last written with.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/messages.h"
#include "index/index_attach.h"
#include "index/index_cursor.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "index/index_format.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "table_util.h"
#include "test_util.h"

using namespace dbf;

namespace {

// The memo a record with this name carries: long enough to take several blocks.
std::string MemoOf(const std::string& name) {
  std::string memo;
  for (int i = 0; i < 40; ++i) memo += name + " ";
  return memo;
}

// The tags of the full table: keys of several kinds and lengths (character keys of 10, 8,
// 18 and 3 bytes, numeric), expressions, descending and distinct, all changed by every edit.
const struct {
  const char* name;
  const char* expression;
  db::TIndexOptions options;
} kFullTags[] = {{"QTY", "QTY", db::ixDescending},
                 {"DAY", "DTOS(DAY)", 0},
                 {"NAMEDAY", "NAME+DTOS(DAY)", 0},
                 {"SHORT", "SUBSTR(NAME,1,3)", db::ixDescending},
                 {"UNAME", "UPPER(NAME)", db::ixPrimary}};

// A new dBase IV table NAME C(10) with a production tag NAME; `full` adds QTY N(8,2), a memo
// field NOTE and DAY D, and the tags above.
void CreateTable(const std::string& path, bool full) {
  DbfGlobals().DefaultCodePage = 1252;
  DbfGlobals().DefaultLocale = 0x0809;
  std::vector<testutil::FieldSpec> fields{{"NAME", 'C', 10}};
  if (full) fields.insert(fields.end(), {{"QTY", 'N', 8, 2}, {"NOTE", 'M', 10}, {"DAY", 'D', 8}});
  auto f = testutil::NewTable(path, fmt::kDBase4, fields);
  f->SetIndexEngine(&IndexEngine());
  AttachIndex(*f, "NAME", "NAME", 0, true);
  if (full)
    for (const auto& tag : kFullTags) AttachIndex(*f, tag.name, tag.expression, tag.options, true);
  f->StoreHeader();
  f->CloseTable();
}

// Puts the fields a change sets into `image`: the name, a quantity and a day.
void SetKeys(TDbfFile& f, uint8_t* image, const char* name, std::mt19937& rng) {
  f.EncodeField(0, db::ftString, image, name);
  const double qty = double(rng() % 1000);
  f.EncodeField(1, db::ftFloat, image, &qty);
  const int32_t day = 730000 + int32_t(rng() % 5000);
  f.EncodeField(3, db::ftDate, image, &day);
}

std::unique_ptr<TDbfFile> OpenShared(const std::string& path) {
  auto f = std::make_unique<TDbfFile>(path);
  f->SetMode(amSharedOpen);
  f->SetIndexEngine(&IndexEngine());
  f->OpenTable();
  return f;
}

void Work(const std::string& path, int process, double seconds) {
  auto f = OpenShared(path);
  std::mt19937 rng(uint32_t(process * 7919 + 1));
  std::vector<uint8_t> image(f->RecordSize());
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  int serial = 0;
  while (std::chrono::steady_clock::now() < end) {
    char name[32];  // the field takes the first ten characters
    std::snprintf(name, sizeof name, "P%d-%05d", process, serial++ % 100000);
    const uint32_t count = f->RecordCount();
    if (rng() % 10 < 6 || count == 0) {
      f->BlankRecord(image.data());
      SetKeys(*f, image.data(), name, rng);
      uint32_t block = 0;
      f->MemoFile()->WriteMemo(block, MemoOf(name));
      const int32_t stored = int32_t(block);
      f->EncodeField(2, db::ftInteger, image.data(), &stored);
      f->AppendRecord(image.data());
    } else {
      // A change of the key fields and the memo of any record, under its lock.
      const uint32_t record = 1 + rng() % count;
      try {
        f->BeginRecordEdit(record, image.data());
      } catch (const EDbfError&) {
        continue;  // another process is changing it
      }
      SetKeys(*f, image.data(), name, rng);
      int32_t block = 0;
      f->DecodeField(2, db::ftInteger, &block, image.data());
      std::string old;
      f->MemoFile()->ReadMemo(uint32_t(block), old);
      uint32_t written = uint32_t(block);
      f->MemoFile()->WriteMemo(written, MemoOf(name));
      block = int32_t(written);
      f->EncodeField(2, db::ftInteger, image.data(), &block);
      f->CommitRecordEdit(record, image.data());
    }
  }
  f->CloseTable();
}

}  // namespace

TEST(IndexSharing, FourProcessesAppendingAndEditingLoseAndDoubleNothing) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path, true);
  const char* env = std::getenv("VELMORA_STRESS_SECONDS");
  const double seconds = env ? std::atof(env) : 5.0;
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    const pid_t child = fork();
    if (child == 0) {
      int status = 0;
      try {
        Work(path, p, seconds);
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
  auto f = OpenShared(path);
  ASSERT_GT(f->RecordCount(), 100u);
  auto* mdx = static_cast<TIndexFile*>(f->ProductionIndex());
  ASSERT_NE(mdx, nullptr);
  ASSERT_EQ(mdx->TagCount(), 6);
  for (int tag = 0; tag < mdx->TagCount(); ++tag) {
    mdx->SelectTagWithExpression(tag);
    EXPECT_EQ(CheckCurrentTag(*mdx, 20), std::vector<std::string>{}) << mdx->CurrentIndexName();
  }
  std::vector<uint8_t> image(f->RecordSize());
  std::string memo;
  for (uint32_t n = 1; n <= f->RecordCount(); ++n) {
    ASSERT_EQ(f->ReadRecords(n, 1, image.data()), 1u);
    ASSERT_EQ(image[0], ' ') << "record " << n;
    char name[11] = {};
    f->DecodeField(0, db::ftString, name, image.data());
    int32_t block = 0;
    f->DecodeField(2, db::ftInteger, &block, image.data());
    f->MemoFile()->ReadMemo(uint32_t(block), memo);
    ASSERT_EQ(memo, MemoOf(name)) << "record " << n;
  }
}

// One process appends (the tag grows from one leaf to three levels), another walks the tag
// both ways meanwhile: every walk stays in order and never repeats an entry, though the tree
// changes shape under it; afterwards a walk sees every record once.
TEST(IndexSharing, AWalkOverATreeThatGrowsStaysInOrder) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path, false);
  constexpr uint32_t kRecords = 12000;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t appender = fork();
  if (appender == 0) {
    int status = 0;
    try {
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(1);  // the walker has the table open
      auto f = OpenShared(path);
      std::vector<uint8_t> image(f->RecordSize());
      std::mt19937 rng(11);
      for (uint32_t n = 0; n < kRecords; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "K%07u", unsigned(rng() % 10000000));
        f->BlankRecord(image.data());
        f->EncodeField(0, db::ftString, image.data(), name);
        f->AppendRecord(image.data());
      }
      f->CloseTable();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "appender: %s\n", e.what());
      status = 1;
    }
    _exit(status);
  }

  // (key, record) of each entry walked, in the order walked.
  using Entry = std::pair<std::string, uint32_t>;
  auto walk = [](TIndexFile& mdx, bool forward) {
    std::vector<Entry> out;
    TIndexCursor cursor(mdx);
    if (forward) cursor.MoveBeforeFirst();
    else cursor.MoveAfterLast();
    while (forward ? cursor.StepForward() : cursor.StepBack())
      out.emplace_back(std::string(reinterpret_cast<const char*>(cursor.CurrentKey()), size_t(mdx.KeyLength())),
                       cursor.CurrentRecord());
    return out;
  };
  auto f = OpenShared(path);
  auto* mdx = static_cast<TIndexFile*>(f->ProductionIndex());
  ASSERT_NE(mdx, nullptr);
  mdx->SelectTagByName("NAME");
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int walks = 0;
  int walks_while_appending = 0;
  int status = 0;
  for (bool forward = true;; forward = !forward, ++walks) {
    const bool done = waitpid(appender, &status, WNOHANG) == appender;
    if (!done) ++walks_while_appending;
    const auto entries = walk(*mdx, forward);
    for (size_t i = 1; i < entries.size(); ++i) {
      const bool in_order = forward ? entries[i - 1] < entries[i] : entries[i] < entries[i - 1];
      ASSERT_TRUE(in_order) << "walk " << walks << (forward ? " forward" : " back") << ", entry " << i;
    }
    if (done) {
      ASSERT_EQ(entries.size(), size_t(kRecords));
      break;
    }
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // How many walks fit in the appending depends on the machine; one at least began with it.
  EXPECT_GE(walks_while_appending, 1);
  close(go[0]);
  close(go[1]);
  ASSERT_NE(mdx->RootLevel()->ChildLevel(), nullptr);
  EXPECT_NE(mdx->RootLevel()->ChildLevel()->ChildLevel(), nullptr) << "the tree grew to three levels";
  EXPECT_EQ(CheckCurrentTag(*mdx, 20), std::vector<std::string>{});
}

// A writer in the middle of a split has written the tag header but not yet the page it names.
// A table opened meanwhile read the index header and trees without the read lock and took the
// half-written tree for damage; it waits for the writer now and sees the finished tree.
TEST(IndexSharing, RegressionAnOpenDuringASplitWaitsForTheWriter) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path, false);
  {
    auto f = OpenShared(path);
    std::vector<uint8_t> image(f->RecordSize());
    for (const char* name : {"beta", "alpha", "gamma"}) {
      f->BlankRecord(image.data());
      f->EncodeField(0, db::ftString, image.data(), name);
      f->AppendRecord(image.data());
    }
    f->CloseTable();
  }
  auto mdx = plat::File::Open(dir.File("t.mdx"), plat::FileAccess::SharedReadWrite, false);
  ASSERT_TRUE(mdx->LockRange(0, idx::kMdxPageSize, false));  // as a writer holds it
  uint8_t entry[4];
  mdx->ReadAt(idx::kMdxFirstEntry + idx::kTagHeaderPage, entry, sizeof entry);
  const uint64_t root_at = uint64_t(plat::GetLE32(entry)) * idx::kUnit + idx::kRoot;
  uint8_t root[4];
  mdx->ReadAt(root_at, root, sizeof root);
  uint8_t unwritten[4];
  plat::PutLE32(unwritten, uint32_t(mdx->Size() / idx::kUnit + 2));  // a new root, not yet written
  mdx->WriteAt(root_at, unwritten, sizeof unwritten);

  std::string error;
  std::vector<std::string> names;
  std::thread opener([&] {
    try {
      auto f = OpenShared(path);
      auto* index = static_cast<TIndexFile*>(f->ProductionIndex());
      index->SelectTagByName("NAME");
      TIndexCursor cursor(*index);
      cursor.MoveBeforeFirst();
      while (cursor.StepForward())
        names.emplace_back(reinterpret_cast<const char*>(cursor.CurrentKey()), 5);
      f->CloseTable();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  mdx->WriteAt(root_at, root, sizeof root);  // the split is done
  mdx->UnlockRange(0, idx::kMdxPageSize);
  opener.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta ", "gamma"}));
}
