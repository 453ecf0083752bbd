// One open index file, MDX or NDX, belonging to one open table.
//
// A tag is one B-tree (index_page.h) with its key expression, kept in the tag table and
// tag headers (index_format.h). The file has a current tag; selecting a tag makes its
// geometry, comparison and compiled key expression current. Upkeep: the data file tells the
// file of every appended, changed and deletion-marked record (TRecordIndex), and the file
// adds, moves or removes the record's key in every tag.
//
// How a key is inserted: the record's key is computed from its image by the tag's compiled
// expression and converted to the tag's form (index_keys.h); LocateKey walks from the root
// to the leaf with fmAfterEqual (fmFirstEqual in unique tags), splitting full pages on the
// way down; the entry goes in at the leaf's position; a unique tag leaves out a key it holds,
// a distinct tag raises the key violation. Finding a key is the same walk without splits.
// Stepping over keys is the leaf level's StepForward/StepBack, climbing to a parent level at
// a page's end and coming down again (TIndexCursor does it for the dataset).
//
// Sharing between processes (a file opened in a shared mode):
//  * Every upkeep operation and every rebuild holds the lock of page 0 (the file header) for
//    its whole length. It reloads the file header when it takes the lock, every tag header
//    and page it reads comes from the file, and everything it changed is written before the
//    lock goes. So concurrent upkeep by several processes is one operation after another:
//    none loses or doubles another's keys.
//  * Inside that, the page-level protocol of the format is kept: a page is locked while it
//    is changed, a split locks its parent, root growth the tag header, page allocation the
//    file header.
//  * Readers (the index cursor) take page 0 in shared mode for each descent, so they never
//    see a tree halfway through another process's change.
//  * Change count: when an operation's writes are out, it raises the count in the file
//    header (idx::kMdxChangeCounter / kNdxChangeCounter) last. A cursor steps within the leaf
//    it read only while the count stands; otherwise it finds its place again.
//
// Failure: every upkeep operation is one undo unit (TPagedFile::BeginUndo). An operation
// that fails — a refused key, a failed write — leaves the file and the tags in memory as
// they were before it, and lets go of every page lock it took but page 0, which EndWrite
// releases.
// Lock counts: locks are counted per page (HeldLocks) so that nested takers of one page
// (the NDX tag header is page 0) take and release the system's lock once.
//
// Crash safety: an MDX file only ever grows while open; new pages are written before the
// tag headers that name them, and the file header (tag table, page counter) is written
// last. A kill during an append or a tag build therefore leaves either the previous tags or
// the new ones. Rebuilding every tag (reindex) writes a complete new file beside the old
// one and renames it into place (index_build.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/index_options.h"
#include "engine/paged_file.h"
#include "engine/record_index.h"
#include "expr/dbf_parser.h"
#include "index/index_format.h"
#include "index/index_keys.h"
#include "index/index_page.h"

namespace dbf {

class TDbfFile;
class TIndexFile;
std::vector<std::string> CheckCurrentTag(TIndexFile& index, size_t limit);

// What a tag is made from; enough to build it again.
struct TTagDefinition {
  std::string Name;        // tag name (MDX), the file's name (NDX)
  std::string Expression;  // key expression as stored
  db::TIndexOptions Options = 0;
  char KeyType = 0;        // 'C', 'N', 'D' as stored (0: unknown)
};

class TIndexFile final : public TPagedFile, public TRecordIndex, private TPageHost {
 public:
  TIndexFile(TDbfFile& data_file, std::string file_name);
  // Closes the file; an error there can only be written to standard error (call Close).
  ~TIndexFile() override;

  // --- opening and closing ---
  void Open();
  // Writes everything (CompleteWrites) and closes; errors reach the caller.
  void Close();
  bool IsMdx() const { return mdx_; }
  bool Opened() const { return opened_; }
  bool DoNotOpen = false;      // a locale problem kept the file closed
  bool ReadOnlyIndex = false;  // a locale problem left the tags readable only
  TDbfLocaleErrorEvent OnLocaleError;
  // What the locale problem at open was, as a sentence; empty when there was none.
  const std::string& LocaleProblem() const { return locale_problem_; }

