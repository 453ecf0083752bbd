// Values of fields, both ways: read from a record as every output of dbftool writes them (CSV,
// SQL scripts, SQLite): their kind, and their text in UTF-8 or their bytes; and written into a
// record from the text CSV gives. One home for every field type, so that the outputs agree on
// what is empty, what is a date and what text a code page gives, and input reads what output
// writes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <stdexcept>

#include "dataset/dbf_dataset.h"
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

 private:
  void SetText(std::string_view stored);
  // Text in the table's code page, or bytes left as they are.
  void SetTextOrBytes(std::string_view stored, bool text);
  dbf::TDbfFile& file_;
  int code_page_;
  FieldValue value_;
  std::string buffer_, memo_;
};

// The other way: values given as text (CSV cells, --set, keys) into a record image.
struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Encodes `value` (UTF-8, as csv writes it) into field `index` of `record`; a memo value goes
// to a new block of the memo file. Throws ValueError saying why a value does not fit.
void EncodeValue(dbf::TDbfFile& file, int index, const std::string& value, uint8_t* record);

// Writes `value` (UTF-8, as csv writes it) into field `index` of the record the dataset is
// editing or inserting: memo fields through their stream (old blocks reused when the value
// fits in them), the others as EncodeValue. Throws ValueError.
void WriteValue(dbf::TDbfDataSet& dataset, int index, const std::string& value);

}  // namespace dbftool
