// Field values inside a record image: decoding to and encoding from the exchanged forms.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/dbf_file.h"
#include "platform/endian.h"

namespace dbf {

using namespace db;
using plat::GetBE32;
using plat::GetBE64;
using plat::GetLE32;
using plat::GetLE64;

namespace {

// Used by "O" fields. A non-negative double has this bit flipped; a negative one has every bit
// inverted. Unsigned big-endian comparison of the stored bytes then follows the order of the
// numbers, and no number encodes as all zeros, which is the empty pattern.
constexpr uint64_t kSignBit = 0x8000000000000000ull;

// Writes v in the width of the exchanged type: 16 bits for smallint and boolean, 32 for integer,
// autoinc and date, 64 for largeint, and a double for float, currency and datetime. Narrower types
// keep only the low bits. Any other type leaves dst untouched.
void StoreInt(TFieldType type, void* dst, int64_t v) {
  switch (type) {
    case ftSmallint:
    case ftBoolean: *static_cast<int16_t*>(dst) = int16_t(v); break;
    case ftInteger:
    case ftAutoInc:
    case ftDate: *static_cast<int32_t*>(dst) = int32_t(v); break;
    case ftLargeint: *static_cast<int64_t*>(dst) = v; break;
    case ftFloat:
    case ftCurrency:
    case ftDateTime: *static_cast<double*>(dst) = double(v); break;
    default: break;
  }
}

// Integer targets get v truncated toward zero, so 3.9 stores 3 and -2.5 stores -2. NaN, infinities
// and magnitudes of 9.2e18 or more store 0 instead, which keeps the cast inside the int64 range.
void StoreDouble(TFieldType type, void* dst, double v) {
  switch (type) {
    case ftFloat:
    case ftCurrency:
    case ftDateTime: *static_cast<double*>(dst) = v; break;
    case ftSmallint:
    case ftBoolean:
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftLargeint:
      StoreInt(type, dst, std::isfinite(v) && std::fabs(v) < 9.2e18 ? int64_t(v) : 0);
      break;
    default: break;
  }
}

// The reverse of StoreInt, with the same truncation and range guard for doubles. Unknown types
// read as 0.
int64_t LoadInt(TFieldType type, const void* value) {
  switch (type) {
    case ftSmallint:
    case ftBoolean: return *static_cast<const int16_t*>(value);
    case ftInteger:
    case ftAutoInc:
    case ftDate: return *static_cast<const int32_t*>(value);
    case ftLargeint: return *static_cast<const int64_t*>(value);
    case ftFloat:
    case ftCurrency:
    case ftDateTime: {
      double d = *static_cast<const double*>(value);
      return std::isfinite(d) && std::fabs(d) < 9.2e18 ? int64_t(d) : 0;
    }
    default: return 0;
  }
}

// Only the three double types are read as they are; every other type goes through LoadInt.
double LoadDouble(TFieldType type, const void* value) {
  switch (type) {
    case ftFloat:
    case ftCurrency:
    case ftDateTime: return *static_cast<const double*>(value);
    default: return double(LoadInt(type, value));
  }
}

// Eight blanks in one word. XOR with eight field bytes leaves a zero byte exactly where each blank
// was.
constexpr uint64_t kBlanks = 0x2020202020202020ull;
// On a little-endian machine the last byte of a loaded word is its most significant, which the bit
// counts below depend on.
static_assert(std::endian::native == std::endian::little, "the blank skipping reads words little-endian");

// One past the last byte of p[0, n) that is not a blank; 0 when all are.
int BlankTrimmedEnd(const char* p, int n) {
  // Scans backwards eight bytes at a time; leading zero bits divided by eight give the trailing
  // blanks of the word. Example: "ABC" plus 7 blanks with n=10: the word p[2..9] XORs to 0x63 in
  // its low byte only, countl_zero is 57, 57>>3 is 7, and 10-7 gives 3.
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p + n - 8, 8);
    word ^= kBlanks;
    if (word) return n - (std::countl_zero(word) >> 3);
    n -= 8;
  }
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

// The first byte of p[0, end) that is not a blank; `end` when all are.
int FirstNonBlank(const char* p, int end) {
  // Scans forwards the same way; trailing zero bits divided by eight give the blanks at the start
  // of the word, so "  x" returns 2.
  int i = 0;
  while (end - i >= 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    word ^= kBlanks;
    if (word) return i + (std::countr_zero(word) >> 3);
    i += 8;
  }
  while (i < end && p[i] == ' ') ++i;
  return i;
}

// A date or time part: up to `n` of the `avail` characters, leading blanks allowed; 1 when
// the characters are missing or do not form a number.
int PartOr1(const char* s, int n, int avail) {
  // Examples: " 7" with n=2 gives 7; "-3" gives -3. "1a", a lone sign or all blanks give 1, as
  // does a part that lies past the text.
  if (avail <= 0) return 1;
  if (avail < n) n = avail;
  int i = 0;
  while (i < n && s[i] == ' ') ++i;
  if (i == n) return 1;
  bool negative = false;
  if (s[i] == '-' || s[i] == '+') negative = s[i++] == '-';
  if (i == n) return 1;
  int v = 0;
  for (; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return 1;
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

// Copies the width characters IntToFixedText produced and stops at limit, so a field shorter than
// the full date or time form is filled only as far as it reaches. pos is advanced for the next
// part.
void PutDigits(uint8_t* dst, int width, int value, int& pos, int limit) {
  char tmp[8];
  IntToFixedText(tmp, width, value);
  for (int i = 0; i < width && pos < limit; ++i) dst[pos++] = uint8_t(tmp[i]);
}

}  // namespace

// Returns false for a null record or an empty stored value. dst may be null, which only asks
// whether a value is present. Both FoxPro levels take their own decoder before the dBase binary
// letters are looked at.
bool TDbfFile::DecodeField(const TDbfFieldDef& def, TFieldType type, void* dst,
                           const uint8_t* record) const {
  if (!record) return false;
  const uint8_t* src = record + def.Offset;
  if (fmt::IsFoxLevel(dbf_version_)) return DecodeFoxField(def, type, dst, record);
  switch (def.NativeFieldType()) {
    // Big-endian with the sign bit flipped, so all zeros is empty. Example: raw 0x80000005 gives
    // 5, and raw 0x7FFFFFFF gives -1.
    case 'I':
    case '+': {
      uint32_t raw = GetBE32(src);
      if (raw == 0) return false;
      if (dst) StoreInt(type, dst, int32_t(raw ^ 0x80000000u));
      return true;
    }
    case 'O': {
      uint64_t bits = GetBE64(src);
      if (bits == 0) return false;
      // Undoes the encoding: a set sign bit marks a non-negative number, which only needs that bit
      // cleared; otherwise every bit is inverted back.
      bits = (bits & kSignBit) ? bits ^ kSignBit : ~bits;
      if (dst) StoreDouble(type, dst, plat::BitsDouble(bits));
      return true;
    }
    case '@': {
      uint64_t bits = GetBE64(src);
      if (bits == 0) return false;
      double v = plat::BitsDouble(bits);
      if (!std::isfinite(v)) return false;  // no date: NaN and infinities read as empty
      // In timestamp mode the stored double is converted with MsToDateTime before it is handed
      // out.
      if (DateTimeHandling == dtBDETimeStamp) v = MsToDateTime(v);
      if (dst) StoreDouble(type, dst, v);
      return true;
    }
    default: break;
  }
  // Every other letter is text, trimmed and parsed by DecodeText.
  return DecodeText(def, type, dst, src);
}

bool TDbfFile::DecodeFoxField(const TDbfFieldDef& def, TFieldType type, void* dst, const uint8_t* record) const {
  // A set null bit makes the field empty whatever its bytes hold.
  if (def.NullBit >= 0 && NullBitSet(record, def.NullBit)) return false;
  const uint8_t* src = record + def.Offset;
  switch (def.NativeFieldType()) {
    case 'L':
      if (src[0] == '?') return false;  // not set
      break;
    // Visual FoxPro integers are little-endian and plain, with no empty pattern.
    case 'I':  // every pattern a number, 0 too
      if (dst) StoreInt(type, dst, int32_t(GetLE32(src)));
      return true;
    case 'B':
      if (dst) StoreDouble(type, dst, plat::BitsDouble(GetLE64(src)));
      return true;
    case 'Y':
      // Example: a stored count of 123456 reads as 12.3456.
      if (dst) StoreDouble(type, dst, double(int64_t(GetLE64(src))) / fmt::kCurrencyScale);
      return true;
    case 'T': {
      // Julian day and milliseconds into the day; both 0 (or blanks) when empty.
      const uint32_t julian = GetLE32(src), ms = GetLE32(src + 4);
      if (julian == 0 || julian == 0x20202020u) return false;
      // The Julian day 1721426 becomes day 1. The value handed out is day × kMsPerDay + ms. A day
      // out of range or ms of a whole day or more reads as empty.
      const int64_t day = int64_t(julian) - fmt::kJulianDayOfDay1 + 1;
      if (day < 1 || day > plat::kDayNumberOf99991231 || ms >= kMsPerDay) return false;
      if (dst) StoreDouble(type, dst, double(day) * kMsPerDay + ms);
      return true;
    }
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      // A 4-byte memo field holds a binary block number. A longer one holds digits and falls
      // through to DecodeText.
      if (def.Size() == 4) {  // Visual FoxPro: the block number in binary, 0 for none
        const uint32_t block = GetLE32(src);
        if (block == 0) return false;
        if (dst) StoreInt(type, dst, int32_t(block));
        return true;
      }
      break;
    case 'V':
    case 'Q':
    case fmt::kNullFlagsType: {
      // Bytes, not padded text: a varchar shorter than its field holds its length last.
      const int length = StoredLength(def, record);
      // Non-string targets only learn whether the field holds at least one byte. A string target
      // gets the bytes and a NUL, so it needs room for length + 1.
      if (type != ftString) return length > 0;
      if (dst) {
        std::memcpy(dst, src, size_t(length));
        static_cast<char*>(dst)[length] = '\0';
      }
      return true;
    }
    default: break;
  }
  return DecodeText(def, type, dst, src);
}

bool TDbfFile::DecodeText(const TDbfFieldDef& def, TFieldType type, void* dst, const uint8_t* src) {
  // Text encodings.
  const char* p = reinterpret_cast<const char*>(src);
  // Text fields are mostly padding, numbers are right-aligned: blanks are skipped eight at a
  // time, the first other byte of a word found by counting its blank bytes.
  const int end = BlankTrimmedEnd(p, def.Size());
  // Strings keep their leading blanks; every other type is trimmed on both sides.
  const int start = type != ftString ? FirstNonBlank(p, end) : 0;
  if (start == end) return false;
  // Several programs write eight zeros for an empty date.
  if (def.NativeFieldType() == 'D' && end - start == 8 && std::memcmp(p + start, "00000000", 8) == 0)
    return false;
  if (!dst) return true;
  const char* text = p + start;
  const int len = end - start;
  switch (type) {
    case ftString: {
      auto* out = static_cast<char*>(dst);
      std::memcpy(out, text, size_t(len));
      out[len] = '\0';
      break;
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: {
      int64_t v = 0;
      if (!ParseInt64({text, size_t(len)}, v)) v = 0;
      StoreInt(type, dst, v);
      break;
    }
    // Only a first character of T or t gives 1; any other gives 0.
    case ftBoolean: *static_cast<int16_t*>(dst) = (text[0] == 'T' || text[0] == 't') ? 1 : 0; break;
    case ftFloat:
    case ftCurrency: {
      double v = 0;
      if (!ParseDouble({text, size_t(len)}, v)) v = 0;
      *static_cast<double*>(dst) = v;
      break;
    }
    case ftDate:
    case ftDateTime: {
      // The usual form, YYYYMMDD, is read at once; anything else part by part.
      int year, month, day;
      // Example: the text "2024" fails the fast form and is read part by part; month and day are
      // missing and become 1, so it gives the first of January of that year.
      if (len < 8 || !ParseYyyymmdd(text, year, month, day)) {
        year = PartOr1(text, 4, len);
        month = PartOr1(text + 4, 2, len - 4);
        day = PartOr1(text + 6, 2, len - 6);
      }
      // An impossible date, such as month 13, falls back to kDayNumberOf18991230.
      int32_t day_number =
          IsValidDate(year, month, day) ? DayNumber(year, month, day) : kDayNumberOf18991230;
      if (type == ftDate) {
        *static_cast<int32_t*>(dst) = day_number;
        break;
      }
      int hour = PartOr1(text + 8, 2, len - 8);
      int minute = PartOr1(text + 10, 2, len - 10);
      int second = PartOr1(text + 12, 2, len - 12);
      double ms;
      // A time part out of range drops the date as well, giving the fallback day at midnight.
      if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        ms = kDayNumberOf18991230 * kMsPerDay;
      else
        ms = day_number * kMsPerDay + (hour * 3600.0 + minute * 60.0 + second) * 1000.0;
      *static_cast<double*>(dst) = ms;
      break;
    }
    default: break;
  }
  return true;
}

// Hands out a pointer into the record itself, not a copy, with trailing blanks cut and leading
// ones cut when asked. Returns false for binary fields and when nothing is left.
bool TDbfFile::FieldText(const TDbfFieldDef& def, const uint8_t* record, bool trim_leading, const char*& text,
                         int& length) const {
  const char native = def.NativeFieldType();
  if (!record || native == 'I' || native == '+' || native == 'O' || native == '@') return false;
  // FoxPro: binary fields hold no text, and a null field none whatever its bytes are.
  if (fmt::IsFoxLevel(dbf_version_) && (FoxBinary(def) || IsNull(def, record))) return false;
  const char* p = reinterpret_cast<const char*>(record + def.Offset);
  const int end = BlankTrimmedEnd(p, def.Size());
  const int start = trim_leading ? FirstNonBlank(p, end) : 0;
  text = p + start;
  length = end - start;
  return length > 0;
}

// Fields whose bytes are binary and whose empty form is all zeros. The memo letters count only in
// their 4-byte Visual FoxPro form.
bool TDbfFile::FoxBinary(const TDbfFieldDef& def) const {
  switch (def.NativeFieldType()) {
    case 'I':
    case 'B':
    case 'Y':
    case 'T':
    case fmt::kNullFlagsType: return true;
    case 'M':
    case 'G':
    case 'P':
    case 'W': return def.Size() == 4;
    default: return false;
  }
}

// Returns false for letters it does not handle, and for a FoxPro 2 memo, so that EncodeField goes
// on with the dBase text forms. The null bit is set or cleared before anything else is written.
bool TDbfFile::EncodeFoxField(const TDbfFieldDef& def, TFieldType type, uint8_t* record, const void* value) const {
  uint8_t* dst = record + def.Offset;
  const int size = def.Size();
  if (def.NullBit >= 0) SetNullBit(record, def.NullBit, value == nullptr);
  if (!value) {
    std::memset(dst, FoxBinary(def) ? 0 : ' ', size_t(size));
    if (def.LengthBit >= 0) SetNullBit(record, def.LengthBit, false);
    return true;
  }
  switch (def.NativeFieldType()) {
    case 'I': plat::PutLE32(dst, uint32_t(int32_t(LoadInt(type, value)))); return true;
    // Adding 0.0 turns negative zero into positive zero, so both zeros store the same bytes.
    case 'B': plat::PutLE64(dst, plat::DoubleBits(LoadDouble(type, value) + 0.0)); return true;
    case 'Y': {
      const double v = LoadDouble(type, value) * fmt::kCurrencyScale;
      // Example: 12.34567 scales to 123456.7 and stores the count 123457. Non-finite or oversized
      // values store 0.
      const int64_t count = std::isfinite(v) && std::fabs(v) < 9.2e18 ? std::llround(v) : 0;
      plat::PutLE64(dst, uint64_t(count));
      return true;
    }
    case 'T': {
      // The exchanged form counts milliseconds from day 1.
      const double ms = LoadDouble(type, value);
      const double day = std::floor(ms / kMsPerDay);
      // Days outside 1 to 9999-12-31 store eight zeros, the empty form DecodeFoxField also reads
      // as empty.
      if (!std::isfinite(day) || day < 1 || day > plat::kDayNumberOf99991231) {
        std::memset(dst, 0, 8);
        return true;
      }
      // The clamp keeps a value rounded up near midnight in its own day: 86399999.6 ms rounds to
      // 86400000 and is held at 86399999.
      const double into = std::clamp(std::round(ms - day * kMsPerDay), 0.0, kMsPerDay - 1);
      plat::PutLE32(dst, uint32_t(int64_t(day) + fmt::kJulianDayOfDay1 - 1));
      plat::PutLE32(dst + 4, uint32_t(into));
      return true;
    }
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      if (size != 4) return false;  // FoxPro 2: ten digits, as dBase
      plat::PutLE32(dst, uint32_t(LoadInt(type, value)));
      return true;
    case 'V':
    case 'Q': {
      // Shorter than the field: its length in the last byte and the length bit set.
      const char* s = static_cast<const char*>(value);
      // Example: "abc" in a 10-byte field stores abc, zeros, 3 in the last byte, and sets the
      // length bit. A value that fills the field clears the bit and has no length byte.
      int n = 0;
      while (n < size && s[n]) ++n;
      std::memset(dst, 0, size_t(size));
      std::memcpy(dst, s, size_t(n));
      const bool shorter = n < size;
      if (shorter) dst[size - 1] = uint8_t(n);
      if (def.LengthBit >= 0) SetNullBit(record, def.LengthBit, shorter);
      return true;
    }
    default: return false;
  }
}

void TDbfFile::EncodeField(int index, TFieldType type, uint8_t* record, const void* value) const {
  const TDbfFieldDef& def = field_defs_[index];
  // Both FoxPro levels try their own encoder first; only when it returns false do the dBase forms
  // below apply.
  if (fmt::IsFoxLevel(dbf_version_) && EncodeFoxField(def, type, record, value)) return;
  uint8_t* dst = record + def.Offset;
  const int size = def.Size();
  const char native = def.NativeFieldType();
  const bool binary = native == 'I' || native == '+' || native == 'O' || native == '@';
  if (!value) {
    std::memset(dst, binary ? 0 : ' ', size_t(size));
    return;
  }
  switch (native) {
    case 'I':
    case '+':
      // The inverse of DecodeField: 5 stores 0x80000005.
      plat::PutBE32(dst, uint32_t(int32_t(LoadInt(type, value))) ^ 0x80000000u);
      return;
    case 'O': {
      double v = LoadDouble(type, value) + 0.0;  // -0.0 would encode as the null pattern
      uint64_t bits = plat::DoubleBits(v);
      // Example: 1.0 has bits 0x3FF0… and stores 0xBFF0…. A negative value is inverted whole, so
      // its first stored bit is clear and it compares below every non-negative value.
      plat::PutBE64(dst, v >= 0 ? bits ^ kSignBit : ~bits);
      return;
    }
    case '@': {
      double v = LoadDouble(type, value);
      // In timestamp mode the value is turned into milliseconds with DateTimeToMs before its bits
      // are stored.
      if (DateTimeHandling == dtBDETimeStamp) v = DateTimeToMs(v);
      plat::PutBE64(dst, plat::DoubleBits(v));
      return;
    }
    default: break;
  }
  // A field with no bytes gets no text form.
  if (size <= 0) return;
  switch (type) {
    case ftString: {
      const char* s = static_cast<const char*>(value);
      int n = 0;
      while (n < size && s[n]) ++n;
      std::memcpy(dst, s, size_t(n));
      std::memset(dst + n, ' ', size_t(size - n));
      break;
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: {
      char buf[256];
      IntToFixedText(buf, size, LoadInt(type, value));
      std::memcpy(dst, buf, size_t(size));
      break;
    }
    // Any non-zero number stores T, zero stores F.
    case ftBoolean: dst[0] = LoadInt(type, value) ? 'T' : 'F'; break;
    case ftFloat:
    case ftCurrency: {
      // Rounded from the shortest decimal form that reads back as the value, so that every
      // digit the field holds is kept (and 2.675 still rounds to 2.68).
      char buf[420];
      // The value is right-aligned and padded with blanks on the left. A non-finite value, or one
      // whose text is longer than the field, is written as stars.
      const double v = LoadDouble(type, value);
      int len = 500;
      if (std::isfinite(v)) {
        char shortest[64];
        const auto res = std::to_chars(shortest, shortest + sizeof shortest, v);
        len = FormatDecimalText(buf, std::string_view(shortest, size_t(res.ptr - shortest)), def.Precision());
        if (len < 0) len = 500;
      }
      if (len > size || !std::isfinite(v)) {
        // Never write outside the field: a number that does not fit shows as stars.
        std::memset(dst, '*', size_t(size));
      } else {
        std::memset(dst, ' ', size_t(size - len));
        std::memcpy(dst + size - len, buf, size_t(len));
      }
      break;
    }
    case ftDate:
    case ftDateTime: {
      // A date holds a day number, so it is scaled to milliseconds and shares the datetime path. A
      // day outside 1 to 9999-12-31 leaves year at 0 and blanks the field.
      double ms = type == ftDate ? LoadInt(type, value) * kMsPerDay : LoadDouble(type, value);
      double day_number = std::floor(ms / kMsPerDay);
      int year = 0, month = 0, day = 0;
      if (std::isfinite(day_number) && day_number >= 1 && day_number <= DayNumber(9999, 12, 31))
        DateOfDayNumber(int32_t(day_number), year, month, day);
      if (year == 0) {
        std::memset(dst, ' ', size_t(size));
        break;
      }
      // Writes YYYYMMDD and, for a datetime, HHMMSS after it; whatever the field has no room for
      // is dropped, and what is left is blanked.
      int pos = 0;
      PutDigits(dst, 4, year, pos, size);
      PutDigits(dst, 2, month, pos, size);
      PutDigits(dst, 2, day, pos, size);
      if (type == ftDateTime) {
        // Rounded milliseconds into the day become whole seconds. The modulo 24 keeps a value
        // rounded up to a full day inside two digits.
        int64_t in_day = int64_t(std::llround(ms - day_number * kMsPerDay)) / 1000;
        PutDigits(dst, 2, int(in_day / 3600 % 24), pos, size);
        PutDigits(dst, 2, int(in_day / 60 % 60), pos, size);
        PutDigits(dst, 2, int(in_day % 60), pos, size);
      }
      if (pos < size) std::memset(dst + pos, ' ', size_t(size - pos));
      break;
    }
    default: break;
  }
}

// Every byte is first a blank, so the first byte, the deletion flag, reads as live. Binary fields
// are then zeroed to their empty form. Defaults are copied last, so they override both.
void TDbfFile::BlankRecord(uint8_t* record) const {
  std::memset(record, ' ', RecordSize());
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TDbfFieldDef& def = field_defs_[i];
    char t = def.NativeFieldType();
    const bool binary = fmt::IsFoxLevel(dbf_version_) ? FoxBinary(def) : t == '+' || t == '@' || t == 'I' || t == 'O';
    if (binary) std::memset(record + def.Offset, 0, size_t(def.Size()));
  }
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TDbfFieldDef& def = field_defs_[i];
    if (def.HasDefault && def.DefaultBuf())
      std::memcpy(record + def.Offset, def.DefaultBuf(), size_t(def.Size()));
  }
}

}  // namespace dbf
