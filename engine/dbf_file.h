// One open dBase data file: header, field definitions, records, and the memo and index
// files that travel with it.
#pragma once
#include <cstdint>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbf_format.h"
#include "engine/dbt_file.h"
#include "engine/field_def.h"
#include "engine/paged_file.h"
#include "engine/record_index.h"

namespace dbf {

enum TDateTimeHandling : uint8_t { dtDateTime, dtBDETimeStamp };

// Replacing a table and its companion files together (a pack): the new files are written in
// full, then their renames are listed, by absolute path, in "<table>.pack-journal", then made,
// then the journal removed. The writer holds a lock on the journal while it renames. A table
// whose journal is there when it opens had its replacement cut short, or is being replaced
// right now: the opener takes the journal's lock (waiting at most the lock wait, then "being
// packed") and finishes the renames, each decided by whether its new file is still there, so
// the table never opens with files of two generations. Where the renames cannot be made (a
// folder that cannot be changed) the opener reads every file from where it is now.
void WriteRenameJournal(const std::string& table_path, const std::vector<std::pair<std::string, std::string>>& renames);
// Finishes a pending replacement of the table; returns, when its renames cannot be made here,
// where each file named in it is to be read from (final absolute path -> present path).
std::map<std::string, std::string> FinishRenameJournal(const std::string& table_path);
// The work folder a pack of `table_path` writes its new files into.
std::string PackFolderOf(const std::string& table_path);

class TDbfFile : public TPagedFile {
 public:
  explicit TDbfFile(std::string file_name);
  ~TDbfFile() override;

  // Opening, creating and closing.
  void OpenTable();
  void WriteNewStructure(const TDbfFieldDefs& defs, const std::string& memo_ext = ".dbt",
                         int memo_block_size = 512);
  // Closes the index and memo files and the table; the first error of any reaches the
  // caller after everything was closed.
  void CloseTable();
  // Reads `count` records from `first` at once; returns how many were read whole. Safe to
  // call from several threads at once.
  uint32_t ReadRecords(uint32_t first, uint32_t count, void* buffer) const { return ReadPages(first, count, buffer); }
  // Stamps today's date, stores the header and, with emWrite, writes the end-of-file marker
  // after the last record (not while shared: see the definition).
  enum TEndMark : uint8_t { emWrite, emWritten };
  void StoreHeader(TEndMark mark = emWrite);

  bool HasMemoFields() const;
  uint8_t LanguageDriverId() const;
  std::string LanguageDriverName() const;
  // The code page the table's text is in: from its language driver (id or level-7 name),
  // else from a ".cpg" file beside a table without one, else as overridden; 0 when unknown.
  int TableCodePage() const;
  enum TCodePageSource : uint8_t { cpsNone, cpsDriverId, cpsDriverName, cpsCpgFile, cpsOverride };
  TCodePageSource CodePageSource() const;
  // Reads the table's text as code page `code_page` whatever its header says (0: as it says).
  void SetCodePageOverride(int code_page) { code_page_override_ = code_page; }
  // Writes a ".cpg" file naming `code_page` beside the table (for tables whose level has no
  // language driver byte).
  void WriteCodePageFile(int code_page) const;
  TDbfFieldDef* FindFieldDef(std::string_view name);
  void SetUseFloatFields(bool on) { field_defs_.UseFloatFields = on; }

  bool AbortOpen() const { return abort_open_; }
  // Whether a record was added or changed, or the header changed, since the table opened.
  bool Changed() const { return changed_ || HeaderChanged(); }
  // Set before opening: the table is written only by a change, never by being opened (a
  // count that disagrees with the file size is corrected in memory). For commands that must
  // leave a table they did not change byte for byte.
  bool KeepHeaderUntilChange = false;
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
  // Handed to every index file this table opens.
  TDbfLocaleErrorEvent OnLocaleError;
  // Whether OpenTable opens the production index: ipSkip when the caller asked not to (a
  // check or repair of the index, which opens it itself).
  enum TIndexPolicy : uint8_t { ipOpen, ipSkip };
  TIndexPolicy IndexPolicy = ipOpen;
  // The index engine that opens and keeps the table's indexes. A table whose header names
  // a production index is refused for writing without one, so that no program can change
  // it and leave the index behind.
  void SetIndexEngine(const TIndexEngine* engine) { index_engine_ = engine; }
  const TIndexEngine* IndexEngine() const { return index_engine_; }
  // Why a read-only open went on without the production index; empty when it opened.
  const std::string& IndexProblem() const { return index_problem_; }

