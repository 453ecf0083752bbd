// libFuzzer target: any bytes as CSV input for a table of every field type: rows are read,
// and each value goes into its field or is refused with a reason.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "platform/exception.h"
#include "tools/dbftool/common.h"
#include "tools/dbftool/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dbf::TDbfFile* file = [] {
    auto* f = new dbf::TDbfFile("");
    f->SetMode(dbf::amMemory);
    f->SetDbfVersion(dbf::fmt::kLevel7);
    f->OpenTable();
    dbf::TDbfFieldDefs defs;
    defs.DbfVersion = dbf::fmt::kLevel7;
    defs.AddField("C", 'C', 10);
    defs.AddField("N", 'N', 12, 3);
    defs.AddField("D", 'D', 8);
    defs.AddField("L", 'L', 1);
    defs.AddField("I", 'I', 4);
    defs.AddField("O", 'O', 8);
    defs.AddField("T", '@', 8);
    f->WriteNewStructure(defs);
    return f;
  }();
  std::FILE* in = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  std::vector<uint8_t> record(file->RecordSize());
  try {
    tools::CsvReader reader(in);
    std::vector<std::string> row;
    for (int rows = 0; rows < 1000 && reader.ReadRow(row); ++rows) {
      file->BlankRecord(record.data());
      for (size_t c = 0; c < row.size() && c < 7; ++c) {
        try {
          dbftool::EncodeValue(*file, int(c), row[c], record.data());
        } catch (const dbftool::ValueError&) {
        }
      }
    }
  } catch (const std::runtime_error&) {
    // an unterminated quoted field
  }
  std::fclose(in);
  return 0;
}
