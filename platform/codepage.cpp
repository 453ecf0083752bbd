/*
 * Picks the ANSI and OEM code pages from the locale environment or from two numeric override
 * variables, and maps code page numbers to ICU converter names. AnsiCodePage and OemCodePage
 * consult the override first, then the locale table, then fixed defaults. CodePageSettingProblem
 * and InstalledCodePages both rest on ConverterName, which probes most names by opening a
 * converter but names UTF-8 and the ISO-8859 pages directly.
 */
#include "platform/codepage.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace plat {
namespace {

// One row of the locale table; a bare language prefix covers every territory of it unless a longer
// row for that territory comes first.
struct LocalePages {
  const char* prefix;  // language, or language_TERRITORY
  int ansi;
  int oem;
};

// Windows' choices for each language; the first matching prefix wins.
constexpr LocalePages kPages[] = {
    {"en_US", 1252, 437}, {"en_GB", 1252, 850}, {"en", 1252, 437},   {"fr_CA", 1252, 863},
    {"fr", 1252, 850},    {"de", 1252, 850},    {"es", 1252, 850},   {"it", 1252, 850},
    {"nl", 1252, 850},    {"pt_BR", 1252, 850}, {"pt", 1252, 860},   {"da", 1252, 850},
    {"sv", 1252, 850},    {"nb", 1252, 850},    {"nn", 1252, 850},   {"no", 1252, 850},
    {"fi", 1252, 850},    {"is", 1252, 850},    {"ca", 1252, 850},   {"eu", 1252, 850},
    {"gl", 1252, 850},    {"ru", 1251, 866},    {"uk", 1251, 866},   {"be", 1251, 866},
    {"bg", 1251, 866},    {"sr", 1251, 855},    {"mk", 1251, 866},   {"pl", 1250, 852},
    {"cs", 1250, 852},    {"sk", 1250, 852},    {"hu", 1250, 852},   {"ro", 1250, 852},
    {"hr", 1250, 852},    {"sl", 1250, 852},    {"el", 1253, 737},   {"tr", 1254, 857},
    {"he", 1255, 862},    {"ar", 1256, 720},    {"lt", 1257, 775},   {"lv", 1257, 775},
    {"et", 1257, 775},    {"vi", 1258, 1258},   {"th", 874, 874},    {"ja", 932, 932},
    {"zh_CN", 936, 936},  {"zh_SG", 936, 936},  {"zh", 950, 950},    {"ko", 949, 949},
};

std::string_view LocaleName() {
  // The first non-empty variable of the three wins, in POSIX precedence; with none set the name is
  // "C", which matches no row, so the defaults apply.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "C";
}

const LocalePages* Lookup() {
  std::string_view name = LocaleName();
  for (const auto& p : kPages) {
    std::string_view prefix = p.prefix;
    // The first matching row is taken, so en_US, fr_CA and zh_CN must sit before their bare
    // language rows.
    if (name.substr(0, prefix.size()) != prefix) continue;
    // "en" must not match "eng..."; the prefix ends the language or territory part.
    if (name.size() == prefix.size() || name[prefix.size()] == '_' || name[prefix.size()] == '.' ||
        name[prefix.size()] == '@')
      return &p;
  }
  return nullptr;
}

int Override(const char* var) {
  const char* v = std::getenv(var);
  if (!v || !*v) return 0;
  int value = 0;
  auto [end, ec] = std::from_chars(v, v + std::strlen(v), value);
  // The whole value must be a positive decimal number; "850x", "0" or an out-of-range number all
  // give 0, the same as unset.
  return ec == std::errc() && *end == '\0' && value > 0 ? value : 0;
}

}  // namespace

int AnsiCodePage() {
  if (int v = Override("VELMORA_ACP")) return v;
  const LocalePages* p = Lookup();
  return p ? p->ansi : 1252;
}

int OemCodePage() {
  if (int v = Override("VELMORA_OEMCP")) return v;
  const LocalePages* p = Lookup();
  return p ? p->oem : 437;
}

std::string CodePageSettingProblem() {
  for (const char* var : {"VELMORA_ACP", "VELMORA_OEMCP"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    const int code_page = Override(var);
    if (code_page == 0) return std::string(var) + "=" + v + " is not a code page number";
    if (ConverterName(code_page).empty())
      return std::string(var) + "=" + v + ": no converter for this code page is installed";
  }
  return {};
}

}  // namespace plat

#include <unicode/ucnv.h>

namespace plat {
namespace {

constexpr int kCandidates[] = {437,  620,  737,  775,  850,  852,  855,   857,   858,   860,   861,   862,
                               863,  864,  865,  866,  867,  868,  869,   874,   932,   936,   949,   950,
                               1250, 1251, 1252, 1253, 1254, 1255, 1256,  1257,  1258,  28591, 28592, 28595,
                               28597, 28599, 28605, 65001};

bool CanOpen(const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name.c_str(), &err);
  // A converter that opened is closed at once; only whether it opens matters.
  if (U_FAILURE(err) || !c) return false;
  ucnv_close(c);
  return true;
}

}  // namespace

std::string ConverterName(int code_page) {
  if (code_page <= 0) return {};
  // Czech (Kamenicky) 867 and Bulgarian (MIK) 868: the converters of those numbers hold
  // Hebrew and Urdu, so these code pages are not installed.
  if (code_page == 867 || code_page == 868) return {};
  // These get fixed names without a probe: 28595 becomes ISO-8859-5, while 28605 lies outside the
  // 28591 to 28599 rule and needs its own line.
  if (code_page == 65001) return "UTF-8";
  if (code_page == 28605) return "ISO-8859-15";
  if (code_page > 28590 && code_page < 28600) return "ISO-8859-" + std::to_string(code_page - 28590);
  const std::string n = std::to_string(code_page);
  // Tried in this order, and the first name ICU can open is returned, so a page known under
  // several names gets its windows- form.
  for (std::string name : {"windows-" + n, "ibm-" + n, "cp" + n})
    if (CanOpen(name)) return name;
  return {};
}

std::vector<int> InstalledCodePages() {
  std::vector<int> pages;
  // kCandidates is ascending, so the result keeps that order.
  for (int cp : kCandidates)
    if (!ConverterName(cp).empty()) pages.push_back(cp);
  return pages;
}

}  // namespace plat
