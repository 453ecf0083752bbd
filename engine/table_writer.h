// Writes a new table record by record from UTF-8 texts and numbers: the demo-table maker and
// test fixtures build their tables with it.
#pragma once
#include <string>
#include <tuple>
#include <vector>

#include "engine/dbf_file.h"

namespace dbf {

class TTableWriter {
 public:
  using Field = std::tuple<const char*, char, int, int>;  // name, native type, length, decimals
  // Creates the table (replacing a file of that name) as dBase IV.
  TTableWriter(const std::string& path, const std::vector<Field>& fields);
  // Closes the table when Close was not called (a failure then goes to standard error).
  ~TTableWriter();
  // Stores the header and closes the table; errors reach the caller.
  void Close();

  void Begin();
  // Text in the table's code page; numeric fields take the text right-aligned as it is.
  void Text(const char* field, const std::string& utf8);
  void Number(const char* field, double value);
  void Memo(const char* field, const std::string& utf8);
  void End();
  TDbfFile& File() { return file_; }

 private:
  TDbfFile file_;
  std::vector<uint8_t> record_;
};

}  // namespace dbf