  // Values in a record image.
  bool DecodeField(const TDbfFieldDef& def, TFieldType type, void* dst,
                   const uint8_t* record) const;
  // The stored text of a text-encoded field without its trailing blanks (and leading ones
  // when `trim_leading`), in place in the record; false when the field is empty, binary or
  // (FoxPro) null.
  bool FieldText(const TDbfFieldDef& def, const uint8_t* record, bool trim_leading, const char*& text,
                 int& length) const;
  bool DecodeField(int index, TFieldType type, void* dst, const uint8_t* record) const {
    return DecodeField(field_defs_[index], type, dst, record);
  }
  void EncodeField(int index, TFieldType type, uint8_t* record, const void* value) const;
  // The bytes a varchar/varbinary field holds (its size unless its length bit is set).
  int StoredLength(const TDbfFieldDef& def, const uint8_t* record) const {
    if (def.LengthBit < 0 || !NullBitSet(record, def.LengthBit)) return def.Size();
    return std::min<int>(record[def.Offset + def.Size() - 1], def.Size() - 1);
  }
  // Whether the table's null flags say the field is null (Visual FoxPro; false elsewhere).
  bool IsNull(const TDbfFieldDef& def, const uint8_t* record) const {
    return def.NullBit >= 0 && record && NullBitSet(record, def.NullBit);
  }
  void BlankRecord(uint8_t* record) const;

  // Records. What every change keeps, between processes and across failures:
  //  1. A reader sees a record not at all or whole. An append writes the whole record, marked
  //     deleted, before anything names it, and makes it live with one byte; a record whose
  //     first byte is neither mark (fmt::IsWholeRecord) is no record, and walks step over it.
  //  2. No key names a record that is not whole: keys go in after the record is written.
  //  3. A change refused or interrupted leaves no trace but what check reports and
  //     reindex or pack mend: a refused append takes its keys back and its record off the
  //     end; an index operation that fails is undone in its file; a key left by a program
  //     that died (its record missing, deleted or holding another key) refuses nobody.
  //  4. A change decides on the record as locked and read afresh (BeginRecordEdit), never on
  //     an image read before the lock.
  // Appends are one after another between processes (the header lock, waited for at most
  // LockWait()); record locks never wait.
  void SetTransferSize(uint32_t bytes) override;
  // Adds the image as a new record and returns its number.
  uint32_t AppendRecord(uint8_t* image);
  void BeginRecordEdit(uint32_t record, uint8_t* image);
  void CommitRecordEdit(uint32_t record, const uint8_t* image);
  void AnnounceDeletion(uint32_t record, const uint8_t* image);
  // The deletion mark of an edited record is being cleared: the indexes take back what
  // the mark took out (a key another live record holds in a distinct tag is refused).
  void AnnounceRecall(uint32_t record, const uint8_t* image);
  void SetLockWait(int ms) override;
  // Closing makes the table, its memo and its indexes durable (index files opened later too).
  void SetSyncOnClose(bool on) override;
  // Makes what was written to the table, its memo and its indexes durable now.
  void SyncAll();
  void StampLockField(uint8_t* image) const;
  const uint8_t* PrevRecord() const { return prev_record_.data(); }

  // A FoxPro table with a structural .cdx index: read only, for the index would go stale
  // (records are refused with a message saying so).
  bool HasStructuralIndex() const {
    return fmt::IsFoxLevel(dbf_version_) && HeaderLength() > fmt::kMdxFlag && (Header()[fmt::kMdxFlag] & fmt::kFoxHasCdx);
  }
  // The memo file, present while the table has memo fields.
  TDbtFile* MemoFile() const { return memo_file_.get(); }

