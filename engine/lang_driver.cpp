/*
 * Translates between a table header's one-byte language-driver id, the code page and locale it
 * stands for, and the text names used in level-7 headers and ".cpg" files. Lookups by id index
 * kTable, which is built at compile time from kDrivers. Reverse lookups walk kTable with Search
 * over the dBase or FoxPro id ranges and take the first match. Ids missing from the table fall
 * back to kReadingCodePages, but only when reading.
 */
#include "engine/lang_driver.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace dbf {
namespace {

struct Entry {
  uint8_t id;
  TLangDriver driver;
};

// Several rows share a code page and locale (0x13 and 0x56, for one), so a reverse search returns
// whichever its ranges reach first.
constexpr Entry kDrivers[] = {
    {0x08, {865, 0x0406, "DA0"}}, {0x09, {437, 0x0413, "NL0"}}, {0x0A, {850, 0x0413, "NL0"}},
    {0x0B, {437, 0x040B, "FI0"}}, {0x0C, {850, 0x040B, "FI0"}}, {0x0D, {437, 0x040C, "FR0"}},
    {0x0E, {850, 0x040C, "FR0"}}, {0x0F, {437, 0x0407, "DE0"}}, {0x10, {850, 0x0407, "DE0"}},
    {0x11, {437, 0x0410, "IT0"}}, {0x12, {850, 0x0410, "IT1"}}, {0x13, {932, 0x0411, "JP0"}},
    {0x14, {850, 0x040A, "ES0"}}, {0x15, {437, 0x041D, "SV0"}}, {0x16, {850, 0x041D, "SV1"}},
    {0x17, {865, 0x0414, "NO0"}}, {0x18, {437, 0x040A, "ES1"}}, {0x19, {437, 0x0809, "UK0"}},
    {0x1A, {850, 0x0809, "UK0"}}, {0x1B, {437, 0x0409, "US0"}}, {0x1C, {863, 0x0C0C, "CF1"}},
    {0x1D, {850, 0x0C0C, "CF1"}}, {0x1F, {852, 0x0405, "CZ0"}}, {0x20, {867, 0x0405, "CZ0"}},
    {0x22, {852, 0x040E, "HDC"}}, {0x23, {852, 0x0415, "PO0"}}, {0x24, {860, 0x0416, "PT0"}},
    {0x25, {850, 0x0416, "PT0"}}, {0x26, {866, 0x0419, "RU0"}}, {0x37, {850, 0x0409, "US0"}},
    {0x4D, {936, 0x0804, "CN0"}}, {0x4E, {949, 0x0412, "KO0"}}, {0x4F, {950, 0x0404, "TW0"}},
    {0x50, {874, 0x041E, "TH0"}}, {0x56, {932, 0x0411, "JP1"}}, {0x57, {1252, 0, "US0"}},
    {0x58, {1252, 0x0809, "WE0"}}, {0x59, {1252, 0x040A, "ES0"}}, {0x5E, {437, 0x0407, "DE"}},
    {0x5F, {437, 0x0414, "NO"}},  {0x60, {850, 0x0414, "NO"}},  {0x61, {1252, 0x0407, "DE"}},
    {0x62, {1252, 0x0414, "NO"}}, {0x69, {620, 0x0415, "PO1"}}, {0x85, {862, 0x040D, "REW"}},
    {0x86, {437, 0x0408, "GR0"}}, {0x87, {852, 0x041B, "SL0"}}, {0x88, {857, 0x041F, "TR0"}},
    {0x8E, {868, 0x0402, ""}},    {0x9B, {1250, 0x0405, ""}},   {0x9C, {850, 0x0405, ""}},
};

// Ids other programs write that the driver table does not list, with their code page.
// Used only to read text; never searched when building ids or names.
constexpr std::pair<uint8_t, uint16_t> kReadingCodePages[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x64, 852},  {0x65, 866},  {0x66, 865},
    {0x67, 861},  {0x6A, 737},  {0x6B, 857},  {0x6C, 863},  {0x78, 950},  {0x79, 949},
    {0x7A, 936},  {0x7B, 932},  {0x7C, 874},  {0x7D, 1255}, {0x7E, 1256}, {0xC8, 1250},
    {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253}, {0xCC, 1257},
};

