#include "platform/text.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <memory>

#include "platform/codepage.h"

namespace plat {
namespace {

// Converters are opened once per code page and kept for the life of the program.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

UConverter* Converter(int code_page) {
  static std::map<int, std::unique_ptr<UConverter, ConverterCloser>> cache;
  auto it = cache.find(code_page);
  if (it != cache.end()) return it->second.get();
  UConverter* c = nullptr;
  std::string name = ConverterName(code_page);
  if (!name.empty()) {
    UErrorCode err = U_ZERO_ERROR;
    c = ucnv_open(name.c_str(), &err);
    if (U_FAILURE(err)) c = nullptr;
    if (c) {
      err = U_ZERO_ERROR;
      ucnv_setSubstChars(c, "?", 1, &err);
    }
  }
  cache.emplace(code_page, std::unique_ptr<UConverter, ConverterCloser>(c));
  return c;
}

// Where the converters we have differ from the mappings the tables were written with (those
// of the DOS code pages as Windows converts them): 0xE6 is the micro sign, not Greek mu, in
// these OEM code pages, and 852's 0xAA is the not sign, which the converter lacks.
struct ByteOverride {
  int code_page;
  uint8_t byte;
  char16_t unit;
};
constexpr ByteOverride kOverrides[] = {{437, 0xE6, 0x00B5}, {860, 0xE6, 0x00B5}, {861, 0xE6, 0x00B5},
                                       {862, 0xE6, 0x00B5}, {863, 0xE6, 0x00B5}, {865, 0xE6, 0x00B5},
                                       {852, 0xAA, 0x00AC}};

bool HasOverrides(int code_page) {
  for (const auto& o : kOverrides)
    if (o.code_page == code_page) return true;
  return false;
}

// Every decoding goes through here: the converter, then the overrides (one unit per byte in
// the code pages that have them).
int32_t Decode(UConverter* c, int code_page, const char* src, int32_t count, char16_t* dst, int32_t capacity,
               UErrorCode& err) {
  const int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(dst), capacity, src, count, &err);
  if (U_FAILURE(err) || n != count || !HasOverrides(code_page)) return n;
  for (int32_t i = 0; i < n; ++i)
    for (const auto& o : kOverrides)
      if (o.code_page == code_page && static_cast<uint8_t>(src[i]) == o.byte) dst[i] = o.unit;
  return n;
}

// After encoding `count` units into `n` bytes (one per character).
void FixEncoded(int code_page, const char16_t* src, int count, char* dst, int n) {
  if (!HasOverrides(code_page)) return;
  int j = 0;
  for (int i = 0; i < count && j < n; ++i, ++j) {
    const char16_t unit = src[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) ++i;  // a surrogate pair: one character
    for (const auto& o : kOverrides)
      if (o.code_page == code_page && unit == o.unit) dst[j] = char(o.byte);
  }
}

const UNormalizer2* Nfc() {
  UErrorCode err = U_ZERO_ERROR;
  static const UNormalizer2* n = unorm2_getNFCInstance(&err);
  return n;
}

}  // namespace

int ToUtf16(int code_page, const char* src, int count, char16_t* dst, int capacity) {
  UConverter* c = Converter(code_page);
  if (!c) return -1;
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = Decode(c, code_page, src, count, dst, capacity, err);
  if (U_FAILURE(err) || n > capacity) return -1;
  // Precomposed characters, as the Windows conversion delivers them.
  const UNormalizer2* nfc = Nfc();
  UErrorCode nerr = U_ZERO_ERROR;
  if (nfc && !unorm2_isNormalized(nfc, dst, n, &nerr) && U_SUCCESS(nerr)) {
    std::u16string normal(size_t(capacity), u'\0');
    int32_t m = unorm2_normalize(nfc, dst, n, normal.data(), capacity, &nerr);
    if (U_FAILURE(nerr)) return -1;
    std::copy(normal.begin(), normal.begin() + m, dst);
    return m;
  }
  return n;
}

