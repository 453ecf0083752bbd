#include "expr/dbf_parser.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/messages.h"

namespace dbf {

using namespace db;

namespace {

// STR never pads or cuts to more than this many characters, whatever width it is given.
constexpr int32_t kMaxStrWidth = 1024;
constexpr int32_t kMaxStrDecimals = 300;

// --- field bindings ---

class TStringFieldVar final : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueLocation() override { return reinterpret_cast<char*>(&text_); }
  TValueKind VarKind() const override { return vkString; }
  void LoadFrom(const uint8_t* record) override {
    text_ = const_cast<char*>(reinterpret_cast<const char*>(record)) + FieldDef.Offset;
  }

 private:
  char* text_ = nullptr;
};

class TFloatFieldVar final : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueLocation() override { return reinterpret_cast<char*>(&value_); }
  TValueKind VarKind() const override { return vkFloat; }
  void LoadFrom(const uint8_t* record) override {
    if (!DataFile.DecodeField(FieldDef, FieldDef.FieldType(), &value_, record)) value_ = 0;
  }

 private:
  double value_ = 0;
};

class TIntegerFieldVar final : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueLocation() override { return reinterpret_cast<char*>(&value_); }
  TValueKind VarKind() const override { return vkInteger; }
  void LoadFrom(const uint8_t* record) override {
    if (FieldDef.FieldType() == ftSmallint) {
      int16_t small = 0;
      value_ = DataFile.DecodeField(FieldDef, ftSmallint, &small, record) ? small : 0;
    } else if (!DataFile.DecodeField(FieldDef, FieldDef.FieldType(), &value_, record)) {
      value_ = 0;
    }
  }

 private:
  int32_t value_ = 0;
};

class TLargeIntFieldVar final : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueLocation() override { return reinterpret_cast<char*>(&value_); }
  TValueKind VarKind() const override { return vkLargeInt; }
  void LoadFrom(const uint8_t* record) override {
    if (!DataFile.DecodeField(FieldDef, ftLargeint, &value_, record)) value_ = 0;
  }

 private:
  int64_t value_ = 0;
};

class TBooleanFieldVar final : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueLocation() override { return reinterpret_cast<char*>(&value_); }
  TValueKind VarKind() const override { return vkBoolean; }
  void LoadFrom(const uint8_t* record) override {
    int16_t b = 0;
    value_ = DataFile.DecodeField(FieldDef, ftBoolean, &b, record) && b ? 1 : 0;
  }

 private:
  int32_t value_ = 0;  // the first byte is the boolean
};

class TDateTimeFieldVar final : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueLocation() override { return reinterpret_cast<char*>(&value_); }
  TValueKind VarKind() const override { return vkDateTime; }
  void LoadFrom(const uint8_t* record) override {
    if (FieldDef.FieldType() == ftDate) {
      int32_t day = 0;
      value_ = DataFile.DecodeField(FieldDef, ftDate, &day, record) ? double(day - kDayNumberOf18991230) : 0;
      return;
    }
    double v = 0;
    if (!DataFile.DecodeField(FieldDef, ftDateTime, &v, record)) {
      value_ = 0;
      return;
    }
    // "@" fields come as day counts already; text date-times as millisecond counts.
    value_ = FieldDef.NativeFieldType() == '@' ? v : v / kMsPerDay - kDayNumberOf18991230;
  }

 private:
  double value_ = 0;
};

// --- evaluation routines ---

template <typename T>
T Arg(const TEvalNode* n, int i) {
  T v;
  std::memcpy(&v, n->ArgData[i], sizeof v);
  return v;
}

