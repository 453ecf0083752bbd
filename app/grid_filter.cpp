#include "app/grid_filter.h"

#include "platform/civil_date.h"

#include <QStringList>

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

int CompareValues(const QString& cell, const QString& value) {
  double a, b;
  if (ReadsAsNumber(cell, a) && ReadsAsNumber(value, b)) return a < b ? -1 : a > b ? 1 : 0;
  int da, db;
  if (ReadsAsDate(cell, da) && ReadsAsDate(value, db)) return da < db ? -1 : da > db ? 1 : 0;
  return QString::compare(cell.left(255), value.left(255), Qt::CaseSensitive);
}

// A comparison term: ">", ">=", "<", "<=" followed by the value up to the next blank.
bool Comparison(const QString& term, const QString& cell, bool& holds) {
  bool any = false;
  holds = false;
  for (QChar op : {QChar('>'), QChar('<')}) {
    const int at = term.indexOf(op);
    if (at < 0) continue;
    any = true;
    int from = at + 1;
    const bool or_equal = from < term.size() && term[from] == '=';
    if (or_equal) ++from;
    while (from < term.size() && term[from] == ' ') ++from;
    int end = from;
    while (end < term.size() && term[end] != ' ' && term[end] != '&' && term[end] != '|') ++end;
    const int c = CompareValues(cell, term.mid(from, end - from));
    holds |= op == '>' ? (c > 0 || (or_equal && c == 0)) : (c < 0 || (or_equal && c == 0));
  }
  return any;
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

bool PatternMatches(const QString& pattern, const QString& text) {
  QString p = pattern;
  const bool invert = p.contains('!');
  p.remove('!');
  const bool matched = MatchFrom(p.constData(), p.constData() + p.size(), text.constData(), text.constData() + text.size());
  return matched != invert;
}

bool ReadsAsNumber(const QString& text, double& value) {
  if (text.isEmpty()) return false;
  int minus = 0, points = 0, digits = 0;
  QString clean;
  for (QChar c : text) {
    if (c.isDigit()) {
      ++digits;
      clean += c;
    } else if (c == '-') {
      ++minus;
      clean += c;
    } else if (c == '.') {
      ++points;
      clean += c;
    } else if (c == ',') {
      // thousands separator
    } else {
      return false;
    }
  }
  if (minus > 1 || points > 1 || digits == 0) return false;
  bool ok = false;
  value = clean.toDouble(&ok);
  return ok;
}

bool ReadsAsDate(const QString& text, int& ordinal) {
  const int slash = text.indexOf('/');
  if (slash != 1 && slash != 2) return false;
  if (slash + 1 >= text.size() || !text[slash - 1].isDigit() || !text[slash + 1].isDigit()) return false;
  const QStringList parts = text.split('/');
  if (parts.size() != 3) return false;
  bool a, b, c;
  const int day = parts[0].toInt(&a), month = parts[1].toInt(&b), year = parts[2].toInt(&c);
  if (!a || !b || !c || !plat::IsValidDate(year, month, day)) return false;
  ordinal = plat::DayNumber(year, month, day);
  return true;
}

GridCondition::GridCondition(const QString& text, bool case_sensitive) : case_sensitive_(case_sensitive) {
  const QString tidy = Tidy(text);
  QString term;
  char op = 0;
  for (QChar c : tidy) {
    if (IsOperator(c)) {
      terms_.push_back({case_sensitive ? term : term.toUpper(), op});
      term.clear();
      op = c == '&' ? '&' : '|';
    } else {
      term += c;
    }
  }
  terms_.push_back({case_sensitive ? term : term.toUpper(), op});
}

bool GridCondition::Matches(const QString& cell_text) const {
  const QString cell = case_sensitive_ ? cell_text : cell_text.toUpper();
  bool result = false;
  for (size_t i = 0; i < terms_.size(); ++i) {
    bool holds = false;
    if (!Comparison(terms_[i].text, cell, holds) || !holds) holds = PatternMatches(terms_[i].text, cell);
    if (i == 0) result = holds;
    else if (terms_[i].op_before == '&') result = result && holds;
    else result = result || holds;
  }
  return result;
}

}  // namespace app
