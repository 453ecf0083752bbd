/*
 * Converts framework variants to text and numbers and compares them. VarToDouble and VarEquals
 * both read numbers through AsNumber, so a boolean, an integer, a double or a numeric text counts
 * as a number the same way in each.
 */
#include "db/variant.h"

#include <charconv>
#include <cmath>

#include "platform/exception.h"
#include "platform/messages.h"

namespace db {
namespace {

// Text is trimmed of spaces and of one leading '+' and must then parse whole: " 12 " gives 12,
// while "12a", "" or a lone "+" give false. Null and arrays give false too.
bool AsNumber(const Variant& v, double& out) {
  if (auto b = std::get_if<bool>(&v.value)) {
    out = *b ? -1.0 : 0.0;  // the framework's true is -1 as a number
    return true;
  }
  if (auto i = std::get_if<int64_t>(&v.value)) {
    out = double(*i);
    return true;
  }
  if (auto d = std::get_if<double>(&v.value)) {
    out = *d;
    return true;
  }
  if (auto s = std::get_if<std::string>(&v.value)) {
    std::string_view t = *s;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size();
  }
  return false;
}

}  // namespace

std::string VarToStr(const Variant& v) {
  if (auto b = std::get_if<bool>(&v.value)) return *b ? "True" : "False";
  if (auto i = std::get_if<int64_t>(&v.value)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v.value)) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, res.ptr);
  }
  if (auto s = std::get_if<std::string>(&v.value)) return *s;
  return {};
}

double VarToDouble(const Variant& v) {
  double out = 0;
  if (!AsNumber(v, out)) throw plat::EConvertError(plat::FormatMessage(plat::Msg::NotAValid, VarToStr(v), "floating point value"));
  return out;
}

bool VarEquals(const Variant& a, const Variant& b) {
  // Null matches only null, so null against 0 or against an empty text is false.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsArray() || b.IsArray()) return false;
  const auto* sa = std::get_if<std::string>(&a.value);
  const auto* sb = std::get_if<std::string>(&b.value);
  if (sa && sb) return *sa == *sb;
  // Two texts were compared exactly above. Here a text against a number, e.g. "3" and 3.0, matches
  // when the text reads as that number.
  double x, y;
  if (!AsNumber(a, x) || !AsNumber(b, y)) return false;
  return x == y;
}

}  // namespace db
