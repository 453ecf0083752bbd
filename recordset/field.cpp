/*
 * Holds the field definitions and the fields that read and write one column of a dataset's current
 * record. Reads pass through TDataSet::GetFieldData into a buffer whose C type follows the field
 * type: int16 for small integers and booleans, int32 for integers and day-numbered dates, and
 * double for floats and date-times. Writes pass through TDataSet::SetFieldData. The As* getters
 * convert between types and give 0, false or empty text when GetData fails. The SetAs* setters
 * convert and forward, and throw EConvertError for text that does not parse or fit. Date-time
 * doubles count days offset by kDayNumberOf18991230 from the platform's day numbers, with the time
 * as the fraction.
 */
#include "recordset/field.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>
#include <strings.h>

#include "platform/civil_date.h"
#include "platform/messages.h"
#include "recordset/dataset.h"

namespace db {

using plat::FormatMessage;
using plat::Msg;

namespace {
// Held as a double, so an int32 day number minus it is directly a date-time double.
constexpr double kDayOf18991230 = plat::kDayNumberOf18991230;
}

// --- field definitions and fields ---

TFieldDefItem& TFieldDefList::Add(std::string name, TFieldType type, int size, bool required) {
  TFieldDefItem item;
  item.Name = std::move(name);
  item.DataType = type;
  item.Size = size;
  item.Required = required;
  // One-based, numbered by order of addition: the first definition gets 1.
  item.FieldNo = int(items_.size()) + 1;
  items_.push_back(std::move(item));
  return items_.back();
}

int TFieldDefList::IndexOf(std::string_view name) const {
  // Matches the whole name without regard to case; the first of duplicate names wins, and -1 means
  // absent.
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Name.size() == name.size() &&
        ::strncasecmp(items_[i].Name.c_str(), name.data(), name.size()) == 0)
      return int(i);
  return -1;
}

TField::TField(TDataSet& dataset, const TFieldDefItem& def)
    : dataset_(dataset), name_(def.Name), type_(def.DataType), size_(def.Size), field_no_(def.FieldNo) {
  // Fields start visible and writable unless the definition's attribute bits say otherwise.
  Visible = !(def.Attributes & faHiddenCol);
  ReadOnly = (def.Attributes & faReadonly) != 0;
}

bool TField::GetData(void* buffer) const { return dataset_.GetFieldData(*this, buffer); }
bool TField::IsNull() const {
  // Memo, blob and OLE fields count as null when their text is empty, so an empty memo and a
  // missing one look alike. Others pass a null buffer and use only the returned flag.
  if (type_ == ftMemo || type_ == ftBlob || type_ == ftDBaseOle) return dataset_.GetBlobText(*this).empty();
  return !GetData(nullptr);
}

