/*
 * Tests File opens in each share mode, the errors an open throws, writes through a read-only open,
 * byte-range locks between two opens in one process, the in-memory file, and case-insensitive name
 * lookup. Each disk test works inside its own testutil::TempDir.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "test_util.h"

using plat::File;
using plat::FileAccess;

// Two read-write opens conflict whenever either is exclusive, in either order, while a read-only
// open can sit beside an exclusive one in both orders.
TEST(File, ShareModesOfTwoOpens) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.bin");
  plat::CreateEmptyFile(path);
  struct Case {
    FileAccess first, second;
    bool second_opens;
  } cases[] = {
      {FileAccess::SharedReadWrite, FileAccess::SharedReadWrite, true},
      {FileAccess::SharedReadWrite, FileAccess::ExclusiveReadWrite, false},
      {FileAccess::ExclusiveReadWrite, FileAccess::SharedReadWrite, false},
      {FileAccess::ExclusiveReadWrite, FileAccess::ExclusiveReadWrite, false},
      {FileAccess::ExclusiveReadWrite, FileAccess::ReadOnly, true},
      {FileAccess::ReadOnly, FileAccess::ExclusiveReadWrite, true},
  };
  for (const auto& c : cases) {
    // a is destroyed at the end of each pass, and the second open's result is a temporary closed
    // at once, so every case starts with the file unopened.
    auto a = File::Open(path, c.first, false);
    if (c.second_opens) {
      EXPECT_NO_THROW(File::Open(path, c.second, false));
    } else {
      EXPECT_THROW(File::Open(path, c.second, false), plat::EFOpenError);
    }
  }
  // Once the first holder closes, the exclusive open succeeds.
  EXPECT_NO_THROW(File::Open(path, FileAccess::ExclusiveReadWrite, false));
}

TEST(File, OpenErrors) {
  testutil::TempDir dir;
  EXPECT_THROW(File::Open(dir.File("missing"), FileAccess::ReadOnly, false), plat::EFOpenError);
  try {
    // Opening a directory must also throw EFOpenError, and its message must hold "Cannot open
    // file"; FAIL is reached only if nothing was thrown.
    File::Open(dir.Path(), FileAccess::ReadOnly, false);
    FAIL() << "a directory opened as a file";
  } catch (const plat::EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file"), std::string::npos);
  }
}

TEST(File, ReadOnlyWritesFailAndChangeNothing) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.bin");
  testutil::WriteBytes(path, {1, 2, 3});
  auto f = File::Open(path, FileAccess::ReadOnly, false);
  uint8_t b = 9;
  EXPECT_THROW(f->WriteAt(0, &b, 1), plat::EInOutError);  // once taken in silence
  // SetSize on a read-only open does not throw here, yet the file keeps its three bytes.
  f->SetSize(0);
  EXPECT_EQ(testutil::ReadBytes(path), (std::vector<uint8_t>{1, 2, 3}));
  uint8_t buf[8];
  // ReadAt returns the count really read: from offset 1 of a 3-byte file that is 2, though 8 were
  // asked for.
  EXPECT_EQ(f->ReadAt(1, buf, 8), 2u);
}

TEST(File, LocksConflictBetweenTwoOpensOfOneProcess) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.bin");
  plat::CreateEmptyFile(path);
  auto a = File::Open(path, FileAccess::SharedReadWrite, false);
  auto b = File::Open(path, FileAccess::SharedReadWrite, false);
  // Locks belong to each open, not to the process: b is refused the byte a holds, still gets the
  // byte next to it, and gets the first byte once a unlocks it.
  EXPECT_TRUE(a->LockRange(0xEFFFFFF9, 1, false));
  EXPECT_FALSE(b->LockRange(0xEFFFFFF9, 1, false));
  EXPECT_TRUE(b->LockRange(0xEFFFFFF8, 1, false));
  a->UnlockRange(0xEFFFFFF9, 1);
  EXPECT_TRUE(b->LockRange(0xEFFFFFF9, 1, false));
}

TEST(File, MemoryFileGrowsAndShrinks) {
  auto m = File::Memory();
  const uint8_t data[] = {7, 8};
  // Writing 2 bytes at offset 4 of an empty memory file grows it to 6, and bytes 0 to 3 read back
  // as zeros.
  m->WriteAt(4, data, 2);
  EXPECT_EQ(m->Size(), 6u);
  uint8_t out[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(m->ReadAt(0, out, 6), 6u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[5], 8);
  // After shrinking to 1 byte, a read of 6 returns only 1.
  m->SetSize(1);
  EXPECT_EQ(m->ReadAt(0, out, 6), 1u);
}

TEST(File, CaseInsensitiveLookup) {
  testutil::TempDir dir;
  plat::CreateEmptyFile(dir.File("GET.DBF"));
  // A name that differs only in case resolves to the name on disk; a name with no match comes back
  // unchanged.
  EXPECT_EQ(plat::ResolveCaseInsensitive(dir.File("get.dbf")), dir.File("GET.DBF"));
  EXPECT_EQ(plat::ResolveCaseInsensitive(dir.File("none.dbf")), dir.File("none.dbf"));
}
