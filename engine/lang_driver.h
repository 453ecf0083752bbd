// Language drivers: the id (dBase III/IV) or name (level 7) in a table header that names
// the table's code page and locale.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace dbf {

struct TLangDriver {
  uint16_t CodePage;  // 0 = none
  uint32_t Locale;    // Windows LCID, 0 = none
  const char* SubType;
};

// Entry of the driver table for an id; entries not listed have code page 0.
const TLangDriver& LangDriver(uint8_t id);
// Id of the driver with that code page and locale (low 16 bits compared); 0 when none.
uint8_t LangIdLookup(int code_page, uint32_t locale, bool foxpro);
// Level-7 name for code page and locale; empty when no driver matches.
std::string LangNameBuild(int code_page, uint32_t locale, bool foxpro);
// Id for a level-7 name; 0 when the name cannot be read or no driver matches.
uint8_t LangNameParse(std::string_view name);
// Code page of a level-7 driver name; 0 when unknown.
int CodePageOfLangName(std::string_view name);
// Locale of the first dBase driver with that code page; UINT32_MAX when none.
uint32_t FirstLocaleOfCodePage(int code_page);
// Code page of a header id when reading a table: the driver table's, else the standard code
// page other programs write that id for; 0 when unknown.
int CodePageOfLangIdForReading(uint8_t id);
// The code-page mark FoxPro writes in byte 29 for `code_page`; 0 when it has none.
uint8_t FoxCodePageMark(int code_page);

// The code page a ".cpg" file beside a table names ("1252", "CP850", "ANSI 1252",
// "UTF-8", "ISO-8859-1", "windows-1251", ...); 0 when the text names none we know.
int CodePageOfCpgText(std::string_view text);
// The text a ".cpg" file holds for a code page: "UTF-8", "ISO-8859-n", or its number.
std::string CpgTextOfCodePage(int code_page);

}  // namespace dbf
