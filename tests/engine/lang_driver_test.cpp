#include "engine/lang_driver.h"

#include <gtest/gtest.h>

using namespace dbf;

TEST(LangDriver, IdsAndNames) {
  EXPECT_EQ(LangIdLookup(1252, 0x0809, false), 0x58);
  EXPECT_EQ(LangNameBuild(1252, 0x0809, false), "DBWINWE0");
  EXPECT_EQ(LangNameBuild(437, 0x0409, false), "DB437US0");
  EXPECT_EQ(LangNameBuild(1250, 0x0405, false), "");
  EXPECT_EQ(LangIdLookup(850, 0x040C, false), 0x0E);
  EXPECT_EQ(LangNameBuild(868, 0x0402, false), "BGDB868");
  EXPECT_EQ(LangNameParse("DBWINWE0"), 0x58);
  EXPECT_EQ(LangNameParse("DB437US0"), 0x1B);
  EXPECT_EQ(LangNameParse("DBHEBREW"), 0);
  EXPECT_EQ(LangNameParse("BGDB868"), 0);
  EXPECT_EQ(LangNameParse(""), 0);
}

TEST(LangDriver, CodePages) {
  EXPECT_EQ(CodePageOfLangName("DBHEBREW"), 1255);
  EXPECT_EQ(CodePageOfLangName("DB437US0"), 437);
  EXPECT_EQ(CodePageOfLangName("FOXUS437"), 437);
  EXPECT_EQ(CodePageOfLangName("DBWINUS0"), 1252);
  EXPECT_EQ(CodePageOfLangName("XYZ"), 0);
  EXPECT_EQ(CodePageOfLangIdForReading(0x26), 866);
  EXPECT_EQ(CodePageOfLangIdForReading(0x03), 1252);  // written by other programs
  EXPECT_EQ(CodePageOfLangIdForReading(0), 0);
  EXPECT_EQ(LangIdLookup(1252, 0, false), 0x57);
  EXPECT_EQ(LangIdLookup(1252, 0x0C09, false), 0);  // ids only other programs write are never chosen
}