int FromUtf16Checked(int code_page, const char16_t* src, int count, char* dst, int capacity, bool& lossless) {
  lossless = true;
  UConverter* c = Converter(code_page);
  if (!c) return -1;
  // A round trip through the code page tells whether anything was substituted.
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c, dst, capacity, reinterpret_cast<const UChar*>(src), count, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) n = capacity;
  else if (U_FAILURE(err)) return -1;
  FixEncoded(code_page, src, count, dst, n);
  UChar back[1024];
  std::u16string heap;
  UChar* b = back;
  if (n > 1024) {
    heap.resize(size_t(n) * 2);
    b = reinterpret_cast<UChar*>(heap.data());
  }
  err = U_ZERO_ERROR;
  int32_t m = Decode(c, code_page, dst, n, reinterpret_cast<char16_t*>(b), n > 1024 ? n * 2 : 1024, err);
  lossless = U_SUCCESS(err) && m == count && std::equal(src, src + count, reinterpret_cast<const char16_t*>(b));
  return n;
}

int FromUtf16(int code_page, const char16_t* src, int count, char* dst, int capacity) {
  bool lossless;
  return FromUtf16Checked(code_page, src, count, dst, capacity, lossless);
}

namespace {
// The conversion tables: each made once, on first use, and kept for the life of the program
// (null when `make` makes none). Safe from several threads.
template <typename Key, typename Table, typename Make>
auto* CachedTable(const Key& key, Make make) {
  static std::mutex mutex;
  static std::map<Key, std::unique_ptr<Table>> tables;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto it = tables.find(key);
  if (it != tables.end()) return it->second.get();
  return (tables[key] = make()).get();
}
}  // namespace

const char16_t* ByteUnits(int code_page) {
  return CachedTable<int, char16_t[]>(code_page, [code_page] {
    std::unique_ptr<char16_t[]> table;
    UConverter* c = Converter(code_page);
    if (c && ucnv_getMaxCharSize(c) == 1) {
      table = std::make_unique<char16_t[]>(256);
      for (int i = 0; i < 256 && table; ++i) {
        const char byte = char(i);
        char16_t unit[4];
        UErrorCode err = U_ZERO_ERROR;
        if (Decode(c, code_page, &byte, 1, unit, 4, err) != 1 || U_FAILURE(err)) table.reset();
        else table[size_t(i)] = unit[0];
      }
    }
    return table;
  });
}

namespace {
constexpr uint16_t kNoByte = 0xFFFF;

// Unit -> byte of a code page of one byte a character, for each character that encodes back
// to its byte; null for other code pages.
const uint16_t* EncodeTable(int code_page) {
  return CachedTable<int, uint16_t[]>(code_page, [code_page] {
    std::unique_ptr<uint16_t[]> table;
    if (const char16_t* units = ByteUnits(code_page)) {
      table = std::make_unique<uint16_t[]>(0x10000);
      std::fill(table.get(), table.get() + 0x10000, kNoByte);
      for (int b = 255; b >= 0; --b) {
        char back[4];
        bool lossless = false;
        const char16_t unit = units[b];
        if (FromUtf16Checked(code_page, &unit, 1, back, 4, lossless) == 1 && lossless && uint8_t(back[0]) == b)
          table[unit] = uint16_t(b);
      }
    }
    return table;
  });
}
}  // namespace

bool EncodeBytewise(int code_page, const char16_t* src, int count, char* dst) {
  const uint16_t* table = EncodeTable(code_page);
  if (!table) return false;
  for (int i = 0; i < count; ++i) {
    const uint16_t b = table[src[i]];
    if (b == kNoByte) return false;
    dst[i] = char(b);
  }
  return true;
}

