// Programs killed at random moments while they append, build a tag or rebuild the index:
// the table still opens with the record count its size gives, check says what is wrong, and
// reindex makes it clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <random>
#include <thread>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "index/index_attach.h"
#include "index/index_engine.h"
#include "platform/file.h"
#include "table_util.h"
#include "test_util.h"
#include "tool_runner.h"

using namespace dbf;

namespace {

const std::string kDbftool = VELMORA_DBFTOOL;

void CreateIndexedTable(const std::string& path, int rows) {
  DbfGlobals().DefaultCodePage = 1252;
  DbfGlobals().DefaultLocale = 0x0809;
  auto table = testutil::NewTable(path, fmt::kDBase4, {{"NAME", 'C', 12}, {"QTY", 'N', 8, 2}}, &IndexEngine());
  TDbfFile& f = *table;
  std::vector<uint8_t> image(f.RecordSize());
  std::mt19937 rng(3);
  for (int i = 0; i < rows; ++i) {
    f.BlankRecord(image.data());
    const std::string name = "N" + std::to_string(rng() % 100000);
    f.EncodeField(0, db::ftString, image.data(), name.c_str());
    const double qty = double(rng() % 10000) / 4;
    f.EncodeField(1, db::ftFloat, image.data(), &qty);
    f.AppendRecord(image.data());
  }
  AttachIndex(f, "NAME", "NAME", 0, true);
  AttachIndex(f, "QTY", "QTY", db::ixDescending, true);
  f.StoreHeader();
  f.CloseTable();
}

// Appends for ever, as a program would, until it is killed.
[[noreturn]] void AppendForEver(const std::string& path) {
  try {
    TDbfFile f(path);
    f.SetMode(amExclusiveOpen);
    f.SetIndexEngine(&IndexEngine());
    f.OpenTable();
    std::vector<uint8_t> image(f.RecordSize());
    for (int i = 0;; ++i) {
      f.BlankRecord(image.data());
      const std::string name = "K" + std::to_string(i);
      f.EncodeField(0, db::ftString, image.data(), name.c_str());
      f.AppendRecord(image.data());
    }
  } catch (...) {
  }
  _exit(3);
}

// The table after a kill: it opens, its count is what its size says, and the tools repair it.
void ExpectRecoverable(const std::string& path, const std::string& dir, const std::string& after) {
  SCOPED_TRACE(after);
  {
    TDbfFile f(path);
    f.SetMode(amReadOnly);
    f.IndexPolicy = TDbfFile::ipSkip;
    f.OpenTable();
    const uint64_t size = testutil::ReadBytes(path).size();
    EXPECT_EQ(f.RecordCount(), (size - f.HeaderLength()) / f.RecordSize());
  }
  const auto check = toolrun::Run({kDbftool, "check", path}, dir);
  EXPECT_TRUE(check.status == 0 || check.out.find("problem") != std::string::npos) << check.out << check.err;
  const auto reindex = toolrun::Run({kDbftool, "reindex", path}, dir);
  ASSERT_EQ(reindex.status, 0) << reindex.err;
  const auto clean = toolrun::Run({kDbftool, "check", path}, dir);
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_FALSE(plat::FileExists(path.substr(0, path.size() - 4) + ".mdx.new"));
}

}  // namespace

TEST(Crash, KilledWhileAppendingIndexingOrRebuildingTheTableRecovers) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateIndexedTable(path, 20000);
  const char* env = std::getenv("VELMORA_CRASH_KILLS");
  const int kills = env ? std::atoi(env) : 30;
  std::mt19937 rng(11);
  // How long a rebuild takes here, to kill inside it.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(toolrun::Run({kDbftool, "reindex", path}, dir.Path()).status, 0);
  const int rebuild_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  for (int k = 0; k < kills; ++k) {
    pid_t child;
    const int kind = k % 3;
    const char* what = kind == 0 ? "appending" : kind == 1 ? "reindex" : "index";
    if (kind == 0) {
      child = fork();
      if (child == 0) AppendForEver(path);
    } else if (kind == 1) {
      child = toolrun::Start({kDbftool, "reindex", path}, dir.Path());
    } else {
      toolrun::Run({kDbftool, "droptag", path, "EXTRA"}, dir.Path());  // there when the last build finished
      child = toolrun::Start({kDbftool, "index", path, "EXTRA", "UPPER(NAME)"}, dir.Path());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + int(rng() % uint32_t(std::max(2, rebuild_ms * 6 / 5)))));
    kill(child, SIGKILL);
    toolrun::Wait(child, dir.Path());
    ExpectRecoverable(path, dir.Path(), std::string("killed while ") + what + " (" + std::to_string(k) + ")");
    if (HasFatalFailure()) return;
  }
}

TEST(Crash, RegressionAWalkOverADamagedTreeEndsInTheDamageError) {
  // csv --order over a lightly damaged index once repeated rows for ever (9 GB in a minute):
  // a step across pages re-found its place by key in a tree whose order was broken, and
  // went round. Now a step against the tag's order, or more steps than the file has room
  // for entries, ends the walk in the damage error; check names the loop or the disorder.
  testutil::TempDir dir;
  std::string csv = "NAME\n";
  for (int i = 0; i < 300; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "N%03d", i);
    csv += std::string(name) + "\n";
  }
  testutil::WriteBytes(dir.File("rows.csv"), std::vector<uint8_t>(csv.begin(), csv.end()));
  ASSERT_EQ(toolrun::Run({kDbftool, "create", dir.File("t.dbf"), "NAME:C:10", "--from", dir.File("rows.csv")}, dir.Path()).status, 0);
  ASSERT_EQ(toolrun::Run({kDbftool, "index", dir.File("t.dbf"), "x", "NAME", "--ndx", dir.File("x.ndx")}, dir.Path()).status, 0);
  const std::vector<uint8_t> sound = testutil::ReadBytes(dir.File("x.ndx"));
  auto le32 = [](const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
  const uint32_t root = le32(sound, 0);
  const uint32_t entry = le32(sound, 18) & 0xFFFF;  // key record size
  const uint32_t leaf0 = le32(sound, root * 512 + 4), leaf1 = le32(sound, root * 512 + 4 + entry);
  const uint32_t last0 = le32(sound, leaf0 * 512) - 1;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"two entries swapped across a page boundary",
       [&](std::vector<uint8_t>& b) {
         for (uint32_t k = 0; k < entry; ++k)
           std::swap(b[leaf0 * 512 + 4 + last0 * entry + k], b[leaf1 * 512 + 4 + k]);
       }},
      {"an inner entry naming the page its neighbour names",
       [&](std::vector<uint8_t>& b) {
         for (int k = 0; k < 4; ++k) b[root * 512 + 4 + entry + k] = b[root * 512 + 4 + k];
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> damaged = sound;
    c.damage(damaged);
    testutil::WriteBytes(dir.File("x.ndx"), damaged);
    const auto walk = toolrun::Run({"/usr/bin/timeout", "60", kDbftool, "csv", dir.File("t.dbf"), "--order", dir.File("x.ndx")}, dir.Path());
    EXPECT_EQ(walk.status, 1) << walk.err;  // 124: still walking after a minute
    EXPECT_TRUE(walk.err.find("is damaged") != std::string::npos || walk.err.find("does not match") != std::string::npos)
        << walk.err;
    EXPECT_LE(std::count(walk.out.begin(), walk.out.end(), '\n'), 301);
    const auto check = toolrun::Run({kDbftool, "check", dir.File("t.dbf"), "--ndx", dir.File("x.ndx")}, dir.Path());
    EXPECT_NE(check.status, 0) << check.out;
  }
}
