/*
 * Checks how TDbfFile turns the bytes of one field into typed values and back. Each test builds a
 * memory-only table through OneField and writes stored text or bytes just after the record's
 * leading byte. It then calls DecodeField with the field definition, or EncodeField with the field
 * index, and compares the typed result or the stored bytes. DecodeField's return tells whether the
 * field holds a value, so cases that expect false check only that the field is empty. BlankRecord
 * is checked on its own, for the bytes each native type starts from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "table_util.h"

using namespace dbf;
using namespace db;

namespace {

// A table in memory with one field of the given native type, length and decimals.
struct OneField {
  TDbfFile file{""};
  std::vector<uint8_t> record;

  OneField(char native, int length, int decimals = 0, int level = fmt::kDBase4) {
    testutil::MakeTable(file, level, {{"F", native, length, decimals}}, nullptr, amMemory);
    // Filled with spaces so the leading byte and any field bytes left unset read as blanks;
    // RecordSize counts that leading byte, which is why Set and Stored start at offset 1.
    record.assign(file.RecordSize(), ' ');
  }
  // Both overloads copy to offset 1, the first byte of the only field; the caller keeps the size
  // within the field's length.
  void Set(const std::vector<uint8_t>& bytes) { std::memcpy(record.data() + 1, bytes.data(), bytes.size()); }
  void Set(const std::string& text) { std::memcpy(record.data() + 1, text.data(), text.size()); }
  // Everything after the leading byte, which is the whole field because the table has only one.
  std::string Stored() const { return std::string(record.begin() + 1, record.end()); }
  const TDbfFieldDef& Def() const { return file.FieldDefs()[0]; }
};

// Each int becomes a uint8_t by the conversion in the range constructor, so only its low eight
// bits are kept.
std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

}  // namespace

TEST(FieldCodec, DecodeText) {
  struct Case {
    char native;
    int length, decimals;
    const char* stored;
    TFieldType type;
    // The expected return of DecodeField; when it is false the case stops before expected is
    // compared.
    bool present;
    const char* expected;  // as text
  } cases[] = {
      {'N', 5, 0, "   42", ftInteger, true, "42"},
      {'N', 5, 0, "   42", ftString, true, "   42"},
      {'N', 6, 1, "  4.5 ", ftFloat, true, "4.5"},
      {'N', 6, 1, " -1e2 ", ftFloat, true, "-100"},
      {'N', 6, 1, "  4,5 ", ftFloat, true, "0"},
      {'N', 5, 0, "  x  ", ftInteger, true, "0"},
      {'C', 6, 0, " ab   ", ftString, true, " ab"},
      {'C', 6, 0, "      ", ftString, false, ""},
      {'L', 1, 0, "?", ftBoolean, true, "0"},
      {'L', 1, 0, "t", ftBoolean, true, "1"},
      {'L', 1, 0, "Y", ftBoolean, true, "0"},
      {'L', 1, 0, " ", ftBoolean, false, ""},
      {'D', 8, 0, "        ", ftDate, false, ""},
      {'D', 8, 0, "00000000", ftDate, false, ""},
      {'D', 8, 0, "20061308", ftDate, true, "1899-12-30"},
      {'D', 8, 0, "2006  08", ftDate, true, "2006-01-08"},
      {'D', 8, 0, "20240229", ftDate, true, "2024-02-29"},
      {'D', 8, 0, "2024", ftDate, true, "2024-01-01"},
  };
  // The cases show several rules. Numeric text that does not parse, such as '4,5' or 'x', still
  // counts as present and decodes to 0. Character fields keep leading spaces, drop trailing ones,
  // and read as empty when all blank. Of the logicals only 't' reads as true. Blank or all-zero
  // dates are empty, and month 13 gives 1899-12-30. Blank month digits read as January, and a year
  // alone, padded with spaces to "2024    ", gives January 1.
  for (const auto& c : cases) {
    OneField t(c.native, c.length, c.decimals);
    t.Set(std::string(c.stored));
    // Each destination starts at a marker value, so a decode that wrote nothing could not match by
    // chance.
    char text[300] = {};
    int16_t b = -1;
    int32_t i = -1;
    double d = -1;
    // The destination type follows the requested type: a character buffer for text, 16 bits for
    // booleans, a double for floats, and 32 bits for integers and date day numbers.
    void* dst = c.type == ftString ? static_cast<void*>(text)
                : c.type == ftBoolean ? static_cast<void*>(&b)
                : c.type == ftFloat ? static_cast<void*>(&d)
                : static_cast<void*>(&i);
    SCOPED_TRACE(std::string(1, c.native) + " '" + c.stored + "'");
    EXPECT_EQ(t.file.DecodeField(t.Def(), c.type, dst, t.record.data()), c.present);
    // The same call with a null destination must still report whether the field holds a value.
    EXPECT_EQ(t.file.DecodeField(t.Def(), c.type, nullptr, t.record.data()), c.present);
    if (!c.present) continue;
    std::string got;
    if (c.type == ftString) got = text;
    else if (c.type == ftBoolean) got = std::to_string(b);
    else if (c.type == ftFloat) got = FormatShortest(d);
    else if (c.type == ftDate) {
      int y, m, dd;
      DateOfDayNumber(i, y, m, dd);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, dd);
      got = buf;
    } else got = std::to_string(i);
    EXPECT_EQ(got, c.expected);
  }
  OneField t('C', 3);
  // With no record at all, DecodeField reports no value.
  EXPECT_FALSE(t.file.DecodeField(t.Def(), ftString, nullptr, nullptr));
}

TEST(FieldCodec, BinaryIntegers) {
  struct Case {
    std::vector<uint8_t> stored;
    bool present;
    int32_t value;
  } cases[] = {{Bytes({0x80, 0, 0, 5}), true, 5},
               {Bytes({0x7F, 0xFF, 0xFF, 0xFF}), true, -1},
               {Bytes({0, 0, 0, 0}), false, 0},
               {Bytes({0x80, 0, 0, 0}), true, 0}};
  // As the cases show, the four bytes are big-endian with the top bit flipped. 0x80000005 reads 5,
  // 0x7FFFFFFF reads -1 and 0x80000000 is the value zero, while four zero bytes read as empty.
  for (const auto& c : cases) {
    OneField t('I', 4, 0, fmt::kLevel7);
    t.Set(c.stored);
    int32_t v = 99;
    EXPECT_EQ(t.file.DecodeField(t.Def(), ftInteger, &v, t.record.data()), c.present);
    if (c.present) {
      EXPECT_EQ(v, c.value);
      // Encoding the decoded value into a fresh table must reproduce the same bytes, so the round
      // trip is checked byte for byte.
      OneField back('I', 4, 0, fmt::kLevel7);
      back.file.EncodeField(0, ftInteger, back.record.data(), &v);
      EXPECT_EQ(back.Stored(), t.Stored());
    }
  }
}

TEST(FieldCodec, BinaryDoubles) {
  struct Case {
    double value;
    std::vector<uint8_t> stored;
  } cases[] = {{1.0, Bytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0})},
               {-1.0, Bytes({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
               {0.0, Bytes({0x80, 0, 0, 0, 0, 0, 0, 0})},
               {-0.0, Bytes({0x80, 0, 0, 0, 0, 0, 0, 0})}};
  // The stored form is the big-endian IEEE double: the sign bit is flipped for 1.0 and every bit
  // is inverted for -1.0, as their rows show. -0.0 is stored like 0.0 and compares equal to it on
  // the way back.
  for (const auto& c : cases) {
    OneField t('O', 8, 0, fmt::kLevel7);
    t.file.EncodeField(0, ftFloat, t.record.data(), &c.value);
    EXPECT_EQ(t.Stored(), std::string(c.stored.begin(), c.stored.end())) << c.value;
    double back = 99;
    EXPECT_TRUE(t.file.DecodeField(t.Def(), ftFloat, &back, t.record.data()));
    EXPECT_EQ(back, c.value);
  }
  // Byte order follows numeric order.
  std::vector<std::string> stored;
  // std::string compares its chars as unsigned bytes, so is_sorted on the stored strings checks
  // the same order a byte-wise index would see.
  for (double v : {-1e10, -2.5, -1.0, 0.0, 0.5, 1.0, 3e7}) {
    OneField t('O', 8, 0, fmt::kLevel7);
    t.file.EncodeField(0, ftFloat, t.record.data(), &v);
    stored.push_back(t.Stored());
  }
  EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()));
}

TEST(FieldCodec, TimestampField) {
  OneField t('@', 8, 0, fmt::kLevel7);
  const double when = 45000.5;  // a day-count date-time at noon
  t.file.EncodeField(0, ftDateTime, t.record.data(), &when);
  double back = 0;
  ASSERT_TRUE(t.file.DecodeField(t.Def(), ftDateTime, &back, t.record.data()));
  // With the default handling, the day-count value comes back unchanged.
  EXPECT_DOUBLE_EQ(back, when);
  // With dtDateTime the same stored bytes come back in milliseconds, equal to DateTimeToMs of the
  // day-count value.
  t.file.DateTimeHandling = dtDateTime;
  ASSERT_TRUE(t.file.DecodeField(t.Def(), ftDateTime, &back, t.record.data()));
  EXPECT_DOUBLE_EQ(back, DateTimeToMs(when));
  // A null value writes the empty form, which then reads as absent.
  t.file.EncodeField(0, ftDateTime, t.record.data(), nullptr);
  EXPECT_FALSE(t.file.DecodeField(t.Def(), ftDateTime, nullptr, t.record.data()));
  // NaN and infinities stored by another program are no date: they read as empty.
  for (double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    // Each odd value goes in through the ftFloat path and must still read as absent through
    // ftDateTime.
    t.file.EncodeField(0, ftFloat, t.record.data(), &odd);
    EXPECT_FALSE(t.file.DecodeField(t.Def(), ftDateTime, &back, t.record.data())) << odd;
  }
}

TEST(FieldCodec, EncodeText) {
  const int32_t day = DayNumber(2006, 1, 8);
  struct Case {
    char native;
    int length, decimals;
    TFieldType type;
    double number;
    const char* stored;
  } cases[] = {
      {'N', 5, 0, ftInteger, 42, "00042"},
      {'N', 3, 0, ftInteger, -7, "-07"},
      {'N', 4, 0, ftInteger, 123456, "3456"},
      {'N', 4, 0, ftSmallint, -1, "-001"},
      {'N', 10, 2, ftFloat, 3.5, "      3.50"},
      {'N', 5, 2, ftFloat, 123.456, "*****"},
      {'N', 4, 0, ftFloat, -12345, "****"},
      {'N', 6, 0, ftFloat, 2.5, "     3"},
      // Wider than 15 digits: every digit of the value's shortest form is kept.
      {'N', 20, 2, ftFloat, 123456789012345.67, "  123456789012345.67"},
      {'F', 20, 0, ftFloat, 1234567890123456.0, "    1234567890123456"},
      {'N', 6, 2, ftFloat, 2.675, "  2.68"},
      {'N', 8, 3, ftFloat, -0.0005, "  -0.001"},
      {'L', 1, 0, ftBoolean, 1, "T"},
      {'L', 1, 0, ftBoolean, 0, "F"},
      {'D', 8, 0, ftDate, double(day), "20060108"},
  };
  // Integers are zero-padded to the width, and when too wide only the low digits stay: 123456 in 4
  // gives 3456. Floats are right-aligned with the given decimals and rounded half away from zero
  // on the value's shortest decimal form. So 2.5 gives 3, 2.675 gives 2.68 and -0.0005 gives
  // -0.001. A float that does not fit fills the field with asterisks.
  for (const auto& c : cases) {
    OneField t(c.native, c.length, c.decimals);
    // Every width of the value is prepared so that the pointer picked below matches what
    // EncodeField reads for the type; booleans go as 16 bits, like smallints.
    int16_t s = int16_t(c.number);
    int32_t i = int32_t(c.number);
    double d = c.number;
    const void* value = c.type == ftFloat ? static_cast<const void*>(&d)
                        : (c.type == ftSmallint || c.type == ftBoolean) ? static_cast<const void*>(&s)
                        : static_cast<const void*>(&i);
    t.file.EncodeField(0, c.type, t.record.data(), value);
    EXPECT_EQ(t.Stored(), c.stored) << c.native << " " << c.number;
    EXPECT_EQ(t.record[0], ' ');  // nothing written in front of the field
  }
  // Overlong text is cut; null text is blanks.
  OneField t('C', 4);
  t.file.EncodeField(0, ftString, t.record.data(), "ABCDEFG");
  EXPECT_EQ(t.Stored(), "ABCD");
  t.file.EncodeField(0, ftString, t.record.data(), nullptr);
  EXPECT_EQ(t.Stored(), "    ");
}

TEST(FieldCodec, DateTimeTextStaysInsideShortFields) {
  // A date-time written into a field shorter than its 14 characters is cut at the field.
  OneField t('D', 8);
  // 3661000 ms is 1 h 1 min 1 s, which appears as 010101 after the date in the 14-character text.
  double ms = DayNumber(2020, 5, 17) * kMsPerDay + 3661000.0;
  t.file.EncodeField(0, ftDateTime, t.record.data(), &ms);
  EXPECT_EQ(t.Stored(), "20200517");
  OneField wide('C', 16);
  wide.file.EncodeField(0, ftDateTime, wide.record.data(), &ms);
  // The 16-byte field takes all 14 characters and two blanks of padding.
  EXPECT_EQ(wide.Stored(), "20200517010101  ");
  double back = 0;
  ASSERT_TRUE(wide.file.DecodeField(wide.Def(), ftDateTime, &back, wide.record.data()));
  EXPECT_DOUBLE_EQ(back, ms);
  // Hour 25 is not a valid time. The whole value then decodes to kDayNumberOf18991230 days in ms,
  // the same day that month 13 gives in DecodeText.
  wide.Set(std::string("20200517250000"));
  ASSERT_TRUE(wide.file.DecodeField(wide.Def(), ftDateTime, &back, wide.record.data()));
  EXPECT_DOUBLE_EQ(back, kDayNumberOf18991230 * kMsPerDay);
}

TEST(FieldCodec, BlankRecord) {
  TDbfFile file("");
  testutil::MakeTable(file, fmt::kLevel7, {{"FC", 'C', 3}, {"FI", 'I', 3}, {"FN", 'N', 3}, {"F@", '@', 3}}, nullptr,
                      amMemory);
  // Filled with 0xEE first, so any byte BlankRecord does not write would show in the comparison.
  std::vector<uint8_t> rec(file.RecordSize(), 0xEE);
  file.BlankRecord(rec.data());
  // The leading byte and the three 'C' bytes are spaces, then four zeros for 'I', three spaces for
  // 'N' and eight zeros for '@'. The length 3 asked for 'I' and '@' became 4 and 8.
  std::vector<uint8_t> expected = {' ', ' ', ' ', ' ', 0, 0, 0, 0, ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(rec, expected);
}
