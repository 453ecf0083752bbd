// Builds the bytes of a dBase III/IV table by hand, independent of the engine's writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// One field descriptor for RawTable; its name is cut to 11 bytes, and type, length and decimals
// are stored one byte each.
struct RawField {
  std::string name;
  char type;
  int length;
  int decimals = 0;
};

// The 32-byte main header both builders write.
inline void PutRawHeader(std::vector<uint8_t>& b, uint8_t version, uint8_t lang_id, int header_length, int record_length,
                         uint32_t count) {
  b[0] = version;
  // Bytes 1-3 get fixed values, so the bytes built for a given input never vary.
  b[1] = 99;
  b[2] = 1;
  b[3] = 1;
  // The record count, little-endian in bytes 4-7.
  for (int i = 0; i < 4; ++i) b[size_t(4 + i)] = uint8_t(count >> (8 * i));
  // Header length and record length are stored as 16-bit little-endian values in bytes 8-11.
  b[8] = uint8_t(header_length);
  b[9] = uint8_t(header_length >> 8);
  b[10] = uint8_t(record_length);
  b[11] = uint8_t(record_length >> 8);
  b[29] = lang_id;
}

// Appends the records, each padded to the record length, and the end mark.
inline void PutRawRecords(std::vector<uint8_t>& b, int record_length, const std::vector<std::string>& records) {
  for (const auto& r : records) {
    std::string rec = r;
    // Shorter records are padded with spaces and longer ones cut, so every record is exactly the
    // record length.
    rec.resize(size_t(record_length), ' ');
    b.insert(b.end(), rec.begin(), rec.end());
  }
  // The end mark is appended even when there are no records.
  b.push_back(0x1A);
}

inline std::vector<uint8_t> RawTable(uint8_t version, uint8_t lang_id, const std::vector<RawField>& fields,
                                     const std::vector<std::string>& records, uint32_t stated_count = UINT32_MAX) {
  // 32 bytes of main header, 32 per field descriptor and 1 for the 0x0D terminator; two fields
  // give 97.
  const int header_length = 32 + 32 * int(fields.size()) + 1;
  // The first byte of each record is the deletion flag.
  int record_length = 1;
  for (const auto& f : fields) record_length += f.length;
  std::vector<uint8_t> b(size_t(header_length), 0);
  PutRawHeader(b, version, lang_id, header_length, record_length,
               stated_count == UINT32_MAX ? uint32_t(records.size()) : stated_count);
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = b.data() + 32 + 32 * i;
    // Names over 11 bytes are cut. Shorter ones are zero-padded because the buffer starts zeroed.
    for (size_t k = 0; k < fields[i].name.size() && k < 11; ++k) d[k] = uint8_t(fields[i].name[k]);
    d[11] = uint8_t(fields[i].type);
    d[16] = uint8_t(fields[i].length);
    d[17] = uint8_t(fields[i].decimals);
  }
  b[size_t(header_length - 1)] = 0x0D;
  PutRawRecords(b, record_length, records);
  return b;
}

}  // namespace testutil

namespace testutil {

// A FoxPro table by hand: 32-byte descriptors with the field's offset and flags, and for
// Visual FoxPro (0x30-0x32) the 263-byte backlink after the terminator. Records are given
// whole, deletion flag first.
struct RawFoxField {
  std::string name;
  char type;
  int length;
  int decimals = 0;
  uint8_t flags = 0;
  uint32_t autoinc_next = 0;
  uint8_t autoinc_step = 0;
};

inline std::vector<uint8_t> RawFoxTable(uint8_t version, uint8_t code_page_mark, const std::vector<RawFoxField>& fields,
                                        const std::vector<std::string>& records, uint8_t table_flags = 0) {
  const bool vfp = version >= 0x30 && version <= 0x32;
  // Only versions 0x30 to 0x32 add the 263-byte backlink after the terminator.
  const int header_length = 32 + 32 * int(fields.size()) + 1 + (vfp ? 263 : 0);
  int record_length = 1;
  for (const auto& f : fields) record_length += f.length;
  std::vector<uint8_t> b(size_t(header_length), 0);
  PutRawHeader(b, version, code_page_mark, header_length, record_length, uint32_t(records.size()));
  b[28] = table_flags;
  int offset = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = b.data() + 32 + 32 * i;
    for (size_t k = 0; k < fields[i].name.size() && k < 11; ++k) d[k] = uint8_t(fields[i].name[k]);
    d[11] = uint8_t(fields[i].type);
    // The field's offset in the record, little-endian in bytes 12-15; the first field starts at 1,
    // after the deletion flag.
    for (int k = 0; k < 4; ++k) d[12 + k] = uint8_t(offset >> (8 * k));
    d[16] = uint8_t(fields[i].length);
    d[17] = uint8_t(fields[i].decimals);
    d[18] = fields[i].flags;
    // The next autoincrement value is stored little-endian in bytes 19-22, and the step in byte
    // 23.
    for (int k = 0; k < 4; ++k) d[19 + k] = uint8_t(fields[i].autoinc_next >> (8 * k));
    d[23] = fields[i].autoinc_step;
    offset += fields[i].length;
  }
  // The terminator follows the last descriptor rather than ending the header, so that a Visual
  // FoxPro backlink comes after it.
  b[size_t(32 + 32 * fields.size())] = 0x0D;
  PutRawRecords(b, record_length, records);
  return b;
}

// An .fpt memo file by hand: big-endian header and values, each starting a block.
inline std::vector<uint8_t> RawFpt(uint16_t block_size, const std::vector<std::pair<uint32_t, std::string>>& values,
                                   std::vector<uint32_t>& blocks) {
  auto put_be32 = [](uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
  };
  std::vector<uint8_t> b(512, 0);
  b[6] = uint8_t(block_size >> 8);
  b[7] = uint8_t(block_size);
  blocks.clear();
  for (const auto& [type, bytes] : values) {
    // Rounds the end of the data so far up to a block boundary: with 64-byte blocks, the first
    // value goes at 512, which is block 8.
    const size_t at = (b.size() + block_size - 1) / block_size * block_size;
    // Each value has an 8-byte prefix of type then length, both big-endian.
    b.resize(at + 8 + bytes.size(), 0);
    put_be32(b.data() + at, type);
    put_be32(b.data() + at + 4, uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at + 8));
    blocks.push_back(uint32_t(at / block_size));
  }
  b.resize((b.size() + block_size - 1) / block_size * block_size, 0);
  // The next free block, stored at byte 0, is the padded file's length in blocks.
  put_be32(b.data(), uint32_t(b.size() / block_size));
  return b;
}

}  // namespace testutil
