// Builds the bytes of a dBase III/IV table by hand, independent of the engine's writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct RawField {
  std::string name;
  char type;
  int length;
  int decimals = 0;
};

inline std::vector<uint8_t> RawTable(uint8_t version, uint8_t lang_id, const std::vector<RawField>& fields,
                                     const std::vector<std::string>& records, uint32_t stated_count = UINT32_MAX) {
  const int header_length = 32 + 32 * int(fields.size()) + 1;
  int record_length = 1;
  for (const auto& f : fields) record_length += f.length;
  std::vector<uint8_t> b(size_t(header_length), 0);
  b[0] = version;
  b[1] = 99;
  b[2] = 1;
  b[3] = 1;
  uint32_t count = stated_count == UINT32_MAX ? uint32_t(records.size()) : stated_count;
  for (int i = 0; i < 4; ++i) b[size_t(4 + i)] = uint8_t(count >> (8 * i));
  b[8] = uint8_t(header_length);
  b[9] = uint8_t(header_length >> 8);
  b[10] = uint8_t(record_length);
  b[11] = uint8_t(record_length >> 8);
  b[29] = lang_id;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = b.data() + 32 + 32 * i;
    for (size_t k = 0; k < fields[i].name.size() && k < 11; ++k) d[k] = uint8_t(fields[i].name[k]);
    d[11] = uint8_t(fields[i].type);
    d[16] = uint8_t(fields[i].length);
    d[17] = uint8_t(fields[i].decimals);
  }
  b[size_t(header_length - 1)] = 0x0D;
  for (const auto& r : records) {
    std::string rec = r;
    rec.resize(size_t(record_length), ' ');
    b.insert(b.end(), rec.begin(), rec.end());
  }
  b.push_back(0x1A);
  return b;
}

}  // namespace testutil
