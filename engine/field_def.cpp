/*
 * Keeps each field's framework type, native type letter, length and decimals consistent with one
 * another and with the table level of the owning collection. Setting either type derives the
 * other. CheckSizePrecision then forces the length and decimals that letter allows, and FoxPro
 * levels read several letters their own way and fix binary widths. A definition without a
 * collection falls back to dBase IV level and float reading. TDbfFieldDefs owns its definitions
 * through unique_ptr, so each definition's address, and with it the result of Index, stays fixed
 * while more are added.
 */
#include "engine/field_def.h"

#include <algorithm>
#include <cctype>

#include "engine/dbf_format.h"

namespace dbf {

using namespace db;

TDbfFieldDef::TDbfFieldDef(TDbfFieldDefs* collection) : collection_(collection) {}

// A copy belongs to no collection, so its Index is -1 and it reads the fallback level; AssignFrom
// records the source's position in CopiedIndex instead.
TDbfFieldDef::TDbfFieldDef(const TDbfFieldDef& other) : collection_(nullptr) { AssignFrom(other); }

TDbfFieldDef& TDbfFieldDef::operator=(const TDbfFieldDef& other) {
  if (this != &other) AssignFrom(other);
  return *this;
}

int TDbfFieldDef::DbfVersion() const { return collection_ ? collection_->DbfVersion : fmt::kDBase4; }
bool TDbfFieldDef::UseFloatFields() const { return collection_ ? collection_->UseFloatFields : true; }

int TDbfFieldDef::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

void TDbfFieldDef::AssignFrom(const TDbfFieldDef& src) {
  name_ = src.name_;
  field_type_ = src.field_type_;
  native_type_ = src.native_type_;
  size_ = src.size_;
  precision_ = src.precision_;
  Required = src.Required;
  IsLockField = src.IsLockField;
  FoxFlags = src.FoxFlags;
  IsSystemField = src.IsSystemField;
  NullBit = src.NullBit;
  LengthBit = src.LengthBit;
  buffer_size_ = src.buffer_size_;
  buffers_ = src.buffers_;
  HasDefault = src.HasDefault;
  HasMin = src.HasMin;
  HasMax = src.HasMax;
  AutoIncPosition = src.AutoIncPosition;
  Offset = src.Offset;
  AutoIncNext = src.AutoIncNext;
  AutoIncStep = src.AutoIncStep;
  // Stays -1 when the source itself has no collection.
  CopiedIndex = src.Index();
}

void TDbfFieldDef::AssignFrom(const TFieldDef& src) {
  name_ = src.Name;
  field_type_ = src.DataType;
  // The letter is derived before the length is set; a framework type with no dBase letter becomes
  // ftUnknown with letter 0.
  ApplyFieldToNativeType();
  size_ = src.Size;
  precision_ = src.Precision;
  Required = src.Required;
  IsLockField = false;
  // Also clears HasDefault, HasMin and HasMax, so no level-7 default or limit values carry over.
  FreeBuffers();
  AutoIncPosition = 0;
  AutoIncNext = 0;
  Offset = 0;
  CopiedIndex = -1;
  // A copy from a framework definition always takes the type's default length.
  switch (field_type_) {
    case ftSmallint: size_ = 4; precision_ = 0; break;
    // Level 7 stores integers as 4 binary bytes ("I"); other levels use 9 digits ("N"). These
    // cases override the source's Size: an ftFloat asked for with Size 10 still becomes 18 with 9
    // decimals.
    case ftInteger: size_ = DbfVersion() == fmt::kLevel7 ? 4 : 9; precision_ = 0; break;
    case ftFloat: size_ = 18; precision_ = 9; break;
    case ftCurrency: size_ = 16; precision_ = 2; break;
    case ftDateTime: size_ = 8; precision_ = 0; break;
    case ftLargeint: size_ = 18; precision_ = 0; break;
    default: break;
  }
  // Clamps what the switch left alone, e.g. an ftString of Size 300 becomes "C" of 254.
  CheckSizePrecision();
}

void TDbfFieldDef::AssignTo(TFieldDef& target) const {
  target = TFieldDef{};
  target.DataType = field_type_;
  target.Required = Required;
  target.Size = size_;
  target.Precision = precision_;
  target.Name = name_;
}

void TDbfFieldDef::SetFieldName(std::string name) {
  // Converted through unsigned char so bytes above 127 don't reach toupper as negative values.
  for (auto& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  name_ = std::move(name);
}

void TDbfFieldDef::SetFieldType(TFieldType type) {
  field_type_ = type;
  ApplyFieldToNativeType();
  CheckSizePrecision();
}

void TDbfFieldDef::SetNativeFieldType(char type) {
  // Uppercased so that "n" and "N" map the same way.
  native_type_ = char(std::toupper(static_cast<unsigned char>(type)));
  ApplyNativeToFieldType();
  CheckSizePrecision();
}

void TDbfFieldDef::SetSize(int size) {
  size_ = size;
  CheckSizePrecision();
}

void TDbfFieldDef::SetPrecision(int precision) {
  precision_ = precision;
  CheckSizePrecision();
}

void TDbfFieldDef::SetDefaultSize() {
  // An existing positive length is kept; only an unset one takes the type's default.
  if (size_ > 0) return;
  switch (field_type_) {
    case ftSmallint: size_ = 4; precision_ = 0; break;
    case ftInteger: size_ = DbfVersion() == fmt::kLevel7 ? 4 : 9; precision_ = 0; break;
    case ftFloat: size_ = 18; precision_ = 9; break;
    case ftCurrency: size_ = 16; precision_ = 2; break;
    case ftDateTime: size_ = 8; precision_ = 0; break;
    case ftLargeint: size_ = 18; precision_ = 0; break;
    default: break;
  }
  CheckSizePrecision();
}

bool TDbfFieldDef::IsBlob() const {
  // Under FoxPro levels, "B" is a double and not a blob, while "P" and "W" are blobs.
  if (fmt::IsFoxLevel(DbfVersion()))
    return native_type_ == 'M' || native_type_ == 'G' || native_type_ == 'P' || native_type_ == 'W';
  return native_type_ == 'B' || native_type_ == 'G' || native_type_ == 'M';
}

void TDbfFieldDef::ApplyNativeToFieldType() {
  if (fmt::IsFoxLevel(DbfVersion())) {
    // FoxPro's own letters, and the ones it reads otherwise than dBase does.
    switch (native_type_) {
      case 'B': field_type_ = ftFloat; return;     // a double
      case 'I': field_type_ = ftInteger; return;   // little-endian, no sign flip
      case 'Y': field_type_ = ftCurrency; return;  // 64-bit count of ten-thousandths
      case 'T': field_type_ = ftDateTime; return;  // Julian day and milliseconds
      case 'P': field_type_ = ftGraphic; return;
      case 'W': field_type_ = ftBlob; return;
      case 'V': field_type_ = ftString; return;
      case 'Q': field_type_ = ftVarBytes; return;
      case fmt::kNullFlagsType: field_type_ = ftBytes; return;
      default: break;
    }
  }
  // Letters the FoxPro switch doesn't handle fall through to the dBase mapping.
  switch (native_type_) {
    case 'C': field_type_ = ftString; break;
    case 'N':
    case 'F':
      // Uses the size and decimals already set. Precision 2 gives ftFloat; size 3 gives ftSmallint
      // whatever UseFloatFields says; with UseFloatFields off, size 5 gives ftInteger and size 12
      // gives ftLargeint.
      if (precision_ > 0) field_type_ = ftFloat;
      else if (size_ <= 4) field_type_ = ftSmallint;
      else if (UseFloatFields()) field_type_ = ftFloat;
      else if (size_ <= 9) field_type_ = ftInteger;
      else field_type_ = ftLargeint;
      break;
    case 'D': field_type_ = ftDate; break;
    case 'L': field_type_ = ftBoolean; break;
    case 'M': field_type_ = ftMemo; break;
    case 'B': field_type_ = ftBlob; break;
    case 'G': field_type_ = ftDBaseOle; break;
    case 'I': field_type_ = ftInteger; break;
    case 'O': field_type_ = ftFloat; break;
    case '+': field_type_ = ftAutoInc; break;
    case '@':
    case 'T': field_type_ = ftDateTime; break;
    default:
      // With letter 0, CheckSizePrecision then leaves the length and decimals untouched.
      field_type_ = ftUnknown;
      native_type_ = 0;
  }
}

void TDbfFieldDef::ApplyFieldToNativeType() {
  switch (field_type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString: native_type_ = 'C'; break;
    case ftSmallint:
    case ftFloat:
    case ftCurrency:
    case ftLargeint: native_type_ = 'N'; break;
    case ftInteger: native_type_ = DbfVersion() == fmt::kLevel7 ? 'I' : 'N'; break;
    case ftBoolean: native_type_ = 'L'; break;
    case ftDate: native_type_ = 'D'; break;
    case ftDateTime: native_type_ = '@'; break;
    case ftAutoInc: native_type_ = '+'; break;
    case ftBlob: native_type_ = 'B'; break;
    case ftMemo: native_type_ = 'M'; break;
    case ftDBaseOle: native_type_ = 'G'; break;
    default:
      field_type_ = ftUnknown;
      native_type_ = 0;
  }
}

void TDbfFieldDef::CheckSizePrecision() {
  if (fmt::IsFoxLevel(DbfVersion())) {
    switch (native_type_) {
      case 'B':
      case 'Y':
      case 'T': size_ = 8; return;  // B keeps its decimals: the places it is shown with
      case 'I': size_ = 4; precision_ = 0; return;
      case 'M':
      case 'G':
      case 'P':
      case 'W':
        // Visual FoxPro keeps memo block numbers in 4 binary bytes, FoxPro 2 in 10 digits.
        size_ = DbfVersion() == fmt::kVisualFoxPro ? 4 : 10;
        precision_ = 0;
        return;
      case 'V':
      case 'Q':
      // Variable-length and null-flag fields keep their stored length.
      case fmt::kNullFlagsType: precision_ = 0; return;
      default: break;
    }
  }
  switch (native_type_) {
    case '+':
    case 'I': size_ = 4; precision_ = 0; break;
    case '@':
    case 'D':
    case 'O': size_ = 8; precision_ = 0; break;
    case 'B':
    case 'G':
    case 'M': size_ = 10; precision_ = 0; break;
    case 'C':
      // 300 becomes 254 and -5 becomes 0; SetStoredLength bypasses this for longer stored fields.
      size_ = std::clamp(size_, 0, 254);
      precision_ = 0;
      break;
    case 'N':
    case 'F':
      // Lengths below 1 become 0 and above 20 become 20.
      if (size_ < 1) size_ = 0;
      if (size_ > 20) size_ = 20;
      // Leaves room for a digit and the decimal point: size 5 with 4 decimals keeps 3, and size 1
      // or 0 keeps none.
      precision_ = std::max(0, std::min(precision_, size_ - 2));
      break;
    case 'L': size_ = 1; precision_ = 0; break;
    default: break;
  }
}

void TDbfFieldDef::AllocBuffers() {
  // A buffer of the current size keeps its contents; only a change of size rebuilds it zeroed.
  if (!buffers_.empty() && buffer_size_ == size_) return;
  buffer_size_ = size_;
  // Default, minimum and maximum lie back to back: size 8 gives 24 bytes, with MinBuf at 8 and
  // MaxBuf at 16. A negative size gives no buffer.
  buffers_.assign(size_t(3 * std::max(size_, 0)), 0);
}

void TDbfFieldDef::FreeBuffers() {
  buffers_.clear();
  buffer_size_ = 0;
  HasDefault = HasMin = HasMax = false;
}

TDbfFieldDef& TDbfFieldDefs::Add() {
  // Heap ownership keeps each definition's address stable as the vector grows, which IndexOf's
  // pointer comparison relies on.
  items_.push_back(std::make_unique<TDbfFieldDef>(this));
  return *items_.back();
}

TDbfFieldDef& TDbfFieldDefs::AddField(std::string name, char native, int size, int decimals) {
  TDbfFieldDef& d = Add();
  d.SetFieldName(std::move(name));
  d.SetSize(size);
  d.SetPrecision(decimals);
  // The letter comes last so the type mapping sees the size and decimals. Before that the letter
  // is 0, so SetSize and SetPrecision store raw values. For example, ("X", 'N', 5) reads as
  // ftFloat, or as ftInteger with UseFloatFields off.
  d.SetNativeFieldType(native);
  return d;
}

int TDbfFieldDefs::IndexOf(const TDbfFieldDef* def) const {
  // A linear search by address, so each Index call costs time in proportion to the field count.
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == def) return int(i);
  return -1;
}

}  // namespace dbf
