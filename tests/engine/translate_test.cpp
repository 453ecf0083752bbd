/*
 * Checks how text moves between a table's code page and the program's. ChooseTranslationMode picks
 * a mode from the table's code page, and asks a hook when that page is unsupported. Translate
 * converts a zero-terminated string in that mode: toward the program's ANSI page when its last
 * argument is false, and back when it is true. CodePages swaps the global ANSI and OEM pages for
 * one case and restores them, so no case passes its settings on to the next case or test.
 */
#include "engine/translate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/globals.h"
#include "platform/text.h"

using namespace dbf;

namespace {

// Sets the program's code pages for one test and restores them after.
struct CodePages {
  int ansi, oem;
  // The initializers read the old globals before the body writes the new ones, so the destructor
  // puts back the values that were there before.
  CodePages(int a, int o) : ansi(DbfGlobals().AnsiCodePage), oem(DbfGlobals().DefaultOemCodePage) {
    DbfGlobals().AnsiCodePage = a;
    DbfGlobals().DefaultOemCodePage = o;
  }
  ~CodePages() {
    DbfGlobals().AnsiCodePage = ansi;
    DbfGlobals().DefaultOemCodePage = oem;
  }
};

// "é è à ç ù" in each code page.
std::string French(int code_page) {
  std::string out;
  plat::FromUtf8(code_page, "é è à ç ù", out);
  return out;
}

}  // namespace

TEST(Translate, FrenchAccentsBetweenCodePages) {
  EXPECT_EQ(French(1252), "\xE9 \xE8 \xE0 \xE7 \xF9");
  EXPECT_EQ(French(850), "\x82 \x8A \x85 \x87 \x97");
  EXPECT_EQ(French(437), "\x82 \x8A \x85 \x87 \x97");
  struct Case {
    int ansi, oem, table;
    TTranslationMode mode;
  } cases[] = {{1252, 850, 850, tmOem},      {1252, 437, 850, tmCodePage}, {1252, 437, 437, tmOem},
               {1252, 850, 437, tmCodePage}, {1252, 850, 1252, tmAnsi},    {1252, 850, 0, tmOem}};
  for (const auto& c : cases) {
    CodePages pages(c.ansi, c.oem);
    // A table page of 0 stands for the OEM page, so {1252, 850, 0} stores its text in 850 and
    // chooses tmOem, just as a table marked 850 does.
    const int table_cp = c.table ? c.table : c.oem;
    EXPECT_EQ(ChooseTranslationMode(c.table, nullptr), c.mode) << c.table;
    const std::string stored = French(table_cp);
    char shown[64];
    EXPECT_EQ(Translate(c.mode, table_cp, stored.c_str(), shown, false), int(stored.size()));
    EXPECT_EQ(std::string(shown), French(c.ansi)) << c.table;
    char back[64];
    // The round trip must give back exactly the bytes that were stored.
    Translate(c.mode, table_cp, shown, back, true);
    EXPECT_EQ(std::string(back), stored) << c.table;
  }
}

TEST(Translate, UnsupportedCodePageAsksTheHook) {
  struct Case {
    TDbfLanguageAction action;
    TTranslationMode mode;
  } cases[] = {{lwKeepReadOnly, tmNone}, {lwUseOem, tmOem}, {lwUseAnsi, tmAnsi},
               {TDbfLanguageAction(7), tmCodePage}};  // any other value: the mode before this open
  for (const auto& c : cases) {
    int asked = 0;
    // 12345 is a page with no translation, so the hook decides; the last argument is the mode
    // already in use.
    EXPECT_EQ(ChooseTranslationMode(
                  12345,
                  [&] {
                    ++asked;
                    return c.action;
                  },
                  tmCodePage),
              c.mode);
    EXPECT_EQ(asked, 1);
  }
}

TEST(Translate, CodePageTranslationHasALengthLimit) {
  CodePages pages(1252, 850);
  std::string cyrillic;
  plat::FromUtf8(866, "Привет", cyrillic);
  // Prefilled so a refused call can be seen to leave the buffer alone: 1025 bytes returns 0 and
  // writes nothing, while 1024 bytes just fits.
  char out[2048] = "untouched";
  // Cyrillic letters have no place in 1252: they become "?", never more bytes than came in.
  EXPECT_EQ(Translate(tmCodePage, 866, cyrillic.c_str(), out, false), 6);
  EXPECT_STREQ(out, "??????");
  std::string long_text(1025, 'a');
  std::strcpy(out, "untouched");
  EXPECT_EQ(Translate(tmCodePage, 866, long_text.c_str(), out, false), 0);
  EXPECT_STREQ(out, "untouched");
  std::string just_fits(1024, 'a');
  std::vector<char> big(2048);
  EXPECT_EQ(Translate(tmCodePage, 866, just_fits.c_str(), big.data(), false), 1024);
}
