// FoxPro, Visual FoxPro and Clipper tables: their own layout read from bytes made by hand,
// values written back, .fpt memo files whole and damaged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/dbt_file.h"
#include "engine/messages.h"
#include "platform/civil_date.h"
#include "platform/endian.h"
#include "raw_table.h"
#include "table_util.h"
#include "test_util.h"

using namespace dbf;
using namespace db;
using testutil::RawFoxField;
using plat::DayNumber;
using plat::kMsPerDay;

namespace {

// Read-only unless a test asks for another mode.
std::unique_ptr<TDbfFile> Open(const std::string& path, TAccessMode mode = amReadOnly) {
  return testutil::OpenTable(path, mode);
}

// Little-endian bytes of v, lowest first, as the hand-made Fox records and memo headers here need.
std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (8 * i));
  return s;
}
std::string LE64(uint64_t v) { return LE32(uint32_t(v)) + LE32(uint32_t(v >> 32)); }
// The bit pattern goes through an integer and is written low byte first, so the result does not
// depend on the host's byte order.
std::string Double(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return LE64(u);
}

// The fields of the Visual FoxPro table below; null bits in field order: NAME 0, V's length
// bit 1 then its null bit 2, Q's length bit 3.
const std::vector<RawFoxField> kVfpFields = {
    {"NAME", 'C', 6, 0, fmt::kFoxFieldNullable},
    {"V", 'V', 6, 0, fmt::kFoxFieldNullable},
    {"Q", 'Q', 4, 0, fmt::kFoxFieldBinary},
    {"I", 'I', 4},
    {"Y", 'Y', 8},
    {"T", 'T', 8},
    {"B", 'B', 8, 2},
    {"M", 'M', 4},
    {"L", 'L', 1},
    {"D", 'D', 8},
    {"_NullFlags", '0', 1, 0, fmt::kFoxFieldSystem | fmt::kFoxFieldBinary},
};

