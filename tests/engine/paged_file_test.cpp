#include "engine/paged_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "engine/messages.h"
#include "test_util.h"

using namespace dbf;

namespace {

// A paged file over a raw file with a header of `header` bytes and pages of `page` bytes.
struct Paged : TPagedFile {
  Paged(const std::string& name, TAccessMode mode, uint32_t header, uint32_t page) : TPagedFile(name) {
    SetMode(mode);
    OpenStream();
    SetHeaderLength(header);
    SetTransferSize(page);
  }
};

}  // namespace

TEST(PagedFile, PageOffsets) {
  Paged f("", amMemory, 65, 11);
  EXPECT_EQ(f.PageOffset(0), 0u);
  EXPECT_EQ(f.PageOffset(1), 65u);
  EXPECT_EQ(f.PageOffset(3), 87u);
  f.SetPagesAfterHeader(false);
  EXPECT_EQ(f.PageOffset(3), 33u);
}

TEST(PagedFile, PageCountIgnoresPartialPages) {
  testutil::TempDir dir;
  struct Case {
    size_t size;
    uint32_t pages;
  } cases[] = {{65 + 3 * 11 + 1, 3}, {65 + 3 * 11 + 10, 3}, {65 + 3 * 11, 3}, {65, 0}, {10, 0}};
  for (const auto& c : cases) {
    testutil::WriteBytes(dir.File("t"), std::vector<uint8_t>(c.size, 'x'));
    Paged f(dir.File("t"), amReadOnly, 65, 11);
    EXPECT_EQ(f.PageCount(), c.pages) << c.size;
  }
}

TEST(PagedFile, ShortFileLoadsHeaderWithZeros) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir.File("t"), {1, 2, 3});
  Paged f(dir.File("t"), amReadOnly, 8, 4);
  const uint8_t expected[8] = {1, 2, 3, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(f.Header(), expected, 8), 0);
}

TEST(PagedFile, MissingFile) {
  testutil::TempDir dir;
  TPagedFile f(dir.File("none.dbf"));
  f.SetMode(amSharedOpen);
  try {
    f.OpenStream();
    FAIL();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.what(), ("Open: file not found: \"" + dir.File("none.dbf") + "\".").c_str());
  }
  // With auto-create the file is made empty and opened in the creating shared mode.
  f.SetAutoCreate(true);
  f.OpenStream();
  EXPECT_EQ(f.Mode(), amSharedCreate);
  EXPECT_TRUE(plat::FileExists(dir.File("none.dbf")));
}

TEST(PagedFile, SetPageCountTruncatesAndExtends) {
  Paged f("", amMemory, 10, 5);
  f.SetPageCount(4);
  EXPECT_EQ(f.StreamSize(), 30u);
  EXPECT_EQ(f.PageCount(), 4u);
  f.SetPageCount(1);
  EXPECT_EQ(f.StreamSize(), 15u);
}

TEST(PagedFile, WritesExtendThePageCount) {
  Paged f("", amMemory, 4, 3);
  const uint8_t page[3] = {'a', 'b', 'c'};
  f.WritePage(1, page);
  f.WritePage(2, page);
  EXPECT_EQ(f.PageCount(), 2u);
  uint8_t back[3];
  EXPECT_EQ(f.ReadPage(2, back), 3u);
  EXPECT_EQ(f.ReadPage(3, back), 0u);
}

TEST(PagedFile, RequireExclusive) {
  struct Case {
    TAccessMode mode;
    bool throws;
  } cases[] = {{amMemory, false},     {amExclusiveCreate, false}, {amExclusiveOpen, false},
               {amSharedOpen, true},  {amSharedCreate, true},     {amReadOnly, true},
               {amNone, true}};
  for (const auto& c : cases) {
    TPagedFile f("x");
    f.SetMode(c.mode);
    if (c.throws) {
      EXPECT_THROW(f.RequireExclusive(), EDbfError);
    } else {
      EXPECT_NO_THROW(f.RequireExclusive());
    }
  }
}

