// The condition language of the list's filter and of the grid's pattern search.
#pragma once
#include <QString>
#include <string>
#include <vector>

namespace app {

// A cell's text with what comparisons need of it, worked out once when the cell is set: its
// bytes in the program's code page (text compares byte by byte there, not by Unicode code
// units), and the number or date it reads as.
struct CellValue {
  enum Kind : uint8_t { kText, kNumber, kDate };
  QString text;
  std::string bytes;
  Kind kind = kText;
  // A text that begins with a number followed by a blank ("2.98  [0.15]"): `number` holds it.
  bool leading_number = false;
  double number = 0;  // the whole text's number, or its leading one
  int date = 0;       // day ordinal of a date

  CellValue() = default;
  explicit CellValue(const QString& cell_text);
  // A text whose bytes in the program's code page the caller has already (a field's text).
  CellValue(QString cell_text, std::string program_bytes);
};

// The sort order of two cells: the kind of comparison follows the first; cells that begin
// with a number order by that number.
int CompareCells(const CellValue& a, const CellValue& b);

// "*" any run, "?" one character, "!" anywhere inverts; the pattern must cover the text.
// Read once, tested against many texts.
class TextPattern {
 public:
  TextPattern() = default;
  explicit TextPattern(const QString& pattern);
  bool Matches(const QString& text) const;

 private:
  QString pattern_;   // without its "!"
  QString prefix_;    // the text before the final stars of a pattern that is only a prefix
  bool invert_ = false;
  bool prefix_only_ = false;
};

class GridCondition {
 public:
  // Parses a condition text once; Matches then tests cells against it.
  GridCondition(const QString& text, bool case_sensitive);
  bool Matches(const CellValue& cell) const;
  bool Matches(const QString& cell) const { return Matches(CellValue(cell)); }

 private:
  struct Comparison {
    bool greater;   // ">" (else "<")
    bool or_equal;  // followed by "="
    CellValue value;
  };
  struct Term {
    QString text;       // the term as written (raised to capitals when case does not count)
    char op_before;     // how it joins the result so far: '&' and, '|' or (none for the first)
    std::vector<Comparison> comparisons;  // none: a pattern only
    TextPattern pattern;                  // the term as a pattern
  };
  bool Holds(const Term& term, const CellValue& cell) const;
  std::vector<Term> terms_;
  bool case_sensitive_;
};

// Capitals without accents: what filtering without regard to case or accents compares.
QString FoldForSearch(const QString& text);

// One text against a pattern read for it alone (see TextPattern).
bool PatternMatches(const QString& pattern, const QString& text);
// A text made of digits, minus signs and separators (at most one minus, one decimal point).
bool ReadsAsNumber(const QString& text, double& value);
// dd/mm/yyyy, the short date format.
bool ReadsAsDate(const QString& text, int& ordinal);

}  // namespace app
