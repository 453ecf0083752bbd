// Number, date and path conversions of the engine; locale-independent, "." as decimal point.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/civil_date.h"

namespace dbf {

// The calendar is the platform's (platform/civil_date.h).
using plat::DateOfDayNumber;
using plat::DayNumber;
using plat::IsValidDate;
using plat::kDayNumberOf18991230;
using plat::kMsPerDay;

// A day-count date-time (days since 30 December 1899, time as the fraction of a day) to a
// millisecond count since the start of day 0 (time rounded to the millisecond), and back.
double DateTimeToMs(double date_time);
double MsToDateTime(double ms);

// Exactly `width` characters: "-" for a negative value, "0" to fill, then the digits; only
// the lowest digits are written when they do not fit. `width` >= 1.
void IntToFixedText(char* dst, int width, int64_t value);
// The decimal digits of |value| without sign; returns their count (at most 20).
int IntToText(char* dst, int64_t value);

// The date of eight digits YYYYMMDD at `text` (not checked for being a real date); false
// when the eight characters are not all digits.
bool ParseYyyymmdd(const char* text, int& year, int& month, int& day);
// Parses the whole text as a signed decimal integer; false when it is not one.
bool ParseInt64(std::string_view text, int64_t& value);
// Parses the whole text as a decimal number ("." point, sign, fraction, exponent).
bool ParseDouble(std::string_view text, double& value);
// The whole text as a plain decimal of at most kPlainDecimalDigits digits ("-12.345", "7.",
// no "+", no exponent, a digit before the point): its digits as one integer, the sign, and
// how many digits follow the point. Such a decimal and its nearest double are one-to-one and
// in the same order, so decimals compare as their doubles do. False for any other text.
constexpr int kPlainDecimalDigits = 15;
bool ParsePlainDecimal(std::string_view text, bool& negative, uint64_t& digits, int& decimals);

// Fixed-point text with `decimals` digits after "." (none when 0), rounded half away from
// zero on the value's first `significant` digits (later positions read as 0). Returns the
// length written (at most 350).
int FormatFixed(char* dst, double value, int decimals, int significant = 15);
// A number given as decimal text (sign, digits, ".", fraction, exponent) in fixed-point form
// with `decimals` digits after "." (none when 0), rounded half away from zero on its exact
// digits: every digit of the text is kept, however many. Returns the length written to
// `dst` (room for 400 characters), or -1 when the text is no number or its exponent is
// beyond +-350.
int FormatDecimalText(char* dst, std::string_view text, int decimals);
// Shortest text that reads back as the same double ("." point, no exponent for ordinary
// magnitudes).
std::string FormatShortest(double value);

// Path completion against a base directory; a non-empty result ends with "/".
std::string CompletePath(const std::string& base, const std::string& path);
std::string CompleteFileName(const std::string& base, const std::string& file_name);
// The file name with its extension replaced (added when it has none).
std::string ChangeFileExt(const std::string& file_name, const std::string& ext);
// The same, in capitals when the file's own extension is in capitals (GET.DBF -> GET.MDX).
std::string ChangeFileExtLike(const std::string& file_name, const std::string& ext);

}  // namespace dbf
