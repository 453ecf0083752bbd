#include "app/grid_filter.h"

#include <QStringList>
#include <charconv>
#include <string_view>

#include "app/program_text.h"
#include "platform/civil_date.h"

namespace app {

namespace {

bool IsOperator(QChar c) { return c == '&' || c == ';' || c == '^' || c == '|'; }

// Blanks around the operators go; so do those at both ends.
QString Tidy(const QString& text) {
  QString t = text.trimmed();
  QString out;
  for (int i = 0; i < t.size(); ++i) {
    if (t[i] == ' ') {
      int j = i;
      while (j < t.size() && t[j] == ' ') ++j;
      const bool before_op = j < t.size() && IsOperator(t[j]);
      const bool after_op = !out.isEmpty() && IsOperator(out.back());
      if (before_op || after_op) {
        i = j - 1;
        continue;
      }
    }
    out += t[i];
  }
  return out;
}

int Sign(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

int CompareBytes(const std::string& a, const std::string& b, size_t limit) {
  const int c = std::string_view(a).substr(0, limit).compare(std::string_view(b).substr(0, limit));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string ProgramBytes(const QString& text) {
  for (QChar c : text)
    if (c.unicode() >= 0x80) return FromQt(text);
  return text.toLatin1().toStdString();
}

// A comparison's value against a cell: numbers (a cell that begins with one counts), dates,
// else bytes over at most 255 characters.
int CompareValues(const CellValue& cell, const CellValue& value) {
  if (value.kind == CellValue::kNumber && (cell.kind == CellValue::kNumber || cell.leading_number))
    return Sign(cell.number, value.number);
  if (cell.kind == CellValue::kDate && value.kind == CellValue::kDate) return Sign(cell.date, value.date);
  return CompareBytes(cell.bytes, value.bytes, 255);
}

bool MatchFrom(const QChar* p, const QChar* pe, const QChar* t, const QChar* te) {
  while (p < pe) {
    if (*p == '*') {
      while (p < pe && *p == '*') ++p;
      if (p == pe) return true;
      for (const QChar* s = t; s <= te; ++s)
        if (MatchFrom(p, pe, s, te)) return true;
      return false;
    }
    if (t == te) return false;
    if (*p != '?' && *p != *t) return false;
    ++p;
    ++t;
  }
  return t == te;
}

}  // namespace

QString FoldForSearch(const QString& text) {
  bool plain = true;
  for (QChar c : text) plain &= c.unicode() < 0x80;
  if (plain) return text.toUpper();
  // Decomposed, the accents are marks of their own, which go.
  const QString decomposed = text.normalized(QString::NormalizationForm_KD);
  QString out;
  out.reserve(decomposed.size());
  for (QChar c : decomposed) {
    if (c.category() == QChar::Mark_NonSpacing) continue;
    if (c == QChar(0x0153) || c == QChar(0x0152)) out += "OE";
    else if (c == QChar(0x00E6) || c == QChar(0x00C6)) out += "AE";
    else out += c.toUpper();
  }
  return out;
}

TextPattern::TextPattern(const QString& pattern) : pattern_(pattern) {
  invert_ = pattern_.contains('!');
  pattern_.remove('!');
  // "ABC*": a prefix, tested without the matcher.
  qsizetype end = pattern_.size();
  while (end > 0 && pattern_[end - 1] == '*') --end;
  prefix_only_ = end < pattern_.size() && !pattern_.left(end).contains('*') && !pattern_.left(end).contains('?');
  if (prefix_only_) prefix_ = pattern_.left(end);
}

bool TextPattern::Matches(const QString& text) const {
  const bool matched = prefix_only_ ? text.startsWith(prefix_)
                                    : MatchFrom(pattern_.constData(), pattern_.constData() + pattern_.size(),
                                                text.constData(), text.constData() + text.size());
  return matched != invert_;
}

bool PatternMatches(const QString& pattern, const QString& text) { return TextPattern(pattern).Matches(text); }

bool ReadsAsNumber(const QString& text, double& value) {
  if (text.isEmpty() || text.size() > 64) return false;
  int minus = 0, points = 0, digits = 0;
  // "0" in front and behind lets "5." and ".5" read; the sign is put back afterwards.
  char clean[72] = {'0'};
  int n = 1;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
      ++digits;
      clean[n++] = char(u);
    } else if (u == '-') {
      // A sign reads only in front (thousands separators aside).
      if (n > 1 || points > 0) return false;
      ++minus;
    } else if (u == '.') {
      ++points;
      clean[n++] = '.';
    } else if (u != ',') {  // "," separates thousands
      return false;
    }
  }
  if (minus > 1 || points > 1 || digits == 0) return false;
  if (points == 1) clean[n++] = '0';
  double v = 0;
  const auto res = std::from_chars(clean, clean + n, v);
  if (res.ec != std::errc() || res.ptr != clean + n) return false;
  value = minus ? -v : v;
  return true;
}

bool ReadsAsDate(const QString& text, int& ordinal) {
  // Most cells are no date: they go before any conversion.
  const qsizetype slash = text.indexOf('/');
  if (slash != 1 && slash != 2) return false;
  plat::DateTimeParts p;
  if (text.size() > 10 ||
      !plat::ParseDateText(text.toLatin1().toStdString(), plat::kDayMonthYear | plat::kAnyYearDigits, plat::TimeText::kNone, p))
    return false;
  ordinal = plat::DayNumber(p.year, p.month, p.day);
  return true;
}

CellValue::CellValue(const QString& cell_text) : CellValue(cell_text, ProgramBytes(cell_text)) {}

CellValue::CellValue(QString cell_text, std::string program_bytes)
    : text(std::move(cell_text)), bytes(std::move(program_bytes)) {
  if (ReadsAsNumber(text, number)) {
    kind = kNumber;
  } else if (ReadsAsDate(text, date)) {
    kind = kDate;
  } else if (!text.isEmpty() && (text[0].isDigit() || text[0] == '-' || text[0] == '.')) {
    const int blank = text.indexOf(' ');
    leading_number = blank > 0 && ReadsAsNumber(text.left(blank), number);
  }
}

int CompareCells(const CellValue& a, const CellValue& b) {
  if (a.kind == CellValue::kNumber && b.kind == CellValue::kNumber) return Sign(a.number, b.number);
  if (a.kind == CellValue::kDate && b.kind == CellValue::kDate) return Sign(a.date, b.date);
  // A price followed by its unit price orders as the price; equal prices fall back to the text.
  const bool a_number = a.kind == CellValue::kNumber || a.leading_number;
  const bool b_number = b.kind == CellValue::kNumber || b.leading_number;
  if (a_number && b_number && (a.leading_number || b.leading_number))
    if (const int c = Sign(a.number, b.number)) return c;
  return CompareBytes(a.bytes, b.bytes, std::string::npos);
}

GridCondition::GridCondition(const QString& text, bool case_sensitive) : case_sensitive_(case_sensitive) {
  const QString tidy = Tidy(text);
  QString term;
  char op = 0;
  for (QChar c : tidy) {
    if (IsOperator(c)) {
      terms_.push_back({case_sensitive ? term : term.toUpper(), op, {}, {}});
      term.clear();
      op = c == '&' ? '&' : '|';
    } else {
      term += c;
    }
  }
  terms_.push_back({case_sensitive ? term : term.toUpper(), op, {}, {}});
  for (Term& t : terms_) t.pattern = TextPattern(t.text);
  // A term that holds ">" or "<" compares the cell with the value after the operator, leading
  // blanks skipped, up to the next blank.
  for (Term& t : terms_) {
    for (QChar op_char : {QChar('>'), QChar('<')}) {
      const int at = t.text.indexOf(op_char);
      if (at < 0) continue;
      int from = at + 1;
      const bool or_equal = from < t.text.size() && t.text[from] == '=';
      if (or_equal) ++from;
      while (from < t.text.size() && t.text[from] == ' ') ++from;
      int end = from;
      while (end < t.text.size() && t.text[end] != ' ') ++end;
      QString value = t.text.mid(from, end - from);
      // The window ends every filter text with "*"; after a number it would make the number
      // a text and the comparison a comparison of texts.
      double number;
      if (value.endsWith('*') && ReadsAsNumber(QString(value).remove('*'), number)) value.remove('*');
      t.comparisons.push_back({op_char == '>', or_equal, CellValue(value)});
    }
  }
}

bool GridCondition::Holds(const Term& term, const CellValue& cell) const {
  bool holds = false;
  for (const Comparison& c : term.comparisons) {
    const int order = CompareValues(cell, c.value);
    holds |= c.greater ? (order > 0 || (c.or_equal && order == 0)) : (order < 0 || (c.or_equal && order == 0));
  }
  // A failed comparison tests the term as a pattern instead.
  return holds || term.pattern.Matches(cell.text);
}

bool GridCondition::Matches(const CellValue& cell_value) const {
  // Without regard to case, the cell is raised to capitals like the terms.
  const CellValue upper = case_sensitive_ ? CellValue() : CellValue(cell_value.text.toUpper());
  const CellValue& cell = case_sensitive_ ? cell_value : upper;
  bool result = false;
  for (size_t i = 0; i < terms_.size(); ++i) {
    const bool holds = Holds(terms_[i], cell);
    if (i == 0) result = holds;
    else if (terms_[i].op_before == '&') result = result && holds;
    else result = result || holds;
  }
  return result;
}

}  // namespace app
