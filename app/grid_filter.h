// The condition language of the list's filter and of the grid's pattern search.
#pragma once
#include <QString>
#include <vector>

namespace app {

class GridCondition {
 public:
  // Parses a condition text once; Matches then tests cells against it.
  GridCondition(const QString& text, bool case_sensitive);
  bool Matches(const QString& cell) const;

 private:
  struct Term {
    QString text;       // the term as written (raised to capitals when case does not count)
    char op_before;     // how it joins the result so far: '&' and, '|' or (none for the first)
  };
  std::vector<Term> terms_;
  bool case_sensitive_;
};

// "*" any run, "?" one character, "!" anywhere inverts; the pattern must cover the text.
bool PatternMatches(const QString& pattern, const QString& text);
// A text made of digits, minus signs and separators (at most one minus, one decimal point).
bool ReadsAsNumber(const QString& text, double& value);
// dd/mm/yyyy, the short date format.
bool ReadsAsDate(const QString& text, int& ordinal);

}  // namespace app
