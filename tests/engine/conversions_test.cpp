/*
 * Tests the engine's conversion helpers against fixed expected values: fixed-width integer text,
 * fixed-point formatting with rounding, day numbers, date-time milliseconds, number parsing and
 * path building. The decimal-parsing test also compares ParseDouble with std::from_chars over
 * random inputs, bit for bit.
 */
#include "engine/conversions.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>

using namespace dbf;

TEST(Conversions, IntToFixedText) {
  // The cases pin the edges. A value wider than the field keeps its low digits (123456 in 4 gives
  // "3456"). A negative value puts its sign in the first column and zero-pads the rest. Width 1
  // for -5 leaves only the sign. INT64_MIN, whose magnitude does not fit in int64_t, exactly fills
  // 20 columns.
  struct Case {
    int width;
    int64_t value;
    const char* text;
  } cases[] = {{5, 42, "00042"}, {3, -7, "-07"}, {4, 123456, "3456"}, {4, -1, "-001"},
               {1, 0, "0"},      {1, -5, "-"},   {20, INT64_MIN, "-9223372036854775808"}};
  for (const auto& c : cases) {
    // Filling with '?' makes any column the call leaves unwritten show up in the comparison.
    std::string out(size_t(c.width), '?');
    IntToFixedText(out.data(), c.width, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

TEST(Conversions, FormatFixedRoundsHalfAwayOnSignificantDigits) {
  // 2.675 is held in binary just below 2.675, yet "2.68" is expected, so rounding follows the
  // significant digits and not the exact binary value. -0.004 must give "0.00" with no sign, and
  // 9.999 must carry into a new digit.
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {{3.5, 2, "3.50"},      {2.675, 2, "2.68"},     {-2.675, 2, "-2.68"}, {0.125, 2, "0.13"},
               {0.004, 2, "0.00"},     {-0.004, 2, "0.00"},    {9.999, 2, "10.00"},  {0.5, 0, "1"},
               {123456789.0, 0, "123456789"}, {1e20, 0, "100000000000000000000"},  {0.0, 3, "0.000"},
               {0.05, 1, "0.1"},       {0.96, 0, "1"}};
  for (const auto& c : cases) {
    char buf[400];
    int n = FormatFixed(buf, c.value, c.decimals);
    EXPECT_EQ(std::string(buf, size_t(n)), c.text) << c.value;
  }
}

TEST(Conversions, DayNumbers) {
  EXPECT_EQ(DayNumber(1, 1, 1), 1);
  // Day 1 is year 1, month 1, day 1. The named constant anchors the date-time origin used below.
  EXPECT_EQ(DayNumber(1899, 12, 30), kDayNumberOf18991230);
  for (int32_t day : {1, 693594, 730000, 3652059}) {
    int y, m, d;
    DateOfDayNumber(day, y, m, d);
    EXPECT_EQ(DayNumber(y, m, d), day);
  }
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  // 1900 is a century year not divisible by 400, so it has no 29 February.
  EXPECT_FALSE(IsValidDate(1900, 2, 29));
  EXPECT_FALSE(IsValidDate(2006, 13, 8));
}

TEST(Conversions, DateTimeMilliseconds) {
  // A date-time of 0.0 is midnight at the anchor day, so its milliseconds are that day number
  // times a day. 1.5 adds one day and a half.
  EXPECT_DOUBLE_EQ(DateTimeToMs(0.0), kDayNumberOf18991230 * kMsPerDay);
  EXPECT_DOUBLE_EQ(DateTimeToMs(1.5), (kDayNumberOf18991230 + 1) * kMsPerDay + kMsPerDay / 2);
  for (double dt : {0.0, 1.25, 40000.75, -1.25})
    EXPECT_NEAR(MsToDateTime(DateTimeToMs(dt)), dt, 1e-9) << dt;
}

TEST(Conversions, ParseNumbers) {
  double d;
  int64_t i;
  EXPECT_TRUE(ParseDouble("4.5", d));
  EXPECT_EQ(d, 4.5);
  EXPECT_TRUE(ParseDouble("+1e3", d));
  EXPECT_EQ(d, 1000);
  EXPECT_FALSE(ParseDouble("4,5", d));
  EXPECT_FALSE(ParseDouble("", d));
  EXPECT_TRUE(ParseInt64("-42", i));
  EXPECT_EQ(i, -42);
  EXPECT_FALSE(ParseInt64("4.2", i));
  // Only a sign, only a point, or a repeated sign or point is refused.
  for (const char* bad : {"-", ".", "-.", "1.2.3", "1-2", "--1"}) EXPECT_FALSE(ParseDouble(bad, d)) << bad;
}

TEST(Conversions, PlainDecimalsReadBitForBitAsTheGeneralReading) {
  // The quick reading of short decimals must give exactly what from_chars gives.
  std::mt19937_64 rng(11);
  char text[40];
  for (int round = 0; round < 200000; ++round) {
    const int digits = 1 + int(rng() % 17), decimals = int(rng() % (digits + 1));
    int n = 0;
    if (rng() % 3 == 0) text[n++] = '-';
    for (int k = 0; k < digits; ++k) {
      // The point goes before the last `decimals` digits, with a leading '0' when every digit is a
      // decimal. For example, 3 digits with 3 decimals gives "0.xyz".
      if (k == digits - decimals && decimals > 0) {
        if (k == 0) text[n++] = '0';
        text[n++] = '.';
      }
      text[n++] = char('0' + rng() % 10);
    }
    double fast = 0, general = 0;
    ASSERT_TRUE(ParseDouble(std::string_view(text, size_t(n)), fast)) << std::string(text, size_t(n));
    std::from_chars(text, text + n, general);
    // memcmp compares bits, so even a zero whose sign differs fails.
    ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << std::string(text, size_t(n));
  }
}

TEST(Conversions, Paths) {
  EXPECT_EQ(CompletePath("/opt/velmora", "data"), "/opt/velmora/data/");
  // ".." and "." are resolved against the base. The result always ends in '/'.
  EXPECT_EQ(CompletePath("/opt/velmora/", "../x/./y"), "/opt/x/y/");
  EXPECT_EQ(CompletePath("/opt/velmora", "/srv/tables"), "/srv/tables/");
  // A drive-letter path counts as absolute: it is kept with its backslash and gets '/' appended.
  EXPECT_EQ(CompletePath("/opt/velmora", "C:\\tables"), "C:\\tables/");
  EXPECT_EQ(CompleteFileName("/opt/v", "sub/get.dbf"), "/opt/v/sub/get.dbf");
  // Only the dot in the file name counts, not the one in the folder "a.b".
  EXPECT_EQ(ChangeFileExt("/a.b/get.dbf", ".mdx"), "/a.b/get.mdx");
  EXPECT_EQ(ChangeFileExt("/a.b/get", ".dbt"), "/a.b/get.dbt");
}