template <typename T>
T Arg(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Put(TEvalNode* n, T v) {
  std::memcpy(n->Out(), &v, sizeof v);
}

// A numeric operand by its signature letter.
template <char K>
auto Num(const TEvalNode* n, int i) {
  if constexpr (K == 'I') return int64_t(Arg<int32_t>(n, i));
  else if constexpr (K == 'L') return Arg<int64_t>(n, i);
  else return Arg<double>(n, i);
}

template <char A, char B>
void Add(TEvalNode* n) {
  if constexpr (A == 'I' && B == 'I') {
    Put<int32_t>(n, int32_t(uint32_t(Arg<int32_t>(n, 0)) + uint32_t(Arg<int32_t>(n, 1))));
  } else if constexpr (A != 'F' && B != 'F') {
    Put<int64_t>(n, int64_t(uint64_t(Num<A>(n, 0)) + uint64_t(Num<B>(n, 1))));
  } else {
    Put<double>(n, double(Num<A>(n, 0)) + double(Num<B>(n, 1)));
  }
}

enum Op { kEq, kLt, kGt, kLe, kGe };

template <Op O, typename T>
bool Holds(T a, T b) {
  if constexpr (O == kEq) return a == b;
  else if constexpr (O == kLt) return a < b;
  else if constexpr (O == kGt) return a > b;
  else if constexpr (O == kLe) return a <= b;
  else return a >= b;
}

template <Op O, char A, char B>
void Compare(TEvalNode* n) {
  bool r;
  if constexpr (A != 'F' && B != 'F') {
    r = Holds<O>(int64_t(Num<A>(n, 0)), int64_t(Num<B>(n, 1)));
  } else {
    // Extended precision holds every 64-bit integer exactly.
    r = Holds<O>((long double)Num<A>(n, 0), (long double)Num<B>(n, 1));
  }
  *n->Out() = r ? 1 : 0;
}

std::string_view Trimmed(const char* s) {
  std::string_view v(s);
  while (!v.empty() && static_cast<unsigned char>(v.front()) <= 32) v.remove_prefix(1);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= 32) v.remove_suffix(1);
  return v;
}

template <Op O>
void CompareText(TEvalNode* n) {
  const int c = TExpressList::CompareKeys(Trimmed(n->ArgData[0]), Trimmed(n->ArgData[1]));
  *n->Out() = Holds<O>(c, 0) ? 1 : 0;
}

void Not(TEvalNode* n) { *n->Out() = char(*n->ArgData[0] ^ 1); }
void And(TEvalNode* n) { *n->Out() = (*n->ArgData[0] && *n->ArgData[1]) ? 1 : 0; }
void Or(TEvalNode* n) { *n->Out() = (*n->ArgData[0] || *n->ArgData[1]) ? 1 : 0; }

int32_t OptionalInt(const TEvalNode* n, int i, int32_t fallback) {
  return n->ArgData[i] ? Arg<int32_t>(n, i) : fallback;
}

void AppendPadded(TEvalNode* n, const char* text, int32_t length, int32_t width, bool width_given) {
  width = std::clamp(width, 0, kMaxStrWidth);
  if (width_given && length < width) {
    char blanks[kMaxStrWidth];
    std::memset(blanks, ' ', size_t(width - length));
    n->Result->AppendText(blanks, width - length);
    n->Result->AppendText(text, length);
    return;
  }
  n->Result->AppendText(text, std::min(length, width));
}

void StrFloat(TEvalNode* n) {
  const double value = Arg<double>(n, 0);
  const bool width_given = n->ArgData[1] != nullptr;
  const int32_t width = OptionalInt(n, 1, 18);
  // Decimals beyond the 18th digit are 0; the bound only keeps a width taken from a field at
  // run time from making us write without end (the width itself stops at kMaxStrWidth).
  const int32_t decimals = std::clamp(OptionalInt(n, 2, 0), 0, kMaxStrDecimals);
  char text[800];
  int length;
  if (std::isfinite(value) && std::fabs(value) < 1e18) {
    length = FormatFixed(text, value, decimals, 18);
  } else {
    // Past 18 integer digits the fixed form does not apply: the exponent form, cut to the width.
    auto res = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 17);
    length = int(res.ptr - text);
  }
  AppendPadded(n, text, length, width, width_given);
}

void StrInteger(TEvalNode* n) {
  const int32_t value = Arg<int32_t>(n, 0);
  char text[kMaxStrWidth + kMaxStrDecimals + 32];
  int32_t length;
  if (n->ArgData[1]) {
    const int32_t width = std::clamp(Arg<int32_t>(n, 1), 0, kMaxStrWidth);
    if (width == 0 || (value < 0 && width == 1)) {
      std::memset(text, '*', size_t(width));  // no room even for the sign
      length = width;
    } else {
      IntToFixedText(text, width, value);
      length = width;
    }
    const int32_t decimals = std::clamp(OptionalInt(n, 2, 0), 0, kMaxStrDecimals);
    if (decimals > 0) {
      text[length++] = '.';
      std::memset(text + length, '0', size_t(decimals));
      length += decimals;
    }
  } else {
    length = 0;
    if (value < 0) text[length++] = '-';
    length += IntToText(text + length, value);
  }
  n->Result->AppendText(text, length);
}

