// The value of a field of a record, as every output of dbftool writes it (CSV, SQL scripts,
// SQLite): its kind, and its text in UTF-8 or its bytes. One decoder for every field type, so
// that the outputs agree on what is empty, what is a date and what text a code page gives.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/dbf_file.h"

namespace dbftool {

enum class ValueKind : uint8_t {
  kNull,       // nothing stored: blank numbers and dates, "?" logicals, memo block 0
  kText,       // character and memo text, in UTF-8
  kNumber,     // the number as decimal text ("12.50", "-3", "1.5e+20")
  kDate,       // "YYYY-MM-DD"
  kBoolean,    // `boolean`
  kTimestamp,  // "YYYY-MM-DD hh:mm:ss"
  kBytes,      // binary memo contents, as stored
};

struct FieldValue {
  ValueKind kind = ValueKind::kNull;
  std::string_view text;  // valid until the next Read
  bool boolean = false;
  // The text held a byte the table's code page gives no character for (written as U+FFFD).
  bool unconverted = false;
};

class ValueReader {
 public:
  explicit ValueReader(dbf::TDbfFile& file);
  // The value of field `def` of `record`.
  const FieldValue& Read(const dbf::TDbfFieldDef& def, const uint8_t* record);
  // How many memo values had no proper end and were cut (each reported on standard error).
  uint64_t CutMemos() const { return cut_memos_; }

 private:
  void SetText(std::string_view stored);
  dbf::TDbfFile& file_;
  int code_page_;
  FieldValue value_;
  std::string buffer_, memo_;
  uint64_t cut_memos_ = 0;
};

}  // namespace dbftool