namespace {

// A number with at most 15 significant digits, written out in full from 0.0001 up to 10^15
// and with an exponent beyond. Values read from decimal text nearly always have a shortest
// form that short, which is much quicker to find than a fixed precision.
void AppendNumber(std::string& out, double v) {
  char buf[400];
  const double magnitude = std::fabs(v);
  // Shortest round-trip text, fixed between 1e-4 and 1e15, exponent form outside. Example: 0.1
  // gives 0.1, but 0.1+0.2 gives 0.30000000000000004, whose 18 counted digits exceed 15, so it is
  // rewritten with 15 significant digits as 0.3.
  auto res = v == 0 || (magnitude >= 1e-4 && magnitude < 1e15)
                 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                 : std::to_chars(buf, buf + sizeof buf, v);
  int digits = 0;
  // Counts digits of the mantissa only; the loop stops at the exponent.
  for (const char* p = buf; p < res.ptr && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
  if (digits > 15) res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  out.append(buf, res.ptr);
}

// dd/mm/yyyy, and hh:mm:ss when the time is wanted.
void AppendDateTime(std::string& out, double date_time, bool with_time) {
  // Values that are not finite or lie beyond 3e6 days write nothing.
  if (!std::isfinite(date_time) || std::fabs(date_time) > 3.0e6) return;  // no date
  // floor rather than truncation, so -1.25 takes day -2 with a fraction of 0.75, giving 18:00:00.
  const double days = std::floor(date_time);
  plat::AppendDayMonthYear(out, int32_t(days) + plat::kDayNumberOf18991230);
  if (with_time) {
    out += ' ';
    // The fraction is rounded to whole seconds; for example, 0.5 gives 43200.
    plat::AppendTimeOfDay(out, int64_t(std::llround((date_time - days) * 86400.0)));
  }
}

}  // namespace

void TField::GetText(std::string& out) const {
  out.clear();
  // The descendant's shortcut is tried first. Otherwise the value is read in its type's C form,
  // and a failed read leaves out empty.
  if (dataset_.GetFieldText(*this, out)) return;
  // Integers are written into `out` itself: no string is made per field.
  auto append_integer = [&out](int64_t v) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, res.ptr);
  };
  switch (type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      char text[1024];
      if (!GetData(text)) return;
      // Read into a 1024-byte stack buffer and translated in place to the program's character set;
      // a negative length gives empty text.
      const int n = dataset_.Translate(text, text, false);  // in place
      out.assign(text, size_t(std::max(n, 0)));
      return;
    }
    case ftSmallint: {
      int16_t v;
      if (GetData(&v)) append_integer(v);
      return;
    }
    case ftInteger:
    case ftAutoInc:
    case ftWord: {
      int32_t v;
      if (GetData(&v)) append_integer(v);
      return;
    }
    case ftLargeint: {
      int64_t v;
      if (GetData(&v)) append_integer(v);
      return;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      double v;
      if (GetData(&v)) AppendNumber(out, v);
      return;
    }
    case ftBoolean: {
      int16_t v;
      // 16-bit; any nonzero value is True.
      if (GetData(&v)) out = v ? "True" : "False";
      return;
    }
    case ftDate: {
      int32_t day;
      // The int32 day number becomes a date-time double, and only the date is written.
      if (GetData(&day)) AppendDateTime(out, day - kDayOf18991230, false);
      return;
    }
    case ftDateTime: {
      double v;
      if (GetData(&v)) AppendDateTime(out, v, true);
      return;
    }
    case ftMemo:
    case ftFmtMemo:
      out = dataset_.GetBlobText(*this);
      return;
    // Blobs, OLE fields and other types have no text here.
    default: return;
  }
}

std::string TField::AsString() const {
  std::string out;
  GetText(out);
  return out;
}

int64_t TField::AsLargeInt() const {
  switch (type_) {
    case ftSmallint:
    case ftBoolean: {
      int16_t v = 0;
      // Every branch gives 0 when GetData fails, so null and zero look alike.
      return GetData(&v) ? v : 0;
    }
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    // A date gives its raw platform day number, not a date-time.
    case ftDate: {
      int32_t v = 0;
      return GetData(&v) ? v : 0;
    }
    case ftLargeint: {
      int64_t v = 0;
      return GetData(&v) ? v : 0;
    }
    case ftFloat:
    case ftCurrency:
    case ftDateTime: {
      const double v = AsFloat();
      // Rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3. Values that are not finite
      // or lie beyond 9.2e18 give 0, which keeps llround within int64.
      return std::isfinite(v) && std::fabs(v) < 9.2e18 ? int64_t(std::llround(v)) : 0;
    }
    default: {
      // Parses the text as a decimal integer. Trailing text is ignored, so 12abc gives 12, while a
      // leading space, a plus sign or no digits gives 0.
      const std::string s = AsString();
      int64_t v = 0;
      std::from_chars(s.data(), s.data() + s.size(), v);
      return v;
    }
  }
}

// Narrowed by plain conversion, not clamped.
int32_t TField::AsInteger() const { return int32_t(AsLargeInt()); }

double TField::AsFloat() const {
  switch (type_) {
    case ftFloat:
    case ftCurrency:
    case ftDateTime: {
      double v = 0;
      return GetData(&v) ? v : 0;
    }
    case ftString:
    case ftFixedChar:
    case ftMemo: {
      const std::string s = AsString();
      // Leading spaces are skipped because from_chars accepts none. Parsing stops at the first
      // character that cannot continue a number, and text with no number gives 0.
      std::string_view t = s;
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      double v = 0;
      std::from_chars(t.data(), t.data() + t.size(), v);
      return v;
    }
    // Integer, boolean and date fields, and the rest, convert through AsLargeInt; a date gives its
    // raw day number.
    default: return double(AsLargeInt());
  }
}