  TRecordIndex* ProductionIndex() const { return production_index_; }
  // Makes `index` the production index (the header's flag then says the table has one).
  void SetProductionIndex(std::unique_ptr<TRecordIndex> index);

  // Index files kept current by this table; owned.
  void AddIndexFile(std::unique_ptr<TRecordIndex> index);
  // Takes an index file out of the table's lists and hands it back (the production index:
  // the header's flag is cleared too).
  std::unique_ptr<TRecordIndex> RemoveIndexFile(TRecordIndex* index);
  const std::vector<std::unique_ptr<TRecordIndex>>& IndexFiles() const { return index_files_; }
  TRecordIndex* FindIndexFile(std::string_view index_name) const;

  void AcquireExclusive() override;
  void ReleaseExclusive() override;

 private:
  void LoadFieldDefs();
  // A new FoxPro or Visual FoxPro table (field flags from the definitions).
  void WriteFoxStructure(const TDbfFieldDefs& defs);
  void CheckChangeable() const;
  // FoxPro fields stored in binary (zeros when blank).
  bool FoxBinary(const TDbfFieldDef& def) const;
  // Encodes what FoxPro stores otherwise than dBase; false for the fields stored alike.
  bool EncodeFoxField(const TDbfFieldDef& def, TFieldType type, uint8_t* record, const void* value) const;
  static void SetNullBit(uint8_t* record, int offset, int bit, bool on) {
    uint8_t& b = record[offset + bit / 8];
    b = uint8_t(on ? b | (1 << (bit % 8)) : b & ~(1 << (bit % 8)));
  }
  void SetNullBit(uint8_t* record, int bit, bool on) const { SetNullBit(record, null_flags_offset_, bit, on); }
  bool DecodeFoxField(const TDbfFieldDef& def, TFieldType type, void* dst, const uint8_t* record) const;
  static bool DecodeText(const TDbfFieldDef& def, TFieldType type, void* dst, const uint8_t* src);
  // Visual FoxPro: finds the null flags field and gives each nullable or varchar field its
  // bits.
  void AssignNullBits();
  int null_flags_offset_ = 0;  // record offset of "_NullFlags", 0 when none
  int null_flags_size_ = 0;
  // Whether bit `bit` of the record's null flags is set.
  bool NullBitSet(const uint8_t* record, int bit) const {
    return bit >= 0 && (record[null_flags_offset_ + bit / 8] >> (bit % 8) & 1) != 0;
  }
  void ReadPropertyBlock(uint32_t position);
  int MainHeaderSize() const;
  int DescriptorSize() const;

  TDbfFieldDefs field_defs_;
  int dbf_version_ = 3;
  bool abort_open_ = false;
  bool opened_ = false;
  bool has_autoinc_ = false;
  bool changed_ = false;
  std::vector<uint8_t> prev_record_;
  std::vector<uint8_t> append_buffer_;  // the record being appended and the end mark after it
  // Gives the image the next value of each autoincrement field; the caller holds the header
  // lock (an append).
  void AssignAutoIncrements(uint8_t* image);
  int lock_field_offset_ = 0;  // record offset of "_DBASELOCK", 0 when none
  int lock_field_length_ = 0;
  int lock_name_bytes_ = 0;
  std::vector<std::unique_ptr<TRecordIndex>> index_files_;
  std::unique_ptr<TDbtFile> memo_file_;
  TRecordIndex* production_index_ = nullptr;
  const TIndexEngine* index_engine_ = nullptr;
  int cpg_code_page_ = 0;
  int code_page_override_ = 0;
  void ReadCodePageFile();
  std::string index_problem_;
  // Final path -> present path of files a pending replacement left where they cannot be
  // renamed (FinishRenameJournal); a file named here is read from there.
  std::map<std::string, std::string> read_from_;
  std::string ReadPathOf(const std::string& path) const;
  void RemoveLeftovers();
  void OpenProductionIndex();
  void OpenMemo(const std::string& ext, int block_size, bool auto_create);
};

}  // namespace dbf
