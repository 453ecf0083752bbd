// On-disk layout of dBase memo files (.dbt).
#pragma once
#include <cstdint>

namespace dbf::dbt {

// Header = block 0.
constexpr int kNextFreeBlock = 0;   // 4: next free block number, little-endian; 1 when new
constexpr int kTerminatedMark = 16; // 1: 3 in files of the terminated (dBase III) form
constexpr int kBlockSize = 20;      // 2: block size, little-endian (length-prefixed form)
constexpr int kInitialHeader = 512; // bytes read before the block size is known

constexpr int kDefaultBlockSize = 512;
constexpr int kBlockSizeUnit = 128;  // a block size must be a multiple of this

// Length-prefixed value: marker, then value length + 8, then the value.
constexpr uint8_t kMarker[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr int kPrefixLength = 8;
constexpr int kValueLength = 4;     // 4: value length + 8, little-endian

// Terminated value: the value followed by two of these.
constexpr uint8_t kTerminator = 0x1A;
constexpr uint8_t kPadding = ' ';

}  // namespace dbf::dbt