bool TField::AsBoolean() const {
  if (type_ == ftBoolean) {
    int16_t v = 0;
    return GetData(&v) && v;
  }
  if (type_ == ftString || type_ == ftFixedChar) {
    const std::string s = AsString();
    // Text is true when its first character is T or Y in either case; empty text is false.
    return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
  }
  return AsLargeInt() != 0;
}

double TField::AsDateTime() const {
  if (type_ == ftDate) {
    int32_t day = 0;
    // The stored day number becomes days from the epoch; other types fall through to AsFloat.
    return GetData(&day) ? day - kDayOf18991230 : 0;
  }
  if (type_ == ftDateTime) {
    double v = 0;
    return GetData(&v) ? v : 0;
  }
  return AsFloat();
}

Variant TField::AsVariant() const {
  // Null is tested first, so a null field gives an empty Variant rather than 0. Date fields become
  // date-time doubles.
  if (IsNull()) return {};
  switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint: return AsLargeInt();
    case ftFloat:
    case ftCurrency:
    case ftBCD: return AsFloat();
    case ftBoolean: return AsBoolean();
    case ftDate:
    case ftDateTime: return AsDateTime();
    default: return AsString();
  }
}

// --- writing fields ---

bool TField::IsBlob() const { return type_ == ftMemo || type_ == ftBlob || type_ == ftDBaseOle || type_ == ftFmtMemo; }

void TField::SetData(const void* buffer) { dataset_.SetFieldData(*this, buffer); }