  // --- tags ---
  // Adds a tag (empty). Date-valued expressions are refused, as this engine makes no date
  // tags, unless `date_keys` is set: then it keeps a date tag another program made (a
  // rebuild).
  void AddTag(const std::string& expression, const std::string& name, db::TIndexOptions options,
              bool date_keys = false);
  void DeleteTag(const std::string& name);
  void SelectTag(int tag);                // no expression: upkeep stays off
  void SelectTagWithExpression(int tag);  // compiles the key expression: upkeep on
  int FindTag(const std::string& name) const;
  void SelectTagByName(const std::string& name);
  std::vector<std::string> ListTagNames() const;
  std::vector<TTagDefinition> TagDefinitions() const;
  int TagCount() const;
  int CurrentTag() const { return current_tag_; }
  std::string CurrentIndexName() const;
  std::string KeyExpression() const;
  int KeyLength() const override { return key_length_; }
  char KeyType() const { return key_type_; }
  bool Descending() const { return order_.descending; }
  idx::TUniqueMode UniqueMode() const { return unique_mode_; }
  uint32_t Locale() const { return locale_; }
  const TKeyOrder& Order() const { return order_; }
  void SetUpdateMode(bool current_tag_only);
  // How many pages this process holds locked now: none between operations.
  size_t HeldPageLocks() const { return held_locks_.size(); }

  // --- keys of the current tag ---
  // The key of a record image, in a buffer of the file's (valid until the next call).
  const uint8_t* ComputeKey(const uint8_t* record);
  // A value of the given kind as a key of the current tag.
  const uint8_t* ConvertKey(const char* value, TValueKind kind);
  int CompareKeys(const uint8_t* search, const uint8_t* stored) const override { return order_.Compare(search, stored); }
  // Walks the current tag from its root to the leaf for `key`, as every search and insert
  // does; `record` > 0 finds that record's entry among equal keys.
  int LocateKey(const uint8_t* key, uint32_t record, bool insert);
  // The same walk with an explicit mode (fmFirstEqual, fmAfterEqual or a record number),
  // inside the range bounds; unique tags always search fmFirstEqual.
  int Search(const uint8_t* key, int32_t mode);

  // --- upkeep (TRecordIndex) ---
  void InsertKeys(uint32_t record, const uint8_t* image) override;
  void DeleteKeys(uint32_t record, const uint8_t* image) override;
  void UpdateKeys(uint32_t record, const uint8_t* old_image, const uint8_t* image) override;
  void DeleteKeysOnMark(uint32_t record, const uint8_t* image) override;
  void InsertKeysOnRecall(uint32_t record, const uint8_t* image) override;
  std::vector<std::string> IndexNames() const override;
  void CloseIndex() override { Close(); }
  void AcquireExclusive() override { TPagedFile::AcquireExclusive(); }
  void SetLockWait(int ms) override { TPagedFile::SetLockWait(ms); }
  void SetSyncOnClose(bool on) override { TPagedFile::SetSyncOnClose(on); }
  void SyncIndex() override {
    CompleteWrites();
    Sync();
  }
  void ReleaseExclusive() override { TPagedFile::ReleaseExclusive(); }

  // --- the whole file ---
  void InitializeFile();
  void ClearTag();
  void ClearAllTags();
  void MarkHeaderChanged() override;  // the current tag header
  // Writes every modified page, then every changed tag header, then the file header.
  void CompleteWrites() override;
  // Fills the tag `tag_name` from all records, or, with an empty name, every tag: then a
  // complete new file is written beside this one and renamed into place. Needs the table
  // to itself. `memory_budget` bounds the memory of the key sort (0: the default).
  void Rebuild(const std::string& tag_name, size_t memory_budget = 0);
  // Fills the current tag, just added or emptied, from every record.
  void BuildCurrentTag(size_t memory_budget = 0);
  // The name stored in a new MDX header (the file's own unless building under another name).
  void SetIdentityName(const std::string& name) { identity_name_ = name; }
  // The format, when the file's name does not tell it (a file built under a temporary name).
  void ForceFormat(bool mdx) { mdx_ = mdx; }
  // Makes what was written durable (before a rename puts the file in place).
  void SyncToDisk() { Sync(); }

  // --- for the index cursor and the checks ---
  TDbfFile& DataFile() const { return data_file_; }
  TIndexPage* RootLevel() { return current_tag_ < 0 ? nullptr : root_[slot()].get(); }
  TIndexPage* LeafLevel();
  // Reads the current tag header and root again when the file is shared.
  void RefreshTag();
  // Counts every change this process made to the file's trees.
  uint64_t ChangeCount() const { return change_count_; }
  // The count of changes that every writer of the shared file keeps in its header, as the
  // file holds it now (one read).
  uint32_t StoredChangeCount();
  // Holds page 0 in shared mode while a reader walks the tree (nothing when not shared or
  // when this process holds it already).
  class ReadScope {
   public:
    explicit ReadScope(TIndexFile& file);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    TIndexFile& file_;
    bool held_ = false;
  };
  // More entries than any sound tree of the current tag can hold in the file as it is
  // (`fresh`: its size asked of the system again).
  uint64_t EntryBound(bool fresh) { return ((fresh ? StreamSize() : CachedSize()) / idx::kUnit + 2) * uint64_t(max_entries_); }
  // The damage error of this file.
  std::string DamagedMessage() const;
  // Tag header bytes of tag `tag` (MDX) or the file header (NDX).
  const uint8_t* TagHeaderOf(int tag) const;

