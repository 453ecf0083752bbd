// On-disk layout of FoxPro memo files (.fpt). Big-endian, unlike the rest of the family.
#pragma once
#include <cstdint>

namespace dbf::fpt {

// Header: the first 512 bytes, whatever the block size (with small blocks it covers several).
constexpr int kNextFreeBlock = 0;  // 4: next free block number, big-endian
constexpr int kBlockSize = 6;      // 2: block size in bytes, big-endian; any value
constexpr int kHeaderSize = 512;
constexpr int kDefaultBlockSize = 64;  // what Visual FoxPro makes

// A value starts a block: its type, its length, then its bytes, running on through the
// following blocks as far as it needs.
constexpr int kValueType = 0;    // 4: big-endian, below
constexpr int kValueLength = 4;  // 4: big-endian, the value's bytes
constexpr int kPrefixLength = 8;
enum : uint32_t {
  kPicture = 0,  // binary ("P", "G" fields)
  kText = 1,     // memo text, in the table's code page
  kObject = 2,   // binary ("G", "W" fields)
};

}  // namespace dbf::fpt
