/*
 * Turns expression results into stored index keys and orders them in each of the three key forms.
 * Decode reads any packed-decimal key back into sign, exponent and normalised digits, including
 * older leading-zero forms. The slow comparison path, DecimalKeyValue and the sort bytes all build
 * on it. ConvertToKey picks the key path from the tag's form and the value's kind.
 * TKeyOrder::Compare dispatches on the form and reverses the result for descending tags, and
 * AppendFixedSortBytes yields bytes whose memcmp order matches that comparison.
 */
#include "index/index_keys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/dbf_format.h"
#include "platform/civil_date.h"
#include "platform/endian.h"
#include "platform/text.h"

namespace dbf {

// Index date keys and FoxPro's date-times count Julian days alike.
static_assert(idx::kJulianDayOf18991230 == double(fmt::kJulianDayOfDay1 + plat::kDayNumberOf18991230 - 1));

namespace {

// Byte 0 runs from 0x00 to 0xFF, so after the bias the exponents run from -52 to 203.
constexpr int kMinExponent = -int(idx::kDecimalBias);       // byte 0 = 0x00
constexpr int kMaxExponent = 0xFF - int(idx::kDecimalBias);  // byte 0 = 0xFF

// A packed-decimal key read back into sign, exponent and normalised digits.
struct Decimal {
  bool negative = false;
  bool zero = true;
  int exponent = 0;                     // value = 0.d1d2... x 10^exponent, d1 != 0
  uint8_t digits[idx::kDecimalDigits];  // d1..d20, 0 beyond the last
};

// Splits the 20 nibbles, high nibble first, and drops leading zero digits. Example: an older key
// for 0.05 has byte 0 = 0x34 and digits 0,5, so first is 1 and the exponent is 0 - 1 = -1, giving
// 0.5 x 10^-1.
Decimal Decode(const uint8_t* key) {
  Decimal d;
  uint8_t raw[idx::kDecimalDigits];
  for (int i = 0; i < idx::kDecimalDigits; ++i) {
    const uint8_t b = key[2 + i / 2];
    raw[i] = uint8_t(i % 2 == 0 ? b >> 4 : b & 0x0F);
  }
  int first = 0;
  while (first < idx::kDecimalDigits && raw[first] == 0) ++first;
  std::memset(d.digits, 0, sizeof d.digits);
  if (first == idx::kDecimalDigits) return d;  // every digit 0: zero, whatever the sign says
  d.zero = false;
  d.negative = (key[1] & idx::kDecimalNegative) != 0;
  // Leading zero digits (our older form of values below 1) lower the exponent.
  d.exponent = int(key[0]) - int(idx::kDecimalBias) - first;
  std::memcpy(d.digits, raw + first, size_t(idx::kDecimalDigits - first));
  return d;
}

// Meant only for non-zero normalised values. A higher exponent then means a larger magnitude, and
// digits stored one per byte compare correctly with memcmp.
int CompareMagnitude(const Decimal& a, const Decimal& b) {
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  const int c = std::memcmp(a.digits, b.digits, sizeof a.digits);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

double DoubleOf(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

// Example: 9400 taken as integral gives the digits "9400" and exponent 4, trimmed to 2 digits.
// Byte 0 is 0x38, byte 1 is (4 << 2) | 1 = 0x11, and byte 2 is 0x94.
void PackDecimalKey(uint8_t out[idx::kDecimalKeyLength], double value, bool integral) {
  std::memset(out, 0, idx::kDecimalKeyLength);
  out[0] = idx::kDecimalBias;
  out[1] = 0x01;
  if (value == 0 || std::isnan(value)) return;  // -0.0 too
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);
  char digits[40];
  int count = 0, exponent = 0;
  if (std::isinf(magnitude)) {
    count = idx::kDecimalDigits;
    std::memset(digits, '9', size_t(count));
    exponent = kMaxExponent;
  } else if (integral && magnitude < 1e19) {
    count = int(std::to_chars(digits, digits + sizeof digits, uint64_t(magnitude)).ptr - digits);
    exponent = count;
  } else {
    // 15 significant digits: d.ddddddddddddddde±x, so value = 0.d1d2... x 10^(x + 1).
    char sci[40];
    // Example: 20.5 prints as 2.05000000000000e+01, leaving the digits 2,0,5 after trimming, an
    // exponent of 1 + 1 = 2, and stated = max(3, 2) = 3.
    const auto res = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, 14);
    const char* p = sci;
    for (; p < res.ptr && *p != 'e'; ++p)
      if (*p != '.') digits[count++] = *p;
    int e10 = 0;
    // std::from_chars accepts no leading '+', so the '+' is skipped.
    if (p < res.ptr) std::from_chars(p + 1 + (p[1] == '+'), res.ptr, e10);
    exponent = e10 + 1;
  }
  while (count > 0 && digits[count - 1] == '0') --count;
  count = std::min(count, idx::kDecimalDigits);
  exponent = std::clamp(exponent, kMinExponent, kMaxExponent);
  out[0] = uint8_t(int(idx::kDecimalBias) + exponent);
  // The digits the key states reach the units digit, or below 1 the zeros after the point:
  // other software compares as many digits as this says.
  const int stated = std::min(exponent > 0 ? std::max(count, exponent) : count - exponent, idx::kDecimalDigits);
  // Example: 0.05 has exponent -1 and one digit, so stated is 1 - (-1) = 2. Stated is at most 20,
  // so it fits in bits 2-6 (20 << 2 = 0x50).
  out[1] = uint8_t((negative ? idx::kDecimalNegative : 0) | (stated << 2) | 0x01);
  for (int i = 0; i < count; ++i) {
    const uint8_t d = uint8_t(digits[i] - '0');
    out[2 + i / 2] |= i % 2 == 0 ? uint8_t(d << 4) : d;
  }
}

// When the signs are equal, the exponent byte decides first, then the ten digit bytes; for two
// negatives the result is reversed.
int CompareDecimalKeys(const uint8_t* a, const uint8_t* b) {
  // Both normalised (first digit not 0) and not zero: the bytes decide.
  if ((a[2] & 0xF0) != 0 && (b[2] & 0xF0) != 0) {
    const bool na = a[1] & idx::kDecimalNegative, nb = b[1] & idx::kDecimalNegative;
    if (na != nb) return na ? -1 : 1;
    int r = 0;
    if (a[0] != b[0]) {
      r = a[0] < b[0] ? -1 : 1;
    } else {
      const int c = std::memcmp(a + 2, b + 2, idx::kDecimalDigits / 2);
      r = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return na ? -r : r;
  }
  // Zero keys, whatever their sign bit, and leading-zero forms land here. They are ordered by sign
  // class (negative, zero, positive), then by decoded magnitude.
  const Decimal x = Decode(a), y = Decode(b);
  const int sx = x.zero ? 0 : x.negative ? -1 : 1;
  const int sy = y.zero ? 0 : y.negative ? -1 : 1;
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  const int r = CompareMagnitude(x, y);
  return sx < 0 ? -r : r;
}

double DecimalKeyValue(const uint8_t* key) {
  const Decimal d = Decode(key);
  if (d.zero) return 0;
  double v = 0;
  // Horner's rule from the last digit builds 0.d1d2...; for example, the digits 2,0,5 with
  // exponent 2 give 0.205 x 100 = 20.5.
  for (int i = idx::kDecimalDigits - 1; i >= 0; --i) v = (v + d.digits[i]) / 10;
  v *= std::pow(10.0, d.exponent);
  return d.negative ? -v : v;
}

int CompareDoubleKeys(const uint8_t* a, const uint8_t* b) {
  const double x = DoubleOf(a), y = DoubleOf(b);
  const bool nx = std::isnan(x), ny = std::isnan(y);
  if (nx || ny) return nx == ny ? 0 : nx ? -1 : 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

TKeyForm KeyFormOf(char key_type, bool mdx) {
  if (key_type == 'C') return kfCharacter;
  if (key_type == 'D') return kfDouble;
  return mdx ? kfDecimal : kfDouble;
}

int FixedKeyLength(TKeyForm form) {
  switch (form) {
    case kfDecimal: return idx::kDecimalKeyLength;
    case kfDouble: return idx::kDoubleKeyLength;
    default: return 0;
  }
}

void ConvertToKey(TKeyForm form, char key_type, int length, const char* value, TValueKind kind, size_t available,
                  uint8_t* out) {
  const size_t L = size_t(length);
  // Copies no more than the key length and no more than the value holds, then fills the rest of
  // the key with zeros.
  auto put = [&](const void* bytes, size_t held) {
    const size_t n = std::min(L, held);
    std::memcpy(out, bytes, n);
    std::memset(out + n, 0, L - n);
  };
  double number = 0;
  bool integral = false;
  bool numeric = true;
  // Integer kinds are marked integral so that a packed decimal keeps all their digits. Any kind
  // outside this switch is copied as raw bytes, even into a numeric form.
  switch (kind) {
    case vkInteger: {
      int32_t v;
      std::memcpy(&v, value, 4);
      number = v;
      integral = true;
      break;
    }
    case vkLargeInt: {
      int64_t v;
      std::memcpy(&v, value, 8);
      number = double(v);
      integral = true;
      break;
    }
    case vkFloat:
    case vkDateTime: std::memcpy(&number, value, 8); break;
    default: numeric = false;
  }
  if (form == kfCharacter || !numeric) {
    put(value, available);
    // Nothing after a zero byte counts, so the rest is cleared.
    if (kind == vkString)
      if (void* zero = std::memchr(out, 0, L)) std::memset(zero, 0, size_t(out + L - static_cast<uint8_t*>(zero)));
    return;
  }
  if (form == kfDecimal) {
    uint8_t packed[idx::kDecimalKeyLength];
    PackDecimalKey(packed, number, integral);
    put(packed, sizeof packed);
    return;
  }
  // Only a date-time going into a date tag is shifted: date-time 0.0 becomes 2415019.0. Other
  // numbers are stored as they are.
  if (key_type == 'D' && kind == vkDateTime) number = JulianDayOf(number);
  put(&number, sizeof number);
}

int TKeyOrder::Compare(const uint8_t* search, const uint8_t* stored) const {
  int r = 0;
  switch (form) {
    case kfCharacter:
      // Example: a search for "AB" followed by zeros, against the stored key "ABC", differs at
      // byte 2 and returns -1. Against the stored key "AB\0X", the zero at byte 2 ends the loop
      // with 0.
      if (locale == kByteOrderLocale) {
        // Like zero-terminated strings over at most the key length: a zero byte of the
        // stored key ends the comparison.
        for (int i = 0; i < length; ++i) {
          if (search[i] != stored[i]) {
            r = search[i] < stored[i] ? -1 : 1;
            break;
          }
          if (stored[i] == 0) break;
        }
      } else {
        r = plat::CompareLocale(locale, code_page, std::string_view(reinterpret_cast<const char*>(search), size_t(length)),
                                std::string_view(reinterpret_cast<const char*>(stored), size_t(length)));
        r = r < 0 ? -1 : r > 0 ? 1 : 0;
      }
      break;
    case kfDecimal: r = CompareDecimalKeys(search, stored); break;
    case kfDouble: r = CompareDoubleKeys(search, stored); break;
  }
  return descending ? -r : r;
}

void AppendFixedSortBytes(const TKeyOrder& order, const uint8_t* key, std::string& out) {
  const size_t start = out.size();
  switch (order.form) {
    case kfCharacter:
      out.append(reinterpret_cast<const char*>(key), size_t(order.length));
      break;
    case kfDecimal: {
      // Class (negative, zero, positive), then the magnitude; inverted for negatives.
      const Decimal d = Decode(key);
      uint8_t b[2 + idx::kDecimalDigits / 2] = {};
      // The class byte puts negatives before zero and zero before positives. A zero key leaves the
      // other eleven bytes as 0; the exponent is offset by 52.
      b[0] = d.zero ? 1 : d.negative ? 0 : 2;
      if (!d.zero) {
        b[1] = uint8_t(d.exponent - kMinExponent);
        for (int i = 0; i < idx::kDecimalDigits; ++i) b[2 + i / 2] |= i % 2 == 0 ? uint8_t(d.digits[i] << 4) : d.digits[i];
        // Inverting the exponent and digits of negatives makes a larger magnitude sort lower, so
        // -100 sorts before -5.
        if (d.negative)
          for (size_t i = 1; i < sizeof b; ++i) b[i] = uint8_t(~b[i]);
      }
      out.append(reinterpret_cast<const char*>(b), sizeof b);
      break;
    }
    case kfDouble: {
      double v = DoubleOf(key);
      uint64_t bits = 0;  // NaN: below every number
      if (!std::isnan(v)) {
        if (v == 0) v = 0;  // -0.0 sorts with 0.0
        bits = plat::DoubleBits(v);
        // Setting the sign bit of non-negative doubles lifts them above all negatives, and fully
        // inverting negatives reverses their magnitude order. Big-endian bytes let memcmp compare
        // the high byte first. NaN's 0 stays below -infinity, which becomes 0x000FFFFFFFFFFFFF.
        bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
      }
      uint8_t b[8];
      plat::PutBE64(b, bits);
      out.append(reinterpret_cast<const char*>(b), 8);
      break;
    }
  }
  // Inverting every appended byte reverses the memcmp order for descending tags.
  if (order.descending)
    for (size_t i = start; i < out.size(); ++i) out[i] = char(~uint8_t(out[i]));
}

}  // namespace dbf
