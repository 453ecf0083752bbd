// Expressions over the fields of one table: index keys, filters and master links.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  int DecideOnBytes(const uint8_t* record) const;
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
  char number_result_ = 0;
  std::vector<std::pair<std::string, std::unique_ptr<TFieldVar>>> field_bindings_;
  std::string current_text_;
  int32_t result_width_ = 0;
  bool plain_field_ = false;
  TValueKind plain_field_kind_ = vkUnknown;
};

}  // namespace dbf