TEST(FoxTables, EveryVisualFoxProFieldReadsAsStored) {
  testutil::TempDir dir;
  const std::string path = dir.File("v.dbf");
  std::vector<uint32_t> blocks;
  // The memo text goes into an .fpt with 64-byte blocks; RawFpt reports the block it used in
  // blocks, and record 1's M field points to it.
  testutil::WriteBytes(dir.File("v.fpt"), testutil::RawFpt(64, {{1, "note \xE9t\xE9"}}, blocks));
  // Record 1, after the deletion byte, holds NAME, then V padded with its length 2 in its last
  // byte, then Q's four raw bytes. Then come I = -5, Y as 12345 ten-thousandths, T as a day and
  // milliseconds of the day, B as a double, the memo block, L and D. The null flags 0x02 set only
  // V's length bit.
  const std::string full = std::string(" ") + "Abc   " + std::string("hi\0\0\0\x02", 6) + std::string("\x00\x01\x02\x03", 4) +
                           LE32(uint32_t(-5)) + LE64(12345) + LE32(2460315) + LE32(37230000) + Double(2.5) +
                           LE32(blocks[0]) + "T" + "20240105" + "\x02";
  const std::string nulls = std::string(" ") + "      " + std::string(6, '\0') + std::string(4, '\0') + LE32(0) +
                            LE64(uint64_t(-1)) + LE32(0) + LE32(0) + Double(-0.0) + LE32(0) + "?" + "        " +
                            "\x05";
  // With kFoxHasMemo in the header, the open must find and attach the .fpt beside the table.
  testutil::WriteBytes(path, testutil::RawFoxTable(0x32, 0x03, kVfpFields, {full, nulls}, fmt::kFoxHasMemo));
  auto f = Open(path);
  ASSERT_EQ(f->DbfVersion(), fmt::kVisualFoxPro);
  EXPECT_EQ(f->TableCodePage(), 1252);
  ASSERT_NE(f->MemoFile(), nullptr);
  const auto& defs = f->FieldDefs();
  ASSERT_EQ(defs.Count(), 11);
  // Field 10 is _NullFlags, flagged as a system field, so it is hidden.
  EXPECT_TRUE(defs[10].Hidden());
  EXPECT_FALSE(defs[0].Hidden());
  EXPECT_TRUE(defs[7].IsBlob());
  EXPECT_FALSE(defs[6].IsBlob());  // "B" is a double here

  std::vector<uint8_t> rec(f->RecordSize());
  f->ReadRecords(1, 1, rec.data());
  char text[16];
  ASSERT_TRUE(f->DecodeField(0, ftString, text, rec.data()));
  EXPECT_STREQ(text, "Abc");
  ASSERT_TRUE(f->DecodeField(1, ftString, text, rec.data()));
  EXPECT_STREQ(text, "hi");  // its length bit set: two bytes
  EXPECT_EQ(f->StoredLength(defs[2], rec.data()), 4);  // full: no length bit
  int32_t i = 0;
  ASSERT_TRUE(f->DecodeField(3, ftInteger, &i, rec.data()));
  EXPECT_EQ(i, -5);
  double v = 0;
  ASSERT_TRUE(f->DecodeField(4, ftCurrency, &v, rec.data()));
  // Y is held in ten-thousandths, so the stored 12345 reads as 1.2345.
  EXPECT_DOUBLE_EQ(v, 1.2345);
  ASSERT_TRUE(f->DecodeField(5, ftDateTime, &v, rec.data()));
  // 37230000 ms is 10:20:30 after the start of the day.
  EXPECT_DOUBLE_EQ(v, DayNumber(2024, 1, 5) * kMsPerDay + 37230000.0);
  ASSERT_TRUE(f->DecodeField(6, ftFloat, &v, rec.data()));
  EXPECT_EQ(v, 2.5);
  ASSERT_TRUE(f->DecodeField(7, ftInteger, &i, rec.data()));
  std::string memo;
  // The M field decodes as an integer block number, which the memo file then reads.
  EXPECT_TRUE(f->MemoFile()->ReadMemo(uint32_t(i), memo));
  EXPECT_EQ(memo, "note \xE9t\xE9");

  f->ReadRecords(2, 1, rec.data());
  EXPECT_TRUE(f->IsNull(defs[0], rec.data()));
  EXPECT_FALSE(f->DecodeField(0, ftString, text, rec.data()));
  EXPECT_TRUE(f->IsNull(defs[1], rec.data()));
  EXPECT_FALSE(f->IsNull(defs[3], rec.data()));
  ASSERT_TRUE(f->DecodeField(3, ftInteger, &i, rec.data()));  // 0 is a value
  EXPECT_EQ(i, 0);
  ASSERT_TRUE(f->DecodeField(4, ftCurrency, &v, rec.data()));
  // All 64 bits set is -1 ten-thousandth, so -0.0001.
  EXPECT_DOUBLE_EQ(v, -0.0001);
  EXPECT_FALSE(f->DecodeField(5, ftDateTime, &v, rec.data()));  // no date-time
  EXPECT_FALSE(f->DecodeField(7, ftInteger, &i, rec.data()));   // no memo
  EXPECT_FALSE(f->DecodeField(8, ftBoolean, nullptr, rec.data()));  // "?": not set
}

