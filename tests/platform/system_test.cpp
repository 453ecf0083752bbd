/*
 * Checks the local clock, the ANSI and OEM code pages chosen from the locale environment and from
 * the VELMORA_ overrides, and that the common Western and Cyrillic pages are installed.
 */
#include "platform/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "platform/codepage.h"

TEST(System, LocalTimeIsPlausible) {
  plat::LocalTime t = plat::Now();
  EXPECT_GE(t.year, 2000);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
}

TEST(System, CodePagesFromLocaleAndOverrides) {
  struct Case {
    const char* lang;
    int ansi, oem;
  } cases[] = {{"fr_FR.UTF-8", 1252, 850}, {"en_US.UTF-8", 1252, 437}, {"C", 1252, 437},
               {"ru_RU.UTF-8", 1251, 866}, {"pl_PL", 1250, 852}};
  // LC_ALL and LC_CTYPE would take precedence over LANG, so they are removed and LANG alone
  // decides.
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  for (const auto& c : cases) {
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(plat::AnsiCodePage(), c.ansi) << c.lang;
    EXPECT_EQ(plat::OemCodePage(), c.oem) << c.lang;
  }
  // The last LANG was pl_PL (1250/852), so getting 1251/866 shows the overrides win over the
  // locale.
  setenv("VELMORA_ACP", "1251", 1);
  setenv("VELMORA_OEMCP", "866", 1);
  EXPECT_EQ(plat::AnsiCodePage(), 1251);
  EXPECT_EQ(plat::OemCodePage(), 866);
  // Removed again so later tests see the pages the locale gives.
  unsetenv("VELMORA_ACP");
  unsetenv("VELMORA_OEMCP");
}

TEST(System, WesternCodePagesAreInstalled) {
  auto pages = plat::InstalledCodePages();
  for (int cp : {437, 850, 866, 1252, 1251})
    EXPECT_NE(std::find(pages.begin(), pages.end(), cp), pages.end()) << cp;
}
