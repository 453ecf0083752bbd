// RFC 4180 comma-separated values: a reader of rows and a field writer.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

class CsvReader {
 public:
  explicit CsvReader(std::FILE* in) : in_(in) {}
  // Reads the next row; false at the end of the input. A UTF-8 byte-order mark before the
  // first row is skipped. Throws std::runtime_error on an unterminated quoted field.
  bool ReadRow(std::vector<std::string>& row);
  // 1-based number of the last row read.
  long RowNumber() const { return row_number_; }

 private:
  int Get();
  void Unget(int c);
  std::FILE* in_;
  std::string pending_;  // bytes read ahead and given back
  bool started_ = false;
  long row_number_ = 0;
};

// Appends one field, quoted when it holds a comma, a quote or a line break.
void AppendCsvField(std::string& out, std::string_view value);

}  // namespace tools
