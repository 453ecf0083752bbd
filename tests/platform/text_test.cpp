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

// The conversions a byte at a time through tables give exactly what converting the text whole
// through Unicode gives, for every byte of every pair of pages; pages whose characters
// normalization joins (Vietnamese 1258 has combining accents) are refused and go the long way.
TEST(Text, BytewiseConversionsMatchTheWholeTextOnes) {
  const int pages[] = {437, 850, 852, 866, 1250, 1251, 1252, 1253, 1257};
  std::string every(256, '\0');
  for (int b = 0; b < 256; ++b) every[size_t(b)] = char(b);
  for (int from : pages) {
    std::u16string wide(256, u'\0');
    ASSERT_EQ(plat::ToUtf16(from, every.data(), 256, wide.data(), 256), 256) << from;
    for (int to : pages) {
      std::string fast(256, '\0');
      std::string whole(512, '\0');
      const int n = plat::FromUtf16(to, wide.data(), 256, whole.data(), 512);
      if (!plat::ConvertBytewise(from, to, every.data(), 256, fast.data())) {
        // Only where the target drops a character (the soft hyphen, which 437 and 866 lack).
        EXPECT_LT(n, 256) << from << " -> " << to;
        continue;
      }
      ASSERT_EQ(n, 256);
      whole.resize(256);
      EXPECT_EQ(fast, whole) << from << " -> " << to;
    }
    // Encoding: every character the page holds, one byte each, as the converter encodes it.
    std::string fast(256, '\0'), whole;
    if (plat::EncodeBytewise(from, wide.data(), 256, fast.data())) {
      plat::FromUtf8(from, plat::ToUtf8(from, every), whole);
      EXPECT_EQ(fast, whole) << from;
    }
    // Text to UTF-8 a byte at a time: what the converter gives for the text whole.
    std::string utf8;
    for (char16_t u : wide) {
      const char16_t one[1] = {u};
      char bytes[8];
      const int n = plat::FromUtf16(65001, one, 1, bytes, sizeof bytes);
      ASSERT_GT(n, 0);
      utf8.append(bytes, size_t(n));
    }
    EXPECT_EQ(plat::ToUtf8(from, every), utf8) << from;
    const char16_t units[] = {u'A', u'\u20AC', u'\u0301'};  // a combining accent is nobody's byte here
    char out[3];
    EXPECT_FALSE(plat::EncodeBytewise(from, units, 3, out)) << from;
    ASSERT_NE(plat::ByteUnits(from), nullptr);
    EXPECT_EQ(plat::ByteUnits(from)[0x41], u'A');
  }
  char out[4];
  EXPECT_TRUE(plat::ConvertBytewise(850, 1252, "\x82", 1, out));  // the tables' pages take the short way
  EXPECT_TRUE(plat::ConvertBytewise(1252, 850, "\xE9", 1, out));
  EXPECT_FALSE(plat::ConvertBytewise(1258, 1252, "a\xCC", 2, out));
  EXPECT_EQ(plat::ByteUnits(65001), nullptr);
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

// Where the bytes' primary weights decide a comparison, CompareLocale answers without the
// collator: its answers must be the collator's, in every locale (contractions such as Czech
// "ch" or Danish "aa", expansions such as "æ", accents, case, punctuation, control bytes) and
// code page. Texts are drawn from small alphabets so that first-level ties are common, and
// half the pairs differ in one byte only.
TEST(Text, ShortcutComparisonsAnswerAsTheCollator) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  const std::string letters = "aacceehhllnnrrssyyzzAACCEHLNRSZ ";
  for (uint32_t lcid : plat::InstalledLocales()) {
    for (int code_page : {1252, 1250, 1251, 1253, 1257, 850, 437, 852, 866}) {
      for (int round = 0; round < 40; ++round) {
        std::string alphabet;
        for (int i = 0; i < 10; ++i) alphabet += char(0x20 + next(0xE0));
        for (int i = 0; i < 6; ++i) alphabet += letters[next(uint32_t(letters.size()))];
        if (round % 8 == 0) alphabet += '\0';
        auto text = [&](size_t length) {
          std::string t;
          for (size_t i = 0; i < length; ++i) t += alphabet[next(uint32_t(alphabet.size()))];
          return t;
        };
        for (int pair = 0; pair < 60; ++pair) {
          const std::string a = text(next(7));
          std::string b = text(next(7));
          if (pair % 2 == 0 && !a.empty()) {
            b = a;
            b[next(uint32_t(b.size()))] = alphabet[next(uint32_t(alphabet.size()))];
          }
          const int expected = plat::CompareLocaleThroughCollator(lcid, code_page, a, b);
          const int got = plat::CompareLocale(lcid, code_page, a, b);
          ASSERT_EQ(got < 0 ? -1 : got > 0, expected < 0 ? -1 : expected > 0)
              << std::hex << "locale " << lcid << std::dec << ", code page " << code_page << ": \"" << a << "\" / \"" << b << "\"";
        }
      }
    }
  }
}

