// Date texts as each reader of them accepts them.
#include "platform/civil_date.h"

#include <gtest/gtest.h>

namespace {

using plat::DateTimeParts;
using plat::TimeText;

// A date field takes day/month/year and ISO dates: "5/1/2024" and "2024-1-5" pass, but the compact
// "20240105" and the two-digit year "5/1/24" do not.
constexpr unsigned kField = plat::kDayMonthYear | plat::kIsoDate;  // what a date field takes
// The compact eight-digit form is taken here along with ISO, while the slashed "05/01/2024" is
// refused.
constexpr unsigned kTool = plat::kIsoDate | plat::kCompactDate;    // what dbftool takes
// With any count of year digits, "5/1/24" parses with year 24 exactly as written, but a
// three-digit day such as "123/01/2024" still fails.
constexpr unsigned kCell = plat::kDayMonthYear | plat::kAnyYearDigits;  // a list cell

TEST(DateText, EachReaderTakesItsFormsAndNothingAroundThem) {
  const struct {
    const char* text;
    unsigned forms;
    TimeText time;
    bool ok;
    // Only read when ok is true, and all six fields are compared, so a date-only case like {2024,
    // 1, 5} also checks the time fields the short brace list leaves out.
    DateTimeParts parts;
  } cases[] = {
      {"05/01/2024", kField, TimeText::kNone, true, {2024, 1, 5}},
      {"5/1/2024", kField, TimeText::kNone, true, {2024, 1, 5}},
      {"2024-01-05", kField, TimeText::kNone, true, {2024, 1, 5}},
      {"2024-1-5", kField, TimeText::kNone, true, {2024, 1, 5}},
      {"20240105", kField, TimeText::kNone, false, {}},
      {"20240105", kTool, TimeText::kNone, true, {2024, 1, 5}},
      {"05/01/2024", kTool, TimeText::kNone, false, {}},
      {"5/1/24", kField, TimeText::kNone, false, {}},
      {"5/1/24", kCell, TimeText::kNone, true, {24, 1, 5}},
      {"2024-02-30", kTool, TimeText::kNone, false, {}},
      {"29/02/2023", kField, TimeText::kNone, false, {}},
      {"29/02/2024", kField, TimeText::kNone, true, {2024, 2, 29}},
      {"0000-01-01", kTool, TimeText::kNone, false, {}},
      {"9999-12-31", kTool, TimeText::kNone, true, {9999, 12, 31}},
      {"2024-01-05 ", kTool, TimeText::kNone, false, {}},
      {" 2024-01-05", kTool, TimeText::kNone, false, {}},
      {"2024-01-05x", kTool, TimeText::kNone, false, {}},
      {"2024-01-05 10:20:30", kTool, TimeText::kNone, false, {}},
      {"2024-01-05 10:20:30", kTool, TimeText::kOptional, true, {2024, 1, 5, 10, 20, 30}},
      {"05/01/2024 9:05", kField, TimeText::kOptional, true, {2024, 1, 5, 9, 5, 0}},
      {"2024-01-05 24:00:00", kTool, TimeText::kOptional, false, {}},
      {"2024-01-05 23:60", kTool, TimeText::kOptional, false, {}},
      {"2024-01-05 23:59:60", kTool, TimeText::kOptional, false, {}},
      {"2024-01-05 10:2", kTool, TimeText::kOptional, false, {}},
      {"2024-01-05 10:20:", kTool, TimeText::kOptional, false, {}},
      {"123/01/2024", kCell, TimeText::kNone, false, {}},
      {"", kField | kTool, TimeText::kOptional, false, {}},
  };
  for (const auto& c : cases) {
    DateTimeParts p;
    EXPECT_EQ(plat::ParseDateText(c.text, c.forms, c.time, p), c.ok) << c.text;
    // A failed parse has no expected parts, so p is not looked at.
    if (!c.ok) continue;
    const DateTimeParts& e = c.parts;
    // std::tie compares all six fields in one expectation; streaming c.text names the failing
    // case.
    EXPECT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second),
              std::tie(e.year, e.month, e.day, e.hour, e.minute, e.second))
        << c.text;
  }
}

}  // namespace
