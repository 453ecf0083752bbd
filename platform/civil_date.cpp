/*
 * Converts between civil dates and day numbers with integer arithmetic over 400-year eras, and
 * writes and reads date texts. The Append functions all decode through DateOfDayNumber and pad
 * through AppendDigits; ParseDateText checks a date with IsValidDate before it reads any time.
 */
#include "platform/civil_date.h"

namespace plat {

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Every fourth year is leap, except century years not divisible by 400; only February gains the
  // extra day.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

int32_t DayNumber(int year, int month, int day) {
  // Days from 0001-01-01 by the civil-from-days method, shifted to start at 1.
  const int y = year - (month <= 2);
  // Floors the division so that a negative y still gets a year of era from 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return int32_t(int64_t(era) * 146097 + doe - 305);
}

// The inverse of DayNumber: day number 1 gives z = 306, doe = 306, yoe = 0, doy = 306, mp = 10,
// and so day 1, month 1, year 1.
void DateOfDayNumber(int32_t day_number, int& year, int& month, int& day) {
  const int64_t z = int64_t(day_number) + 305;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(yoe + era * 400 + (month <= 2));
}

namespace {

void AppendDigits(std::string& out, int64_t value, int width) {
  char text[24];
  int n = 0;
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also covers the most negative value; digits come out least
  // significant first and are written back reversed.
  uint64_t u = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  do {
    text[n++] = char('0' + u % 10);
    u /= 10;
  } while (u > 0);
  if (negative) out += '-';
  // Zeros pad after the sign: -5 at width 2 gives -05, and a wider value is never cut.
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += text[--n];
}

}  // namespace

void AppendIsoDate(std::string& out, int32_t day_number) {
  int y, m, d;
  DateOfDayNumber(day_number, y, m, d);
  AppendDigits(out, y, 4);
  out += '-';
  AppendDigits(out, m, 2);
  out += '-';
  AppendDigits(out, d, 2);
}

void AppendDayMonthYear(std::string& out, int32_t day_number) {
  int y, m, d;
  DateOfDayNumber(day_number, y, m, d);
  AppendDigits(out, d, 2);
  out += '/';
  AppendDigits(out, m, 2);
  out += '/';
  AppendDigits(out, y, 4);
}

void AppendTimeOfDay(std::string& out, int64_t seconds) {
  AppendDigits(out, seconds / 3600 % 24, 2);
  out += ':';
  AppendDigits(out, seconds / 60 % 60, 2);
  out += ':';
  AppendDigits(out, seconds % 60, 2);
}

namespace {

// Reads `min` to `max` digits from the front of `v`.
bool TakeNumber(std::string_view& v, int& out, size_t min, size_t max) {
  size_t n = 0;
  out = 0;
  while (n < v.size() && n < max && v[n] >= '0' && v[n] <= '9') out = out * 10 + (v[n++] - '0');
  if (n < min) return false;
  v.remove_prefix(n);
  return true;
}

bool TakeChar(std::string_view& v, char c) {
  if (v.empty() || v.front() != c) return false;
  v.remove_prefix(1);
  return true;
}

}  // namespace

bool ParseDateText(std::string_view text, unsigned forms, TimeText time, DateTimeParts& out) {
  out = DateTimeParts{};
  std::string_view v = text;
  const size_t digits = [&] {
    size_t n = 0;
    while (n < v.size() && v[n] >= '0' && v[n] <= '9') ++n;
    return n;
  }();
  bool read = false;
  // The run of leading digits picks the form: four then a dash reads as ISO, exactly eight as
  // compact, one or two then a slash as day first; anything else leaves read false.
  if ((forms & kIsoDate) && digits == 4 && v.size() > 4 && v[4] == '-') {
    read = TakeNumber(v, out.year, 4, 4) && TakeChar(v, '-') && TakeNumber(v, out.month, 1, 2) && TakeChar(v, '-') &&
           TakeNumber(v, out.day, 1, 2);
  } else if ((forms & kCompactDate) && digits == 8) {
    read = TakeNumber(v, out.year, 4, 4) && TakeNumber(v, out.month, 2, 2) && TakeNumber(v, out.day, 2, 2);
  } else if ((forms & kDayMonthYear) && (digits == 1 || digits == 2) && v.size() > digits && v[digits] == '/') {
    const size_t year_min = (forms & kAnyYearDigits) ? 1 : 4;
    read = TakeNumber(v, out.day, 1, 2) && TakeChar(v, '/') && TakeNumber(v, out.month, 1, 2) && TakeChar(v, '/') &&
           TakeNumber(v, out.year, year_min, 4);
  }
  if (!read || !IsValidDate(out.year, out.month, out.day)) return false;
  if (v.empty()) return true;
  if (time == TimeText::kNone) return false;
  if (!TakeChar(v, ' ') || !TakeNumber(v, out.hour, 1, 2) || !TakeChar(v, ':') || !TakeNumber(v, out.minute, 2, 2))
    return false;
  if (!v.empty() && (!TakeChar(v, ':') || !TakeNumber(v, out.second, 2, 2))) return false;
  // Seconds stay 0 when absent; the time ranges are checked only once the whole text is consumed.
  return v.empty() && out.hour < 24 && out.minute < 60 && out.second < 60;
}

}  // namespace plat