TEST(PagedFile, SharedHeaderIsWrittenAtOnce) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir.File("t"), std::vector<uint8_t>(16, 0));
  Paged shared(dir.File("t"), amSharedOpen, 16, 4);
  shared.Header()[0] = 42;
  shared.MarkHeaderChanged();
  EXPECT_EQ(testutil::ReadBytes(dir.File("t"))[0], 42);

  Paged exclusive(dir.File("u"), amExclusiveCreate, 16, 4);
  exclusive.Header()[0] = 7;
  exclusive.MarkHeaderChanged();
  EXPECT_TRUE(testutil::ReadBytes(dir.File("u")).empty());
  exclusive.CloseStream();
  EXPECT_EQ(testutil::ReadBytes(dir.File("u"))[0], 7);
}

TEST(PagedFile, VirtualPageLocks) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir.File("t"), std::vector<uint8_t>(65 + 5 * 11, ' '));
  Paged a(dir.File("t"), amSharedOpen, 65, 11);
  Paged b(dir.File("t"), amSharedOpen, 65, 11);
  ASSERT_TRUE(a.AcquirePageLock(5, false));
  EXPECT_FALSE(b.AcquirePageLock(5, false));
  // The lock sits on a far-away byte, so the record itself stays readable.
  uint8_t rec[11];
  EXPECT_EQ(b.ReadPage(5, rec), 11u);
  EXPECT_FALSE(b.LockRange(0xEFFFFFF9, 1, false));
  a.ReleasePageLock(5);
  EXPECT_TRUE(b.AcquirePageLock(5, false));
}

TEST(PagedFile, AcquireExclusiveStaysSharedWhileOthersWrite) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir.File("t"), std::vector<uint8_t>(20, ' '));
  Paged a(dir.File("t"), amSharedOpen, 10, 5);
  {
    Paged other(dir.File("t"), amSharedOpen, 10, 5);
    EXPECT_NO_THROW(a.AcquireExclusive());
    EXPECT_EQ(a.Mode(), amSharedOpen);
    EXPECT_TRUE(a.IsOpen());
  }
  a.AcquireExclusive();
  EXPECT_EQ(a.Mode(), amExclusiveOpen);
  a.ReleaseExclusive();
  EXPECT_EQ(a.Mode(), amSharedOpen);
}

// A walk reads runs of pages in place from the file's mapping, stepping inside a run without
// a call. When the file is cut short under it, the read that touches a page gone faults and
// the mapping is dropped: the steps after it must not read through the old run (its memory
// is no longer mapped), and see what the file holds.
TEST(PagedFile, WalkStepsLeaveTheRunOfAMappingThatWasDropped) {
  testutil::TempDir dir;
  constexpr uint32_t kHeader = 64, kPage = 100, kPages = 2000, kKept = 20;
  std::vector<uint8_t> bytes(kHeader + kPages * kPage, 0);
  for (uint32_t n = 1; n <= kPages; ++n) std::memset(bytes.data() + kHeader + (n - 1) * kPage, 'A' + n % 26, kPage);
  testutil::WriteBytes(dir.File("t"), bytes);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    testutil::WriteBytes(dir.File("t"), bytes);
    Paged walker(dir.File("t"), amReadOnly, kHeader, kPage);
    walker.SetReadAhead(true);
    uint8_t page[kPage];
    // Into a run first, then the file loses all but its first pages (and its memory pages
    // past the first, so touching them faults).
    const uint32_t start = forward ? 1 : kPages;
    for (uint32_t i = 0; i < 5; ++i) {
      const uint32_t n = forward ? start + i : start - i;
      ASSERT_EQ(walker.ReadPage(n, page), kPage);
      EXPECT_EQ(page[0], 'A' + n % 26);
    }
    ASSERT_EQ(::truncate(dir.File("t").c_str(), off_t(kHeader + kKept * kPage)), 0);
    for (uint32_t i = 5; i < 400; ++i) {
      const uint32_t n = forward ? start + i : start - i;
      const uint32_t got = walker.ReadPage(n, page);
      if (n <= kKept) {
        ASSERT_EQ(got, kPage) << n;
        EXPECT_EQ(page[0], 'A' + n % 26) << n;
      } else if (uint64_t(kHeader) + n * kPage > 4096) {
        EXPECT_EQ(got, 0u) << n;  // past the cut and its memory page: nothing there
      }
    }
  }
}
