/*
 * Locale-independent helpers that move values between field text and numbers: day-count date-times
 * to milliseconds and back, fixed-width integer text, parsing of integers, dates and decimals,
 * fixed-point and shortest formatting, and path completion and extension changes. ParseDouble
 * takes its exact fast path through ParsePlainDecimal, FormatDecimalText reads its exponent with
 * ParseInt64, and ChangeFileExtLike ends in ChangeFileExt. No function keeps state; CompletePath
 * also reads the working directory.
 */
#include "engine/conversions.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <cstring>
#include <vector>

namespace dbf {

double DateTimeToMs(double date_time) {
  double days = std::trunc(date_time);
  // The time fraction is taken as a magnitude, so a negative date-time such as -1.25 is day -1 at
  // 06:00. Its time is added to the day's milliseconds, not subtracted.
  double time_ms = std::round(std::fabs(date_time - days) * kMsPerDay);
  return (days + kDayNumberOf18991230) * kMsPerDay + time_ms;
}

double MsToDateTime(double ms) {
  ms = std::round(ms);
  // floor keeps the time within its day non-negative. For a day before 30 December 1899 that time
  // is subtracted again, so -1.25 comes back as -1.25.
  double days = std::floor(ms / kMsPerDay);
  double time = (ms - days * kMsPerDay) / kMsPerDay;
  double day_count = days - kDayNumberOf18991230;
  return day_count >= 0 ? day_count + time : day_count - time;
}

int IntToText(char* dst, int64_t value) {
  // Negating through uint64_t gives the magnitude of INT64_MIN as well, which has no positive
  // int64_t; 20 digits hold the largest magnitude.
  uint64_t u = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  char tmp[20];
  int n = 0;
  // A do-while, so that 0 still writes one digit.
  do {
    tmp[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  for (int i = 0; i < n; ++i) dst[i] = tmp[n - 1 - i];
  return n;
}

void IntToFixedText(char* dst, int width, int64_t value) {
  char digits[20];
  int n = IntToText(digits, value);
  int pos = 0;
  if (value < 0) dst[pos++] = '-';
  int room = width - pos;
  if (room <= 0) return;
  // Too many digits: the highest are dropped, so 12345 in width 3 gives "345".
  if (n > room) {
    std::memcpy(dst + pos, digits + (n - room), size_t(room));
    return;
  }
  std::memset(dst + pos, '0', size_t(room - n));
  std::memcpy(dst + pos + room - n, digits, size_t(n));
}

bool ParseYyyymmdd(const char* text, int& year, int& month, int& day) {
  for (int i = 0; i < 8; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  month = (text[4] - '0') * 10 + (text[5] - '0');
  day = (text[6] - '0') * 10 + (text[7] - '0');
  return true;
}

bool ParseInt64(std::string_view text, int64_t& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars takes no '+', so one is skipped here; b != e refuses "" and a lone "+".
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, value);
  return ec == std::errc() && p == e && b != e;
}

bool ParsePlainDecimal(std::string_view text, bool& negative, uint64_t& digits, int& decimals) {
  const char* p = text.data();
  const char* e = p + text.size();
  negative = p != e && *p == '-';
  if (negative) ++p;
  digits = 0;
  decimals = -1;
  int count = 0;
  // A 16th digit ends the loop with p != e, so the result is false. A point is taken only once and
  // only after a digit, so ".5" and "1.2.3" fail.
  for (; p != e && count <= kPlainDecimalDigits; ++p) {
    if (*p >= '0' && *p <= '9') {
      digits = digits * 10 + uint64_t(*p - '0');
      ++count;
      if (decimals >= 0) ++decimals;
    } else if (*p == '.' && decimals < 0 && count > 0) {
      decimals = 0;
    } else {
      break;
    }
  }
  if (decimals < 0) decimals = 0;
  return p == e && count > 0 && count <= kPlainDecimalDigits;
}

bool ParseDouble(std::string_view text, double& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  if (b == e || *b == '+') return false;
  // Plain decimals, the usual content of a numeric field: the digits as an integer and the
  // power of ten are both exact doubles, so one division gives the correctly rounded value,
  // as the general reading would.
  bool negative;
  uint64_t digits;
  int decimals;
  if (ParsePlainDecimal({b, size_t(e - b)}, negative, digits, decimals)) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    static_assert(std::size(kPowers) == kPlainDecimalDigits + 1);
    // "12.50" gives digits 1250 and decimals 2, and 1250 / 100 = 12.5.
    const double v = decimals > 0 ? double(digits) / kPowers[decimals] : double(digits);
    value = negative ? -v : v;
    return true;
  }
  // Anything else (an exponent, more than 15 digits, ".5") goes to the general reader, which must
  // still consume the whole text.
  auto [p, ec] = std::from_chars(b, e, value, std::chars_format::general);
  return ec == std::errc() && p == e;
}

int FormatDecimalText(char* dst, std::string_view text, int decimals) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;  // all digits, integer part then fraction
  int point = -1;      // digits before the point
  bool any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      any = true;
    } else if (c == '.' && point < 0) {
      point = int(digits.size());
    } else {
      break;
    }
  }
  if (!any) return -1;
  if (point < 0) point = int(digits.size());
  // The exponent moves the point: "1.25e2" has point 1 + 2 = 3 over the digits 125, which is 125.
  // The bound of 350 keeps the zero padding below it small.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    int64_t e = 0;
    if (!ParseInt64(text.substr(i + 1 + (i + 1 < text.size() && text[i + 1] == '+')), e) || e > 350 || e < -350)
      return -1;
    point += int(e);
    i = text.size();
  }
  if (i != text.size()) return -1;
  // Place the point: pad with zeros so that `point` lies within the digits.
  if (point < 0) {
    // "5e-3" has point -2, which becomes 0 over the digits "005", so the fraction is "005".
    digits.insert(0, size_t(-point), '0');
    point = 0;
  }
  if (point > int(digits.size())) digits.append(size_t(point) - digits.size(), '0');
  std::string integer = digits.substr(0, size_t(point));
  std::string fraction = digits.substr(size_t(point));
  // Round half away from zero at `decimals` places.
  if (int(fraction.size()) > decimals) {
    // Only the first dropped digit decides: "0.125" at 2 decimals looks at the 5 and gives 0.13.
    const bool up = fraction[size_t(decimals)] >= '5';
    fraction.resize(size_t(decimals));
    if (up) {
      std::string all = integer + fraction;
      int k = int(all.size()) - 1;
      while (k >= 0 && all[size_t(k)] == '9') all[size_t(k--)] = '0';
      if (k >= 0) ++all[size_t(k)];
      else all.insert(0, 1, '1');
      integer = all.substr(0, all.size() - fraction.size());
      fraction = all.substr(all.size() - fraction.size());
    }
  }
  fraction.append(size_t(decimals) - fraction.size(), '0');
  const size_t nonzero = integer.find_first_not_of('0');
  integer = nonzero == std::string::npos ? "0" : integer.substr(nonzero);
  // A result that rounds to zero loses its sign, so "-0.001" at 2 decimals gives "0.00".
  const bool zero = integer == "0" && fraction.find_first_not_of('0') == std::string::npos;
  std::string out = (negative && !zero ? "-" : "") + integer;
  if (decimals > 0) out += "." + fraction;
  if (out.size() > 400) return -1;
  std::memcpy(dst, out.data(), out.size());
  return int(out.size());
}

