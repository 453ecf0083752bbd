// Damaged tables end in one of the engine's messages or an aborted open: never a crash, a
// hang or a read outside the record, and never a change to the file.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/dbf_file.h"
#include "engine/messages.h"
#include "raw_table.h"
#include "test_util.h"

using namespace dbf;
using testutil::RawTable;

namespace {

// Each case damages a fresh copy of this two-record, three-field table, so damage never
// accumulates between cases.
std::vector<uint8_t> Good() {
  return RawTable(0x03, 0x57, {{"NAME", 'C', 6}, {"PRICE", 'N', 6, 2}, {"BORN", 'D', 8}},
                  {" DOLI    2.18 20010615", " ASPRO   1.05 19990101"});
}

// The value is stored little-endian. The cases use it on the header length at offset 8 and the
// record length at offset 10.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// Error means OpenTable threw. Abort means it returned with AbortOpen set. Opens means every field
// of every record was decoded.
enum class Outcome { Error, Abort, Opens };

// Opens the bytes read-write, reads every field of every record, and reports how it ended.
Outcome TryOpen(const std::string& path, std::string& message) {
  TDbfFile f(path);
  // A shared open can write, so the byte comparisons below show that a failed or aborted open
  // leaves the file unchanged.
  f.SetMode(amSharedOpen);
  try {
    f.OpenTable();
  } catch (const plat::Exception& e) {
    message = e.what();
    return Outcome::Error;
  }
  if (f.AbortOpen()) return Outcome::Abort;
  std::vector<uint8_t> rec(f.RecordSize());
  char text[300];
  for (uint32_t n = 1; n <= f.RecordCount(); ++n) {
    f.ReadPage(n, rec.data());
    // Decoding each field as text goes through whatever the damaged descriptors say about offsets
    // and widths.
    for (int i = 0; i < f.FieldDefs().Count(); ++i) f.DecodeField(i, db::ftString, text, rec.data());
  }
  return Outcome::Opens;
}

}  // namespace

TEST(DamagedDbf, EndsInAMessageAndLeavesTheFileAlone) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    Outcome outcome;
  } cases[] = {
      {"truncated before the record length", [](auto& b) { b.resize(10); }, Outcome::Abort},
      {"truncated in the main header", [](auto& b) { b.resize(20); }, Outcome::Error},
      {"truncated in the first descriptor", [](auto& b) { b.resize(40); }, Outcome::Error},
      {"no descriptor at all", [](auto& b) { b.resize(32); }, Outcome::Error},
      {"empty file", [](auto& b) { b.clear(); }, Outcome::Error},
      {"header length beyond the file", [](auto& b) { Put16(b, 8, 60000); }, Outcome::Opens},
      {"header length below one descriptor", [](auto& b) { Put16(b, 8, 33); }, Outcome::Error},
      {"header length 2 (pack wrote past its header copy)", [](auto& b) { Put16(b, 8, 2); }, Outcome::Error},
      {"record length shorter than the fields", [](auto& b) { Put16(b, 10, 5); }, Outcome::Error},
      {"record length absurd", [](auto& b) { Put16(b, 10, 65535); }, Outcome::Opens},
      {"garbage type letter", [](auto& b) { b[32 + 32 + 11] = 'Z'; }, Outcome::Error},
      {"empty field name", [](auto& b) { b[32] = 0; }, Outcome::Error},
      {"lost terminator", [](auto& b) { b[32 + 3 * 32] = 'X'; }, Outcome::Opens},
      {"count at offset 4 absurd", [](auto& b) { b[7] = 0xFF; }, Outcome::Opens},
      // A fixed-size type stored shorter than its size would read and blank its neighbour.
      {"an I field stored in 2 bytes",
       [](auto& b) {
         // Descriptors start at offset 32, one per 32 bytes, with the type letter at +11 and the
         // length at +16. So 32 + 32 + 11 is the second field's type, and 32 + 3 * 32 is the
         // terminator after three descriptors.
         b[32 + 11] = 'I';
         b[32 + 16] = 2;
       },
       Outcome::Error},
      {"a date field stored in 3 bytes", [](auto& b) { b[32 + 2 * 32 + 16] = 3; }, Outcome::Error},
  };
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  for (const auto& c : cases) {
    auto bytes = Good();
    c.damage(bytes);
    testutil::WriteBytes(path, bytes);
    std::string message;
    Outcome got = TryOpen(path, message);
    EXPECT_EQ(int(got), int(c.outcome)) << c.what << ": " << message;
    // The unchanged-bytes check runs only for Error and Abort. A table that opens is not held to
    // it here.
    if (got == Outcome::Error) {
      EXPECT_EQ(message, "Invalid DBF file.") << c.what;
      EXPECT_EQ(testutil::ReadBytes(path), bytes) << c.what;
    }
    if (got == Outcome::Abort) {
      EXPECT_EQ(testutil::ReadBytes(path), bytes) << c.what;
    }
  }
}

TEST(DamagedDbf, RandomByteFlipsNeverCrash) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    auto bytes = Good();
    int flips = 1 + int(rng() % 4);
    // Flips land in the first 140 bytes. The header is 32 + 3 * 32 + 1 = 129 bytes, so this covers
    // the whole header and the start of the first record.
    for (int k = 0; k < flips; ++k) bytes[rng() % 140] = uint8_t(rng());
    // In one round out of five the file is also cut to a random shorter length, which can leave it
    // empty.
    if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
    testutil::WriteBytes(path, bytes);
    std::string message;
    if (TryOpen(path, message) == Outcome::Error) {
      // Random damage may also end in the field-count message, which the fixed cases never reach.
      EXPECT_TRUE(message == "Invalid DBF file." || message.rfind("Invalid field count", 0) == 0) << message;
    }
  }
}
