#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(Text, Utf8RoundTrips) {
  struct Case {
    int code_page;
    const char* utf8;
  } cases[] = {{1252, "Crème brûlée"}, {850, "Æble? øre ça ß"}, {866, "Привет"}, {1251, "Привет"}, {437, "ÇüéâäàåçêëèïîìÄÅ"}};
  for (const auto& c : cases) {
    std::string bytes;
    EXPECT_TRUE(plat::FromUtf8(c.code_page, c.utf8, bytes)) << c.utf8;  // every character has its byte
    EXPECT_EQ(plat::ToUtf8(c.code_page, bytes), std::string(c.utf8)) << c.code_page;
  }
  std::string out;
  EXPECT_FALSE(plat::FromUtf8(850, "Œuf", out));  // no Œ in 850
  EXPECT_EQ(out, "?uf");
  EXPECT_TRUE(plat::FromUtf8(1252, "Œuf", out));
}

TEST(Text, SingleByteConversionKeepsTheLength) {
  char out[8] = {};
  plat::ConvertSingleByte(1252, 850, "\xE9t\xE9", 3, out);
  EXPECT_EQ(std::string(out, 3), "\x82t\x82");
  plat::ConvertSingleByte(850, 1252, out, 3, out);
  EXPECT_EQ(std::string(out, 3), "\xE9t\xE9");
}

TEST(Text, LocaleComparison) {
  auto locales = plat::InstalledLocales();
  EXPECT_NE(std::find(locales.begin(), locales.end(), 0x040Cu), locales.end());
  // French collation puts accented letters beside their base letter, unlike byte order.
  EXPECT_LT(plat::CompareLocale(0x040C, 1252, "\xE9t\xE9", "f"), 0);
  EXPECT_GT(std::string("\xE9t\xE9").compare("f"), 0);
  EXPECT_EQ(plat::CompareLocale(0x040C, 1252, "abc", "abc"), 0);
  EXPECT_LT(plat::CompareLocale(0x040C, 850, "\x82", "f"), 0);
}

// Texts of digits and blanks are compared by their bytes (a shortcut): the same answers as
// the collation itself gives them.
TEST(Text, DigitTextsCollateAsTheirBytes) {
  const char* texts[] = {"34009 123", "340091230", "    12345", "12345    ", "000000000", "999999999", "3400 9123"};
  for (uint32_t lcid : {0x040Cu, 0x0809u, 0x0407u, 0x0419u}) {
    for (const char* a : texts) {
      for (const char* b : texts) {
        std::string ka = std::string(a) + "x", kb = std::string(b) + "x";  // a letter: the collator decides
        const int by_collation = plat::CompareLocale(lcid, 1252, ka, kb);
        const int by_bytes = plat::CompareLocale(lcid, 1252, a, b);
        EXPECT_EQ(by_bytes, by_collation) << a << " / " << b << " in " << lcid;
      }
    }
  }
}
