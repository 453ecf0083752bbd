// The civil calendar, once for the whole program: day numbers (proleptic Gregorian,
// 1 January 0001 = day 1), the date-time origin of 30 December 1899, and date texts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Day number of 30 December 1899, the origin of day-count date-times (days since then, the
// time as the fraction of a day).
constexpr int32_t kDayNumberOf18991230 = 693594;
constexpr double kMsPerDay = 86400000.0;
constexpr int32_t kDayNumberOf99991231 = 3652059;

bool IsValidDate(int year, int month, int day);
// Day number of a valid date.
int32_t DayNumber(int year, int month, int day);
void DateOfDayNumber(int32_t day_number, int& year, int& month, int& day);

// "YYYY-MM-DD" (the years 1 to 9999 in four digits).
void AppendIsoDate(std::string& out, int32_t day_number);
// "dd/mm/yyyy", as the windows show dates (years beyond four digits as they are).
void AppendDayMonthYear(std::string& out, int32_t day_number);
// "hh:mm:ss" of a count of seconds into the day.
void AppendTimeOfDay(std::string& out, int64_t seconds);

// The forms a date text may take; each reader names those it accepts.
enum DateTextForm : unsigned {
  kDayMonthYear = 1,  // d/m/yyyy: day and month of one or two digits, as the windows show dates
  kIsoDate = 2,       // yyyy-mm-dd: month and day of one or two digits
  kCompactDate = 4,   // yyyymmdd, as tables store dates
  kAnyYearDigits = 8  // with kDayMonthYear: a year of one to four digits
};
// The time after a date: none, or " h:mm" with optional ":ss" (hours of one or two digits).
enum class TimeText { kNone, kOptional };

struct DateTimeParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads a whole text in one of `forms` (DateTextForm flags); false unless it is a valid date
// (and time) with nothing around it.
bool ParseDateText(std::string_view text, unsigned forms, TimeText time, DateTimeParts& out);

}  // namespace plat
