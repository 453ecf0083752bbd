// The record set through which every window reads a dBase table.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recordset/dataset.h"
#include "engine/dbf_cursor.h"
#include "engine/dbf_file.h"
#include "engine/globals.h"
#include "engine/translate.h"
#include "expr/dbf_parser.h"
#include "index/index_attach.h"
#include "index/index_cursor.h"

namespace dbf {

enum TDbfOpenMode : uint8_t { omNormal, omAutoCreate, omTemporary };
enum TDbfStorage : uint8_t { stoMemory, stoAuto, stoFile };

class TDbfDataSet;
class TIndexFile;

// A memo field's value as a stream, in the program's character set. Streams opened for
// writing (and for reading and writing) store their content, cut at the position, when
// closed: into the memo file, reusing the old blocks when it fits in them, and the block
// number into the record being edited.
class TDbfBlobStream final : public db::TBlobStream {
 public:
  TDbfBlobStream(TDbfDataSet& dataset, db::TField& field, db::TBlobStreamMode mode);
  // Stores what was not stored by Close; a failure then goes to standard error.
  ~TDbfBlobStream() override;
  void Close() override;
  uint32_t BlockNumber() const { return block_; }

 private:
  // Translates the bytes in pieces of 512 (the code-page conversion takes at most 1024
  // characters at once).
  void TranslateAll(bool to_table);
  TDbfDataSet& dataset_;
  db::TField& field_;
  uint32_t block_ = 0;
  bool stored_ = false;
  bool read_cut_ = false;          // the stored value could not be read whole
  bool keeps_read_value_ = false;  // read-write: what is stored builds on what was read
};

// The index definitions of a dataset.
class TDbfIndexDefs {
 public:
  TDbfIndexDef& Add();
  int Count() const { return int(items_.size()); }
  TDbfIndexDef& operator[](int i) { return items_[size_t(i)]; }
  const TDbfIndexDef& operator[](int i) const { return items_[size_t(i)]; }
  // The first definition whose IndexFile is exactly `index_file` (case counts), or none.
  TDbfIndexDef* Find(const std::string& index_file);
  void Assign(const TDbfIndexDefs& other) { items_ = other.items_; }
  void Clear() { items_.clear(); }
  void RemoveAt(int i) { items_.erase(items_.begin() + i); }

 private:
  std::vector<TDbfIndexDef> items_;
};

// The link of a detail dataset to its master's current record.
class TDbfMasterLink final : public db::TDataLink {
 public:
  explicit TDbfMasterLink(TDbfDataSet& detail) : detail_(detail) {}
  const std::string& MasterFields() const { return fields_; }
  void SetMasterFields(const std::string& text);
  bool Valid() const { return valid_; }
  // The master expression on the master's current record, as a key of `index`; none when
  // the link is not valid or the master has no record.
  const uint8_t* MasterKey(TIndexFile& index);
  // Compiles the master fields against the master's table (when open) and tells the detail.
  void Update();

  void ActiveChanged() override { Update(); }
  void LayoutChanged() override { Update(); }
  void DataSetChanged() override;
  void DataSetScrolled() override { DataSetChanged(); }

