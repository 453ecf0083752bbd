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
  // Reads the next row; false at the end of the input. Throws std::runtime_error on an
  // unterminated quoted field.
  bool ReadRow(std::vector<std::string>& row);
  // 1-based number of the last row read.
  long RowNumber() const { return row_number_; }

 private:
  std::FILE* in_;
  long row_number_ = 0;
};

// Appends one field, quoted when it holds a comma, a quote or a line break.
void AppendCsvField(std::string& out, std::string_view value);

}  // namespace tools