// Every entry starts as {0, 0, nullptr}, and each kDrivers row then overwrites the entry at its
// id, so any uint8_t id indexes the table directly.
struct Table {
  TLangDriver entries[256];
  constexpr Table() : entries() {
    for (auto& e : entries) e = {0, 0, nullptr};
    for (const auto& d : kDrivers) entries[d.id] = d.driver;
  }
};
constexpr Table kTable;

struct Range {
  int first, last;
};
// FoxPro owns ids 94–98 and 155–156, and dBase owns the rest. Reverse lookups return only ids of
// the family asked for.
constexpr Range kDBaseRanges[] = {{0, 93}, {99, 154}, {157, 255}};
constexpr Range kFoxRanges[] = {{94, 98}, {155, 156}};

// Scans the ranges in order and the ids in each range upward, skipping id 0 and entries with code
// page 0. The 0 it returns for no match therefore never collides with a found id.
template <typename Match>
uint8_t Search(bool foxpro, Match match) {
  auto search = [&](const Range* ranges, size_t n) -> uint8_t {
    for (size_t r = 0; r < n; ++r)
      for (int id = ranges[r].first; id <= ranges[r].last; ++id)
        if (id != 0 && kTable.entries[id].CodePage != 0 && match(kTable.entries[id]))
          return uint8_t(id);
    return 0;
  };
  return foxpro ? search(kFoxRanges, 2) : search(kDBaseRanges, 3);
}

// Returns -1 unless the whole non-empty text parses as an int. A leading minus still parses, so
// callers reject results with cp <= 0 or max(0, …).
int Decimal(std::string_view text) {
  int value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty() ? value : -1;
}

// The start is 1-based: Part("DB437US0", 6, 3) is "US0", and a name shorter than first1 gives
// empty.
std::string_view Part(std::string_view name, size_t first1, size_t count) {
  if (name.size() < first1) return {};
  return name.substr(first1 - 1, count);
}

}  // namespace

const TLangDriver& LangDriver(uint8_t id) { return kTable.entries[id]; }

uint8_t LangIdLookup(int code_page, uint32_t locale, bool foxpro) {
  return Search(foxpro, [&](const TLangDriver& d) {
    return d.CodePage == code_page && (d.Locale & 0xFFFF) == (locale & 0xFFFF);
  });
}

// dBase names are "DB", code page, subtype (437 with 0x0409 → id 0x1B → "DB437US0"). FoxPro names
// are "FOX", subtype, code page (1252 with 0x0407 → id 0x61 → "FOXDEWIN"), with 1252 spelled
// "WIN".
std::string LangNameBuild(int code_page, uint32_t locale, bool foxpro) {
  uint8_t id = LangIdLookup(code_page, locale, foxpro);
  if (id == 0) return {};
  std::string sub = kTable.entries[id].SubType;
  std::string cp = code_page == 1252 ? "WIN" : std::to_string(code_page);
  if (foxpro) return "FOX" + sub + cp;
  if (id == 0x8E) return "BGDB868";
  return "DB" + cp + sub;
}

// Reads the parts back where LangNameBuild puts them: in "FOXDEWIN", "DE" comes from characters
// 4–5 and "WIN" from 6–8. It matches code page and subtype only, never the locale.
uint8_t LangNameParse(std::string_view name) {
  bool fox = name.substr(0, 3) == "FOX";
  std::string_view cp_part = fox ? Part(name, 6, 3) : Part(name, 3, 3);
  std::string_view sub = fox ? Part(name, 4, 2) : Part(name, 6, 3);
  int cp = cp_part == "WIN" ? 1252 : cp_part == "REW" ? 1255 : Decimal(cp_part);
  if (cp <= 0) return 0;  // unreadable names give no driver
  return Search(fox, [&](const TLangDriver& d) { return d.CodePage == cp && sub == d.SubType; });
}