 private:
  TDbfDataSet& detail_;
  std::string fields_;
  std::unique_ptr<TDbfParser> parser_;
  bool valid_ = false;
  std::string value_;
};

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
  // How long a write waits for a lock another program holds (the header while it appends,
  // an index page) before it fails with "stayed locked"; negative: without limit. Record
  // locks never wait: a record another program edits gives "Record locked." at once.
  int LockWaitMs = DbfGlobals().LockWaitMs;
  // The table is written only when a record is added or changed: opening corrects no header
  // and closing stamps no date unless something changed (see TDbfFile::KeepHeaderUntilChange).
  bool WriteOnlyWhenChanged = false;
  // Durability. SyncOnPost: every Post and Delete reaches the disk before it returns (the
  // table, its memo and its indexes); SyncOnClose: everything reaches it when the dataset
  // closes. Neither: the system writes it when it will (bulk work).
  bool SyncOnPost = false;
  bool SyncOnClose = false;
  // Tested on a record as locked and read afresh, before Edit, Delete or Recall changes it:
  // false leaves the record as it is, unlocked, and raises "Record not found or changed by
  // another user". A caller that chose the record by a condition sets it to that condition.
  std::function<bool(const uint8_t* image)> ChangeCondition;
  bool ShowDeleted() const { return show_deleted_; }
  void SetShowDeleted(bool on);
  // Index definitions, and the index giving the order (empty: physical order).
  TDbfIndexDefs& Indexes() { return indexes_; }
  void SetIndexes(const TDbfIndexDefs& defs) { indexes_.Assign(defs); }
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& name);
  // Master-detail link: the detail shows the records whose key in its active index equals
  // the value of MasterFields (an expression over the master's fields) on the master's
  // current record.
  db::TDataSource* MasterSource() const { return master_link_->DataSource(); }
  void SetMasterSource(db::TDataSource* source);
  const std::string& MasterFields() const { return master_link_->MasterFields(); }
  void SetMasterFields(const std::string& text) { master_link_->SetMasterFields(text); }
  // Whether the table's production index is opened (off only for checks and repairs that
  // open it themselves).
  bool OpenIndexes = true;
  // Reads the table's text as this code page whatever its header says (0: as it says).
  int CodePageOverride = 0;
  bool UseFloatFields = true;
  TDateTimeHandling DateTimeHandling = dtBDETimeStamp;
  std::string Version() const { return "6.20"; }
  void SetVersion(const std::string&) {}  // stored values have no effect
  int NewTableLevel = 4;

  // Events.
  std::function<int(TDbfDataSet& dbf, const char* src, char* dest, bool to_oem)> OnTranslate;
  std::function<void(TDbfDataSet& dbf, TDbfLanguageAction& action)> OnLanguageWarning;
  std::function<void(bool& delete_link)> OnIndexMissing;
  TDbfLocaleErrorEvent OnLocaleError;
  std::function<void(TDbfDataSet& dbf)> OnCopyDateTimeAsString;  // stored, never raised
  std::function<void(TDbfDataSet& dbf)> OnCompareRecord;         // stored, never raised

  void SetFilter(const std::string& text) override;
  void SetFiltered(bool on) override;
  bool Locate(std::string_view key_fields, const db::Variant& key_values, db::TLocateOptions options) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;

  bool GetFieldData(const db::TField& field, void* buffer) override;
  int Translate(const char* src, char* dst, bool to_table) override;
  std::string GetBlobText(const db::TField& field) override;
  bool GetFieldText(const db::TField& field, std::string& out) override;

  // Creates the table file from explicit definitions (the dataset must be closed).
  void CreateTable(const TDbfFieldDefs* defs = nullptr);

  TDbfFile* DbfFile() const { return dbf_file_.get(); }
  // The active index and its cursor; none in physical order.
  TIndexFile* ActiveIndex() const { return active_index_; }
  TIndexCursor* IndexCursor() const { return active_index_ ? static_cast<TIndexCursor*>(cursor_.get()) : nullptr; }
  // The cursor in record order, when no index orders the records (its calls need no lookup).
  TDbfCursor* PhysicalCursor() const { return active_index_ ? nullptr : static_cast<TDbfCursor*>(cursor_.get()); }
  // Key search on the active index (a value in the program's character set): the first
  // visible record at the key (stExact), at or after it (stNearest), or after it (stAfter).
  // False without an active index or when nothing was found; the dataset then stays.
  bool SearchKey(const db::Variant& value, TSearchType type);
  // Limits the records to the keys from `low` to `high` of the active index (a null value:
  // open at that end), and removes that limit.
  void SetKeyRange(const db::Variant& low, const db::Variant& high);
  void CancelRange();
  // The stream of a memo field of the current record (bmReadWrite stores what was written,
  // as bmWrite does).
  std::unique_ptr<db::TBlobStream> CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) override;
  // Clears the deletion mark of the current record (a deleted record, shown with
  // ShowDeleted): its keys come back into the distinct tags that dropped them.
  void Recall();
  // The image of the record being edited or inserted, for writing field bytes directly;
  // none in browse state. Call FieldWritten after writing into it.
  uint8_t* EditImage();
  // The physical number of the record locked for editing; 0 when none.
  uint32_t EditRecordNumber() const { return edit_record_; }
  // Called by the master link.
  void MasterChanged();
  void MasterDisabled();
  TTranslationMode TranslationMode() const { return translation_; }
  // The current record exactly as stored, deletion mark first; none when empty.
  const uint8_t* CurrentRecordImage();
  // How many positions the walks so far stepped over because no whole record stood there
  // (an index entry of a missing record, a torn record): a sound table gives none.
  uint64_t SkippedRecords() const { return skipped_records_; }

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
  void SetBookmarkFlag(uint8_t* buffer, db::TBookmarkFlag flag) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalSetFieldData(const db::TField& field, const void* buffer) override;

 private:
  std::unique_ptr<TDbfFile> NewDataFile(TAccessMode mode) const;
  std::string ResolveIndexName(const std::string& name) const;
  void RefreshIndexDefs();
  void AttachIndexDefs();
  void ApplyIndexName();
  void ApplyMasterRange();
  bool Acceptable(const uint8_t* image);
  db::Variant TableValue(const db::Variant& value);
  bool KeySearch(const uint8_t* key, TSearchType type);
  void BuildFieldDefs(TDbfFile& file);
  void ChooseTranslation();
  bool TestFilter(const uint8_t* image);
  bool PrepareFilter(const std::string& text);
  // Names the parser as the filter in force when it holds `text` (a filter that did not
  // compile, or none: no parser in force).
  void NoteFilterInForce(const std::string& text);
  bool KeyFieldMatches(const db::TField& field, const db::Variant& value, bool last, db::TLocateOptions options);

  std::string table_name_;
  std::string file_path_;
  std::string absolute_path_;
  bool show_deleted_ = false;
  std::unique_ptr<TDbfFile> dbf_file_;
  std::unique_ptr<TVirtualCursor> cursor_;
  std::unique_ptr<TDbfParser> filter_parser_;
  // filter_parser_ while it holds the text of Filter(), else null: read per record, so that
  // the filter's text is compared only when it changes.
  TDbfParser* filter_in_force_ = nullptr;
  TDbfIndexDefs indexes_;
  std::string index_name_;
  TIndexFile* active_index_ = nullptr;
  std::unique_ptr<TDbfMasterLink> master_link_;
  std::vector<uint8_t> probe_;
  uint32_t edit_record_ = 0;  // locked for editing; 0 none
  friend class TDbfBlobStream;
  uint32_t probed_record_ = 0;  // the record probe_ holds, while a key search ends
  uint64_t skipped_records_ = 0;
  void LockForChange(uint32_t record, uint8_t* image);
  void UndoAnnouncement(const std::function<void()>& undo);
  TTranslationMode translation_ = tmNone;
  int table_code_page_ = 0;
  const uint8_t* record_under_filter_ = nullptr;
};

}  // namespace dbf
