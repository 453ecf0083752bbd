// The record set through which every window reads a dBase table.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/dataset.h"
#include "engine/dbf_cursor.h"
#include "engine/dbf_file.h"
#include "engine/translate.h"
#include "expr/dbf_parser.h"

namespace dbf {

enum TDbfOpenMode : uint8_t { omNormal, omAutoCreate, omTemporary };
enum TDbfStorage : uint8_t { stoMemory, stoAuto, stoFile };

class TDbfDataSet : public db::TDataSet {
 public:
  TDbfDataSet();
  ~TDbfDataSet() override;

  // Published settings.
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& value);
  const std::string& FilePath() const { return file_path_; }
  void SetFilePath(const std::string& value);
  const std::string& AbsolutePath() const { return absolute_path_; }
  std::string FullPath() const { return absolute_path_ + table_name_; }
  TDbfOpenMode OpenMode = omNormal;
  TDbfStorage Storage = stoFile;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool ShowDeleted() const { return show_deleted_; }
  void SetShowDeleted(bool on);
  std::string IndexName;  // orders come with the index engine; empty: physical order
  std::string MasterFields;
  db::TDataSource* MasterSource = nullptr;
  bool UseFloatFields = true;
  TDateTimeHandling DateTimeHandling = dtBDETimeStamp;
  std::string Version() const { return "6.20"; }
  void SetVersion(const std::string&) {}  // stored values have no effect
  int NewTableLevel = 4;

  // Events.
  std::function<int(TDbfDataSet& dbf, const char* src, char* dest, bool to_oem)> OnTranslate;
  std::function<void(TDbfDataSet& dbf, TDbfLanguageAction& action)> OnLanguageWarning;
  std::function<void(bool& delete_link)> OnIndexMissing;
  std::function<void(TDbfDataSet& dbf)> OnCopyDateTimeAsString;  // stored, never raised
  std::function<void(TDbfDataSet& dbf)> OnCompareRecord;         // stored, never raised

  void SetFilter(const std::string& text) override;
  void SetFiltered(bool on) override;
  bool Locate(std::string_view key_fields, const db::Variant& key_values, db::TLocateOptions options) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;

  bool GetFieldData(const db::TField& field, void* buffer) override;
  int Translate(const char* src, char* dst, bool to_table) override;
  std::string GetBlobText(const db::TField& field) override;

  // Creates the table file from explicit definitions (the dataset must be closed).
  void CreateTable(const TDbfFieldDefs* defs = nullptr);

  TDbfFile* DbfFile() const { return dbf_file_.get(); }
  TTranslationMode TranslationMode() const { return translation_; }
  // The current record exactly as stored, deletion mark first; none when empty.
  const uint8_t* CurrentRecordImage();

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  size_t RecordBufferSize() const override;
  void InternalInitRecord(uint8_t* buffer) override;
  db::TGetResult GetRecord(uint8_t* buffer, db::TGetMode mode) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalSetToRecord(const uint8_t* buffer) override;
  TBookmark GetBookmarkData(const uint8_t* buffer) const override;
  db::TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoInternal(int value) override;
  bool GetCanModify() override;

 private:
  std::unique_ptr<TDbfFile> NewDataFile(TAccessMode mode) const;
  void BuildFieldDefs(TDbfFile& file);
  void ChooseTranslation();
  bool TestFilter(const uint8_t* image);
  bool PrepareFilter(const std::string& text);
  bool KeyFieldMatches(const db::TField& field, const db::Variant& value, bool last, db::TLocateOptions options);

  std::string table_name_;
  std::string file_path_;
  std::string absolute_path_;
  bool show_deleted_ = false;
  std::unique_ptr<TDbfFile> dbf_file_;
  std::unique_ptr<TVirtualCursor> cursor_;
  std::unique_ptr<TDbfParser> filter_parser_;
  TTranslationMode translation_ = tmNone;
  int table_code_page_ = 0;
  const uint8_t* record_under_filter_ = nullptr;
};

}  // namespace dbf
