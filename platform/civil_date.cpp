#include "platform/civil_date.h"

namespace plat {

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

int32_t DayNumber(int year, int month, int day) {
  // Days from 0001-01-01 by the civil-from-days method, shifted to start at 1.
  const int y = year - (month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return int32_t(int64_t(era) * 146097 + doe - 305);
}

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
  uint64_t u = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  do {
    text[n++] = char('0' + u % 10);
    u /= 10;
  } while (u > 0);
  if (negative) out += '-';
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

}  // namespace plat
