// A small in-memory table with the fields the expression tests name.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"

namespace testutil {

// Builds one in-memory dBase IV table with eleven fields, then fills three records as raw byte
// vectors. The parser tests evaluate these vectors directly; the records are never written into
// the table.
struct ExprTable {
  std::unique_ptr<dbf::TDbfFile> file;
  std::vector<std::vector<uint8_t>> records;

  ExprTable() : file(std::make_unique<dbf::TDbfFile>("")) {
    using namespace dbf;
    file->SetMode(amMemory);
    file->SetDbfVersion(fmt::kDBase4);
    // Float fields are turned off on both the file and the definitions so the two agree.
    file->SetUseFloatFields(false);
    file->OpenTable();
    TDbfFieldDefs defs;
    defs.UseFloatFields = false;
    struct F {
      const char* name;
      char type;
      int length, decimals;
    } fields[] = {{"NAME", 'C', 20, 0}, {"SHORT", 'C', 6, 0},  {"N", 'N', 5, 0},      {"S", 'N', 3, 0},
                  {"L", 'N', 12, 0},    {"P", 'N', 8, 2},      {"BORN", 'D', 8, 0},   {"OK", 'L', 1, 0},
                  {"MEMO", 'M', 10, 0}, {"LONGTEXT", 'C', 120, 0}, {"STR", 'C', 3, 0}};
    for (const auto& f : fields) {
      defs.AddField(f.name, f.type, f.length, f.decimals);
    }
    file->WriteNewStructure(defs);
    // NAME, SHORT, N, S, L, P, BORN, OK
    Add("ABC", "ABCDEF", 42, -5, 5, 3.14, "20200301", "T");
    // Record 1 has an empty BORN, which the tests expect DTOS to show as "18991230".
    Add("  abc", "xy", 5, 3, 9000000000LL, 2.25, "", "F");
    Add("\xE9t\xE9", "", -7, 0, -1, 2.50, "19991231", "F");
  }

  void Add(const char* name, const char* short_text, int n, int s, long long l, double p, const char* born,
           const char* ok) {
    // BlankRecord fills the buffer first, so MEMO, LONGTEXT and STR keep blank contents.
    std::vector<uint8_t> r(file->RecordSize());
    file->BlankRecord(r.data());
    auto put = [&](const char* field, const std::string& text) {
      const dbf::TDbfFieldDef* d = file->FindFieldDef(field);
      std::string padded = text;
      // Numeric text is right-aligned: 42 in N, which is 5 wide, becomes three spaces then "42".
      // The resize then pads every other field on the right.
      if (d->NativeFieldType() == 'N') padded.insert(0, size_t(d->Size()) - text.size(), ' ');
      padded.resize(size_t(d->Size()), ' ');
      std::memcpy(r.data() + d->Offset, padded.data(), padded.size());
    };
    put("NAME", name);
    put("SHORT", short_text);
    put("N", std::to_string(n));
    put("S", std::to_string(s));
    put("L", std::to_string(l));
    char price[16];
    // Two decimals to match P: 3.14 gives "3.14", which is stored as "    3.14".
    std::snprintf(price, sizeof price, "%.2f", p);
    put("P", price);
    put("BORN", born);
    put("OK", ok);
    records.push_back(r);
  }
};

}  // namespace testutil
