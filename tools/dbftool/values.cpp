#include "tools/dbftool/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/dbt_file.h"
#include "platform/civil_date.h"
#include "platform/text.h"
#include "tools/dbftool/common.h"

namespace dbftool {

namespace {

bool Ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// "YYYY-MM-DD hh:mm:ss" of a count of milliseconds since day 1; false when it is no date.
bool TimestampText(std::string& out, double ms) {
  const double day = std::floor(ms / kMsPerDay);
  if (!std::isfinite(day) || day < 1 || day > plat::kDayNumberOf99991231) return false;
  plat::AppendIsoDate(out, int32_t(day));
  out += ' ';
  plat::AppendTimeOfDay(out, int64_t(std::llround(ms - day * kMsPerDay) / 1000));
  return true;
}

}  // namespace

ValueReader::ValueReader(dbf::TDbfFile& file) : file_(file), code_page_(TextCodePage(file)) {}

void ValueReader::SetText(std::string_view stored) {
  value_.kind = ValueKind::kText;
  if (Ascii(stored)) {  // plain ASCII needs no conversion
    value_.text = stored;
    return;
  }
  buffer_ = plat::ToUtf8(code_page_, stored);
  value_.unconverted = buffer_.find("\xEF\xBF\xBD") != std::string::npos;
  value_.text = buffer_;
}

const FieldValue& ValueReader::Read(const dbf::TDbfFieldDef& def, const uint8_t* record) {
  value_ = FieldValue();
  buffer_.clear();
  switch (def.NativeFieldType()) {
    case 'D': {
      // The usual YYYYMMDD straight from the record; anything else through the date value.
      const char* text = nullptr;
      int length = 0;
      if (!file_.FieldText(def, record, true, text, length)) break;
      if (length == 8 && std::all_of(text, text + 8, [](char c) { return c >= '0' && c <= '9'; })) {
        const int y = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
        const int m = (text[4] - '0') * 10 + (text[5] - '0'), d = (text[6] - '0') * 10 + (text[7] - '0');
        if (y == 0 && m == 0 && d == 0) break;  // eight zeros: no date
        if (dbf::IsValidDate(y, m, d)) {
          buffer_.assign({text[0], text[1], text[2], text[3], '-', text[4], text[5], '-', text[6], text[7]});
          value_.kind = ValueKind::kDate;
          value_.text = buffer_;
          break;
        }
      }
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
      if (def.NativeFieldType() == '@' && file_.DateTimeHandling == dbf::dtBDETimeStamp) v = dbf::DateTimeToMs(v);
      if (TimestampText(buffer_, v)) {
        value_.kind = ValueKind::kTimestamp;
        value_.text = buffer_;
      }
      break;
    }
    case 'M':
    case 'B':
    case 'G': {
      int32_t block = 0;
      if (!file_.DecodeField(def, db::ftInteger, &block, record) || block <= 0 || !file_.MemoFile()) break;
      if (!file_.MemoFile()->ReadMemo(uint32_t(block), memo_)) {
        ++cut_memos_;
        std::fprintf(stderr, "dbftool: warning: %s: the memo value at block %d of field %s has no proper end; cut at %zu bytes\n",
                     file_.FileName().c_str(), block, def.FieldName().c_str(), memo_.size());
      }
      if (def.NativeFieldType() == 'M') {
        SetText(memo_);
      } else {
        value_.kind = ValueKind::kBytes;
        value_.text = memo_;
      }
      break;
    }
    case 'C': {
      const char* text = nullptr;
      int length = 0;
      if (file_.FieldText(def, record, false, text, length)) SetText(std::string_view(text, size_t(length)));
      else value_.kind = ValueKind::kText;  // blank: the empty text
      break;
    }
    default: {
      // Numbers: their stored text without blanks.
      const char* text = nullptr;
      int length = 0;
      if (file_.FieldText(def, record, true, text, length)) {
        value_.kind = ValueKind::kNumber;
        value_.text = std::string_view(text, size_t(length));
      }
    }
  }
  return value_;
}

}  // namespace dbftool
