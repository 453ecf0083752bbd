/*
 * Reads CSV rows from a stdio stream one at a time, and writes single fields that ReadRow would
 * read back unchanged; the row counter only labels the unterminated-quote error.
 */
#include "tools/csv.h"

#include <stdexcept>

namespace tools {

// Returns false only when the stream is already at EOF, so a blank line gives one empty field.
bool CsvReader::ReadRow(std::vector<std::string>& row) {
  row.clear();
  int c = std::fgetc(in_);
  if (c == EOF) return false;
  ++row_number_;
  std::string field;
  bool quoted = false;
  for (;; c = std::fgetc(in_)) {
    if (quoted) {
      if (c == EOF) throw std::runtime_error("unterminated quoted field in row " + std::to_string(row_number_));
      if (c == '"') {
        int next = std::fgetc(in_);
        // Inside quotes, "" is one literal quote; any other character ends the quoting and is
        // pushed back to be read normally.
        if (next == '"') {
          field += '"';
        } else {
          quoted = false;
          if (next != EOF) std::ungetc(next, in_);
        }
      } else {
        field += char(c);
      }
      continue;
    }
    if (c == EOF || c == '\n') break;
    // A bare CR or a CRLF pair both end the row.
    if (c == '\r') {
      int next = std::fgetc(in_);
      if (next != '\n' && next != EOF) std::ungetc(next, in_);
      break;
    }
    if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else {
      field += char(c);
    }
  }
  row.push_back(std::move(field));
  return true;
}

void AppendCsvField(std::string& out, std::string_view value) {
  // Fields without a comma, quote or line break are written bare.
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(value);
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace tools
