// Reading and writing a file through a mapping while the file is cut short under it: the accesses that meet
// the missing pages report it and are made again with a system call; nothing faults.
#include "platform/guarded_map.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "test_util.h"

using plat::File;
using plat::FileAccess;

namespace {

constexpr size_t kPage = 4096;

void Fill(File& file, uint64_t from, size_t count, char byte) {
  const std::vector<char> bytes(count, byte);
  file.WriteAt(from, bytes.data(), bytes.size());
}

}  // namespace

// Another process cutting the file short is one ftruncate of the same file: the mapping
// meets the same missing pages whoever cut it.
TEST(GuardedMap, ReadsOfAFileCutShortUnderTheMappingAreReadAgain) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.bin");
  auto writer = File::Open(path, FileAccess::SharedReadWrite, true);
  Fill(*writer, 0, 3 * kPage, 'A');
  auto reader = File::Open(path, FileAccess::ReadOnly, false);
  const uint64_t known = reader->Size();

  char got[16] = {};
  ASSERT_TRUE(reader->ReadMapped(2 * kPage + 8, got, sizeof got, known));
  EXPECT_EQ(std::string(got, sizeof got), std::string(sizeof got, 'A'));
  // Beyond what the caller knows of the file the mapping is not used.
  EXPECT_FALSE(reader->ReadMapped(known - 4, got, sizeof got, known));

  writer->SetSize(kPage);  // the last two pages are gone
  EXPECT_FALSE(reader->ReadMapped(2 * kPage + 8, got, sizeof got, known));
  EXPECT_EQ(reader->ReadAt(2 * kPage + 8, got, sizeof got), 0u);
  // The first page is still there, read through a new mapping.
  ASSERT_TRUE(reader->ReadMapped(8, got, sizeof got, reader->Size()));
  EXPECT_EQ(got[0], 'A');
  reader->PrefetchMapped(2 * kPage, kPage, known);  // a prefetch of a lost page does not fault

  // The file grows again with other bytes: the mapping shows them.
  Fill(*writer, kPage, 2 * kPage, 'B');
  ASSERT_TRUE(reader->ReadMapped(2 * kPage + 8, got, sizeof got, reader->Size()));
  EXPECT_EQ(std::string(got, sizeof got), std::string(sizeof got, 'B'));
  reader->ReleaseMapped(0, kPage);  // the pages let go are read again from the file
  ASSERT_TRUE(reader->ReadMapped(2 * kPage, got, sizeof got, reader->Size()));
  EXPECT_EQ(got[0], 'B');
}

// A file open for writing overwrites the bytes it holds through its view: other opens see the
// bytes at once, and a write into pages another process has cut off meanwhile goes again as
// a system write, which puts the bytes back where they belong (the file grows to hold them).
TEST(GuardedMap, WritesIntoAFileCutShortUnderTheMappingAreWrittenAgain) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.bin");
  auto writer = File::Open(path, FileAccess::SharedReadWrite, true);
  Fill(*writer, 0, 3 * kPage, 'A');
  auto other = File::Open(path, FileAccess::SharedReadWrite, false);
  char got[16] = {};
  ASSERT_TRUE(writer->ReadMapped(0, got, sizeof got, writer->Size()));  // the view exists

  Fill(*writer, 2 * kPage + 8, sizeof got, 'C');
  EXPECT_EQ(other->ReadAt(2 * kPage + 8, got, sizeof got), sizeof got);
  EXPECT_EQ(std::string(got, sizeof got), std::string(sizeof got, 'C'));

  other->SetSize(kPage);  // the last two pages are gone; the writer does not know
  Fill(*writer, 2 * kPage + 8, sizeof got, 'D');
  EXPECT_EQ(other->Size(), 2 * kPage + 8 + sizeof got);
  EXPECT_EQ(other->ReadAt(2 * kPage + 8, got, sizeof got), sizeof got);
  EXPECT_EQ(std::string(got, sizeof got), std::string(sizeof got, 'D'));
  // Through a view mapped again, and past the end (growth goes by a system write).
  ASSERT_TRUE(writer->ReadMapped(0, got, 1, writer->Size()));
  Fill(*writer, 8, 4, 'E');
  Fill(*writer, writer->Size(), 4, 'F');
  std::vector<char> all(2 * kPage + 28);
  ASSERT_EQ(other->ReadAt(0, all.data(), all.size()), all.size());
  EXPECT_EQ(std::string(all.data() + 6, 4), "AAEE");
  EXPECT_EQ(std::string(all.data() + kPage, 8), std::string(8, '\0'));  // the cut pages came back empty
  EXPECT_EQ(std::string(all.data() + all.size() - 4, 4), "FFFF");
}

TEST(GuardedMap, TheStartOfAFileCutToNothingReadsAsZerosAndIsMappedNoMore) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.bin");
  auto writer = File::Open(path, FileAccess::SharedReadWrite, true);
  Fill(*writer, 0, kPage, 'C');
  auto reader = File::Open(path, FileAccess::ReadOnly, false);
  const volatile uint8_t* start = reader->MapStart(64);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start[10], 'C');
  writer->SetSize(0);
  EXPECT_EQ(start[10], 0);  // no fault: zeros, counted
  EXPECT_EQ(reader->MapStart(64), nullptr);
  Fill(*writer, 0, kPage, 'D');
  start = reader->MapStart(64);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start[10], 'D');
}

// The handler takes only faults inside its mappings: a fault elsewhere, or the signal sent by
// another process, still ends the process.
TEST(GuardedMap, AFaultOutsideItsMappingsStillEndsTheProcess) {
  for (const bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "sent" : "a fault");
    testutil::TempDir dir;
    const std::string path = dir.File("t.bin");
    auto file = File::Open(path, FileAccess::SharedReadWrite, true);
    Fill(*file, 0, 2 * kPage, 'E');
    char got[4];
    ASSERT_TRUE(file->ReadMapped(0, got, sizeof got, file->Size()));  // the handler is in place
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      if (sent) {
        ::kill(::getpid(), SIGBUS);
        _exit(0);
      }
      const int fd = ::open(path.c_str(), O_RDWR);
      void* raw = ::mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, fd, 0);
      if (raw == MAP_FAILED || ::ftruncate(fd, 0) != 0) _exit(2);
      const volatile char* bytes = static_cast<const volatile char*>(raw);
      const char seen = bytes[kPage];  // faults: the page is gone
      _exit(seen == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool ended = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2);
    EXPECT_TRUE(ended) << "status " << status;
  }
}

TEST(GuardedMap, MappingsAreListedAndFreedAgain) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.bin");
  auto file = File::Open(path, FileAccess::SharedReadWrite, true);
  Fill(*file, 0, kPage, 'F');
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // More maps than the list has places, made and dropped one after another, all succeed.
  for (int round = 0; round < 3 * plat::GuardedMap::kMaxGuardedMaps; ++round) {
    plat::GuardedMap map;
    ASSERT_TRUE(map.Map(fd, kPage)) << round;
    ASSERT_EQ(map.Bytes()[0], 'F');
    ASSERT_FALSE(map.Faulted());
  }
  // Held at once, the list fills: the map past it fails, and reads go without one.
  std::vector<std::unique_ptr<plat::GuardedMap>> held;
  int made = 0;
  for (int i = 0; i <= plat::GuardedMap::kMaxGuardedMaps; ++i) {
    held.push_back(std::make_unique<plat::GuardedMap>());
    made += held.back()->Map(fd, kPage);
  }
  EXPECT_LE(made, plat::GuardedMap::kMaxGuardedMaps);
  EXPECT_FALSE(held.back()->Mapped());
  ::close(fd);
}