// Reads only the code page and ignores the subtype. An unreadable number gives 0 through max(0,
// -1).
int CodePageOfLangName(std::string_view name) {
  if (name.substr(0, 2) == "DB") {
    if (name.substr(2, 3) == "WIN") return 1252;
    if (name.substr(2, 6) == "HEBREW") return 1255;
    return std::max(0, Decimal(name.substr(2, 3)));
  }
  if (name.substr(0, 3) == "FOX") {
    std::string_view part = Part(name, 6, 3);
    if (part == "WIN") return 1252;
    return std::max(0, Decimal(part));
  }
  return 0;
}

// Searches the dBase ranges only, so code page 850 gives the locale of id 0x0A, the first 850
// entry. A code page with no dBase entry gives UINT32_MAX.
uint32_t FirstLocaleOfCodePage(int code_page) {
  uint8_t id = Search(false, [&](const TLangDriver& d) { return d.CodePage == code_page; });
  return id ? kTable.entries[id].Locale : UINT32_MAX;
}

// Searches kReadingCodePages only and takes the first match in list order, so 1252 gives 0x03.
uint8_t FoxCodePageMark(int code_page) {
  for (const auto& [id, cp] : kReadingCodePages)
    if (cp == code_page) return id;
  return 0;
}

// The driver table wins. Only an entry with code page 0 falls back to the reading list, which is
// how the unlisted id 0x03 reads as 1252.
int CodePageOfLangIdForReading(uint8_t id) {
  if (int cp = kTable.entries[id].CodePage) return cp;
  for (const auto& [rid, cp] : kReadingCodePages)
    if (rid == id) return cp;
  return 0;
}

namespace {

struct IsoPage {
  int part;  // ISO-8859-n
  int code_page;
};
constexpr IsoPage kIsoPages[] = {{1, 28591}, {2, 28592}, {5, 28595}, {7, 28597}, {9, 28599}, {15, 28605}};

}  // namespace

// Only the first line counts, up to CR, LF or NUL. It is upper-cased in ASCII and trimmed of
// spaces and tabs, so " windows-1251\r\n" becomes "WINDOWS-1251".
int CodePageOfCpgText(std::string_view text) {
  std::string t;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') break;
    t += char(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t start = 0;
  while (start < t.size() && (t[start] == ' ' || t[start] == '\t')) ++start;
  t = t.substr(start);
  if (t == "UTF-8" || t == "UTF8") return 65001;
  if (t == "LATIN1") return 28591;
  // The first matching ISO prefix decides, and a part missing from kIsoPages gives 0 without
  // trying the number prefixes. "ISO8859-" comes before "ISO8859" because the shorter prefix would
  // leave "-1".
  for (std::string_view prefix : {"ISO-8859-", "ISO8859-", "ISO_8859-", "8859-", "ISO8859"}) {
    if (t.rfind(prefix, 0) != 0) continue;
    const int part = Decimal(std::string_view(t).substr(prefix.size()));
    for (const IsoPage& p : kIsoPages)
      if (p.part == part) return p.code_page;
    return 0;
  }
  // When the number after a prefix fails to parse, the next prefix is tried, and the empty prefix
  // last takes a bare number. "CP 850" gives 850, and "ABC" gives 0.
  for (std::string_view prefix : {"WINDOWS-", "ANSI ", "OEM ", "IBM", "CP", ""}) {
    if (t.rfind(prefix, 0) != 0) continue;
    std::string_view rest = std::string_view(t).substr(prefix.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const int cp = Decimal(rest);
    if (cp > 0) return cp;
  }
  return 0;
}

// Round-trips with CodePageOfCpgText: 28605 gives "ISO-8859-15", and 1252 gives "1252".
std::string CpgTextOfCodePage(int code_page) {
  if (code_page == 65001) return "UTF-8";
  for (const IsoPage& p : kIsoPages)
    if (p.code_page == code_page) return "ISO-8859-" + std::to_string(p.part);
  return std::to_string(code_page);
}

}  // namespace dbf
