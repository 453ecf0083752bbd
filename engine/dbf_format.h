// On-disk layout of dBase data files (.dbf): main header, field descriptors, records.
#pragma once
#include <cstdint>

namespace dbf::fmt {

// Table levels (`DbfVersion`).
enum : int {
  kDBase3 = 2,        // dBase III
  kDBase4 = 3,        // dBase IV
  kLevel7 = 5,        // dBase level 7
  kFoxPro = 6,        // FoxBASE+ and FoxPro 2: the dBase III layout, .fpt memos
  kVisualFoxPro = 7,  // Visual FoxPro: field flags, binary types, null flags, a backlink
};
constexpr bool IsFoxLevel(int level) { return level == kFoxPro || level == kVisualFoxPro; }

// Version bytes of the FoxPro family (byte 0).
constexpr uint8_t kFoxProTable = 0x03;  // without memo: as dBase III, told apart by its maker only
constexpr uint8_t kFoxProWithMemo = 0xF5;
constexpr uint8_t kDBase3WithMemo = 0x83;  // FoxPro's too, when its memo file is an .fpt
constexpr uint8_t kVisualFoxProTable = 0x30;
constexpr uint8_t kVisualFoxProAutoInc = 0x31;
constexpr uint8_t kVisualFoxProVarchar = 0x32;
// Byte 28 of FoxPro tables: flags.
constexpr uint8_t kFoxHasCdx = 0x01;    // a structural .cdx index belongs to the table
constexpr uint8_t kFoxHasMemo = 0x02;   // Visual FoxPro: the table has memo fields
// Visual FoxPro: after the descriptor terminator, the path of the database container the
// table belongs to (zeros when free); counted in the header length.
constexpr int kVfpBacklinkSize = 263;

// Main header, all levels (little-endian).
constexpr int kVersion = 0;        // 1: version byte; bit 7 set while the table has memo fields
constexpr int kUpdateYear = 1;     // 1: year of last update - 1900
constexpr int kUpdateMonth = 2;    // 1: month of last update
constexpr int kUpdateDay = 3;      // 1: day of last update
constexpr int kRecordCount = 4;    // 4: number of records (never trusted for reading)
constexpr int kHeaderLength = 8;   // 2: header length = offset of the first record
constexpr int kRecordLength = 10;  // 2: record length, deletion flag included
constexpr int kMdxFlag = 28;       // 1: non-zero when a production index belongs to the table
constexpr int kLangId = 29;        // 1: language driver id; 0 for dBase III
constexpr int kMainHeaderSize = 32;

// Level-7 extension of the main header.
constexpr int kLangName = 32;      // 32: language driver name, NUL-padded, at most 31 written
constexpr int kLangNameSize = 32;
constexpr int kMainHeaderSize7 = 68;

// dBase III / IV field descriptor, 32 bytes.
constexpr int kDescSize = 32;
constexpr int kDescName = 0;       // 11: name, NUL-padded, at most 10 written
constexpr int kDescNameSize = 11;
constexpr int kDescType = 11;      // 1: native type letter
constexpr int kDescLength = 16;    // 1: field length
constexpr int kDescDecimals = 17;  // 1: decimal count; of a "C" field longer than 255 (Clipper,
                                   // FoxPro) the high byte of its length
// FoxPro additions to the 32-byte descriptor.
constexpr int kFoxDescOffset = 12;      // 4: the field's offset in the record
constexpr int kFoxDescFlags = 18;       // 1: field flags, below
constexpr int kFoxDescAutoIncNext = 19; // 4: next autoincrement value
constexpr int kFoxDescAutoIncStep = 23; // 1: autoincrement step
enum : uint8_t {
  kFoxFieldSystem = 0x01,    // hidden from users (the null flags)
  kFoxFieldNullable = 0x02,  // takes a bit of the null flags
  kFoxFieldBinary = 0x04,    // no code-page translation
  kFoxFieldAutoInc = 0x0C,
};
// Visual FoxPro's system field of null bits: one bit per nullable field in field order, then
// one per varchar/varbinary field that is not full (its length then in its last byte).
constexpr const char* kNullFlagsName = "_NULLFLAGS";
constexpr char kNullFlagsType = '0';
// "Y" fields: a 64-bit little-endian count of ten-thousandths. "T" fields: the Julian day
// (4, little-endian) and the milliseconds into it (4).
constexpr double kCurrencyScale = 10000.0;
constexpr int64_t kJulianDayOfDay1 = 1721426;  // 1 January 0001, the engine's day 1

// Level-7 field descriptor, 48 bytes.
constexpr int kDescSize7 = 48;
constexpr int kDesc7Name = 0;       // 32: name, NUL-padded, at most 31 written
constexpr int kDesc7NameSize = 32;
constexpr int kDesc7Type = 32;      // 1: native type letter
constexpr int kDesc7Length = 33;    // 1: field length
constexpr int kDesc7Decimals = 34;  // 1: decimal count
constexpr int kDesc7AutoInc = 42;   // 4: next value of a "+" field, little-endian

constexpr uint8_t kDescTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint8_t kLiveFlag = ' ';
constexpr uint8_t kDeletedFlag = '*';
// A record is whole when its first byte is one of the two marks: an append writes the whole
// record before any reader can meet it, so any other byte (zeros of a record never written,
// a torn end) is no record.
constexpr bool IsWholeRecord(uint8_t flag) { return flag == kLiveFlag || flag == kDeletedFlag; }
constexpr int kMaxFields = 4095;

// Level-7 property block, right after the descriptor terminator.
constexpr int kPropCount = 0;        // 2: number of standard property descriptors
constexpr int kPropFirst = 2;        // 2: offset of the first descriptor from the block start
constexpr int kPropBlockHead = 16;
constexpr int kPropDescSize = 15;
constexpr int kPropField = 2;        // 2: field number, 1-based
constexpr int kPropKind = 4;         // 1: 1 required, 2 minimum, 3 maximum, 4 default
constexpr int kPropValueOffset = 11; // 2: value offset from the block start
constexpr int kPropValueLength = 13; // 2: value length

// The lock field "_DBASELOCK".
constexpr const char* kLockFieldName = "_DBASELOCK";
constexpr int kLockCounter = 0;  // 2: change counter, little-endian, wrapping
constexpr int kLockTime = 2;     // 3: hour, minute, second of the last stamp
constexpr int kLockDate = 5;     // 3: year - 1900, month, day
constexpr int kLockName = 8;     // rest: computer name, blank-padded

}  // namespace dbf::fmt