namespace {
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::string ToUtf8(int code_page, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // A code page of one byte a character: a byte at a time, as the converter would give it.
  if (const char16_t* units = ByteUnits(code_page)) {
    for (char b : bytes) AppendUtf8(out, units[uint8_t(b)]);
    return out;
  }
  UConverter* c = Converter(code_page);
  if (!c) return std::string(bytes);
  std::u16string wide(bytes.size() + 1, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = Decode(c, code_page, bytes.data(), int32_t(bytes.size()), wide.data(), int32_t(wide.size()), err);
  if (U_FAILURE(err)) return std::string(bytes);
  wide.resize(size_t(n));
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t cp = wide[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < wide.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
    AppendUtf8(out, cp);
  }
  return out;
}

bool FromUtf8(int code_page, std::string_view utf8, std::string& out) {
  std::u16string wide;
  wide.reserve(utf8.size());
  bool valid = true;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else { cp = u'?'; extra = 0; valid = false; }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
      if (i >= utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
        valid = false;
        cp = u'?';
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide += char16_t(0xD800 + (cp >> 10));
      wide += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      wide += char16_t(cp);
    }
  }
  out.assign(wide.size() * 2 + 4, '\0');
  bool lossless = true;
  int n = FromUtf16Checked(code_page, wide.data(), int(wide.size()), out.data(), int(out.size()), lossless);
  if (n < 0) {
    out.assign(utf8);
    return false;
  }
  out.resize(size_t(n));
  return valid && lossless;
}

size_t InvalidUtf8At(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra;
    uint32_t cp, min;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else return i;
    for (int k = 1; k <= extra; ++k) {
      if (i + size_t(k) >= text.size() || (static_cast<unsigned char>(text[i + size_t(k)]) & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return i;
    i += size_t(extra) + 1;
  }
  return std::string_view::npos;
}

namespace {

// The conversion of every byte between two code pages, when converting a text byte by byte
// gives what converting it whole gives: both pages of one byte a character, no character of
// the source that normalization could join to the one before it, and none the target drops.
struct ByteTable {
  bool exact = false;
  char to[256];
};

void ConvertThroughUnicode(int from, int to, const char* src, int count, char* dst);

const ByteTable& ByteTableOf(int from, int to) {
  return *CachedTable<std::pair<int, int>, ByteTable>(std::make_pair(from, to), [from, to] {
    auto table = std::make_unique<ByteTable>();
    UConverter* a = Converter(from);
    UConverter* b = Converter(to);
    const UNormalizer2* nfc = Nfc();
    bool exact = a && b && nfc && ucnv_getMaxCharSize(a) == 1 && ucnv_getMaxCharSize(b) == 1;
    for (int i = 0; exact && i < 256; ++i) {
      const char byte = char(i);
      char16_t unit[4];
      UErrorCode err = U_ZERO_ERROR;
      const int32_t n = Decode(a, from, &byte, 1, unit, 4, err);
      // Each character one byte in the target too (a soft hyphen some pages lack is dropped).
      char out[4];
      exact = U_SUCCESS(err) && n == 1 && unorm2_hasBoundaryBefore(nfc, unit[0]) && FromUtf16(to, unit, 1, out, 4) == 1;
      table->to[i] = out[0];
    }
    table->exact = exact;
    return table;
  });
}

}  // namespace

bool ConvertBytewise(int from, int to, const char* src, int count, char* dst) {
  const ByteTable& table = ByteTableOf(from, to);
  if (!table.exact) return false;
  for (int i = 0; i < count; ++i) dst[i] = table.to[uint8_t(src[i])];
  return true;
}

void ConvertSingleByte(int from, int to, const char* src, int count, char* dst) {
  if (!ConvertBytewise(from, to, src, count, dst)) ConvertThroughUnicode(from, to, src, count, dst);
}

namespace {

void ConvertThroughUnicode(int from, int to, const char* src, int count, char* dst) {
  // Single-byte code pages keep the length; stack buffers serve ordinary field texts.
  char16_t wide_stack[1024];
  char narrow_stack[2048];
  std::u16string wide_heap;
  std::string narrow_heap;
  char16_t* wide = wide_stack;
  char* narrow = narrow_stack;
  if (count > 1024) {
    wide_heap.resize(size_t(count));
    narrow_heap.resize(size_t(count) * 2);
    wide = wide_heap.data();
    narrow = narrow_heap.data();
  }
  int n = ToUtf16(from, src, count, wide, std::max(count, 1));
  int m = n < 0 ? -1 : FromUtf16(to, wide, n, narrow, std::max(count * 2, 2));
  if (m < 0) {
    std::copy(src, src + count, dst);
    return;
  }
  for (int i = 0; i < count; ++i) dst[i] = i < m ? narrow[i] : ' ';
}

}  // namespace

namespace {
constexpr uint32_t kCandidateLcids[] = {0x0402, 0x0404, 0x0405, 0x0406, 0x0407, 0x0408, 0x0409, 0x040A, 0x040B,
                                        0x040C, 0x040D, 0x040E, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415,
                                        0x0416, 0x0419, 0x041B, 0x041D, 0x041E, 0x041F, 0x0804, 0x0809, 0x0C0C};

std::string LocaleOf(uint32_t lcid) {
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  uloc_getLocaleForLCID(lcid, name, sizeof name, &err);
  return U_SUCCESS(err) ? std::string(name) : std::string();
}

UCollator* Collator(uint32_t lcid) {
  static std::map<uint32_t, std::unique_ptr<UCollator, CollatorCloser>> cache;
  auto it = cache.find(lcid);
  if (it != cache.end()) return it->second.get();
  UCollator* c = nullptr;
  std::string locale = LocaleOf(lcid);
  if (!locale.empty()) {
    UErrorCode err = U_ZERO_ERROR;
    c = ucol_open(locale.c_str(), &err);
    if (U_FAILURE(err)) c = nullptr;
  }
  cache.emplace(lcid, std::unique_ptr<UCollator, CollatorCloser>(c));
  return c;
}
}  // namespace

std::vector<uint32_t> InstalledLocales() {
  std::vector<uint32_t> out;
  for (uint32_t lcid : kCandidateLcids)
    if (!LocaleOf(lcid).empty()) out.push_back(lcid);
  return out;
}

bool LocaleInstalled(uint32_t lcid) { return !LocaleOf(lcid).empty(); }

namespace {

// Single-byte code pages decode byte by byte: one table per code page spares a converter
// call for every key compared.
const char16_t* ByteTable(int code_page) {
  static int last_code_page = -1;
  static const char16_t* last_table = nullptr;
  if (code_page == last_code_page) return last_table;
  static std::map<int, std::unique_ptr<char16_t[]>> tables;
  auto it = tables.find(code_page);
  if (it != tables.end()) {
    last_code_page = code_page;
    return last_table = it->second.get();
  }
  std::unique_ptr<char16_t[]> table;
  char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = char(i);
  char16_t wide[512];
  UConverter* c = Converter(code_page);
  if (c && ucnv_getMaxCharSize(c) == 1) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = Decode(c, code_page, bytes, 256, wide, 512, err);
    if (U_SUCCESS(err) && n == 256) {
      table = std::make_unique<char16_t[]>(256);
      std::copy(wide, wide + 256, table.get());
    }
  }
  const char16_t* result = table.get();
  tables.emplace(code_page, std::move(table));
  last_code_page = code_page;
  last_table = result;
  return result;
}

int Widen(int code_page, std::string_view text, char16_t* out) {
  if (text.size() > 1024) return -1;
  if (const char16_t* table = ByteTable(code_page)) {
    for (size_t i = 0; i < text.size(); ++i) out[i] = table[static_cast<unsigned char>(text[i])];
    return int(text.size());
  }
  return ToUtf16(code_page, text.data(), int(text.size()), out, 1024);
}

}  // namespace

namespace {

// Texts of digits and blanks alone (codes, numbers kept as text) collate as their bytes in
// every locale: each of these characters has a primary weight of its own, in byte order,
// and none is tailored anywhere. Equal lengths keep "shorter first" out of the question.
bool DigitsAndBlanks(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i], y = b[i];
    if (!((x >= '0' && x <= '9') || x == ' ') || !((y >= '0' && y <= '9') || y == ' ')) return false;
  }
  return true;
}

// The primary weights of a single-byte code page under one locale, as ranks: for each byte
// whose character adds exactly one primary weight to a text's first level (any accent or case
// it carries lies on later levels) and takes part in no contraction or context rule, the rank
// of that weight among the page's characters (equal weights, equal ranks; 'e', 'E' and 'é'
// share one); 0 for every other byte. Two texts collate first by the sequences of their
// primary weights, so where those of such bytes first differ, the ranks give the collator's
// answer without decoding either text; the later levels are left to the collator.
struct PrimaryRanks {
  uint16_t rank[256] = {};
};

std::unique_ptr<PrimaryRanks> MakePrimaryRanks(uint32_t lcid, int code_page) {
  UCollator* coll = Collator(lcid);
  const char16_t* units = ByteTable(code_page);
  if (!coll || !units) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  // Shifted punctuation has no primary weight; numeric collation weighs digit runs whole.
  if (ucol_getAttribute(coll, UCOL_ALTERNATE_HANDLING, &err) != UCOL_NON_IGNORABLE ||
      ucol_getAttribute(coll, UCOL_NUMERIC_COLLATION, &err) != UCOL_OFF || U_FAILURE(err))
    return nullptr;
  // Every character named in a contraction or a prefix rule the code page can spell
  // collates with its neighbours (the rules that need a character it lacks never apply).
  USet* page = uset_openEmpty();
  for (int byte = 0; byte < 256; ++byte) uset_add(page, units[byte]);
  USet* contractions = uset_openEmpty();
  USet* involved = uset_openEmpty();
  ucol_getContractionsAndExpansions(coll, contractions, nullptr, true, &err);
  for (int32_t i = 0, n = uset_getItemCount(contractions); U_SUCCESS(err) && i < n; ++i) {
    UChar32 start = 0, end = 0;
    UChar text[64];
    const int32_t length = uset_getItem(contractions, i, &start, &end, text, 64, &err);
    if (length == 0) {
      uset_addRange(involved, start, end);
    } else if (uset_containsAllCodePoints(page, text, length)) {
      uset_addAllCodePoints(involved, text, length);
    }
  }
  uset_close(contractions);
  uset_close(page);
  UCollator* primary = U_SUCCESS(err) ? ucol_clone(coll, &err) : nullptr;
  if (primary) ucol_setStrength(primary, UCOL_PRIMARY);
  std::vector<int> simple;
  for (int byte = 0; U_SUCCESS(err) && byte < 256; ++byte) {
    const UChar unit = units[byte];
    if (U16_IS_SURROGATE(unit) || uset_contains(involved, unit)) continue;
    UCollationElements* elements = ucol_openElements(coll, &unit, 1, &err);
    int weights = 0;
    for (int32_t ce; U_SUCCESS(err) && (ce = ucol_next(elements, &err)) != UCOL_NULLORDER;)
      weights += ucol_primaryOrder(ce) != 0;
    ucol_closeElements(elements);
    if (weights == 1) simple.push_back(byte);
  }
  uset_close(involved);
  if (U_FAILURE(err) || !primary) {
    if (primary) ucol_close(primary);
    return nullptr;
  }
  auto order = [&](int x, int y) { return ucol_strcoll(primary, &units[x], 1, &units[y], 1); };
  std::stable_sort(simple.begin(), simple.end(), [&](int x, int y) { return order(x, y) == UCOL_LESS; });
  auto ranks = std::make_unique<PrimaryRanks>();
  uint16_t rank = 0;
  for (size_t i = 0; i < simple.size(); ++i) {
    if (i == 0 || order(simple[i - 1], simple[i]) != UCOL_EQUAL) ++rank;
    ranks->rank[simple[i]] = rank;
  }
  ucol_close(primary);
  return ranks;
}

// What the primary ranks decide of a comparison: <0 or >0, or kUndecided when a byte
// without a rank comes first or the texts weigh the same on the first level.
constexpr int kUndecided = 2;
int ComparePrimaries(const PrimaryRanks& ranks, std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const uint16_t x = ranks.rank[uint8_t(a[i])], y = ranks.rank[uint8_t(b[i])];
    if (x == 0 || y == 0) return kUndecided;
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return kUndecided;
  // The longer text adds weights after the shorter one's: it comes after.
  const std::string_view rest = a.size() > b.size() ? a.substr(common) : b.substr(common);
  for (const char c : rest)
    if (ranks.rank[uint8_t(c)] == 0) return kUndecided;
  return a.size() < b.size() ? -1 : 1;
}

const PrimaryRanks* PrimaryRanksOf(uint32_t lcid, int code_page) {
  return CachedTable<std::pair<uint32_t, int>, PrimaryRanks>(std::make_pair(lcid, code_page),
                                                             [lcid, code_page] { return MakePrimaryRanks(lcid, code_page); });
}

}  // namespace

