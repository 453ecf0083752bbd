// One open dBase data file: header, field definitions, records, and the memo and index
// files that travel with it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbt_file.h"
#include "engine/field_def.h"
#include "engine/paged_file.h"
#include "engine/record_index.h"

namespace dbf {

enum TDateTimeHandling : uint8_t { dtDateTime, dtBDETimeStamp };

class TDbfFile : public TPagedFile {
 public:
  explicit TDbfFile(std::string file_name);
  ~TDbfFile() override;

  // Opening, creating and closing.
  void OpenTable();
  void WriteNewStructure(const TDbfFieldDefs& defs, const std::string& memo_ext = ".dbt",
                         int memo_block_size = 512);
  void CloseTable();
  // Stamps today's date, stores the header and writes the end-of-file marker after the last
  // record (at `eof_page` when given: the page an append is about to fill).
  void StoreHeader(uint32_t eof_page = 0);

  bool HasMemoFields() const;
  uint8_t LanguageDriverId() const;
  std::string LanguageDriverName() const;
  int TableCodePage() const;
  TDbfFieldDef* FindFieldDef(std::string_view name);
  void SetUseFloatFields(bool on) { field_defs_.UseFloatFields = on; }

  bool AbortOpen() const { return abort_open_; }
  bool Opened() const { return opened_; }
  int DbfVersion() const { return dbf_version_; }
  void SetDbfVersion(int version) {
    dbf_version_ = version;
    field_defs_.DbfVersion = version;
  }
  uint32_t RecordSize() const { return TransferSize(); }
  uint32_t RecordCount() { return PageCount(); }
  TDbfFieldDefs& FieldDefs() { return field_defs_; }
  const TDbfFieldDefs& FieldDefs() const { return field_defs_; }
  bool HasLockField() const { return lock_field_offset_ > 0; }
  bool DateTimeAsText = false;
  TDateTimeHandling DateTimeHandling = dtBDETimeStamp;
  // Called when the production index is flagged but missing: true removes the link.
  std::function<bool()> OnIndexMissing;

  // Values in a record image.
  bool DecodeField(const TDbfFieldDef& def, TFieldType type, void* dst,
                   const uint8_t* record) const;
  bool DecodeField(int index, TFieldType type, void* dst, const uint8_t* record) const {
    return DecodeField(field_defs_[index], type, dst, record);
  }
  void EncodeField(int index, TFieldType type, uint8_t* record, const void* value) const;
  void BlankRecord(uint8_t* record) const;

  // Records.
  void SetTransferSize(uint32_t bytes) override;
  void AppendRecord(uint8_t* image);
  void BeginRecordEdit(uint32_t record, uint8_t* image);
  void CommitRecordEdit(uint32_t record, const uint8_t* image);
  void AnnounceDeletion(uint32_t record, const uint8_t* image);
  void AssignAutoIncrements(uint8_t* image);
  void StampLockField(uint8_t* image) const;
  const uint8_t* PrevRecord() const { return prev_record_.data(); }

  // The memo file, present while the table has memo fields.
  TDbtFile* MemoFile() const { return memo_file_.get(); }

  // Opens the production index of a table; set by the index engine (none: not opened).
  using TIndexOpener = std::unique_ptr<TRecordIndex> (*)(TDbfFile& file, const std::string& path);
  static TIndexOpener ProductionIndexOpener;
  TRecordIndex* ProductionIndex() const { return production_index_; }
  // Makes `index` the production index (the header's flag then says the table has one).
  void SetProductionIndex(std::unique_ptr<TRecordIndex> index);

  // Index files kept current by this table; owned.
  void AddIndexFile(std::unique_ptr<TRecordIndex> index);
  const std::vector<std::unique_ptr<TRecordIndex>>& IndexFiles() const { return index_files_; }
  TRecordIndex* FindIndexFile(std::string_view index_name) const;

  void AcquireExclusive() override;
  void ReleaseExclusive() override;

 private:
  void LoadFieldDefs();
  void ReadPropertyBlock(uint32_t position);
  int MainHeaderSize() const;
  int DescriptorSize() const;

  TDbfFieldDefs field_defs_;
  int dbf_version_ = 3;
  bool abort_open_ = false;
  bool opened_ = false;
  bool has_autoinc_ = false;
  std::vector<uint8_t> prev_record_;
  int lock_field_offset_ = 0;  // record offset of "_DBASELOCK", 0 when none
  int lock_field_length_ = 0;
  int lock_name_bytes_ = 0;
  std::vector<std::unique_ptr<TRecordIndex>> index_files_;
  std::unique_ptr<TDbtFile> memo_file_;
  TRecordIndex* production_index_ = nullptr;
  void OpenMemo(const std::string& ext, int block_size, bool auto_create);
};

}  // namespace dbf
