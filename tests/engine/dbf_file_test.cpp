/*
 * Tests how TDbfFile opens, creates and stamps tables, checked against raw bytes written with
 * RawTable or read back with ReadBytes. The cases cover how the version and language bytes give a
 * table level, and the exact bytes of a new dBase IV table. They also cover which field types and
 * sizes creation refuses, and which opens write the header back. The rest covers the silent abort,
 * the production-index link, and level 7 names, default values and autoincrement.
 */
#include "engine/dbf_file.h"

#include <gtest/gtest.h>

#include "engine/dbf_format.h"
#include "engine/messages.h"
#include "platform/system.h"
#include "raw_table.h"
#include "table_util.h"
#include "test_util.h"

using namespace dbf;
using namespace db;
using testutil::RawTable;

namespace {

// Defaults to read-only, so a test writes only where it asks for a writable mode.
std::unique_ptr<TDbfFile> Open(const std::string& path, TAccessMode mode = amReadOnly) {
  return testutil::OpenTable(path, mode);
}

// Bytes 1 to 3 hold the last-update date: the year minus 1900, kept to one byte, then the month
// and the day.
void ExpectToday(const std::vector<uint8_t>& bytes) {
  plat::LocalTime now = plat::Now();
  EXPECT_EQ(bytes[1], (now.year - 1900) & 0xFF);
  EXPECT_EQ(bytes[2], now.month);
  EXPECT_EQ(bytes[3], now.day);
}

// Returning the definitions lets a call sit directly inside WriteNewStructure.
TDbfFieldDefs& AddField(TDbfFieldDefs& defs, const char* name, char type, int length, int decimals = 0) {
  defs.AddField(name, type, length, decimals);
  return defs;
}

}  // namespace

TEST(DbfFile, VersionByteGivesTableLevel) {
  testutil::TempDir dir;
  struct Case {
    uint8_t version, lang;
    // The same version byte can give different levels depending on the language byte: 0x03 is
    // dBase III with 0 but dBase IV with 0x57.
    int level;  // 0: "Invalid DBF file."
  } cases[] = {{0x03, 0, fmt::kDBase3},    {0x03, 0x57, fmt::kDBase4}, {0x8B, 0, fmt::kDBase3},
               {0x8B, 0x57, fmt::kDBase4}, {0x83, 0x01, fmt::kDBase4}, {0x43, 0, fmt::kDBase3},
               {0xFB, 0x02, fmt::kDBase4}, {0x02, 0, 0},              {0x00, 0, 0},
               {0x05, 0, 0},               {0x30, 0x03, fmt::kVisualFoxPro},
               {0x31, 0x03, fmt::kVisualFoxPro}, {0x32, 0, fmt::kVisualFoxPro}, {0xF5, 0x02, fmt::kFoxPro}};
  for (const auto& c : cases) {
    const std::string path = dir.File("t.dbf");
    testutil::WriteBytes(path, RawTable(c.version, c.lang, {{"NAME", 'C', 5}}, {" abcde"}));
    if (c.level == 0) {
      try {
        Open(path);
        ADD_FAILURE() << "opened version " << int(c.version);
      } catch (const EDbfError& e) {
        EXPECT_STREQ(e.what(), "Invalid DBF file.");
      }
    } else {
      EXPECT_EQ(Open(path)->DbfVersion(), c.level) << int(c.version);
    }
  }
}

