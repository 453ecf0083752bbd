// Expressions over the fields of one table: index keys, filters and master links.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "expr/expr_parser.h"

namespace dbf {

class TDbfFile;
class TDbfFieldDef;

// Binds one field as an expression variable.
class TFieldVar {
 public:
  TFieldVar(const TDbfFieldDef& def, const TDbfFile& file) : FieldDef(def), DataFile(file) {}
  virtual ~TFieldVar() = default;
  virtual char* ValueLocation() = 0;
  virtual TValueKind VarKind() const = 0;
  virtual void LoadFrom(const uint8_t* record) = 0;

  const TDbfFieldDef& FieldDef;
  const TDbfFile& DataFile;
};

class TDbfParser : public TCustomExpressionParser {
 public:
  explicit TDbfParser(TDbfFile* data_file = nullptr);
  ~TDbfParser() override;

  TDbfFile* DataFile = nullptr;

  void Prepare(std::string_view text);
  // The result of the prepared text on one record image; valid until the next call.
  const char* EvaluateRecord(const uint8_t* record);
  // 0 or 1 when the expression is a comparison decided on the record's bytes alone (see
  // TNumberTest), else -1: EvaluateRecord then gives the answer. Reads no field.
  int DecideOnBytes(const uint8_t* record) const {
    const int decided = text_test_.Decide(record);  // a filtered walk's every record: no call
    if (decided >= 0 || !number_test_) return decided;
    return DecideOnBytesInFull(record);
  }
  TValueKind ResultKind() const override;
  int32_t ResultWidth() const { return result_width_; }
  bool PlainField() const { return plain_field_; }
  std::string ExpressionText() const override { return current_text_; }
  void ClearCompiled() override;
  // A result as text: text as it is, numbers in their shortest exact form, booleans T or F,
  // date-times as YYYY-MM-DD HH:MM:SS.
  std::string ResultText(const char* result) const;

 protected:
  void RegisterWords() override;
  void ResolveUnknownName(std::string_view name) override;

 private:
  std::unique_ptr<TFieldVar> MakeBinding(std::string_view name) const;
  // A comparison of a numeric field with a number, decided on the field's bytes (see .cpp).
  struct TNumberTest;
  std::unique_ptr<TNumberTest> MakeNumberTest() const;
  std::unique_ptr<TNumberTest> number_test_;
  int DecideOnBytesInFull(const uint8_t* record) const;
  // The number test's quickest form: a number field of up to eight bytes holding blanks,
  // digits and the point where its decimals put it, against a number with no sign that the
  // field can hold. Such a field read as text, its blanks as zeros, compares with the number
  // written the same way as the numbers compare. -1 for any other content (or no such test).
  struct TTextTest {
    static constexpr uint64_t kNone = ~uint64_t(0);
    // The number as the word below holds a field's, blanks as zeros, the first byte on top.
    uint64_t number = kNone;
    // The word: the eight record bytes ending with the field, from `at`; bytes of it before
    // the field (0xFF in `outside`) read as blanks.
    int at = 0;
    uint64_t outside = 0;
    // One bit a byte of the word, its first byte the lowest bit: the integer part, its last
    // byte (a digit there), the decimals and the point.
    unsigned int_lanes = 0, last_int_lane = 0, frac_lanes = 0, point_lane = 0;
    // When the comparison holds: bit 0 for a field less than the number, 1 equal, 2 greater.
    unsigned outcomes = 0;

    int Decide(const uint8_t* record) const {
#if defined(__SSE2__)
      if (number == kNone) return -1;
      uint64_t w;
      std::memcpy(&w, record + at, 8);
      w = (w & ~outside) | (0x2020202020202020u & outside);
      const __m128i v = _mm_cvtsi64_si128(int64_t(w));
      const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(v, _mm_set1_epi8('0')), _mm_set1_epi8('9')), v);
      const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
      const unsigned d = unsigned(_mm_movemask_epi8(digit)) & 0xFF, b = unsigned(_mm_movemask_epi8(blank)) & 0xFF;
      const unsigned p = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))) & 0xFF;
      // Blanks a run from the start, then digits, the point where it belongs.
      if (p != point_lane || (d & frac_lanes) != frac_lanes || ((d | b) & int_lanes) != int_lanes ||
          (d & last_int_lane) == 0 || (b & (b + 1)) != 0)
        return -1;
      const uint64_t text = __builtin_bswap64(uint64_t(_mm_cvtsi128_si64(_mm_or_si128(v, _mm_and_si128(blank, _mm_set1_epi8(0x10))))));
      return int(outcomes >> ((text > number) - (text < number) + 1)) & 1;
#else
      (void)record;
      return -1;
#endif
    }
  };
  TTextTest text_test_;
  char number_result_ = 0;
  std::vector<std::pair<std::string, std::unique_ptr<TFieldVar>>> field_bindings_;
  std::string current_text_;
  int32_t result_width_ = 0;
  bool plain_field_ = false;
  TValueKind plain_field_kind_ = vkUnknown;
};

}  // namespace dbf
