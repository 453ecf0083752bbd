/*
 * Tests writing and reading memo values in block files of 512-byte blocks, in the two layouts the
 * level selects: dBase IV values carry an 8-byte prefix with their length, and dBase III values
 * end with two 0x1A bytes. The header's first four bytes hold the next free block, and every write
 * takes fresh blocks from there, so a replaced value stays readable where it was. Further tests
 * open a table that finds its memo file whatever the case of its name, append from two processes
 * at once, and read and append to damaged files without running past them.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/dbt_file.h"
#include "platform/exception.h"
#include "test_util.h"
#include "table_util.h"

using namespace dbf;
using namespace db;

namespace {

// Every setting is made before OpenMemoFile. The default exclusive-create mode lets the loops
// below rebuild one path for each case and check its size exactly.
std::unique_ptr<TDbtFile> NewMemo(const std::string& path, int level, TAccessMode mode = amExclusiveCreate) {
  auto m = std::make_unique<TDbtFile>(path);
  m->SetMode(mode);
  m->DbfVersion = level;
  m->RequestedBlockSize = 512;
  m->OpenMemoFile();
  return m;
}

// Reads bytes 0-3 as a little-endian count. The top byte is widened before its 24-bit shift so
// that it cannot reach an int's sign bit; {2,0,0,0} gives 2.
uint32_t NextFree(const std::vector<uint8_t>& b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24); }

}  // namespace

TEST(Memo, ThreeBytesInANewDBase4File) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbt");
  {
    auto m = NewMemo(path, fmt::kDBase4);
    uint32_t block = 0;
    m->WriteMemo(block, "abc");
    EXPECT_EQ(block, 1u);
  }
  auto b = testutil::ReadBytes(path);
  // Block 0 holds the header and block 1 the value, so 2 × 512 bytes.
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(NextFree(b), 2u);
  // The block size is stored little-endian in header bytes 20-21.
  EXPECT_EQ(b[20] | (b[21] << 8), 512);
  std::vector<uint8_t> block1(b.begin() + 512, b.end());
  // A marker, then the length 0x0B = 11, which counts the 8-byte prefix as well as the 3 bytes of
  // text; the rest of the block is padded with spaces.
  const uint8_t head[] = {0xFF, 0xFF, 0x08, 0x00, 0x0B, 0, 0, 0, 'a', 'b', 'c'};
  std::vector<uint8_t> expected(512, ' ');
  std::copy(std::begin(head), std::end(head), expected.begin());
  EXPECT_EQ(block1, expected);
}

TEST(Memo, BlockLayoutsOfBothForms) {
  struct Case {
    int level;
    size_t length;
    uint32_t blocks;
  } cases[] = {{fmt::kDBase4, 504, 1}, {fmt::kDBase4, 505, 2}, {fmt::kDBase3, 510, 1},
               {fmt::kDBase3, 511, 2}, {fmt::kDBase3, 512, 2}, {fmt::kDBase3, 1, 1},
               {fmt::kDBase4, 5000, 10}};
  testutil::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.File("t.dbt");
    std::string value(c.length, 'x');
    // Cycling letters make a shifted or lost byte show up in the comparison, which a run of one
    // letter would hide.
    for (size_t i = 0; i < value.size(); ++i) value[i] = char('a' + i % 26);
    uint32_t block = 0;
    {
      auto m = NewMemo(path, c.level);
      m->WriteMemo(block, value);
      EXPECT_EQ(block, 1u);
    }
    auto b = testutil::ReadBytes(path);
    // The header block plus the value's blocks, with nothing else appended.
    EXPECT_EQ(b.size(), 512u * (1 + c.blocks)) << c.length;
    EXPECT_EQ(NextFree(b), 1 + c.blocks) << c.length;
    if (c.level == fmt::kDBase3) {
      EXPECT_EQ(b[16], 3);
      // Both end marks follow the last byte of the value directly, even when they spill into the
      // next block.
      EXPECT_EQ(b[512 + c.length], 0x1A);
      EXPECT_EQ(b[512 + c.length + 1], 0x1A);
    }
    // Reading back through a new read-only open checks the bytes on disk, not state held by the
    // writer.
    auto m = NewMemo(path, c.level, amReadOnly);
    std::string back;
    m->ReadMemo(block, back);
    EXPECT_EQ(back, value) << c.length;
  }
}

TEST(Memo, ReplacingWritesFreshBlocksAndLeavesTheOldValue) {
  testutil::TempDir dir;
  auto m = NewMemo(dir.File("t.dbt"), fmt::kDBase4);
  uint32_t block = 0;
  // 1000 + 8 bytes fill blocks 1 and 2.
  m->WriteMemo(block, std::string(1000, 'a'));
  EXPECT_EQ(block, 1u);
  uint32_t replaced = block;
  m->WriteMemo(replaced, std::string(900, 'b'));
  EXPECT_EQ(replaced, 3u);  // fits in the two blocks held, and still goes to fresh ones
  std::string back;
  m->ReadMemo(block, back);
  EXPECT_EQ(back, std::string(1000, 'a'));  // what a record not yet rewritten names
  block = replaced;
  m->WriteMemo(block, std::string(1100, 'c'));
  // 1100 + 8 bytes need three blocks, 5 to 7, so the file ends after block 7: 8 × 512 bytes.
  EXPECT_EQ(block, 5u);
  EXPECT_EQ(m->StreamSize(), 512u * 8);
  m->ReadMemo(block, back);
  EXPECT_EQ(back, std::string(1100, 'c'));
  const uint64_t size = m->StreamSize();
  // An empty value takes no block: the number becomes 0 and the file does not grow.
  m->WriteMemo(block, "");
  EXPECT_EQ(block, 0u);
  EXPECT_EQ(m->StreamSize(), size);
}

TEST(Memo, TableWithMemoFields) {
  testutil::TempDir dir;
  const std::string path = dir.File("NOTES.DBF");
  {
    TDbfFile f(path);
    testutil::MakeTable(f, fmt::kDBase3, {{"CODE", 'C', 7}, {"NOTE", 'M', 0}});
    // With a memo field, a dBase III table's version byte reads 0x83.
    EXPECT_EQ(f.Header()[0], 0x83);
    ASSERT_NE(f.MemoFile(), nullptr);
    std::vector<uint8_t> rec(f.RecordSize());
    f.BlankRecord(rec.data());
    uint32_t block = 0;
    f.MemoFile()->WriteMemo(block, "Note de classe.");
    int32_t stored = int32_t(block);
    f.EncodeField(1, ftInteger, rec.data(), &stored);
    // The memo field stores the block number as ten digits. It starts at byte 8, after the
    // deletion flag and the 7 bytes of CODE.
    EXPECT_EQ(std::string(rec.begin() + 8, rec.end()), "0000000001");
    f.AppendRecord(rec.data());
  }
  // A table named in capitals gets its memo file in capitals; whatever the case of the
  // memo file's name, it is found beside its table.
  ASSERT_TRUE(plat::FileExists(dir.File("NOTES.DBT")));
  std::rename(dir.File("NOTES.DBT").c_str(), dir.File("notes.Dbt").c_str());
  TDbfFile f(path);
  f.SetMode(amReadOnly);
  f.OpenTable();
  ASSERT_NE(f.MemoFile(), nullptr);
  std::vector<uint8_t> rec(f.RecordSize());
  f.ReadPage(1, rec.data());
  int32_t block = 0;
  ASSERT_TRUE(f.DecodeField(1, ftInteger, &block, rec.data()));
  std::string note;
  f.MemoFile()->ReadMemo(uint32_t(block), note);
  EXPECT_EQ(note, "Note de classe.");
  f.CloseTable();
  // Without its memo file the table does not open.
  std::remove(dir.File("notes.Dbt").c_str());
  TDbfFile g(path);
  g.SetMode(amReadOnly);
  try {
    g.OpenTable();
    FAIL();
  } catch (const plat::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Open: file not found: \""), std::string::npos);
    EXPECT_NE(std::string(e.what()).find(".dbt\"."), std::string::npos);
  }
}

TEST(Memo, TwoProcessesAppendingGetDistinctBlocks) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbt");
  // Creates the empty memo file; the temporary closes it at the end of the statement, before
  // either process opens it shared.
  NewMemo(path, fmt::kDBase4);
  auto writer = [&](char c, std::vector<uint32_t>* blocks) {
    auto m = NewMemo(path, fmt::kDBase4, amSharedOpen);
    for (int i = 0; i < 200; ++i) {
      uint32_t block = 0;
      // 600 + 8 bytes take two blocks. With 200 values from each process the file must end at 1 +
      // 2 × 400 blocks, so no block is handed out twice.
      m->WriteMemo(block, std::string(600, c));  // two blocks each
      if (blocks) blocks->push_back(block);
    }
  };
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child calls _exit so that no test-framework teardown or destructor runs twice after the
    // fork.
    writer('y', nullptr);
    ::_exit(0);
  }
  std::vector<uint32_t> mine;
  writer('x', &mine);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto m = NewMemo(path, fmt::kDBase4, amReadOnly);
  EXPECT_EQ(m->StreamSize(), 512u * (1 + 2 * 400));
  // Each of this process's values reads back whole; an overlap with the child's 'y' values would
  // show here.
  for (uint32_t block : mine) {
    std::string back;
    m->ReadMemo(block, back);
    EXPECT_EQ(back, std::string(600, 'x')) << block;
  }
}

TEST(Memo, DamagedFilesGiveShortValuesNeverAHang) {
  struct Case {
    const char* what;
    int level;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint32_t block;
    size_t max_length;
  } cases[] = {
      {"length beyond the file", fmt::kDBase4, [](auto& b) { b[512 + 4] = 0xFF; b[512 + 7] = 0x7F; }, 1, 1024},
      {"length below the prefix", fmt::kDBase4, [](auto& b) { b[512 + 4] = 3; }, 1, 0},
      {"no terminator", fmt::kDBase3, [](auto& b) { for (size_t i = 512; i < b.size(); ++i) b[i] = 'z'; }, 1, 1024},
      {"block beyond the file", fmt::kDBase4, [](auto&) {}, 99, 0},
      {"block size 0", fmt::kDBase4, [](auto& b) { b[20] = 0; b[21] = 0; }, 1, 3},
      {"block size absurd", fmt::kDBase4, [](auto& b) { b[20] = 0x01; b[21] = 0xFF; }, 1, 3},
      {"truncated header", fmt::kDBase4, [](auto& b) { b.resize(100); }, 1, 0},
  };
  testutil::TempDir dir;
  // Regression: a dBase III memo file without end marks made every value run on to the end
  // of the file (a gigabyte of CSV for 3000 rows). A value stops at 64 KiB and says so.
  {
    const std::string path = dir.File("long.dbt");
    { NewMemo(path, fmt::kDBase3); }
    auto bytes = testutil::ReadBytes(path);
    // 300 KiB of 'z' with no end mark after the header block, padding the file the helper created.
    bytes.resize(512 + 300 * 1024, 'z');
    testutil::WriteBytes(path, bytes);
    auto m = NewMemo(path, fmt::kDBase3, amSharedOpen);
    std::string value;
    // A value cut at the limit is reported as false so that callers can tell it is incomplete.
    EXPECT_FALSE(m->ReadMemo(1, value));
    EXPECT_EQ(value.size(), size_t(TDbtFile::kMaxTerminatedValue));
    uint32_t block = 0;
    // The file stays writable: the new value goes after the run of 'z' and ends properly.
    m->WriteMemo(block, "ended");
    EXPECT_TRUE(m->ReadMemo(block, value));
    EXPECT_EQ(value, "ended");
  }
  for (const auto& c : cases) {
    const std::string path = dir.File("t.dbt");
    {
      auto m = NewMemo(path, c.level);
      uint32_t block = 0;
      m->WriteMemo(block, "abc");
      // Resetting the block to 0 makes "def" a new value in block 2 instead of a replacement of
      // "abc".
      m->WriteMemo(block = 0, "def");
    }
    auto bytes = testutil::ReadBytes(path);
    c.damage(bytes);
    testutil::WriteBytes(path, bytes);
    auto m = NewMemo(path, c.level, amSharedOpen);
    std::string value;
    m->ReadMemo(c.block, value);
    EXPECT_LE(value.size(), c.max_length) << c.what;
    // Appending to a damaged file stays within it.
    uint32_t block = 0;
    m->WriteMemo(block, "new");
    // The new value starts no farther than one block past the damaged file's end, however wrong
    // its header.
    EXPECT_LE(uint64_t(block) * m->BlockSize(), bytes.size() + m->BlockSize()) << c.what;
  }
}

TEST(Memo, RegressionDBaseIIIValuesOverSixtyFourKiBAreReadWhole) {
  // A terminated value was read back cut at 65,536 bytes, and an edit saved it so, losing
  // the rest in silence.
  testutil::TempDir dir;
  auto m = NewMemo(dir.File("t.dbt"), fmt::kDBase3);
  std::string long_value;
  for (int i = 0; long_value.size() < 200 * 1024; ++i) long_value += "ligne " + std::to_string(i) + "\r\n";
  uint32_t block = 0;
  // About 200 KiB of CRLF-ended lines, over three times the 64 KiB cap that applies to
  // unterminated runs.
  m->WriteMemo(block, long_value);
  uint32_t after = 0;
  // A second value written after the long one shows that the long one ended where its blocks did;
  // reading it back proves the end mark was found.
  m->WriteMemo(after, "next");
  std::string value;
  EXPECT_TRUE(m->ReadMemo(block, value));
  EXPECT_EQ(value, long_value);
  EXPECT_TRUE(m->ReadMemo(after, value));
  EXPECT_EQ(value, "next");
}

// A header whose next free block lies far past the end of the file (damage) does not send a
// new value there: it goes at the end, for a file open for a while and for one just opened.
TEST(Memo, ANextFreeBlockPastTheEndWritesAtTheEnd) {
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "reopened" : "open before the damage");
    testutil::TempDir dir;
    const std::string path = dir.File("t.dbt");
    NewMemo(path, fmt::kDBase4);
    auto m = NewMemo(path, fmt::kDBase4, amSharedOpen);
    uint32_t block = 0;
    m->WriteMemo(block, std::string(600, 'a'));  // blocks 1 and 2: the file holds 3
    {
      auto f = plat::File::Open(path, plat::FileAccess::SharedReadWrite, false);
      const uint8_t far[4] = {0x40, 0x42, 0x0F, 0x00};  // 1,000,000
      // Offset 0 is the next-free field, so the header now points far past the 3 blocks the file
      // holds.
      f->WriteAt(0, far, 4);
    }
    // The reopened open reads the damaged header afresh; the other case uses state kept from
    // before the damage.
    if (reopen) m = NewMemo(path, fmt::kDBase4, amSharedOpen);
    // The block still holds 1, but the write goes to a fresh block, as with any replacement.
    m->WriteMemo(block, "b");
    EXPECT_EQ(block, 3u);
    // The new value takes only block 3, so the file grows to exactly 4 blocks.
    EXPECT_EQ(m->StreamSize(), 512u * 4);
  }
}