TEST(DbfFile, CreatesTheSmallestDBase4TableByteForByte) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  TDbfFile f(path);
  f.SetMode(amExclusiveCreate);
  f.SetDbfVersion(fmt::kDBase4);
  f.OpenTable();
  TDbfFieldDefs defs;
  f.WriteNewStructure(AddField(defs, "name", 'C', 10));
  f.CloseTable();
  std::vector<uint8_t> b = testutil::ReadBytes(path);
  // 66 = 32 main header + 32 for one descriptor + 0x0D terminator + 0x1A end mark. The header
  // length of 65 stops before the end mark. The record length of 11 is the 10-character field plus
  // one leading byte per record.
  ASSERT_EQ(b.size(), 66u);
  EXPECT_EQ(b[0], 0x03);
  ExpectToday(b);
  EXPECT_EQ(b[8] | (b[9] << 8), 65);
  EXPECT_EQ(b[10] | (b[11] << 8), 11);
  // The lower-case name is stored in upper case and NUL-padded to 11 bytes.
  EXPECT_EQ(std::string(b.begin() + 32, b.begin() + 43), std::string("NAME\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(b[43], 'C');
  EXPECT_EQ(b[48], 10);
  EXPECT_EQ(b[64], 0x0D);
  EXPECT_EQ(b[65], 0x1A);
  for (int i : {4, 5, 6, 7, 12, 20, 28, 30, 31, 44, 49, 50, 63}) EXPECT_EQ(b[size_t(i)], 0) << i;
  EXPECT_NE(b[29], 0);  // a dBase IV table names its language driver
  auto reopened = Open(path);
  EXPECT_EQ(reopened->RecordCount(), 0u);
  EXPECT_EQ(reopened->FieldDefs()[0].FieldName(), "NAME");
}

TEST(DbfFile, CreateRefusesWhatCannotBeStored) {
  struct Case {
    int level;
    char type;
    bool ok;
  } cases[] = {{fmt::kDBase4, 'C', true},  {fmt::kDBase4, 'I', false}, {fmt::kDBase3, '@', false},
               {fmt::kDBase4, '+', false}, {fmt::kLevel7, 'I', true},  {fmt::kLevel7, '+', true}};
  for (const auto& c : cases) {
    // amMemory with an empty path lets WriteNewStructure be checked without a file.
    TDbfFile f("");
    f.SetMode(amMemory);
    f.SetDbfVersion(c.level);
    f.OpenTable();
    TDbfFieldDefs defs;
    defs.DbfVersion = c.level;
    AddField(defs, "AMOUNT", c.type, 4);
    if (c.ok) {
      EXPECT_NO_THROW(f.WriteNewStructure(defs));
    } else {
      try {
        f.WriteNewStructure(defs);
        ADD_FAILURE() << c.type;
      } catch (const EDbfError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Invalid field type '") + c.type + "' for field 'AMOUNT'.");
      }
    }
  }
  TDbfFile f("");
  f.SetMode(amMemory);
  f.OpenTable();
  TDbfFieldDefs none;
  // A structure with no fields is refused as well.
  EXPECT_THROW(f.WriteNewStructure(none), EDbfError);
  // Lengths past the 16-bit header fields would wrap into another table: refused.
  for (auto [count, size] : {std::pair{300, 254}, std::pair{2100, 1}}) {
    TDbfFile g("");
    g.SetMode(amMemory);
    g.SetDbfVersion(fmt::kLevel7);
    g.OpenTable();
    TDbfFieldDefs many;
    many.DbfVersion = fmt::kLevel7;
    for (int i = 0; i < count; ++i) AddField(many, ("F" + std::to_string(i)).c_str(), 'C', size);
    try {
      g.WriteNewStructure(many);
      ADD_FAILURE() << count << " fields of " << size;
    } catch (const EDbfError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Field definitions too large", 0), 0u) << e.what();
    }
  }
}

TEST(DbfFile, RecordCountComesFromTheFileSize) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  std::vector<std::string> records(12, " abc");
  testutil::WriteBytes(path, RawTable(0x03, 0x57, {{"N", 'C', 3}}, records, 10));
  {
    auto f = Open(path, amSharedOpen);
    // A shared open takes the count from the file size, and the bytes read afterwards show 12 and
    // today's date written back.
    EXPECT_EQ(f->RecordCount(), 12u);
  }
  auto b = testutil::ReadBytes(path);
  EXPECT_EQ(b[4], 12);
  ExpectToday(b);
}

TEST(DbfFile, ZeroRecordLengthAbortsTheOpenSilently) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  auto raw = RawTable(0x03, 0x57, {{"N", 'C', 3}}, {" abc"});
  // A zero record length gives no error: AbortOpen is set, the table stays closed, and the file is
  // left as it was.
  raw[10] = raw[11] = 0;
  testutil::WriteBytes(path, raw);
  std::unique_ptr<TDbfFile> f;
  ASSERT_NO_THROW(f = Open(path, amSharedOpen));
  EXPECT_TRUE(f->AbortOpen());
  EXPECT_FALSE(f->Opened());
  f.reset();
  EXPECT_EQ(testutil::ReadBytes(path), raw);
}

TEST(DbfFile, ElevenCharacterNameWithoutNul) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  // An 11-character name fills the whole name field with no NUL and is still read, in upper case.
  testutil::WriteBytes(path, RawTable(0x03, 0x57, {{"abcdefghijk", 'C', 3}}, {}));
  EXPECT_EQ(Open(path)->FieldDefs()[0].FieldName(), "ABCDEFGHIJK");
}