namespace {

// Builds the NotAValid message from the rejected text and the kind of value expected.
[[noreturn]] void NotA(const std::string& text, const char* what) {
  throw plat::EConvertError(FormatMessage(Msg::NotAValid, text, what));
}

// Trims spaces only; tabs stay.
std::string_view Trim(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// dd/mm/yyyy (the form fields show) or yyyy-mm-dd, with an optional time hh:mm[:ss].
bool ParseDateTimeText(std::string_view t, double& value) {
  plat::DateTimeParts p;
  if (!plat::ParseDateText(t, plat::kDayMonthYear | plat::kIsoDate, plat::TimeText::kOptional, p)) return false;
  // A time of 06:00 adds 0.25 to the whole days; seconds default to what ParseDateText leaves when
  // none are given.
  value = double(plat::DayNumber(p.year, p.month, p.day) - plat::kDayNumberOf18991230) +
          (p.hour * 3600 + p.minute * 60 + p.second) / 86400.0;
  return true;
}

}  // namespace

void TField::SetAsString(const std::string& text) {
  if (IsBlob()) {
    // Blob fields take the untrimmed text whole through a write stream, which is then closed.
    std::unique_ptr<TBlobStream> stream = dataset_.CreateBlobStream(*this, bmWrite);
    stream->Write(text.data(), text.size());
    stream->Close();
    return;
  }
  const std::string_view t = Trim(text);
  // Blank or all-space text clears every field except ftString and ftFixedChar, which store their
  // text as given, spaces included.
  if (t.empty() && type_ != ftString && type_ != ftFixedChar) {
    Clear();
    return;
  }
  switch (type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      // Zero-filled room for up to four bytes of output per input byte plus 8, so the translated
      // text ends in a zero.
      std::vector<char> table(text.size() * 4 + 8, '\0');
      dataset_.Translate(text.c_str(), table.data(), true);
      SetData(table.data());
      return;
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint: {
      int64_t v = 0;
      // One leading + is stripped because from_chars rejects it. The number must fill the trimmed
      // text: surrounding spaces are fine, but 1 2 or 12x fail.
      const std::string_view n = !t.empty() && t.front() == '+' ? t.substr(1) : t;
      auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
      if (ec != std::errc() || p != n.data() + n.size()) NotA(text, "integer value");
      if (type_ == ftLargeint) {
        SetData(&v);
      } else if (type_ == ftSmallint) {
        // Range is checked before narrowing; for example, 40000 fails for a small integer. Word
        // and other integers are checked against int32.
        if (v < INT16_MIN || v > INT16_MAX) NotA(text, "small integer value");
        const int16_t small = int16_t(v);
        SetData(&small);
      } else {
        if (v < INT32_MIN || v > INT32_MAX) NotA(text, "integer value");
        const int32_t i = int32_t(v);
        SetData(&i);
      }
      return;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      double v = 0;
      const std::string_view n = !t.empty() && t.front() == '+' ? t.substr(1) : t;
      auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
      // inf and nan, which from_chars accepts, are refused, and 1e999 fails as out of range.
      if (ec != std::errc() || p != n.data() + n.size() || !std::isfinite(v)) NotA(text, "floating point value");
      SetData(&v);
      return;
    }
    case ftBoolean: {
      // Clearing bit 0x20 upper-cases an ASCII letter, so y becomes Y. Only the first character
      // counts: Yes is true, No is false, and Tx is true.
      const char c = t.empty() ? '?' : char(t.front() & ~0x20);
      if (c != 'T' && c != 'F' && c != 'Y' && c != 'N') NotA(text, "boolean value");
      SetAsBoolean(c == 'T' || c == 'Y');
      return;
    }
    case ftDate:
    case ftDateTime: {
      double v = 0;
      if (!ParseDateTimeText(t, v)) NotA(text, "date");
      SetAsDateTime(v);
      return;
    }
    // Any other type has no text form, which raises FieldNotText.
    default: throw EDatabaseError(FormatMessage(Msg::FieldNotText, name_));
  }
}

void TField::SetAsInteger(int32_t value) {
  switch (type_) {
    case ftSmallint: {
      // The value keeps its low 16 bits.
      const int16_t v = int16_t(value);
      SetData(&v);
      return;
    }
    case ftLargeint: {
      const int64_t v = value;
      SetData(&v);
      return;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: SetAsFloat(value); return;
    case ftBoolean: SetAsBoolean(value != 0); return;
    case ftString:
    case ftFixedChar: SetAsString(std::to_string(value)); return;
    // ftInteger, ftAutoInc, ftWord and any other type store the int32 as it is, so a date field
    // takes it as a raw day number, matching AsLargeInt.
    default: SetData(&value);
  }
}

void TField::SetAsFloat(double value) {
  switch (type_) {
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime: SetData(&value); return;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint:
      // Refused when not finite or beyond 9.2e18, which keeps llround within int64. Rounding is
      // half away from zero, and narrower types then go through SetAsInteger.
      if (!std::isfinite(value) || std::fabs(value) > 9.2e18) NotA(std::to_string(value), "integer value");
      if (type_ == ftLargeint) {
        const int64_t v = std::llround(value);
        SetData(&v);
      } else {
        SetAsInteger(int32_t(std::llround(value)));
      }
      return;
    // Here the value is a date-time, not a day number.
    case ftDate: SetAsDateTime(value); return;
    default: {
      char buf[64];
      // Other types receive the shortest round-trip text, such as 0.1 for 0.1.
      SetAsString(std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr));
    }
  }
}

void TField::SetAsBoolean(bool value) {
  if (type_ == ftBoolean) {
    const int16_t v = value ? 1 : 0;
    SetData(&v);
    return;
  }
  // Strings get T or F, matching what SetAsString accepts for booleans; other types get 1 or 0.
  if (type_ == ftString || type_ == ftFixedChar) SetAsString(value ? "T" : "F");
  else SetAsInteger(value ? 1 : 0);
}

void TField::SetAsDateTime(double value) {
  if (type_ == ftDate) {
    // Keeps only the day, floored, so 0.75 gives day 0 and -0.25 gives day -1, then shifts it back
    // to a platform day number.
    const int32_t day = int32_t(std::floor(value)) + plat::kDayNumberOf18991230;
    SetData(&day);
    return;
  }
  if (type_ == ftDateTime) {
    SetData(&value);
    return;
  }
  SetAsFloat(value);
}

size_t TBlobStream::Read(void* buffer, size_t count) {
  // Copies the smaller of count and the bytes left, then advances; at the end it returns 0.
  const size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

void TBlobStream::Write(const void* buffer, size_t count) {
  // Grows the data when the write runs past the end; otherwise it overwrites in place.
  if (position_ + count > data_.size()) data_.resize(position_ + count);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
}

}  // namespace db
