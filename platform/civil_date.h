// The civil calendar, once for the whole program: day numbers (proleptic Gregorian,
// 1 January 0001 = day 1), the date-time origin of 30 December 1899, and date texts.
#pragma once
#include <cstdint>
#include <string>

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

}  // namespace plat
