// On-disk layout of index files: MDX (many tags, 1024-byte pages) and NDX (one key,
// 512-byte pages). All integers little-endian; pages are addressed in 512-byte units.
#pragma once
#include <cstdint>

namespace dbf::idx {

constexpr int kUnit = 512;  // page numbers count these

// MDX file header (bytes 0-511).
constexpr int kMdxVersion = 0;       // 1: format version, 2
constexpr int kMdxCreated = 1;       // 3: creation year-1900, month, day
constexpr int kMdxName = 4;          // 16: file name without extension, zero-terminated
constexpr int kMdxBlockUnits = 20;   // 2: block size in 512-byte units (2)
constexpr int kMdxBlockBytes = 22;   // 2: block size in bytes (1024)
constexpr int kMdxProduction = 24;   // 1: production flag (1)
constexpr int kMdxMaxTags = 25;      // 1: 48
constexpr int kMdxEntrySize = 26;    // 1: size of a tag table entry (32)
constexpr int kMdxTagsInUse = 28;    // 2: number of tags
constexpr int kMdxLangId = 31;       // 1: table's language driver id at creation
constexpr int kMdxNextFree = 32;     // 4: next free page number
constexpr int kMdxUpdated = 44;      // 3: last update year-1900, month, day
constexpr int kMdxFlag529 = 529;     // 1: 1
constexpr int kMdxHeaderSize = 2048;
constexpr int kMdxPageSize = 1024;
constexpr int kMdxPageStep = 2;
constexpr int kMdxFirstEntry = 544;  // tag 0's entry (bytes 512-543 are never used)
constexpr int kMaxTags = 47;

// MDX tag table entry (32 bytes).
constexpr int kTagHeaderPage = 0;  // 4: page of the tag header
constexpr int kTagName = 4;        // 11: upper-case name, zero-terminated
constexpr int kTagKeySource = 15;  // 1: 0x10, 0x00 for expressions
constexpr int kTagConstant = 20;   // 1: 2
constexpr int kTagKeyType = 21;    // 1: 'C' or 'N'

// Tag header (a page of its own in MDX, the file header in NDX).
constexpr int kRoot = 0;            // 4: root page number
constexpr int kPageCounter = 4;     // 4: NDX next free page; MDX page counter
constexpr int kOptions = 8;         // 1: 0x08 descending, 0x10 character, 0x40 unique, 0x20 distinct
constexpr int kKeyType = 9;         // 1: 'C', 'N' ('D', 'F' read)
constexpr int kFormatMarker = 10;   // 2: MDX 0x0000, NDX bytes 00 58
constexpr int kKeyLength = 12;      // 2
constexpr int kMaxEntries = 14;     // 2: entries per page
constexpr int kNumericMarker = 16;  // 2
constexpr int kRecordSize = 18;     // 2: key record size
constexpr int kConstant20 = 20;     // 2: 2
constexpr int kUniqueness = 23;     // 1: 0, 1 unique, 0x21 distinct
constexpr int kExpression = 24;     // 220: key expression, zero-terminated
constexpr int kExpressionMax = 219;
constexpr int kFlag246 = 246;       // 1: 1

constexpr uint8_t kDescending = 0x08;
constexpr uint8_t kCharacter = 0x10;
constexpr uint8_t kDistinct = 0x20;
constexpr uint8_t kUnique = 0x40;

constexpr int kNdxHeaderSize = 512;
constexpr int kNdxPageSize = 512;

// Deeper trees than this only come from damaged files (cycles of page numbers).
constexpr int kMaxLevels = 24;

}  // namespace dbf::idx
