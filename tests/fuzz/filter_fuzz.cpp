// libFuzzer target: any text as a condition of the DCI browser's filter and pattern search,
// tested against a few cells.
#include <QString>
#include <cstdint>

#include "app/grid_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
  static const QString cells[] = {"DOLIPRANE", "2.98", "19,90", "01/02/2003", "", "é*?!", "-12.5"};
  for (bool case_sensitive : {false, true}) {
    app::GridCondition condition(text, case_sensitive);
    for (const QString& cell : cells) {
      condition.Matches(cell);
      app::PatternMatches(text, cell);
    }
  }
  double number;
  int date;
  app::ReadsAsNumber(text, number);
  app::ReadsAsDate(text, date);
  return 0;
}