int CompareLocale(uint32_t lcid, int code_page, std::string_view a, std::string_view b) {
  if (DigitsAndBlanks(a, b)) {
    const int r = a.compare(b);
    return r < 0 ? -1 : r > 0;
  }
  // Keys of one tag come one after another with the same locale and code page.
  static uint32_t last_lcid = UINT32_MAX;
  static int last_code_page = -1;
  static const PrimaryRanks* last_ranks = nullptr;
  if (lcid != last_lcid || code_page != last_code_page) {
    last_ranks = PrimaryRanksOf(lcid, code_page);
    last_lcid = lcid;
    last_code_page = code_page;
  }
  if (last_ranks) {
    if (a == b) return 0;
    const int r = ComparePrimaries(*last_ranks, a, b);
    if (r != kUndecided) return r;
  }
  return CompareLocaleThroughCollator(lcid, code_page, a, b);
}

int CompareLocaleThroughCollator(uint32_t lcid, int code_page, std::string_view a, std::string_view b) {
  static uint32_t last_lcid = UINT32_MAX;
  static UCollator* last_collator = nullptr;
  if (lcid != last_lcid) {
    last_collator = Collator(lcid);
    last_lcid = lcid;
  }
  UCollator* coll = last_collator;
  char16_t wa[1024], wb[1024];
  const int na = Widen(code_page, a, wa);
  const int nb = Widen(code_page, b, wb);
  if (!coll || na < 0 || nb < 0) {
    int r = a.compare(b);
    return r < 0 ? -1 : r > 0;
  }
  UCollationResult r = ucol_strcoll(coll, reinterpret_cast<UChar*>(wa), na, reinterpret_cast<UChar*>(wb), nb);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

bool CollationKey(uint32_t lcid, int code_page, std::string_view text, std::string& key) {
  UCollator* coll = Collator(lcid);
  char16_t wide[1024];
  const int n = Widen(code_page, text, wide);
  if (!coll || n < 0) return false;
  key.resize(64);
  int32_t size = ucol_getSortKey(coll, reinterpret_cast<UChar*>(wide), n, reinterpret_cast<uint8_t*>(key.data()),
                                 int32_t(key.size()));
  if (size > int32_t(key.size())) {
    key.resize(size_t(size));
    size = ucol_getSortKey(coll, reinterpret_cast<UChar*>(wide), n, reinterpret_cast<uint8_t*>(key.data()), size);
  }
  key.resize(size_t(std::max(size, 1) - 1));  // without the terminating zero
  return true;
}

TCollationKeys::TCollationKeys(uint32_t lcid, int code_page) {
  const std::string locale = LocaleOf(lcid);
  const std::string name = ConverterName(code_page);
  if (locale.empty() || name.empty()) return;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &err);
  if (U_FAILURE(err) || !converter) return;
  err = U_ZERO_ERROR;
  UCollator* collator = ucol_open(locale.c_str(), &err);
  if (U_FAILURE(err) || !collator) {
    ucnv_close(converter);
    return;
  }
  converter_ = converter;
  collator_ = collator;
  if (ucnv_getMaxCharSize(converter) == 1) {
    char bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = char(i);
    char16_t wide[512];
    err = U_ZERO_ERROR;
    const int32_t n = Decode(converter, code_page, bytes, 256, wide, 512, err);
    if (U_SUCCESS(err) && n == 256) {
      std::copy(wide, wide + 256, table_);
      byte_table_ = true;
    }
  }
  wide_.resize(2048);
}