int FormatFixed(char* dst, double value, int decimals, int significant) {
  if (!std::isfinite(value)) {
    std::memcpy(dst, "NAN", 3);
    return 3;
  }
  // The value's 15 significant digits, then decimal rounding half away from zero.
  char sci[48];
  significant = std::clamp(significant, 1, 20);
  // The scientific form with significant - 1 digits after its point holds exactly `significant`
  // mantissa digits, already rounded by to_chars. For example, 2.5 gives "2.50000000000000e+00".
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, significant - 1);
  const char* p = sci;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  int nd = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[nd++] = *p;
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exponent);
  // Digit k (0-based) has weight 10^(exponent - k). Keep weights down to 10^-decimals.
  // kept[0] is room for a carry; the kept digits start at kept[1].
  if (decimals < 0) decimals = 0;
  if (decimals > 300) decimals = 300;
  char kept_buf[700];
  // For 2.5 (exponent 0) at 0 decimals, one digit "2" is kept, and the next digit, "5", rounds it
  // to 3.
  int keep = exponent + 1 + decimals;  // digits kept from the mantissa
  int first = 1;
  int count = 0;
  int top_weight = exponent;
  if (keep > 0) {
    count = keep;
    for (int k = 0; k < keep; ++k) kept_buf[1 + k] = k < nd ? digits[k] : '0';
    if (keep < nd && digits[keep] >= '5') {
      int k = keep;
      for (; k >= 1; --k) {
        if (kept_buf[k] == '9') {
          kept_buf[k] = '0';
        } else {
          ++kept_buf[k];
          break;
        }
      }
      // Every kept digit was 9: the carry goes into kept_buf[0] and the number gains a leading
      // digit, so 9.6 at 0 decimals gives 10.
      if (k < 1) {
        kept_buf[0] = '1';
        first = 0;
        ++count;
        ++top_weight;
      }
    }
  } else if (keep == 0 && nd > 0 && digits[0] >= '5') {
    // No mantissa digit reaches 10^-decimals. A first digit of 5 or more still rounds up to one
    // unit at that place, so 0.006 at 2 decimals gives "0.01".
    kept_buf[1] = '1';
    count = 1;
    ++top_weight;
  }
  const char* kept = kept_buf + first;
  // Lay out: integer part (weights >= 0), then the decimals.
  int len = 0;
  bool any_nonzero = false;
  for (int k = 0; k < count; ++k) any_nonzero |= kept[k] != '0';
  if (negative && any_nonzero) dst[len++] = '-';
  // Maps a place weight to a kept digit, and to '0' outside the kept digits, which pads both the
  // integer part and the decimals.
  auto digit_at = [&](int weight) -> char {
    int k = top_weight - weight;
    return k >= 0 && k < count ? kept[k] : '0';
  };
  if (top_weight < 0) {
    dst[len++] = '0';
  } else {
    for (int w = top_weight; w >= 0; --w) dst[len++] = digit_at(w);
  }
  if (decimals > 0) {
    dst[len++] = '.';
    for (int w = -1; w >= -decimals; --w) dst[len++] = digit_at(w);
  }
  return len;
}