TEST(DbfFile, OpeningAndClosingAWritableTableStampsToday) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  testutil::WriteBytes(path, RawTable(0x03, 0x57, {{"N", 'C', 3}}, {" abc"}));
  {
    auto f = Open(path, amSharedOpen);
    // Storing the header and closing a writable table stamps today's date and leaves the 0x1A end
    // mark last.
    f->StoreHeader();
    f->CloseTable();
  }
  auto b = testutil::ReadBytes(path);
  ExpectToday(b);
  EXPECT_EQ(b.back(), 0x1A);
  // Read-only opens change nothing.
  auto raw = RawTable(0x03, 0x57, {{"N", 'C', 3}}, {" abc", " def"}, 1);
  testutil::WriteBytes(path, raw);
  {
    auto f = Open(path, amReadOnly);
    EXPECT_EQ(f->RecordCount(), 2u);
    // StoreHeader on a read-only table writes nothing.
    f->StoreHeader();
  }
  EXPECT_EQ(testutil::ReadBytes(path), raw);
}

TEST(DbfFile, MissingProductionIndex) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  auto raw = RawTable(0x03, 0x57, {{"N", 'C', 3}}, {" abc"});
  // Byte 28 set to 1 links a production index, and none exists in the folder. The handler is asked
  // once. Returning true clears the link in the header and the open goes on; returning false
  // aborts the open.
  raw[28] = 1;
  for (bool remove_link : {true, false}) {
    testutil::WriteBytes(path, raw);
    TDbfFile f(path);
    f.SetMode(amSharedOpen);
    int asked = 0;
    f.OnIndexMissing = [&] {
      ++asked;
      return remove_link;
    };
    f.OpenTable();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(f.AbortOpen(), !remove_link);
    EXPECT_EQ(f.Header()[28], remove_link ? 0 : 1);
  }
}

TEST(DbfFile, Level7HeaderPropertiesAndAutoincrement) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  {
    TDbfFile f(path);
    f.SetMode(amExclusiveCreate);
    f.SetDbfVersion(fmt::kLevel7);
    f.OpenTable();
    TDbfFieldDefs defs;
    defs.DbfVersion = fmt::kLevel7;
    AddField(defs, "A_VERY_LONG_FIELD_NAME_OF_LEVEL_SEVEN", 'C', 5);
    AddField(defs, "ID", '+', 4);
    f.WriteNewStructure(defs);
    // A level 7 header is 68 bytes, then 48 per descriptor, then the terminator: 68 + 96 + 1 =
    // 165.
    EXPECT_EQ(f.HeaderLength(), 68u + 2 * 48 + 1);
    EXPECT_EQ(f.Header()[0], 0x04);
  }
  // Append a property block by hand: a default value for field 1 longer than the field,
  // and "required" for field 2.
  auto b = testutil::ReadBytes(path);
  const size_t block = 68 + 2 * 48 + 1;
  std::vector<uint8_t> props(16 + 2 * 15 + 8, 0);
  props[0] = 2;
  props[2] = 16;
  props[16 + 2] = 1;
  props[16 + 4] = 4;
  props[16 + 11] = uint8_t(16 + 30);
  props[16 + 13] = 8;
  props[31 + 2] = 2;
  props[31 + 4] = 1;
  for (int i = 0; i < 8; ++i) props[size_t(46 + i)] = uint8_t('a' + i);
  // The property block goes right after the terminator, and the header length at bytes 8 and 9 is
  // raised to cover it.
  b.insert(b.begin() + long(block), props.begin(), props.end());
  const uint16_t header_length = uint16_t(block + props.size());
  b[8] = uint8_t(header_length);
  b[9] = uint8_t(header_length >> 8);
  testutil::WriteBytes(path, b);

  auto f = Open(path, amExclusiveOpen);
  const TDbfFieldDef& name = f->FieldDefs()[0];
  // The name is cut to 31 characters.
  EXPECT_EQ(name.FieldName(), "A_VERY_LONG_FIELD_NAME_OF_LEVEL");
  ASSERT_TRUE(name.HasDefault);
  // The 8-byte default is cut to the field's 5 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.DefaultBuf()), 5), "abcde");
  EXPECT_TRUE(f->FieldDefs()[1].Required);
  std::vector<uint8_t> rec(f->RecordSize());
  // AppendRecord writes the next counter value into the record buffer, so each decode after it
  // reads 1, 2, then 3.
  for (int32_t expected : {1, 2, 3}) {
    f->BlankRecord(rec.data());
    EXPECT_EQ(std::string(rec.begin() + 1, rec.begin() + 6), "abcde");
    f->AppendRecord(rec.data());
    int32_t id = 0;
    ASSERT_TRUE(f->DecodeField(1, ftAutoInc, &id, rec.data()));
    EXPECT_EQ(id, expected);
  }
  f->CloseTable();
  // The counter survives in the field's own descriptor.
  auto again = Open(path, amExclusiveOpen);
  // After three appends the next value, 4, is read back from the descriptor on reopening.
  EXPECT_EQ(again->FieldDefs()[1].AutoIncNext, 4);
}