void Dtos(TEvalNode* n) {
  const double dt = Arg<double>(n, 0);
  char text[9] = "        ";
  if (std::isfinite(dt) && std::fabs(dt) < 3.0e6) {
    const double day = std::trunc(dt) + kDayNumberOf18991230;
    if (day >= 1 && day <= DayNumber(9999, 12, 31)) {
      int y, m, d;
      DateOfDayNumber(int32_t(day), y, m, d);
      IntToFixedText(text, 4, y);
      IntToFixedText(text + 4, 2, m);
      IntToFixedText(text + 6, 2, d);
    }
  }
  n->Result->AppendText(text, 8);
}

void Substr(TEvalNode* n) {
  const char* text = n->ArgData[0];
  const int64_t length = int64_t(std::strlen(text));
  const int64_t start = Arg<int32_t>(n, 1);
  const int64_t count = Arg<int32_t>(n, 2);
  if (start < 1 || count < 0 || start - 1 + count > length) {
    n->Result->AppendText("", 0);
    return;
  }
  n->Result->AppendText(text + start - 1, int32_t(count));
}

template <bool kUpper>
void ChangeCase(TEvalNode* n) {
  const char* text = n->ArgData[0];
  const int32_t length = int32_t(std::strlen(text));
  const size_t offset = n->Result->Used();
  n->Result->AppendText(text, size_t(length));
  char* p = n->Result->Start() + offset;  // the buffer may have moved
  for (int32_t i = 0; i < length; ++i) {
    if (kUpper && p[i] >= 'a' && p[i] <= 'z') p[i] = char(p[i] - 32);
    if (!kUpper && p[i] >= 'A' && p[i] <= 'Z') p[i] = char(p[i] + 32);
  }
}

// A comparison's evaluator as (operator, letters of its operands).
struct NumberComparison {
  TExprFunc evaluator;
  Op op;
  char left, right;
};

template <char A, char B>
constexpr std::array<NumberComparison, 5> ComparisonsOf() {
  return {{{&Compare<kEq, A, B>, kEq, A, B},
           {&Compare<kLt, A, B>, kLt, A, B},
           {&Compare<kGt, A, B>, kGt, A, B},
           {&Compare<kLe, A, B>, kLe, A, B},
           {&Compare<kGe, A, B>, kGe, A, B}}};
}

// Holds for an operator known only at run time.
template <typename T>
bool HoldsFor(Op op, T a, T b) {
  switch (op) {
    case kEq: return Holds<kEq>(a, b);
    case kLt: return Holds<kLt>(a, b);
    case kGt: return Holds<kGt>(a, b);
    case kLe: return Holds<kLe>(a, b);
    default: return Holds<kGe>(a, b);
  }
}

// The same comparison with its operands swapped: a < b as b > a.
Op Mirrored(Op op) {
  switch (op) {
    case kLt: return kGt;
    case kGt: return kLt;
    case kLe: return kGe;
    case kGe: return kLe;
    default: return op;
  }
}

// A plain decimal as one integer with `scale` digits after the point (scale >= decimals, and
// both at most kPlainDecimalDigits: at most 30 digits, inside 128 bits).
__int128 Scaled(bool negative, uint64_t digits, int decimals, int scale) {
  __int128 v = digits;
  for (int i = decimals; i < scale; ++i) v *= 10;
  return negative ? -v : v;
}

struct Signature {
  const char* letters;
  TValueKind result;
  TExprFunc add;
};

}  // namespace

// `FIELD op number` (or `number op FIELD`) on a numeric field stored as text, decided on the
// record's bytes: when the field holds a plain decimal (or nothing, read as 0) it is compared
// with the number as decimals, which gives the compiled comparison's answer (the nearest
// doubles of plain decimals keep their order); any other content goes the general way.
struct TDbfParser::TNumberTest {
  int offset = 0, size = 0;
  Op op = kEq;  // field op number
  bool negative = false;
  uint64_t digits = 0;
  int decimals = 0;
  // The number as an integer with `scale` decimals (the field's), when it has no more than
  // that; scale -1: it has more, and every record is read in full.
  int scale = -1;
  int64_t number_scaled = 0;

