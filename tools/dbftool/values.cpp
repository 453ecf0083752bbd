/*
 * Turns stored field bytes into the kind and text that every output writes, and turns text back
 * into stored bytes. ValueReader::Read decodes one field of one record image into a FieldValue
 * whose text views either the record, memo_ or the reader's own buffer_, so each Read invalidates
 * the previous result. EncodeValue parses and checks a text value for each native field type and
 * stores it into a record image, throwing ValueError when it does not fit. WriteValue wraps it for
 * a dataset that is editing a record, sending non-null memo values through a blob stream instead.
 * Both directions handle a Fox-level 'B' field as the double of 'O'.
 */
#include "tools/dbftool/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/dbt_file.h"
#include "platform/civil_date.h"
#include "platform/endian.h"
#include "platform/text.h"
#include "tools/dbftool/common.h"

namespace dbftool {

namespace {

// True when every byte is below 0x80, so the text reads the same in a single-byte code page and in
// UTF-8; an empty view counts as ASCII.
bool Ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// "YYYY-MM-DD hh:mm:ss" of a count of milliseconds since day 1; false when it is no date.
bool TimestampText(std::string& out, double ms) {
  // The day is floored, so the time of day is never negative: ms = 1.5 * kMsPerDay gives day 1 at
  // 12:00:00. Infinite or NaN milliseconds give a non-finite day and are rejected.
  const double day = std::floor(ms / kMsPerDay);
  if (!std::isfinite(day) || day < 1 || day > plat::kDayNumberOf99991231) return false;
  plat::AppendIsoDate(out, int32_t(day));
  out += ' ';
  // The milliseconds into the day are rounded to a whole number and then truncated to seconds, so
  // 1999.6 ms gives 2 seconds while 1999.4 ms gives 1.
  plat::AppendTimeOfDay(out, int64_t(std::llround(ms - day * kMsPerDay) / 1000));
  return true;
}

}  // namespace

// The code page is looked up once here, since every text value read from this file converts with
// it.
ValueReader::ValueReader(dbf::TDbfFile& file) : file_(file), code_page_(TextCodePage(file)) {}

void ValueReader::SetTextOrBytes(std::string_view stored, bool text) {
  if (text) {
    SetText(stored);
    return;
  }
  // Bytes are not converted or copied: the view points at the caller's storage (the record or
  // memo_), so it lasts only as long as that storage does.
  value_.kind = ValueKind::kBytes;
  value_.text = stored;
}

void ValueReader::SetText(std::string_view stored) {
  value_.kind = ValueKind::kText;
  if (Ascii(stored)) {  // plain ASCII needs no conversion
    value_.text = stored;
    return;
  }
  // Non-ASCII text is converted into buffer_, which value_.text then views; the next Read clears
  // buffer_ and so invalidates this text.
  buffer_ = plat::ToUtf8(code_page_, stored);
  // A U+FFFD replacement character in the result means that some stored byte had no character in
  // the code page.
  value_.unconverted = buffer_.find("\xEF\xBF\xBD") != std::string::npos;
  value_.text = buffer_;
}

// value_ and buffer_ are reset first, so a field that decodes to nothing comes back as kNull with
// empty text. Each case sets the kind and the text only when decoding succeeds; any break before
// that leaves the null value.
const FieldValue& ValueReader::Read(const dbf::TDbfFieldDef& def, const uint8_t* record) {
  value_ = FieldValue();
  buffer_.clear();
  if (file_.IsNull(def, record)) return value_;  // FoxPro's null: no value
  // FoxPro's "B" is a double, as level 7's "O".
  const bool fox_double = def.NativeFieldType() == 'B' && dbf::fmt::IsFoxLevel(file_.DbfVersion());
  // A Fox-level 'B' goes to the 'O' double case; on other levels 'B' goes to the memo case below.
  switch (fox_double ? 'O' : def.NativeFieldType()) {
    case 'D': {
      // The usual YYYYMMDD straight from the record; anything else through the date value.
      const char* text = nullptr;
      int length = 0;
      // A false result from FieldText leaves the date null.
      if (!file_.FieldText(def, record, true, text, length)) break;
      // Eight ASCII digits are copied straight from the record as digits 0-3, a dash, digits 4-5,
      // a dash, digits 6-7, with no conversion through a day number.
      if (length == 8 && std::all_of(text, text + 8, [](char c) { return c >= '0' && c <= '9'; })) {
        const int y = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
        const int m = (text[4] - '0') * 10 + (text[5] - '0'), d = (text[6] - '0') * 10 + (text[7] - '0');
        if (y == 0 && m == 0 && d == 0) break;  // eight zeros: no date
        // Eight digits that form no valid calendar date, such as month 13, fall through to
        // DecodeField below.
        if (dbf::IsValidDate(y, m, d)) {
          buffer_.assign({text[0], text[1], text[2], text[3], '-', text[4], text[5], '-', text[6], text[7]});
          value_.kind = ValueKind::kDate;
          value_.text = buffer_;
          break;
        }
      }
      // Other lengths, non-digit text and invalid eight-digit dates go through the engine's date
      // decoding, which gives a day number that is then written in ISO form.
      int32_t day = 0;
      if (file_.DecodeField(def, db::ftDate, &day, record)) {
        plat::AppendIsoDate(buffer_, day);
        value_.kind = ValueKind::kDate;
        value_.text = buffer_;
      }
      break;
    }
    case 'L': {
      int16_t b = 0;
      if (file_.DecodeField(def, db::ftBoolean, &b, record)) {
        value_.kind = ValueKind::kBoolean;
        // Any non-zero decoded value counts as true.
        value_.boolean = b != 0;
      }
      break;
    }
    case 'I':
    case '+': {
      int32_t v = 0;
      if (file_.DecodeField(def, db::ftInteger, &v, record)) {
        buffer_ = std::to_string(v);
        value_.kind = ValueKind::kNumber;
        value_.text = buffer_;
      }
      break;
    }
    case 'O': {
      double v = 0;
      // Infinite and NaN doubles stay null, since they have no decimal text.
      if (file_.DecodeField(def, db::ftFloat, &v, record) && std::isfinite(v)) {
        buffer_ = dbf::FormatShortest(v);
        value_.kind = ValueKind::kNumber;
        value_.text = buffer_;
      }
      break;
    }
    case '@':
    case 'T': {
      double v = 0;
      if (!file_.DecodeField(def, db::ftDateTime, &v, record) || std::isnan(v)) break;
      // Only an '@' field under dtBDETimeStamp handling is converted with DateTimeToMs; every
      // other value is already milliseconds since day 1.
      if (def.NativeFieldType() == '@' && file_.DateTimeHandling == dbf::dtBDETimeStamp) v = dbf::DateTimeToMs(v);
      // A value outside day 1 to kDayNumberOf99991231 leaves the field null instead of giving a
      // wrong date.
      if (TimestampText(buffer_, v)) {
        value_.kind = ValueKind::kTimestamp;
        value_.text = buffer_;
      }
      break;
    }
    case 'Y': {
      // Exact: the stored count of ten-thousandths, without trailing zeros.
      if (!file_.DecodeField(def, db::ftCurrency, nullptr, record)) break;
      // DecodeField only confirms that a value is present. The digits come from the raw
      // little-endian 64-bit count at the field's offset, so no rounding through a double takes
      // place.
      const int64_t count = int64_t(plat::GetLE64(record + def.Offset));
      // Negating in unsigned arithmetic lets even the most negative count become its magnitude
      // without overflow.
      const uint64_t magnitude = count < 0 ? 0 - uint64_t(count) : uint64_t(count);
      if (count < 0) buffer_ += '-';
      buffer_ += std::to_string(magnitude / 10000);
      // Example: count -123450 gives magnitude 123450, integer part 12 and fraction 3450. The
      // digits "3450" lose their trailing zero, so the text is "-12.345". A zero fraction adds no
      // point.
      if (uint32_t fraction = uint32_t(magnitude % 10000)) {
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04u", fraction);
        // The loop cannot run past the first digit because fraction is non-zero, so at least one
        // of the four digits is not '0'.
        int n = 4;
        while (digits[n - 1] == '0') --n;
        buffer_ += '.';
        buffer_.append(digits, size_t(n));
      }
      value_.kind = ValueKind::kNumber;
      value_.text = buffer_;
      break;
    }
    case 'V':
    case 'Q': {
      // 'V' and 'Q' fields hold a variable number of bytes from the field's offset; StoredLength
      // gives how many are in use in this record.
      const std::string_view bytes(reinterpret_cast<const char*>(record + def.Offset),
                                   size_t(file_.StoredLength(def, record)));
      // Only a 'V' without the binary flag is text in the code page; 'Q' and a binary 'V' stay raw
      // bytes.
      SetTextOrBytes(bytes, def.NativeFieldType() == 'V' && !(def.FoxFlags & fmt::kFoxFieldBinary));
      break;
    }
    case 'B':
    case 'M':
    case 'G':
    case 'P':
    case 'W': {
      int32_t block = 0;
      // A failed decode, a block number of zero or below, or a table without a memo file all leave
      // the memo null.
      if (!file_.DecodeField(def, db::ftInteger, &block, record) || block <= 0 || !file_.MemoFile()) break;
      // When ReadMemo returns false, the bytes it did read are kept in memo_ and used as the value
      // after the warning.
      if (!file_.MemoFile()->ReadMemo(uint32_t(block), memo_)) {
        std::fprintf(stderr, "dbftool: warning: %s: the memo value at block %d of field %s has no proper end; cut at %zu bytes\n",
                     file_.FileName().c_str(), block, def.FieldName().c_str(), memo_.size());
      }
      // Only an 'M' without the binary flag is converted; 'B', 'G', 'P', 'W' and a binary 'M'
      // become kBytes viewing memo_, which the next memo read overwrites.
      SetTextOrBytes(memo_, def.NativeFieldType() == 'M' && !(def.FoxFlags & fmt::kFoxFieldBinary));
      break;
    }
    case 'C': {
      const char* text = nullptr;
      int length = 0;
      // Unlike numbers and dates, a character field is never null: text that FieldText does not
      // return still becomes kText with empty text.
      if (file_.FieldText(def, record, false, text, length)) SetText(std::string_view(text, size_t(length)));
      else value_.kind = ValueKind::kText;  // blank: the empty text
      break;
    }
    default: {
      // Numbers: their stored text without blanks.
      const char* text = nullptr;
      int length = 0;
      // The number's text views the record itself, so it is valid only while that record buffer
      // is. A false FieldText leaves the number null.
      if (file_.FieldText(def, record, true, text, length)) {
        value_.kind = ValueKind::kNumber;
        value_.text = std::string_view(text, size_t(length));
      }
    }
  }
  return value_;
}

// --- values from text ---

void EncodeValue(TDbfFile& file, int index, const std::string& value, uint8_t* record) {
  // An empty value is stored as the field's empty form, through a null source pointer, for every
  // field type and before any parsing.
  const TDbfFieldDef& def = file.FieldDefs()[index];
  if (value.empty()) {
    file.EncodeField(index, def.FieldType(), record, nullptr);
    return;
  }
  const bool fox = dbf::fmt::IsFoxLevel(file.DbfVersion());
  const bool binary = (def.FoxFlags & dbf::fmt::kFoxFieldBinary) != 0;
  // As in Read, a Fox-level 'B' is handled as an 'O' double; on other levels 'B' is a memo.
  switch (fox && def.NativeFieldType() == 'B' ? 'O' : def.NativeFieldType()) {
    case 'Y': {
      double v = 0;
      // The bound keeps the amount times 10000 inside the signed 64-bit count of ten-thousandths
      // that Read decodes.
      if (!ParseDouble(value, v) || !std::isfinite(v) || std::fabs(v) > 9.2e14) throw ValueError("not a currency amount");
      file.EncodeField(index, db::ftCurrency, record, &v);
      return;
    }
    case 'V':
    case 'Q': {
      // The length is checked after conversion into the table's code page, so the limit counts
      // stored bytes and not UTF-8 bytes.
      const std::string text = def.NativeFieldType() == 'V' && !binary ? ToTableText(file, value, "the text") : value;
      if (text.size() > size_t(def.Size()))
        throw ValueError("value longer than the field (" + std::to_string(def.Size()) + " bytes)");
      // A NUL is refused because the text is passed on as a C string, which would end there.
      if (text.find('\0') != std::string::npos) throw ValueError("a NUL character");
      file.EncodeField(index, db::ftString, record, text.c_str());
      return;
    }
    case 'C': {
      const std::string text = ToTableText(file, value, "the text");
      if (text.size() > size_t(def.Size()))
        throw ValueError("text longer than the field (" + std::to_string(def.Size()) + " characters)");
      if (text.find('\0') != std::string::npos) throw ValueError("a NUL character");
      file.EncodeField(index, db::ftString, record, text.c_str());
      return;
    }
    case 'M':
    case 'B':
    case 'G':
    case 'P':
    case 'W': {
      const std::string text = def.NativeFieldType() == 'M' && !binary ? ToTableText(file, value, "the text") : value;
      if (!file.MemoFile()) throw ValueError("the table has no memo file");
      uint32_t block = 0;
      // WriteMemo sets block to the number of the block it wrote, which is then stored in the
      // field as an integer, the form Read decodes for memo types.
      file.MemoFile()->WriteMemo(block, text, dbf::TDbtFile::ValueTypeOf(def.NativeFieldType()));
      const int32_t stored = int32_t(block);
      file.EncodeField(index, db::ftInteger, record, &stored);
      return;
    }
    case 'N':
    case 'F': {
      // From the text itself, so that no digit the field can hold is lost.
      char buf[410];
      // The number is formatted from its text with the field's precision; a negative length means
      // the text is not a number.
      const int len = FormatDecimalText(buf, value, def.Precision());
      if (len < 0) throw ValueError("not a number");
      if (len > def.Size()) throw ValueError("number too large for the field");
      uint8_t* dst = record + def.Offset;
      // The number is right-aligned: an 8-byte field given a 5-character result gets three leading
      // blanks followed by the five characters.
      std::memset(dst, ' ', size_t(def.Size() - len));
      std::memcpy(dst + def.Size() - len, buf, size_t(len));
      return;
    }
    case 'O': {
      double v = 0;
      if (!ParseDouble(value, v) || !std::isfinite(v)) throw ValueError("not a number");
      file.EncodeField(index, db::ftFloat, record, &v);
      return;
    }
    case 'I':
    case '+': {
      int64_t v = 0;
      // Parsing into 64 bits first lets values outside the 32-bit range be refused instead of
      // wrapping.
      if (!ParseInt64(value, v) || v < INT32_MIN || v > INT32_MAX) throw ValueError("not a 32-bit integer");
      // The smallest value is the stored form of an empty field (not in FoxPro's integers).
      if (v == INT32_MIN && !fox) throw ValueError("-2147483648 cannot be stored (it reads back as an empty field)");
      const int32_t i = int32_t(v);
      file.EncodeField(index, db::ftInteger, record, &i);
      return;
    }
    case 'L': {
      // Only a single character is accepted; a longer value such as "true" becomes '?' and is
      // refused.
      const char c = value.size() == 1 ? value[0] : '?';
      int16_t b;
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') b = 1;
      else if (c == 'F' || c == 'f' || c == 'N' || c == 'n') b = 0;
      else throw ValueError("not a logical value (T or F)");
      file.EncodeField(index, db::ftBoolean, record, &b);
      return;
    }
    case 'D':
    case '@':
    case 'T': {
      const bool with_time = def.NativeFieldType() != 'D';
      plat::DateTimeParts t;
      if (!plat::ParseDateText(value, plat::kIsoDate | plat::kCompactDate,
                               with_time ? plat::TimeText::kOptional : plat::TimeText::kNone, t))
        throw ValueError(with_time ? "not a date-time (YYYY-MM-DD HH:MM:SS)" : "not a date (YYYY-MM-DD or YYYYMMDD)");
      if (!with_time) {
        const int32_t day = DayNumber(t.year, t.month, t.day);
        file.EncodeField(index, db::ftDate, record, &day);
        return;
      }
      // Example: day 2 at 01:00:30 gives 2 * kMsPerDay + 3630 * 1000 ms.
      double ms = DayNumber(t.year, t.month, t.day) * kMsPerDay + (t.hour * 3600.0 + t.minute * 60.0 + t.second) * 1000.0;
      // This is the reverse of the DateTimeToMs step that Read applies to '@' fields under
      // dtBDETimeStamp, so a written value reads back the same.
      if (def.NativeFieldType() == '@' && file.DateTimeHandling == dtBDETimeStamp) ms = MsToDateTime(ms);
      file.EncodeField(index, db::ftDateTime, record, &ms);
      return;
    }
    default:
      throw ValueError("values of this field type cannot be written by dbftool");
  }
}

void WriteValue(TDbfDataSet& dataset, int index, const std::string& value) {
  TDbfFile& file = *dataset.DbfFile();
  const TDbfFieldDef& def = file.FieldDefs()[index];
  db::TField* field = dataset.Fields()[size_t(index)].get();
  // A blob field with a null bit and an empty value is set null in the edit image instead of being
  // given an empty memo.
  if (def.IsBlob() && value.empty() && def.NullBit >= 0) {  // FoxPro's null
    file.EncodeField(index, def.FieldType(), dataset.EditImage(), nullptr);
    dataset.FieldWritten(*field);
    return;
  }
  // Other blob values are written through a blob stream opened for writing and then closed, not
  // through EncodeValue; FieldWritten is not called on this path.
  if (def.IsBlob()) {
    const bool binary = (def.FoxFlags & dbf::fmt::kFoxFieldBinary) != 0;
    const std::string text = def.NativeFieldType() == 'M' && !binary ? ToTableText(file, value, "the text") : value;
    if (!file.MemoFile()) throw ValueError("the table has no memo file");
    auto stream = dataset.CreateBlobStream(*field, db::bmWrite);
    stream->Write(text.data(), text.size());
    stream->Close();
    return;
  }
  // Non-blob values are encoded into the edit image, and then the dataset is told through
  // FieldWritten that the field has changed.
  EncodeValue(file, index, value, dataset.EditImage());
  dataset.FieldWritten(*field);
}

}  // namespace dbftool
