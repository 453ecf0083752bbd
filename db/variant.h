// The framework's variant: a value of any field type, or null, or an array of values.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace db {

struct Variant;
using VariantArray = std::vector<Variant>;

struct Variant {
  std::variant<std::monostate, bool, int64_t, double, std::string, VariantArray> value;

  Variant() = default;
  Variant(bool v) : value(v) {}
  Variant(int v) : value(int64_t(v)) {}
  Variant(int64_t v) : value(v) {}
  Variant(double v) : value(v) {}
  Variant(const char* v) : value(std::string(v)) {}
  Variant(std::string v) : value(std::move(v)) {}
  Variant(VariantArray v) : value(std::move(v)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(value); }
  bool IsArray() const { return std::holds_alternative<VariantArray>(value); }
  const VariantArray& Array() const { return std::get<VariantArray>(value); }
};

// Text of a value: numbers in their shortest form with "." as decimal point, booleans as
// True/False, null as the empty text.
std::string VarToStr(const Variant& v);
// A value as a number: numbers as they are, true -1, texts read as numbers ("." point).
// Throws plat::EConvertError for what is no number (null, arrays, other texts).
double VarToDouble(const Variant& v);
// Equality by the framework's rules: numbers compare as numbers, a text against a number is
// read as a number first (no match when it is none), texts compare exactly, null equals
// only null.
bool VarEquals(const Variant& a, const Variant& b);

}  // namespace db