  // A field of up to eight bytes is read as one word: the eight record bytes that end with
  // the field (the record's first byte is its deletion flag, so a field ending past byte 8
  // has them; bytes before the field read as blanks). The usual form — blanks, a minus
  // perhaps, digits, the point where the field's decimals put it, digits — is checked and
  // turned into its value with no branch per byte. Bytes go to the word little-endian: the
  // field's first byte is the word's lowest.
  bool word_form = false;
  int word_at = 0;
  uint64_t outside = 0;      // 0xFF on the bytes before the field
  uint64_t int_bits = 0;     // 0x80 on the bytes of the integer part
  uint64_t last_int = 0;     // 0x80 on its last byte: a digit there, or the form is another
  uint64_t frac_bits = 0;    // 0x80 on the bytes after the point
  uint64_t point_mask = 0;   // 0xFF on the point's byte (0: no point)
  uint64_t to_point = 0;     // 0xFF on the bytes up to the point: they move up one byte
  // The number's eight digits (at the field's decimals) as the word holds a field's, the
  // first digit in the top byte: when it has no sign and no more than eight.
  static constexpr uint64_t kNoDigits = ~uint64_t(0);
  uint64_t number_digits = kNoDigits;
  // The quickest form of the test, tried first (see TDbfParser::TTextTest).
  TTextTest text_test;

  void PrepareWord() {
    const int decimals = scale;
    if (size < 1 || size > 8 || offset + size < 8 || decimals < 0 || (decimals > 0 && decimals + 2 > size)) return;
    const int first = 8 - size;                                   // the field's first byte in the word
    const int point = decimals > 0 ? 7 - decimals : 8;            // the point's byte (8: none)
    auto bytes = [](int from, int to, uint64_t each) {            // `each` on bytes [from, to)
      uint64_t m = 0;
      for (int i = from; i < to; ++i) m |= each << (8 * i);
      return m;
    };
    word_form = true;
    word_at = offset + size - 8;
    outside = bytes(0, first, 0xFF);
    int_bits = bytes(first, point, 0x80);
    last_int = bytes(point - 1, point, 0x80);
    frac_bits = decimals > 0 ? bytes(point + 1, 8, 0x80) : 0;
    point_mask = decimals > 0 ? bytes(point, point + 1, 0xFF) : 0;
    to_point = decimals > 0 ? bytes(0, point + 1, 0xFF) : 0;
    if (number_scaled >= 0 && number_scaled < 100000000) {
      number_digits = 0;
      int64_t rest = number_scaled;
      for (int i = 0; i < 8; ++i, rest /= 10) number_digits |= uint64_t(rest % 10) << (8 * i);
    }
    if (number_scaled < 0) return;
    uint64_t text = 0;
    int64_t rest = number_scaled;
    for (int i = 7; i >= 0; --i) {
      const uint64_t c = i == point ? '.' : uint64_t('0' + rest % 10);
      if (i != point) rest /= 10;
      text |= c << (8 * (7 - i));  // byte i of the word, first byte on top
    }
    if (rest != 0) return;  // more digits than the field holds
    auto lanes = [](uint64_t m) {
      unsigned l = 0;
      for (int i = 0; i < 8; ++i) l |= unsigned((m >> (8 * i + 7)) & 1) << i;
      return l;
    };
    text_test.number = text;
    text_test.at = word_at;
    text_test.outside = outside;
    text_test.int_lanes = lanes(int_bits);
    text_test.last_int_lane = lanes(last_int);
    text_test.frac_lanes = lanes(frac_bits);
    text_test.point_lane = lanes(point_mask & 0x8080808080808080u);
    for (unsigned outcome = 0; outcome < 3; ++outcome)  // less, equal, greater
      if (HoldsFor(op, int(outcome), 1)) text_test.outcomes |= 1u << outcome;
  }

  TTextTest TextTest() const { return text_test; }

