// Fields of a record set: their definitions, the field objects that read and write the
// current record's values, and memo values as streams.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/database_error.h"
#include "db/field_type.h"
#include "db/variant.h"

namespace db {

enum TFieldAttribute : unsigned { faHiddenCol = 1, faReadonly = 2, faRequired = 4 };

struct TFieldDefItem {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int Precision = 0;
  bool Required = false;
  unsigned Attributes = 0;
  int FieldNo = 0;  // 1-based position in the record
};

class TFieldDefList {
 public:
  TFieldDefItem& Add(std::string name, TFieldType type, int size, bool required);
  void Clear() { items_.clear(); }
  int Count() const { return int(items_.size()); }
  const TFieldDefItem& operator[](int i) const { return items_[size_t(i)]; }
  TFieldDefItem& operator[](int i) { return items_[size_t(i)]; }
  int IndexOf(std::string_view name) const;  // letter case ignored

 private:
  std::vector<TFieldDefItem> items_;
};

class TDataSet;

class TField {
 public:
  TField(TDataSet& dataset, const TFieldDefItem& def);

  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int Size() const { return size_; }
  int FieldNo() const { return field_no_; }
  bool Visible = true;
  bool ReadOnly = false;
  TDataSet& DataSet() const { return dataset_; }

  // The raw value in the form of the field type; false when the field is null.
  bool GetData(void* buffer) const;
  bool IsNull() const;
  // Text in the program's character set (text fields are translated from the table's).
  std::string AsString() const;
  void GetText(std::string& out) const;  // the same, reusing `out`
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  double AsDateTime() const;  // days since 30 December 1899
  Variant AsVariant() const;

  // Writing, while the dataset is in edit or insert state (else EDatabaseError).
  // The value in the form of the field type; none clears the field.
  void SetData(const void* buffer);
  void Clear() { SetData(nullptr); }
  // Text in the program's character set: texts are translated to the table's; numbers,
  // dates (dd/mm/yyyy or yyyy-mm-dd) and logicals (T/F, True/False) are read from it; an
  // empty text clears the field. Memo fields take the whole text.
  void SetAsString(const std::string& text);
  void SetAsInteger(int32_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDateTime(double value);
  bool IsBlob() const;

 private:
  TDataSet& dataset_;
  std::string name_;
  TFieldType type_;
  int size_;
  int field_no_;
};

enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// The value of a memo field as a stream of bytes in the program's character set. What is
// written is stored when Close is called (or, as a last resort, when the stream is freed).
class TBlobStream {
 public:
  virtual ~TBlobStream() = default;
  size_t Read(void* buffer, size_t count);
  void Write(const void* buffer, size_t count);
  void Seek(size_t position) { position_ = std::min(position, data_.size()); }
  size_t Position() const { return position_; }
  size_t Size() const { return data_.size(); }
  const std::string& Data() const { return data_; }
  // Stores what was written (streams opened for writing); errors reach the caller.
  virtual void Close() {}

 protected:
  std::string data_;
  size_t position_ = 0;
};

}  // namespace db