 private:
  friend class TIndexBuilder;
  friend std::vector<std::string> CheckCurrentTag(TIndexFile& index, size_t limit);
  // One upkeep operation: what it works on travels with it.
  struct KeyOp {
    uint32_t record;
    const uint8_t* key;  // the key to insert or remove, key length bytes
  };

  // TPageHost.
  int PageSize() const override { return page_size_; }
  int PageHeader() const override { return mdx_ ? idx::kMdxPageHeader : idx::kNdxPageHeader; }
  int EntryPrefix() const override { return mdx_ ? idx::kMdxEntryPrefix : idx::kNdxEntryPrefix; }
  int RecordSize() const override { return record_size_; }
  int MaxEntries() const override { return max_entries_; }
  bool CharacterKeys() const override { return key_type_ == 'C'; }
  bool PageExists(int32_t page) override;
  void ReadPage(uint32_t page, uint8_t* buffer) override;
  void WritePage(uint32_t page, const uint8_t* buffer) override;
  // `bytes` of whole pages from `first` on, side by side in the file, in one write (builds).
  void WritePages(uint32_t first, const uint8_t* buffer, uint32_t bytes);
  using TPagedFile::ReadPage;  // the file's own page reads, beside the page host's
  using TPagedFile::WritePage;
  uint32_t AllocatePage() override;
  void LockPage(uint32_t page) override;
  void UnlockPage(uint32_t page) override;
  bool HoldsPage(uint32_t page) const;
  bool Shared() const override { return SharedLocking(); }
  uint8_t* BeforeFirst() override { return before_first_.data(); }
  uint8_t* AfterLast() override { return after_last_.data(); }
  void LockTagHeader() override;
  void UnlockTagHeader() override;
  std::unique_ptr<TIndexPage> ReplaceRoot(std::unique_ptr<TIndexPage> root) override;
  [[noreturn]] void Damaged() override;

  size_t slot() const { return current_tag_ < 0 ? 0 : size_t(current_tag_); }
  uint8_t* TagHeader() { return mdx_ ? tag_headers_[slot()].data() : Header(); }
  const uint8_t* TagHeader() const { return mdx_ ? tag_headers_[slot()].data() : Header(); }
  uint8_t* TagEntry(int tag) { return Header() + idx::kMdxFirstEntry + tag * idx::kMdxTagEntrySize; }
  const uint8_t* TagEntry(int tag) const { return Header() + idx::kMdxFirstEntry + tag * idx::kMdxTagEntrySize; }
  uint32_t TagHeaderPage(int tag) const;
  void WriteTagHeaderNow();
  void LoadGeometry();          // key length, sizes and comparison of the current tag header
  void CheckTagHeader(int tag); // refuses a tag header no sound file has
  void ChooseLocale();
  uint8_t TableLangId() const;
  uint32_t LocaleOfLangId(uint8_t id) const;
  std::unique_ptr<TIndexPage> NewPage();
  TDbfParser* ParserOf(int tag);
  // Applies `step` to the current tag or every tag (CurrentTagOnly), then selects the tag
  // that was current again.
  void ForEachTag(const std::function<void()>& step);
  int Locate(const uint8_t* key, int32_t mode, bool insert);
  // From a leaf whose usable entries all lie below the key sought: the level of the next
  // subtree, on its first entry, or none at the tag's end. `reset_bounds`: an insertion's
  // walk, which ignores key ranges.
  TIndexPage* NextSubtree(TIndexPage* leaf, bool reset_bounds);
  void InsertOne(const KeyOp& op);
  void DeleteOne(const KeyOp& op, bool deletion_pass);
  [[noreturn]] void KeyViolation(const uint8_t* key, int32_t holder);
  // Whether the entry of record `holder` that holds `key` in a distinct tag is left over
  // (its record missing, deleted, never whole, or holding another key), so that it does
  // not refuse `record` the key.
  bool HolderIsStale(int32_t holder, uint32_t record, const uint8_t* key);
  // Upkeep in a shared file holds page 0 from here to the end of the operation.
  // Every upkeep operation is one undo unit (TPagedFile::BeginUndo): ended with its writes
  // out, or, when it or its writes fail, with the file and the tags as they were before it.
  // Taken only through WriteScope.
  void BeginWrite();
  void EndWrite(bool failed);
  // One upkeep operation: begun when made, ended by Commit, undone when left without it.
  class WriteScope {
   public:
    explicit WriteScope(TIndexFile& file) : file_(file) { file.BeginWrite(); }
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    // Writes the operation out; when that fails, it is undone and the error thrown.
    void Commit() {
      done_ = true;
      file_.EndWrite(false);
    }