// The OEM code pages decode as the tables' writers meant: the whole upper half of 437 and 850
// against their tables, the others byte for byte both ways, and the places where the
// converters differ from those mappings (the micro sign, 852's not sign).
TEST(Text, OemCodePagesAsTheTablesWereWritten) {
  const char16_t cp437[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  const char16_t cp850[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
      0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
      0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
      0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};
  for (const auto& [code_page, table] : {std::pair{437, cp437}, std::pair{850, cp850}}) {
    for (int b = 0x80; b < 0x100; ++b) {
      const char byte = char(b);
      char16_t wide[4];
      ASSERT_EQ(plat::ToUtf16(code_page, &byte, 1, wide, 4), 1);
      EXPECT_EQ(wide[0], table[b - 0x80]) << code_page << " byte " << std::hex << b;
    }
  }
  // Every OEM code page of the driver table: each byte decodes and encodes back to itself
  // (but the few no character stands for).
  struct Page {
    int code_page;
    std::vector<int> undefined;
  } pages[] = {{437, {}}, {850, {}}, {852, {}}, {855, {}}, {857, {0xD5, 0xE7, 0xF2}}, {860, {}}, {861, {}},
               {862, {}}, {863, {}}, {864, {0x9B, 0x9C, 0xA6, 0xA7, 0xFF}}, {865, {}}, {866, {}}, {737, {}}, {775, {}}};
  for (const auto& page : pages) {
    for (int b = 0x80; b < 0x100; ++b) {
      if (std::find(page.undefined.begin(), page.undefined.end(), b) != page.undefined.end()) continue;
      const char byte = char(b);
      char16_t wide[4];
      char back[4];
      ASSERT_EQ(plat::ToUtf16(page.code_page, &byte, 1, wide, 4), 1);
      EXPECT_NE(wide[0], 0xFFFD) << page.code_page << " byte " << std::hex << b;
      bool lossless = false;
      ASSERT_EQ(plat::FromUtf16Checked(page.code_page, wide, 1, back, 4, lossless), 1);
      EXPECT_TRUE(lossless && back[0] == byte) << page.code_page << " byte " << std::hex << b;
    }
  }
  // "75 µg" fits a 437 table; 852's not sign goes both ways.
  std::string out;
  EXPECT_TRUE(plat::FromUtf8(437, "75 µg", out));
  EXPECT_EQ(out, "75 \xE6g");
  EXPECT_TRUE(plat::FromUtf8(852, "¬", out));
  EXPECT_EQ(out, "\xAA");
  EXPECT_EQ(plat::ToUtf8(852, "\xAA"), "¬");
  // 867 and 868 have no converter of their alphabet: not installed.
  EXPECT_EQ(plat::ToUtf16(867, "\x80", 1, nullptr, 0), -1);
  EXPECT_EQ(plat::ToUtf16(868, "\x80", 1, nullptr, 0), -1);
}
