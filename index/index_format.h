// On-disk layout of index files: MDX (up to 47 tags, 1024-byte pages) and NDX (one key,
// 512-byte pages). All integers little-endian; pages are addressed in 512-byte units, so
// page n starts at byte n * 512 whatever the page size.
//
// Where other dBase software fills bytes differently from the older layout we once wrote,
// we write what the others read and read both (each such place says so below).
#pragma once
#include <cstdint>

namespace dbf::idx {

constexpr int kUnit = 512;  // page numbers count these

// --- MDX file header (bytes 0-511), then the tag table (bytes 512-2047) ---
constexpr int kMdxVersion = 0;       // 1: format version, 2
constexpr int kMdxCreated = 1;       // 3: creation year-1900, month, day
constexpr int kMdxName = 4;          // 16: file name without extension, zero-terminated
constexpr int kMdxNameMax = 15;
constexpr int kMdxBlockUnits = 20;   // 2: block size in 512-byte units (2)
constexpr int kMdxBlockBytes = 22;   // 2: block size in bytes (1024)
constexpr int kMdxProduction = 24;   // 1: production flag (1)
constexpr int kMdxMaxTags = 25;      // 1: 48
constexpr int kMdxEntrySize = 26;    // 1: size of a tag table entry (32)
constexpr int kMdxTagsInUse = 28;    // 2: number of tags
constexpr int kMdxLangId = 31;       // 1: the table's language driver id when the file was made
                                     //    (level 7: the id its driver name stands for)
constexpr int kMdxNextFree = 32;     // 4: next free page number (512-byte units in use)
constexpr int kMdxUpdated = 44;      // 3: last update year-1900, month, day
constexpr int kMdxChangeCounter = 512;  // 4: changes made while shared (see below)
constexpr int kMdxFlag529 = 529;     // 1: 1
constexpr int kMdxHeaderSize = 2048;
constexpr int kMdxPageSize = 1024;
constexpr int kMdxPageStep = 2;      // units per page
constexpr int kMdxPageHeader = 8;    // key count (4), unused (4)
constexpr int kMdxEntryPrefix = 4;   // record number (leaf) or child page (inner)
constexpr int kMdxFirstEntry = 544;  // tag 0's entry; bytes 512-543 are never used
constexpr int kMdxTagEntrySize = 32;
constexpr int kMaxTags = 47;

// --- MDX tag table entry (32 bytes) ---
constexpr int kTagHeaderPage = 0;  // 4: page of the tag header
constexpr int kTagName = 4;        // 11: upper-case name, at most 10 characters, zero-terminated
constexpr int kTagNameMax = 10;
constexpr int kTagKeySource = 15;  // 1: 0x10, 0x00 for expressions
// Bytes 16-18 are tag thread links (0). Other dBase software keeps the constant 2 at byte 19
// and the key type letter at byte 20, and takes a tag whose byte 20 is no letter for one of
// an unknown key type; we write it that way. Our older files have them at 20 and 21: nothing
// reads either place, the tag header's own key type (below) decides.
constexpr int kTagConstant = 19;   // 1: 2
constexpr int kTagKeyType = 20;    // 1: 'C', 'N' or 'D'

// --- Tag header: a page of its own in MDX (1024 bytes), the file header in NDX (512) ---
constexpr int kRoot = 0;            // 4: root page number
constexpr int kPageCounter = 4;     // 4: NDX: next free page; MDX: pages allocated for the tag
constexpr int kOptions = 8;         // 1: option bits below
constexpr int kKeyType = 9;         // 1: 'C', 'N'; 'D' and 'F' read
constexpr int kFormatMarker = 10;   // 2: MDX 0x0000, NDX bytes 00 58
constexpr int kKeyLength = 12;      // 2: bytes of one key
constexpr int kMaxEntries = 14;     // 2: entries per page
constexpr int kNumericMarker = 16;  // 2: 1 for numeric NDX tags and date tags, else 0
constexpr int kRecordSize = 18;     // 2: key record size = key + entry prefix, rounded to 4
constexpr int kConstant20 = 20;     // 2: 2
constexpr int kUniqueness = 23;     // 1: 0 none, 1 unique, 0x21 distinct
constexpr int kExpression = 24;     // 220: key expression, zero-terminated
constexpr int kExpressionMax = 219;
constexpr int kExpressionField = 220;
constexpr int kFlag246 = 246;       // 1: 1

// Option bits (tag header byte 8).
constexpr uint8_t kDescending = 0x08;
constexpr uint8_t kCharacter = 0x10;
constexpr uint8_t kDistinct = 0x20;  // always together with kUnique
constexpr uint8_t kUnique = 0x40;

// --- NDX ---
constexpr int kNdxHeaderSize = 512;
// A count of the changes writers made to the file while shared, in header bytes no other
// dBase software uses: a reader that steps within a page it read earlier reads it and knows
// whether the page may have changed since. Other programs leave it alone or clear it; either
// way a reader sees a value it did not remember and reads the tree again.
constexpr int kNdxChangeCounter = 508;  // 4
constexpr int kNdxPageSize = 512;
constexpr int kNdxPageHeader = 4;   // key count (4)
constexpr int kNdxEntryPrefix = 8;  // child page (4), record number (4)

// --- Keys ---
constexpr int kMaxKeyLength = 100;
// MDX numeric keys are 12-byte packed decimals: byte 0 = 0x34 + the decimal exponent of the
// value written as 0.d1d2... x 10^e; bytes 2-11 hold up to 20 digits, two per byte, high
// nibble first. Byte 1, as other dBase software writes it: 0x80 for a negative value, 1 in
// bit 0, and in bits 2-6 the count of digits the value has from its first significant digit
// to its last non-zero digit after the point, or to the units digit when it has no fraction
// (9400: 4; 20.5: 3); below 1 the zeros after the point count too (0.05: 2); at most 20. The
// first digit is never 0 (the exponent normalised). Our older files wrote only the sign bit
// and, below 1, leading zero digits with exponent 0, and later a count without the integer
// part's trailing zeros (9400: 2); keys are compared by their decimal value, so every form,
// and files that mix them, keep one order.
constexpr int kDecimalKeyLength = 12;
constexpr int kDecimalDigits = 20;
constexpr uint8_t kDecimalBias = 0x34;
constexpr uint8_t kDecimalNegative = 0x80;
// NDX numeric keys are IEEE doubles; date keys, in both formats, are doubles holding the
// Julian day number (1950-02-09 is 2433322.0), as other dBase software stores them.
constexpr int kDoubleKeyLength = 8;
constexpr double kJulianDayOf18991230 = 2415019.0;

// Deeper trees than this only come from damaged files (cycles of page numbers).
constexpr int kMaxLevels = 24;

// Uniqueness of a tag, from its option bits.
enum TUniqueMode : uint8_t {
  umNone,      // equal keys allowed (their order: index_page.h, I6)
  umUnique,    // a second equal key is left out without a word
  umDistinct,  // a second equal key is a key violation
};

}  // namespace dbf::idx