   private:
    TIndexFile& file_;
    bool done_ = false;
  };
  // A page lock of this file held for a scope (page 0 guards the page counters); nothing
  // when not shared. Counted: a page held already is held once more.
  class PageHold {
   public:
    PageHold(TIndexFile& file, uint32_t page) : file_(file), page_(page) { file.LockPage(page); }
    ~PageHold() { file_.UnlockPage(page_); }
    PageHold(const PageHold&) = delete;
    PageHold& operator=(const PageHold&) = delete;

   private:
    TIndexFile& file_;
    uint32_t page_;
  };
  void UndoOperation();
  void ReloadTags();
  int ChangeCounterOffset() const { return mdx_ ? idx::kMdxChangeCounter : idx::kNdxChangeCounter; }
  int write_depth_ = 0;
  void NoteChange() { ++change_count_; }
  void RemoveStaleTemporaries();

  TDbfFile& data_file_;
  bool mdx_ = false;
  bool opened_ = false;
  std::string identity_name_;
  std::string locale_problem_;
  // One compiled key expression per tag, so moving between tags costs no compilation.
  std::array<std::unique_ptr<TDbfParser>, idx::kMaxTags> tag_parsers_;
  TDbfParser* key_parser_ = nullptr;
  std::array<std::vector<uint8_t>, idx::kMaxTags> tag_headers_;
  std::array<bool, idx::kMaxTags> tag_header_changed_{};
  std::array<std::unique_ptr<TIndexPage>, idx::kMaxTags> root_;
  int current_tag_ = -1;
  std::string current_tag_name_;
  int page_size_ = idx::kNdxPageSize;
  int key_length_ = 0;
  int record_size_ = 16;
  int max_entries_ = 2;
  char key_type_ = 'C';
  idx::TUniqueMode unique_mode_ = idx::umNone;
  TKeyOrder order_;
  uint32_t locale_ = kByteOrderLocale;
  int table_code_page_ = 0;
  bool maintenance_ = false;
  bool current_tag_only_ = true;
  uint64_t change_count_ = 0;
  // Key buffers of the current operation: the computed key, and a second one for updates.
  std::vector<uint8_t> key_buffer_, other_key_;
  std::vector<uint8_t> held_key_, holder_image_;  // a distinct tag's key and the record holding it
  uint8_t numeric_key_[idx::kDecimalKeyLength] = {};
  // The pages this process holds locked, each with its nesting count (always > 0): a page
  // leaves the list when its count falls to 0, so the list is as short as the deepest change.
  std::vector<std::pair<uint32_t, int>> held_locks_;
  std::vector<uint8_t> before_first_, after_last_;
};

// Writes a complete index file at `out_path` (named inside as `identity_path`) holding the
// tags `defs`, built from every record of `table`, and makes it durable. Tags that cannot
// be built are left out and named in `problems`; on an error the file is removed.
void BuildIndexFile(TDbfFile& table, const std::string& out_path, const std::string& identity_path, bool mdx,
                    const std::vector<TTagDefinition>& defs, size_t memory_budget, std::vector<std::string>& problems);

// Writes a new index file at `path` holding the tags `defs`, built from every record of
// `table`, and renames it into place: until the rename the old file stays as it was, and a
// failure leaves it untouched. Tags that cannot be built are left out and named in
// `problems`. The table must be open exclusively.
void RebuildIndexFile(TDbfFile& table, const std::string& path, bool mdx, const std::vector<TTagDefinition>& defs,
                      size_t memory_budget, std::vector<std::string>& problems);

// The tag definitions a possibly damaged index file still states, read without opening it;
// what cannot be read is named in `problems`.
std::vector<TTagDefinition> ReadTagDefinitions(const std::string& path, std::vector<std::string>& problems);

// Checks the current tag against its table: page structure, key order, each key against
// the key its record gives, each record present (once). Returns what is wrong, at most
// `limit` sentences (and one more saying how many were left out).
std::vector<std::string> CheckCurrentTag(TIndexFile& index, size_t limit);

}  // namespace dbf