TEST(FoxTables, LayoutsOfTheFamily) {
  // The version byte, the memo file beside the table and the Clipper length rule decide.
  testutil::TempDir dir;
  struct Case {
    const char* what;
    uint8_t version;
    const char* memo_ext;  // nullptr: no memo file
    int level;
    bool fpt;
  } cases[] = {
      {"FoxPro with memo", 0xF5, ".fpt", fmt::kFoxPro, true},
      {"0x83 beside an .fpt", 0x83, ".fpt", fmt::kFoxPro, true},
      {"0x83 beside a .dbt", 0x83, ".dbt", fmt::kDBase4, false},  // a language driver: dBase IV
      {"Visual FoxPro", 0x30, ".fpt", fmt::kVisualFoxPro, true},
      {"Visual FoxPro with autoincrement", 0x31, nullptr, fmt::kVisualFoxPro, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("t.dbf");
    // Memo files from an earlier case are removed, so each case sees only the one it writes.
    std::remove(dir.File("t.fpt").c_str());
    std::remove(dir.File("t.dbt").c_str());
    const bool memo = c.memo_ext != nullptr;
    const bool vfp = c.level == fmt::kVisualFoxPro;
    std::vector<RawFoxField> fields = {{"NAME", 'C', 4}};
    // A Visual FoxPro memo field is 4 binary bytes and the older ones 10 characters; the record
    // text below matches each.
    if (memo) fields.push_back({"NOTE", 'M', vfp ? 4 : 10});
    std::string record = " abcd";
    if (memo) record += vfp ? LE32(0) : std::string(10, ' ');
    testutil::WriteBytes(path, testutil::RawFoxTable(c.version, 0x02, fields, {record}));
    if (memo) {
      std::vector<uint32_t> blocks;
      // For the two cases with the same version byte, only this file beside the table changes the
      // level that is read.
      if (c.fpt) testutil::WriteBytes(dir.File(std::string("t") + c.memo_ext), testutil::RawFpt(64, {}, blocks));
      else testutil::WriteBytes(dir.File("t.dbt"), std::vector<uint8_t>(512, 0));
    }
    auto f = Open(path);
    EXPECT_EQ(f->DbfVersion(), c.level);
    // Every layout puts the first field right after the single deletion byte.
    EXPECT_EQ(f->FieldDefs()[0].Offset, 1);
    if (memo) {
      ASSERT_NE(f->MemoFile(), nullptr);
      EXPECT_EQ(f->MemoFile()->Fpt, c.fpt);
    }
  }
  // Clipper: the decimals byte of a character field holds the high byte of its length.
  const std::string path = dir.File("clp.dbf");
  const std::string long_text(299, 'a');
  // The high byte of 300 goes in the decimals slot, so a 300-character field fits though one
  // length byte stops at 255. N then starts at 1 + 300 = 301.
  testutil::WriteBytes(path, testutil::RawFoxTable(0x03, 0, {{"LONG", 'C', 300, 300 >> 8}, {"N", 'N', 3}},
                                                   {" " + long_text + "z" + "  7"}));
  auto f = Open(path, amExclusiveOpen);
  ASSERT_EQ(f->FieldDefs()[0].Size(), 300);
  EXPECT_EQ(f->FieldDefs()[1].Offset, 301);
  std::vector<uint8_t> rec(f->RecordSize());
  f->ReadRecords(1, 1, rec.data());
  // 301 bytes leave room for the 300 characters and the terminating zero.
  std::string text(301, '\0');
  ASSERT_TRUE(f->DecodeField(0, ftString, text.data(), rec.data()));
  EXPECT_EQ(std::string(text.c_str()), long_text + "z");
  const std::string other(300, 'b');
  // Writing 300 characters must stay within field 0's extended length, which the check of N below
  // confirms.
  f->EncodeField(0, ftString, rec.data(), other.c_str());
  int32_t n = 0;
  ASSERT_TRUE(f->DecodeField(1, ftInteger, &n, rec.data()));
  EXPECT_EQ(n, 7);  // the neighbour untouched
}

TEST(FoxTables, FptValuesWholeCutOrDamaged) {
  testutil::TempDir dir;
  const std::string value(300, 'x');  // several blocks of 64
  struct Case {
    const char* what;
    uint16_t block_size;
    size_t cut;  // bytes taken off the end of the memo file
    bool whole;
    const char* error;  // an open that fails, with this text in its message
  } cases[] = {
      {"blocks of 64", 64, 0, true, nullptr},
      {"blocks of 33, an odd size", 33, 0, true, nullptr},
      {"blocks of 512", 512, 0, true, nullptr},
      {"the end cut off", 64, 100, false, nullptr},
      {"no block size", 0, 0, false, "is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("m.dbf");
    std::vector<uint32_t> blocks;
    // A zero block size cannot build the file, so 64 is used and the two header bytes of the size
    // are cleared afterwards.
    std::vector<uint8_t> fpt = testutil::RawFpt(c.block_size ? c.block_size : 64, {{1, value}}, blocks);
    if (c.block_size == 0) fpt[6] = fpt[7] = 0;
    // std::min keeps a cut longer than the file from wrapping the size below zero.
    fpt.resize(fpt.size() - std::min(c.cut, fpt.size()));
    testutil::WriteBytes(dir.File("m.fpt"), fpt);
    testutil::WriteBytes(path, testutil::RawFoxTable(0x30, 0x03, {{"M", 'M', 4}}, {" " + LE32(blocks[0])}, 0x02));
    try {
      auto f = Open(path);
      ASSERT_EQ(c.error, nullptr) << "opened";
      std::string read;
      // A cut file reports false, and whatever it returns must be a prefix of the value and no
      // longer than it.
      EXPECT_EQ(f->MemoFile()->ReadMemo(blocks[0], read), c.whole);
      EXPECT_EQ(read, c.whole ? value : value.substr(0, read.size()));
      EXPECT_LE(read.size(), value.size());
    } catch (const plat::Exception& e) {
      // Only the case with an error text may land here, and the message must contain that text.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // A missing .fpt fails the open as a missing .dbt does, naming the file.
  std::remove(dir.File("m.fpt").c_str());
  try {
    Open(dir.File("m.dbf"));
    ADD_FAILURE() << "opened without its memo file";
  } catch (const plat::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("m.fpt"), std::string::npos) << e.what();
  }
}

TEST(FoxTables, WrittenValuesAndNullsReadBack) {
  testutil::TempDir dir;
  for (int level : {fmt::kFoxPro, fmt::kVisualFoxPro}) {
    SCOPED_TRACE(level);
    const bool vfp = level == fmt::kVisualFoxPro;
    const std::string path = dir.File(vfp ? "w_vfp.dbf" : "w_fox.dbf");
    {
      TDbfFile f(path);
      f.SetMode(amExclusiveCreate);
      f.SetDbfVersion(level);
      f.OpenTable();
      TDbfFieldDefs defs;
      defs.DbfVersion = level;
      // Only Visual FoxPro makes NAME nullable, so only there can record 2's null text set the
      // null bit.
      defs.AddField("NAME", 'C', 8).FoxFlags = vfp ? fmt::kFoxFieldNullable : 0;
      defs.AddField("NOTE", 'M', 0);
      if (vfp) {
        defs.AddField("I", 'I', 4);
        defs.AddField("Y", 'Y', 8);
        defs.AddField("T", 'T', 8);
      }
      f.WriteNewStructure(defs);
      // After the structure is written, the first header byte shows the version chosen for the
      // level.
      ASSERT_EQ(f.Header()[0], vfp ? 0x30 : 0xF5);
      std::vector<uint8_t> rec(f.RecordSize());
      for (int r = 0; r < 2; ++r) {
        f.BlankRecord(rec.data());
        // Record 2 gets a null name. In Visual FoxPro it becomes a stored null, and in FoxPro only
        // empty text, yet both read back as no value.
        f.EncodeField(0, ftString, rec.data(), r == 0 ? "Zoé" : nullptr);
        uint32_t block = 0;
        // WriteMemo hands back through block the block it used, which the memo field then stores
        // as an integer.
        f.MemoFile()->WriteMemo(block, r == 0 ? std::string(200, 'n') : std::string("court"));
        const int32_t stored = int32_t(block);
        f.EncodeField(1, ftInteger, rec.data(), &stored);
        if (vfp) {
          // The smallest int32, written as -2147483647 - 1 because the literal 2147483648 does not
          // fit an int; it must read back as a value.
          const int32_t i = r == 0 ? -2147483647 - 1 : 0;
          f.EncodeField(2, ftInteger, rec.data(), &i);
          const double y = r == 0 ? -12.3456 : 0.0001;
          f.EncodeField(3, ftCurrency, rec.data(), &y);
          // 86399000 ms is 23:59:59, the last second of the leap day.
          const double t = DayNumber(2024, 2, 29) * kMsPerDay + (r == 0 ? 86399000.0 : 0.0);
          f.EncodeField(4, ftDateTime, rec.data(), &t);
        }
        f.AppendRecord(rec.data());
      }
      // Closing inside the block finishes the writes before the same file is opened again for
      // reading.
      f.CloseTable();
    }
    auto f = Open(path);
    std::vector<uint8_t> rec(f->RecordSize());
    f->ReadRecords(1, 1, rec.data());
    char text[16];
    ASSERT_TRUE(f->DecodeField(0, ftString, text, rec.data()));
    EXPECT_STREQ(text, "Zoé");
    int32_t block = 0;
    ASSERT_TRUE(f->DecodeField(1, ftInteger, &block, rec.data()));
    std::string memo;
    EXPECT_TRUE(f->MemoFile()->ReadMemo(uint32_t(block), memo));
    EXPECT_EQ(memo, std::string(200, 'n'));
    if (vfp) {
      int32_t i = 0;
      ASSERT_TRUE(f->DecodeField(2, ftInteger, &i, rec.data()));
      EXPECT_EQ(i, -2147483647 - 1);  // a value here, not the empty form
      double v = 0;
      ASSERT_TRUE(f->DecodeField(3, ftCurrency, &v, rec.data()));
      EXPECT_DOUBLE_EQ(v, -12.3456);
      ASSERT_TRUE(f->DecodeField(4, ftDateTime, &v, rec.data()));
      EXPECT_DOUBLE_EQ(v, DayNumber(2024, 2, 29) * kMsPerDay + 86399000.0);
    }
    f->ReadRecords(2, 1, rec.data());
    EXPECT_EQ(f->IsNull(f->FieldDefs()[0], rec.data()), vfp);
    EXPECT_FALSE(f->DecodeField(0, ftString, text, rec.data()));
  }
}

TEST(FoxTables, AutoincrementingIntegersTakeTheirCounterAndStep) {
  testutil::TempDir dir;
  const std::string path = dir.File("a.dbf");
  // The ID descriptor is flagged autoincrement, with 10 as its counter and 5 as its step.
  testutil::WriteBytes(path, testutil::RawFoxTable(0x31, 0x03, {{"ID", 'I', 4, 0, fmt::kFoxFieldAutoInc, 10, 5}, {"N", 'C', 2}}, {}));
  {
    auto f = Open(path, amExclusiveOpen);
    std::vector<uint8_t> rec(f->RecordSize());
    for (int r = 0; r < 2; ++r) {
      f->BlankRecord(rec.data());
      // Records go in blank, and the append itself gives ID its next number.
      f->AppendRecord(rec.data());
    }
    f->CloseTable();
  }
  auto f = Open(path);
  std::vector<uint8_t> rec(f->RecordSize());
  for (int32_t r = 1, want = 10; r <= 2; ++r, want += 5) {
    f->ReadRecords(uint32_t(r), 1, rec.data());
    int32_t id = 0;
    ASSERT_TRUE(f->DecodeField(0, ftInteger, &id, rec.data()));
    EXPECT_EQ(id, want);
  }
  // After 10 and 15 are given out, the counter in the first field descriptor, 32 bytes into the
  // header, holds 20.
  EXPECT_EQ(plat::GetLE32(f->Header() + 32 + fmt::kFoxDescAutoIncNext), 20u);  // the next one
}

TEST(FoxTables, AStructuralIndexKeepsTheTableReadOnly) {
  testutil::TempDir dir;
  const std::string path = dir.File("c.dbf");
  testutil::WriteBytes(path, testutil::RawFoxTable(0x30, 0x03, {{"NAME", 'C', 4}}, {" abcd"}, fmt::kFoxHasCdx));
  // With kFoxHasCdx in the header, writes are refused even in exclusive mode, so the index beside
  // the table does not fall out of step.
  auto f = Open(path, amExclusiveOpen);
  EXPECT_TRUE(f->HasStructuralIndex());
  std::vector<uint8_t> rec(f->RecordSize(), ' ');
  try {
    f->AppendRecord(rec.data());
    ADD_FAILURE() << "appended to a table whose .cdx index would go stale";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find(".cdx"), std::string::npos) << e.what();
  }
  EXPECT_THROW(f->BeginRecordEdit(1, rec.data()), EDbfError);
  // The refused writes leave only the one record written by hand.
  EXPECT_EQ(f->RecordCount(), 1u);
}

}  // namespace
