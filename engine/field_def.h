// Field definitions of a table: name, native type letter, framework type, size, offset.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/field_type.h"
#include "engine/dbf_format.h"

namespace dbf {

using db::TFieldType;

class TDbfFieldDefs;

// A framework field definition as the dataset hands it over: what a user asks for.
struct TFieldDef {
  std::string Name;
  TFieldType DataType = db::ftUnknown;
  int Size = 0;
  int Precision = 0;
  bool Required = false;
};

class TDbfFieldDef {
 public:
  explicit TDbfFieldDef(TDbfFieldDefs* collection = nullptr);
  TDbfFieldDef(const TDbfFieldDef& other);
  TDbfFieldDef& operator=(const TDbfFieldDef& other);

  // Copies everything, and remembers where it came from.
  void AssignFrom(const TDbfFieldDef& source);
  // Takes name, type, size, decimals and Required; the default length table then applies.
  void AssignFrom(const TFieldDef& source);
  void AssignTo(TFieldDef& target) const;
  const std::string& DisplayName() const { return name_; }

  void SetFieldName(std::string name);
  void SetFieldType(TFieldType type);
  void SetNativeFieldType(char type);
  void SetSize(int size);
  void SetPrecision(int precision);
  // Applies the default length and decimals of the framework type, when size <= 0 or always.
  void SetDefaultSize();

  const std::string& FieldName() const { return name_; }
  TFieldType FieldType() const { return field_type_; }
  char NativeFieldType() const { return native_type_; }
  int Size() const { return size_; }
  int Precision() const { return precision_; }
  // Values kept in the memo file ("B" is a double in Visual FoxPro tables, a blob elsewhere).
  bool IsBlob() const;
  // Stored as the table holds it: FoxPro and Clipper character fields may be longer than
  // the 254 characters a new field takes.
  void SetStoredLength(int length) { size_ = length; }

  // Default, minimum and maximum values (level-7 properties), raw field encodings of Size bytes.
  void AllocBuffers();
  void FreeBuffers();
  uint8_t* DefaultBuf() { return buffers_.empty() ? nullptr : buffers_.data(); }
  uint8_t* MinBuf() { return buffers_.empty() ? nullptr : buffers_.data() + buffer_size_; }
  uint8_t* MaxBuf() { return buffers_.empty() ? nullptr : buffers_.data() + 2 * buffer_size_; }
  const uint8_t* DefaultBuf() const { return buffers_.empty() ? nullptr : buffers_.data(); }

  int Index() const;
  TDbfFieldDefs* Collection() const { return collection_; }
  void SetCollection(TDbfFieldDefs* c) { collection_ = c; }

  bool HasDefault = false;
  bool HasMin = false;
  bool HasMax = false;
  bool Required = false;
  bool IsLockField = false;
  // FoxPro tables: the descriptor's flags (fmt::kFoxField*); a system field (the null flags)
  // is no user's field. `NullBit`: the bit of the null flags that says the value is null;
  // `LengthBit`: of a varchar/varbinary field, the bit that says it is shorter than the field
  // (its length then in its last byte); -1: none.
  uint8_t FoxFlags = 0;
  bool IsSystemField = false;
  // No user's field: the lock field and FoxPro's system fields, kept by the engine.
  bool Hidden() const { return IsLockField || IsSystemField; }
  int NullBit = -1;
  int LengthBit = -1;
  uint32_t AutoIncPosition = 0;  // file offset of a "+" field's counter
  int32_t AutoIncNext = 0;       // cached next value of a "+" field
  int32_t AutoIncStep = 1;       // Visual FoxPro's step; 1 for "+" fields
  // A field whose value each append takes from its counter: "+", or a Visual FoxPro integer
  // flagged autoincrementing.
  bool AutoIncrements() const {
    return native_type_ == '+' || (native_type_ == 'I' && (FoxFlags & fmt::kFoxFieldAutoInc) == fmt::kFoxFieldAutoInc);
  }
  int CopiedIndex = -1;
  int Offset = 0;  // record offset; the first field is at 1

 private:
  void ApplyNativeToFieldType();
  void ApplyFieldToNativeType();
  void CheckSizePrecision();
  int DbfVersion() const;
  bool UseFloatFields() const;

  std::string name_;
  TFieldType field_type_ = db::ftUnknown;
  char native_type_ = 0;
  int size_ = 0;
  int precision_ = 0;
  int buffer_size_ = 0;
  std::vector<uint8_t> buffers_;
  TDbfFieldDefs* collection_;
};

class TDbfFieldDefs {
 public:
  explicit TDbfFieldDefs(void* owner = nullptr) : owner_(owner) {}
  TDbfFieldDefs(const TDbfFieldDefs&) = delete;
  TDbfFieldDefs& operator=(const TDbfFieldDefs&) = delete;

  TDbfFieldDef& Add();
  // Adds a definition by its native type letter, length and decimal count.
  TDbfFieldDef& AddField(std::string name, char native, int size, int decimals = 0);
  TDbfFieldDef& Items(int index) { return *items_.at(size_t(index)); }
  const TDbfFieldDef& Items(int index) const { return *items_.at(size_t(index)); }
  TDbfFieldDef& operator[](int index) { return *items_[size_t(index)]; }
  const TDbfFieldDef& operator[](int index) const { return *items_[size_t(index)]; }
  int Count() const { return int(items_.size()); }
  void Clear() { items_.clear(); }
  int IndexOf(const TDbfFieldDef* def) const;
  void* Owner() const { return owner_; }

  int DbfVersion = 3;          // table level of the owning table
  bool UseFloatFields = true;  // "N" fields without decimals read as floats

 private:
  void* owner_;
  std::vector<std::unique_ptr<TDbfFieldDef>> items_;
};

}  // namespace dbf
