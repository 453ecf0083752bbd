/*
 * Reads CSV rows from a stdio stream and writes fields back in the same quoting. ReadRow takes
 * every byte through Get, which drains pending_ (bytes read ahead and handed back by Unget) before
 * calling fgetc. The one-time byte-order-mark check, the quote lookahead and the CR lookahead all
 * depend on that. AppendCsvField quotes only fields that hold a comma, a quote or a line break,
 * and doubles the quotes inside them, so ReadRow reads them back unchanged.
 */
#include "tools/dbftool/csv_reader.h"

#include <stdexcept>

namespace tools {

bool CsvReader::ReadRow(std::vector<std::string>& row) {
  row.clear();
  if (!started_) {
    // The byte-order mark spreadsheets put before UTF-8 text is no part of the first field.
    started_ = true;
    const int b0 = std::fgetc(in_);
    if (b0 == 0xEF) {
      const int b1 = std::fgetc(in_), b2 = std::fgetc(in_);
      // If the three bytes are not EF BB BF, the bytes that were read go into pending_, so the
      // first field still gets them.
      if (b1 != 0xBB || b2 != 0xBF) {
        pending_ += char(b0);
        if (b1 != EOF) pending_ += char(b1);
        if (b2 != EOF) pending_ += char(b2);
      }
    } else if (b0 != EOF) {
      pending_ += char(b0);
    }
  }
  int c = Get();
  if (c == EOF) return false;
  ++row_number_;
  std::string field;
  bool quoted = false;
  for (;; c = Get()) {
    if (quoted) {
      if (c == EOF) throw std::runtime_error("unterminated quoted field in row " + std::to_string(row_number_));
      if (c == '"') {
        // A doubled quote is one literal quote. Any other byte ends the quoting and is given back,
        // so `"a"b` reads as the single field `ab`.
        int next = Get();
        if (next == '"') {
          field += '"';
        } else {
          quoted = false;
          if (next != EOF) Unget(next);
        }
      } else {
        field += char(c);
      }
      continue;
    }
    if (c == EOF || c == '\n') break;
    // CR LF and a lone CR both end a row.
    if (c == '\r') {
      int next = Get();
      if (next != '\n' && next != EOF) Unget(next);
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

void CsvReader::Unget(int c) { pending_.insert(pending_.begin(), char(c)); }

int CsvReader::Get() {
  if (!pending_.empty()) {
    const int c = static_cast<unsigned char>(pending_.front());
    pending_.erase(pending_.begin());
    return c;
  }
  return std::fgetc(in_);
}

void AppendCsvField(std::string& out, std::string_view value) {
  bool plain = true;
  for (char c : value) plain &= c != ',' && c != '"' && c != '\r' && c != '\n';
  if (plain) {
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
