/*
 * Checks the lookups between a code page and locale and a language driver id or level-7 name, in
 * both directions, and which code page a name or id gives when reading. The case tables mark
 * checks to skip: -1 for an id or code page, a null pointer for a name.
 */
#include "engine/lang_driver.h"

#include <gtest/gtest.h>

using namespace dbf;

TEST(LangDriver, IdsAndNamesOfCodePageAndLocale) {
  const struct {
    int code_page;
    uint32_t locale;
    int id;            // 0: no id of ours (ids only other programs write are never chosen)
    const char* name;  // "": no level-7 name
  } cases[] = {
      {1252, 0x0809, 0x58, "DBWINWE0"}, {437, 0x0409, 0x1B, "DB437US0"}, {1250, 0x0405, -1, ""},
      {850, 0x040C, 0x0E, nullptr},      {868, 0x0402, -1, "BGDB868"},   {1252, 0, 0x57, nullptr},
      {1252, 0x0C09, 0, nullptr},
  };
  // Only cases with an id of 0 or more check LangIdLookup, and only those with a name check
  // LangNameBuild. An id of 0 means no id is chosen, and an empty name means the pair has no name.
  for (const auto& c : cases) {
    if (c.id >= 0) {
      EXPECT_EQ(LangIdLookup(c.code_page, c.locale, false), c.id) << c.code_page << " " << c.locale;
    }
    if (c.name) {
      EXPECT_EQ(LangNameBuild(c.code_page, c.locale, false), c.name) << c.code_page << " " << c.locale;
    }
  }
}

TEST(LangDriver, NamesAndIdsRead) {
  const struct {
    const char* name;
    int id;         // LangNameParse: the id the name stands for (0: none)
    int code_page;  // CodePageOfLangName (-1: not asked)
  } names[] = {{"DBWINWE0", 0x58, -1}, {"DB437US0", 0x1B, 437}, {"DBHEBREW", 0, 1255}, {"BGDB868", 0, -1},
               {"", 0, -1},            {"FOXUS437", -1, 437},   {"DBWINUS0", -1, 1252}, {"XYZ", -1, 0}};
  for (const auto& n : names) {
    if (n.id >= 0) {
      EXPECT_EQ(LangNameParse(n.name), n.id) << n.name;
    }
    if (n.code_page >= 0) {
      EXPECT_EQ(CodePageOfLangName(n.name), n.code_page) << n.name;
    }
  }
  const struct {
    uint8_t id;
    int code_page;
  } ids[] = {{0x26, 866}, {0x03, 1252} /* written by other programs */, {0, 0}};
  // Reading accepts ids that only other programs write, and id 0 gives code page 0.
  for (const auto& i : ids) EXPECT_EQ(CodePageOfLangIdForReading(i.id), i.code_page) << int(i.id);
}
