// Keys of index tags: their three stored forms, the order each form sorts in, and byte
// strings that sort the same way under memcmp (what a rebuild sorts by).
#pragma once
#include <cstdint>
#include <string>

#include "expr/expr_word.h"
#include "index/index_format.h"

namespace dbf {

// How a tag's keys are stored and compared.
enum TKeyForm : uint8_t {
  kfCharacter,  // the expression's text, key-length bytes; byte order or a locale's collation
  kfDecimal,    // MDX numbers: 12-byte packed decimal, compared by decimal value
  kfDouble,     // NDX numbers and date keys of both formats: 8-byte doubles
};

// A 12-byte packed-decimal key (the form other dBase software writes, idx::kDecimalBias).
// Integral values keep all their digits (up to 20); others keep 15 significant digits.
// Every double makes a key: NaN is 0, infinities and exponents beyond what the exponent
// byte holds are clamped to its ends (magnitudes above 10^203 or below 10^-52 then compare
// by their digits only).
void PackDecimalKey(uint8_t out[idx::kDecimalKeyLength], double value, bool integral);
// Compares two packed-decimal keys by value, whatever form each was written in.
int CompareDecimalKeys(const uint8_t* a, const uint8_t* b);
// The value a packed-decimal key stands for (for messages and checks).
double DecimalKeyValue(const uint8_t* key);

// The double compared by a date key: the Julian day number of a date-time value.
inline double JulianDayOf(double date_time) { return date_time + idx::kJulianDayOf18991230; }
// Doubles in key order: NaN first (equal to itself), then by value; -0.0 equals 0.0.
int CompareDoubleKeys(const uint8_t* a, const uint8_t* b);

// The comparison of one tag: the search key first, the stored key second; negative, zero or
// positive, already reversed for descending tags.
struct TKeyOrder {
  TKeyForm form = kfCharacter;
  int length = 0;            // key length in bytes
  uint32_t locale = 0;       // character keys: a locale id, or kByteOrderLocale
  int code_page = 0;         // the table's code page, for locale comparison
  bool descending = false;

  int Compare(const uint8_t* search, const uint8_t* stored) const;
};

// Locale value meaning plain byte order, and the one meaning that no locale is known.
constexpr uint32_t kByteOrderLocale = 0x0A03;
constexpr uint32_t kNoLocale = 0x10000;

// The stored form of a tag's keys, from its key type letter: 'C' character; 'D' a date
// double; any other letter numeric ('N', 'F'): packed decimal in MDX, a double in NDX.
TKeyForm KeyFormOf(char key_type, bool mdx);
// The key length a form needs; 0 for character keys (their expression decides).
int FixedKeyLength(TKeyForm form);

// Converts an expression result of kind `kind` into a key of `form` and `length` bytes in
// `out`. `available` is how many bytes the value holds (texts that are plain fields are not
// zero-terminated); nothing beyond it is read. Numbers become packed decimals or doubles,
// date-times in a date tag their Julian day; texts are cut or padded with zeros (and
// cleared after a zero byte, which ends a key).
void ConvertToKey(TKeyForm form, char key_type, int length, const char* value, TValueKind kind, size_t available,
                  uint8_t* out);

// Appends to `out` bytes whose memcmp order (shorter first when one is a prefix of the other)
// is the order of `key` under `order` for the fixed forms: character keys in byte order and
// both numeric forms. Character keys under a locale need a collation key instead
// (plat::TCollationKeys); TSortKeyMaker does both.
void AppendFixedSortBytes(const TKeyOrder& order, const uint8_t* key, std::string& out);

}  // namespace dbf