  // 0 or 1; -1 when the word is in another form.
  [[gnu::always_inline]] int DecideWord(const uint8_t* record) const {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u, kLow = 0x7F7F7F7F7F7F7F7Fu;
    uint64_t w;
    std::memcpy(&w, record + word_at, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    w = (w & ~outside) | (kOnes * ' ' & outside);
    if (((w ^ kOnes * '.') & point_mask) != 0) return -1;
    // Per byte, exactly: 0x80 where it is the given byte, or a digit.
    auto equal = [w](uint64_t c) {
      const uint64_t t = w ^ c;
      return ~(((t & kLow) + kLow) | t) & kHigh;
    };
    const uint64_t low = w & kLow;
    const uint64_t digit = (low + kOnes * (0x80 - '0')) & ~(low + kOnes * (0x80 - '9' - 1)) & ~w & kHigh;
    const uint64_t blank = equal(kOnes * ' ') & int_bits, minus = equal(kOnes * '-') & int_bits;
    if ((digit & frac_bits) != frac_bits || (blank | minus | (digit & int_bits)) != int_bits || !(digit & last_int))
      return -1;
    // Blanks (with the bytes before the field) a run from the start, a minus right after it.
    const uint64_t lead = (blank >> 7) * 0xFF | outside;
    if ((lead & (lead + 1)) != 0 || (minus != 0 && minus != (lead + 1) << 7)) return -1;
    // The digits' values, everything else 0, the point taken out: eight digits, the first
    // in the lowest byte.
    uint64_t v = w & ((digit >> 7) * 0x0F);  // a digit's low four bits are its value
    if (point_mask) v = ((v << 8) & to_point) | (v & ~to_point);
    if (!minus && number_digits != kNoDigits) {
      // Digits of one length compare as the number they write: the first digit to the top.
      const uint64_t a = __builtin_bswap64(v);
      return HoldsFor(op, a, number_digits);
    }
    v = ((v & 0x0F0F0F0F0F0F0F0Fu) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
    v = ((v & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
    const int64_t value = int64_t(v);
    return HoldsFor(op, minus ? -value : value, number_scaled);
  }

  // 0 or 1; -1 when the bytes are not a plain decimal.
  int Decide(const uint8_t* record) const {
    if (word_form) {
      const int decided = DecideWord(record);
      if (decided >= 0) return decided;
    }
    return DecideText(record);
  }

  [[gnu::noinline]] int DecideText(const uint8_t* record) const {
    // The usual field first: blanks, a minus perhaps, digits with the number's decimals, and
    // nothing after them; any other form is read by the rules in full below.
    const char* p = reinterpret_cast<const char*>(record + offset);
    const char* const e = p + size;
    // Numbers stand right-aligned: the blanks before them are skipped eight at a time.
    constexpr uint64_t kBlanks = 0x2020202020202020u;
    for (uint64_t word; e - p >= 8; p += 8) {
      std::memcpy(&word, p, 8);
      if ((word ^= kBlanks) != 0) {
        p += std::countr_zero(word) >> 3;  // the bytes' order in memory is little-endian's
        break;
      }
    }
    while (p != e && *p == ' ') ++p;
    const bool minus = p != e && *p == '-';
    p += minus;
    int64_t value = 0;
    int count = 0, after_point = -1;
    for (; p != e; ++p) {
      const unsigned digit = unsigned(*p) - '0';
      if (digit < 10) {
        value = value * 10 + int64_t(digit);
        ++count;
        after_point += after_point >= 0;
      } else if (*p == '.' && after_point < 0 && count > 0) {
        after_point = 0;
      } else {
        break;
      }
    }
    if (p == e && count > 0 && count <= kPlainDecimalDigits && std::max(after_point, 0) == scale) {
      return HoldsFor(op, minus ? -value : value, number_scaled);
    }
    return DecideInFull(record);
  }

  int DecideInFull(const uint8_t* record) const {
    const char* p = reinterpret_cast<const char*>(record + offset);
    int end = size, start = 0;
    while (end > 0 && p[end - 1] == ' ') --end;
    while (start < end && p[start] == ' ') ++start;
    bool field_negative = false;
    uint64_t field_digits = 0;
    int field_decimals = 0;
    if (start < end) {
      if (p[start] == '+') ++start;
      if (start == end || p[start] == '+' ||
          !ParsePlainDecimal({p + start, size_t(end - start)}, field_negative, field_digits, field_decimals))
        return -1;
    }
    const int common = std::max(decimals, field_decimals);
    return HoldsFor(op, Scaled(field_negative, field_digits, field_decimals, common),
                    Scaled(negative, digits, decimals, common));
  }
};

std::unique_ptr<TDbfParser::TNumberTest> TDbfParser::MakeNumberTest() const {
  if (!DataFile || fmt::IsFoxLevel(DataFile->DbfVersion())) return nullptr;
  // Compiled, such a comparison is three steps: its two operands copied, then compared.
  const TEvalNode* n = FirstNode();
  for (int step = 0; step < 2 && n; ++step) n = n->Next;
  if (!n || n->Next) return nullptr;
  static const auto kComparisons = [] {
    std::vector<NumberComparison> all;
    for (const auto& group : {ComparisonsOf<'F', 'F'>(), ComparisonsOf<'F', 'I'>(), ComparisonsOf<'I', 'F'>(),
                              ComparisonsOf<'F', 'L'>(), ComparisonsOf<'L', 'F'>()})
      all.insert(all.end(), group.begin(), group.end());
    return all;
  }();
  const NumberComparison* found = nullptr;
  for (const NumberComparison& c : kComparisons)
    if (c.evaluator == n->Evaluator) found = &c;
  if (!found) return nullptr;
  const TFieldVar* fields[2] = {};
  for (int i = 0; i < 2; ++i) {
    const TEvalNode* operand = n->Children[i];
    if (!operand || !operand->Word || !operand->Word->IsValueWord() || !operand->ArgData[0]) return nullptr;
    for (const auto& [name, binding] : field_bindings_)
      if (operand->ArgData[0] == binding->ValueLocation()) fields[i] = binding.get();
    if (!fields[i] && operand->Word->IsVariableWord()) return nullptr;
  }
  // One operand a numeric field stored as digits, the other a number written in the text.
  const int field_at = fields[0] && !fields[1] ? 0 : !fields[0] && fields[1] ? 1 : -1;
  if (field_at < 0) return nullptr;
  const TDbfFieldDef& def = fields[field_at]->FieldDef;
  const char field_letter = field_at == 0 ? found->left : found->right;
  if (field_letter != 'F' || def.FieldType() != ftFloat || (def.NativeFieldType() != 'N' && def.NativeFieldType() != 'F'))
    return nullptr;
  const int number_at = 1 - field_at;
  const char number_letter = number_at == 0 ? found->left : found->right;
  const char* number = n->Children[number_at]->ArgData[0];
  char text[64];
  std::to_chars_result written;
  if (number_letter == 'I') written = std::to_chars(text, text + sizeof text, Arg<int32_t>(number));
  else if (number_letter == 'L') written = std::to_chars(text, text + sizeof text, Arg<int64_t>(number));
  else written = std::to_chars(text, text + sizeof text, Arg<double>(number));  // shortest, exact
  if (written.ec != std::errc()) return nullptr;
  auto test = std::make_unique<TNumberTest>();
  if (!ParsePlainDecimal({text, size_t(written.ptr - text)}, test->negative, test->digits, test->decimals))
    return nullptr;  // an exponent, more digits than a plain decimal holds, or no number
  test->offset = def.Offset;
  test->size = def.Size();
  test->op = field_at == 0 ? found->op : Mirrored(found->op);
  const int field_decimals = std::clamp(def.Precision(), 0, kPlainDecimalDigits);
  const __int128 scaled = test->decimals <= field_decimals
                              ? Scaled(test->negative, test->digits, test->decimals, field_decimals)
                              : __int128(INT64_MAX) + 1;
  if (scaled > INT64_MIN && scaled <= INT64_MAX) {
    test->scale = field_decimals;
    test->number_scaled = int64_t(scaled);
    test->PrepareWord();
  }
  return test;
}

TDbfParser::TDbfParser(TDbfFile* data_file) : DataFile(data_file) { RegisterWords(); }

TDbfParser::~TDbfParser() {
  try {
    TDbfParser::ClearCompiled();
  } catch (...) {
  }
}

void TDbfParser::RegisterWords() {
  Vocabulary().AllowDuplicates = true;
  AddWord(std::make_unique<TLeftBracket>());
  AddWord(std::make_unique<TRightBracket>());
  AddWord(std::make_unique<TComma>(std::string(1, ListSeparator)));
  const Signature sums[] = {{"SS", vkString, nullptr},        {"FF", vkFloat, &Add<'F', 'F'>},
                            {"FI", vkFloat, &Add<'F', 'I'>},    {"FL", vkFloat, &Add<'F', 'L'>},
                            {"II", vkInteger, &Add<'I', 'I'>},  {"IF", vkFloat, &Add<'I', 'F'>},
                            {"IL", vkLargeInt, &Add<'I', 'L'>}, {"LL", vkLargeInt, &Add<'L', 'L'>},
                            {"LF", vkFloat, &Add<'L', 'F'>},    {"LI", vkLargeInt, &Add<'L', 'I'>}};
  for (const auto& s : sums) AddWord(TFunction::Operator("+", s.letters, s.result, s.add, 40));

  struct Comparisons {
    const char* letters;
    TExprFunc ops[5];
  };
#define VELMORA_CMP(A, B) \
  { &Compare<kEq, A, B>, &Compare<kLt, A, B>, &Compare<kGt, A, B>, &Compare<kLe, A, B>, &Compare<kGe, A, B> }
  const Comparisons comparisons[] = {
      {"SS", {&CompareText<kEq>, &CompareText<kLt>, &CompareText<kGt>, &CompareText<kLe>, &CompareText<kGe>}},
      {"FF", VELMORA_CMP('F', 'F')}, {"FI", VELMORA_CMP('F', 'I')}, {"II", VELMORA_CMP('I', 'I')},
      {"IF", VELMORA_CMP('I', 'F')}, {"LL", VELMORA_CMP('L', 'L')}, {"LF", VELMORA_CMP('L', 'F')},
      {"LI", VELMORA_CMP('L', 'I')}, {"FL", VELMORA_CMP('F', 'L')}, {"IL", VELMORA_CMP('I', 'L')}};
#undef VELMORA_CMP
  const char* const names[5] = {"=", "<", ">", "<=", ">="};
  for (const auto& c : comparisons)
    for (int op = 0; op < 5; ++op) AddWord(TFunction::Operator(names[op], c.letters, vkBoolean, c.ops[op], 80));

  AddWord(TFunction::Operator("NOT", "B", vkBoolean, &Not, 85));
  AddWord(TFunction::Operator("AND", "BB", vkBoolean, &And, 90));
  AddWord(TFunction::Operator("OR", "BB", vkBoolean, &Or, 100));

  AddWord(TFunction::Function("STR", &StrFloat, vkString, 1, "FII", ""));
  AddWord(TFunction::Function("STR", &StrInteger, vkString, 1, "III", ""));
  AddWord(TFunction::Function("DTOS", &Dtos, vkString, 1, "D", ""));
  AddWord(TFunction::Function("SUBSTR", &Substr, vkString, 3, "SII", ""));
  AddWord(TFunction::Function("UPPERCASE", &ChangeCase<true>, vkString, 1, "S", ""));
  AddWord(TFunction::Function("LOWERCASE", &ChangeCase<false>, vkString, 1, "S", ""));
  AddWord(TFunction::Function("UPPER", &ChangeCase<true>, vkString, 1, "S", ""));
  AddWord(TFunction::Function("LOWER", &ChangeCase<false>, vkString, 1, "S", ""));
}

std::unique_ptr<TFieldVar> TDbfParser::MakeBinding(std::string_view name) const {
  const TDbfFieldDef* def = DataFile ? DataFile->FindFieldDef(name) : nullptr;
  if (!def) throw EDbfFile(FormatMessage(Msg::IndexUnknownField, std::string(name)));
  switch (def->FieldType()) {
    case ftString: return std::make_unique<TStringFieldVar>(*def, *DataFile);
    case ftSmallint:
    case ftInteger:
    case ftAutoInc: return std::make_unique<TIntegerFieldVar>(*def, *DataFile);
    case ftBoolean: return std::make_unique<TBooleanFieldVar>(*def, *DataFile);
    case ftFloat:
    case ftCurrency: return std::make_unique<TFloatFieldVar>(*def, *DataFile);
    case ftDate:
    case ftDateTime: return std::make_unique<TDateTimeFieldVar>(*def, *DataFile);
    case ftLargeint: return std::make_unique<TLargeIntFieldVar>(*def, *DataFile);
    default: throw EDbfFile(FormatMessage(Msg::IndexInvalidField, std::string(name)));
  }
}

void TDbfParser::ResolveUnknownName(std::string_view name) {
  std::unique_ptr<TFieldVar> binding = MakeBinding(name);
  char* location = binding->ValueLocation();
  const TDbfFieldDef& def = binding->FieldDef;
  switch (binding->VarKind()) {
    case vkString: BindFixedStringVariable(name, reinterpret_cast<char**>(location), def.Size()); break;
    case vkInteger: BindIntegerVariable(name, reinterpret_cast<int32_t*>(location)); break;
    case vkBoolean: BindBooleanVariable(name, reinterpret_cast<uint8_t*>(location)); break;
    case vkFloat: BindFloatVariable(name, reinterpret_cast<double*>(location)); break;
    case vkDateTime: BindDateTimeVariable(name, reinterpret_cast<double*>(location)); break;
    case vkLargeInt: BindLargeIntVariable(name, reinterpret_cast<int64_t*>(location)); break;
    default: break;
  }
  field_bindings_.emplace_back(std::string(name), std::move(binding));
}

TValueKind TDbfParser::ResultKind() const {
  return plain_field_ ? plain_field_kind_ : TCustomExpressionParser::ResultKind();
}

void TDbfParser::ClearCompiled() {
  TCustomExpressionParser::ClearCompiled();
  for (auto& [name, binding] : field_bindings_) UnbindWord(name, nullptr);
  field_bindings_.clear();
  current_text_.clear();
  plain_field_ = false;
  plain_field_kind_ = vkUnknown;
  number_test_.reset();
  text_test_ = TTextTest();
}

void TDbfParser::Prepare(std::string_view text) {
  ClearCompiled();
  result_width_ = 0;
  const TDbfFieldDef* field = DataFile ? DataFile->FindFieldDef(text) : nullptr;
  plain_field_ = field != nullptr;
  if (plain_field_) {
    ResolveUnknownName(text);
    plain_field_kind_ = field_bindings_.front().second->VarKind();
    if (plain_field_kind_ == vkString) result_width_ = field->Size();
  } else {
    Compile(text);
    number_test_ = MakeNumberTest();
    if (number_test_) text_test_ = number_test_->TextTest();
    if (ResultKind() == vkString) {
      std::vector<uint8_t> blank(DataFile ? DataFile->RecordSize() : 1, ' ');
      if (DataFile) DataFile->BlankRecord(blank.data());
      result_width_ = int32_t(std::strlen(EvaluateRecord(blank.data())));
    }
  }
  switch (ResultKind()) {
    case vkBoolean: result_width_ = 1; break;
    case vkInteger: result_width_ = 4; break;
    case vkFloat:
    case vkDateTime:
    case vkLargeInt: result_width_ = 8; break;
    default: break;
  }
  if (result_width_ > 100)
    throw EDbfError(FormatMessage(Msg::IndexResultTooLong, std::string(text), std::to_string(result_width_)));
  current_text_ = std::string(text);
}

std::string TDbfParser::ResultText(const char* result) const {
  switch (ResultKind()) {
    case vkBoolean: return *result ? "T" : "F";
    case vkInteger: return std::to_string(Arg<int32_t>(result));
    case vkLargeInt: return std::to_string(Arg<int64_t>(result));
    case vkFloat: return FormatShortest(Arg<double>(result));
    case vkDateTime: {
      const double ms = DateTimeToMs(Arg<double>(result));
      const double day = std::floor(ms / kMsPerDay);
      if (!std::isfinite(day) || day < 1 || day > DayNumber(9999, 12, 31)) return "?";
      int y, m, d;
      DateOfDayNumber(int32_t(day), y, m, d);
      const int64_t secs = int64_t(ms - day * kMsPerDay) / 1000;
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, int(secs / 3600 % 24),
                    int(secs / 60 % 60), int(secs % 60));
      return text;
    }
    case vkString:
      return plain_field_ ? std::string(result, size_t(result_width_)) : std::string(result);
    default: return {};
  }
}

int TDbfParser::DecideOnBytesInFull(const uint8_t* record) const { return number_test_->Decide(record); }

const char* TDbfParser::EvaluateRecord(const uint8_t* record) {
  if (number_test_) {
    const int decided = DecideOnBytes(record);
    if (decided >= 0) {
      number_result_ = char(decided);
      return &number_result_;
    }
  }
  for (auto& [name, binding] : field_bindings_) binding->LoadFrom(record);
  if (!plain_field_) {
    RunCompiled();
    return ResultBuffer();
  }
  char* location = field_bindings_.front().second->ValueLocation();
  if (plain_field_kind_ == vkString) return *reinterpret_cast<char**>(location);
  return location;
}

}  // namespace dbf