std::string FormatShortest(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  // to_chars may pick an exponent form for ordinary numbers; prefer plain digits then.
  if (s.find('e') != std::string::npos && std::fabs(value) >= 1e-6 && std::fabs(value) < 1e21) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    s.assign(buf, res.ptr);
  }
  return s;
}

// Drops empty and "." segments and resolves ".."; a ".." at the root is dropped, so "/a/../../b"
// becomes "/b/". The result starts and ends with "/".
static std::string Normalise(const std::string& absolute) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= absolute.size()) {
    size_t j = absolute.find('/', i);
    if (j == std::string::npos) j = absolute.size();
    std::string part = absolute.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = "/";
  for (const auto& p : parts) out += p + "/";
  return out;
}

std::string CompletePath(const std::string& base, const std::string& path) {
  // A leading '/' or '\\', or a second character ':', counts as absolute. Such a path is returned
  // as given, not normalised, with a '/' added at the end.
  if (!path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'))) {
    return path.back() == '/' ? path : path + "/";
  }
  std::string joined = base;
  // A relative base is taken from the working directory; when getcwd fails, "/" is used.
  if (joined.empty() || joined[0] != '/') {
    char cwd[4096];
    std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    joined = here + "/" + joined;
  }
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += path;
  return Normalise(joined);
}

std::string CompleteFileName(const std::string& base, const std::string& file_name) {
  auto slash = file_name.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : file_name.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  // Only the directory part is completed; the name is appended as it is.
  return CompletePath(base, dir) + name;
}

std::string ChangeFileExt(const std::string& file_name, const std::string& ext) {
  auto slash = file_name.find_last_of('/');
  // A dot that lies in a directory name, as in "dir.x/file", is no extension, so the new extension
  // is appended.
  auto dot = file_name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return file_name + ext;
  return file_name.substr(0, dot) + ext;
}

}  // namespace dbf

namespace dbf {

std::string ChangeFileExtLike(const std::string& file_name, const std::string& ext) {
  const auto slash = file_name.find_last_of('/');
  const auto dot = file_name.find_last_of('.');
  // Capitals apply only when the file's extension is non-empty and all 'A' to 'Z'. So "T.DBF"
  // turns ".dbt" into ".DBT", while "T.Dbf" keeps ".dbt". Only ASCII lower-case letters of the new
  // extension change.
  bool upper = dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < file_name.size();
  for (size_t i = dot + 1; upper && i < file_name.size(); ++i) upper = file_name[i] >= 'A' && file_name[i] <= 'Z';
  std::string e = ext;
  if (upper)
    for (auto& c : e)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
  return ChangeFileExt(file_name, e);
}

}  // namespace dbf