TCollationKeys::~TCollationKeys() {
  if (collator_) ucol_close(static_cast<UCollator*>(collator_));
  if (converter_) ucnv_close(static_cast<UConverter*>(converter_));
}

bool TCollationKeys::Append(std::string_view text, std::string& out) {
  if (!collator_ || text.size() > 1024) return false;
  int32_t n = 0;
  if (byte_table_) {
    for (size_t i = 0; i < text.size(); ++i) wide_[i] = table_[static_cast<unsigned char>(text[i])];
    n = int32_t(text.size());
  } else {
    UErrorCode err = U_ZERO_ERROR;
    n = ucnv_toUChars(static_cast<UConverter*>(converter_), reinterpret_cast<UChar*>(wide_.data()), int32_t(wide_.size()),
                      text.data(), int32_t(text.size()), &err);
    if (U_FAILURE(err)) return false;
  }
  const size_t start = out.size();
  out.resize(start + 128);
  int32_t size = ucol_getSortKey(static_cast<UCollator*>(collator_), reinterpret_cast<UChar*>(wide_.data()), n,
                                 reinterpret_cast<uint8_t*>(out.data() + start), 128);
  if (size > 128) {
    out.resize(start + size_t(size));
    size = ucol_getSortKey(static_cast<UCollator*>(collator_), reinterpret_cast<UChar*>(wide_.data()), n,
                           reinterpret_cast<uint8_t*>(out.data() + start), size);
  }
  out.resize(start + size_t(std::max(size, 1)));  // with the terminating zero
  return size > 0;
}

}  // namespace plat
