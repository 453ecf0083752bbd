// The B-tree machinery shared by MDX and NDX files.
//
// THE MODEL
//
// A tag is a B-tree of fixed-size pages (index_format.h). A leaf page with n keys holds
// entries 0..n-1, each a key and the record it belongs to. An inner page with n keys holds
// n + 1 entries: entries 0..n-1 carry a key and a child page, and entry n, the trailing
// pointer, carries only the right-most child.
//
// An MDX page (1024 bytes; NDX pages are 512 and put the child before the record):
//
//   0        4        8                 8+R               8+nR
//   +--------+--------+--------+-------+--------+-------+--------+------
//   | n keys | unused | rec/ch | key 0 | rec/ch | key 1 |  ...   | 0 (leaf end) / trailing child
//   +--------+--------+--------+-------+--------+-------+--------+------
//                     |<------ R = record size ------->|
//
// A tag's pages hang from its tag header; in an MDX the file header's tag table names each
// tag header:
//
//   file header (page 0) -- tag table entry t --> tag header -- root --> root page
//                                                                 |-- child ... --> leaves
//
// INVARIANTS (kept by every change; the assertions below cite them by number)
//  I1. Within a page keys rise in the tag's order (TKeyOrder, reversed for descending tags),
//      strictly in unique and distinct tags.
//  I2. The key of an inner entry is the highest key of the subtree below it; the trailing
//      pointer carries no key.
//  I3. All leaves lie at one depth, below kMaxLevels.
//  I4. A leaf holds 0..MaxEntries keys, an inner page 0..MaxEntries-1 (its trailing pointer
//      takes the last slot); an insertion finds room, because full pages split on the way down.
//  I5. Leaf end marker: the slot after a leaf's last key, when the page has one, holds record
//      and child 0 (MDX); that is what tells a leaf from an inner page, whose entry n names a
//      child.
//  I6. Equal keys: a new key goes after the keys equal to it (fmAfterEqual), except that a key
//      equal to the last usable key of the leaf the search enters goes just before that last
//      entry (the search enters a leaf at its last key). So a run of equal keys keeps its
//      insertion order except at the end of a leaf.
//  I7. A locked level loads no other page and is not destroyed.
//  I8. Pages are only ever allocated at the end of the file (the next-free counter, never far
//      past the file's end) and never reused while open.
//
// LOCK ORDER (shared files): the data file's header, then the index's page 0 (the whole
// upkeep operation), then a parent before its child; a new root before the tag header. Every
// upkeep operation raises the change count in the file header when it ends (index_file.h).
//
// Level chain. For each tag the index file keeps one TIndexPage per tree level: the root
// level at the top, each level owning the level below it (ChildLevel) and knowing the one
// above (ParentLevel). A level holds exactly one page at a time: the page of its level on
// the path from the root to the current leaf entry. So the chain is a cursor into the tree:
// moving the current entry of a level (SetCurrent) loads the page its entry names into the
// level below. The chain grows by one level on top when the root splits, and when a level
// loads an inner page it gets a child level on demand. A level that loads a leaf retires
// the levels below it (a tree read afresh in a shared file may be shallower, a damaged one
// may have leaves at several depths): they are kept as its spare, unloaded, and come back
// when it loads an inner page again. So a level object lives until the chain is cleared
// or closed, and a pointer to one taken before a load never dangles; it may only have left
// the chain, which a caller checks by asking for the leaf level again.
//
// Bounds and ranges. LowIndex and HighIndex are the first and last usable entry indexes of
// the loaded page: without a range, 0 and KeyCount - 1 on a leaf, 0 and KeyCount on an inner
// page (the trailing pointer is usable there). A key range (index cursor) is recorded per
// level as (entry, page) pairs: when the loaded page is RangeLowPage, LowIndex is
// RangeLowEntry; when it is RangeHighPage, HighIndex is RangeHighEntry (page 0: no bound).
// Stepping and the moves to the first and last entry stay inside the bounds; inserting
// ignores them (ResetBounds) and restores them afterwards (UpdateBounds).
//
// Positions. On a leaf the current index is LowIndex - 1 before the first entry (the entry
// is the before-first sentinel), LowIndex..HighIndex on an entry, HighIndex + 1 on the slot
// after the last entry (an insertion point), HighIndex + 2 after the last entry (the
// after-last sentinel). On an inner level: LowIndex..HighIndex, or HighIndex + 1 with the
// after-last sentinel. The two sentinels are zero-filled entry images owned by the index
// file, recognised by address; a record number read from them is 0.
//
// Searching (Find). A binary search of the loaded page for a key, in one of these modes:
//   fmFirstEqual  stops on the first entry whose key equals the key, else on the first entry
//                 above it;
//   fmAfterEqual  stops just after the entries equal to the key (the insertion point that
//                 keeps equal keys in insertion order), except that a leaf whose last usable
//                 key equals the key is entered at that last entry;
//   n > 0         (a record number) the entry whose key equals the key and whose record is n.
// On a leaf the answer is 0 when positioned on a match, negative when positioned on the first
// entry above the key, positive when the key is above every usable entry (position
// HighIndex + 1). The leaf's last key is tried first, so appended keys go straight to the end.
// An inner level positions on the first entry not below the key and loads its child.
//
// Inserting. The index file locates the insertion point from the root with fmAfterEqual,
// splitting every full page it passes on the way down, so that the parent of a splitting page
// always has room; then InsertEntry puts the entry at the leaf's current index. A change of a
// page's highest key is carried up into its parent entry (WriteEntry). A split moves the
// upper half of the page to a newly allocated page and inserts an entry for the lower half
// into the parent; a split of the root first grows a new root above it.
//
// Deleting. DeleteEntry removes the current entry; a page left empty is unlinked from its
// parent (never reused: pages are only allocated at the end of the file). A root left
// without entries becomes a leaf without keys, as the root of a new tag is.
//
// Locks and writing back. LockCount nests the page's lock: the first Lock takes a byte-range
// lock on the page (waiting), the last Unlock writes the page if it is modified (in a shared
// file) and releases the lock. InsertEntry and Split lock what they change; a split also
// locks the parent and, when it grows the root, the tag header. A level never loads another
// page or dies while locked. Modified pages are written when the level loads another page,
// when the last lock goes in a shared file, when a page object dies and when the index file
// flushes its chains. In a shared file every Load reads the page again.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace dbf {

class TIndexPage;

// Search modes of Find; any value above 0 is a record number to find among equal keys.
enum TFindMode : int32_t {
  fmFirstEqual = -2,
  fmAfterEqual = -3,
};

// What the page objects need from their index file and current tag, and nothing more.
class TPageHost {
 public:
  virtual ~TPageHost() = default;
  // Geometry of the current tag.
  virtual int PageSize() const = 0;     // bytes in one page
  virtual int PageHeader() const = 0;   // bytes before entry 0
  virtual int EntryPrefix() const = 0;  // bytes before the key in an entry
  virtual int RecordSize() const = 0;   // bytes in one entry
  virtual int MaxEntries() const = 0;   // entries one page holds
  virtual int KeyLength() const = 0;
  virtual bool CharacterKeys() const = 0;
  // The tag's comparison: search key first, stored key second.
  virtual int CompareKeys(const uint8_t* search, const uint8_t* stored) const = 0;
  // Pages.
  virtual bool PageExists(int32_t page) = 0;  // the whole page lies inside the file
  virtual void ReadPage(uint32_t page, uint8_t* buffer) = 0;
  virtual void WritePage(uint32_t page, const uint8_t* buffer) = 0;
  virtual uint32_t AllocatePage() = 0;
  virtual void LockPage(uint32_t page) = 0;
  virtual void UnlockPage(uint32_t page) = 0;
  virtual bool Shared() const = 0;
  // The sentinel entries (zero-filled, never written).
  virtual uint8_t* BeforeFirst() = 0;
  virtual uint8_t* AfterLast() = 0;
  // Root growth: the tag header is locked, made to name `root` and written at once, and the
  // host takes `root` as the tag's root level, handing back its old one (now root's child).
  virtual void LockTagHeader() = 0;
  virtual void UnlockTagHeader() = 0;
  virtual std::unique_ptr<TIndexPage> ReplaceRoot(std::unique_ptr<TIndexPage> root) = 0;
  // A page structure that cannot come from a sound file: raises the damage error.
  [[noreturn]] virtual void Damaged() = 0;
};

class TIndexPage {
 public:
  explicit TIndexPage(TPageHost& host);
  // Writes the page when modified. An error there goes to the error sink: the caller was
  // meant to flush first (TIndexFile::CompleteWrites), or to Discard what it will not write.
  virtual ~TIndexPage();
  TIndexPage(const TIndexPage&) = delete;
  TIndexPage& operator=(const TIndexPage&) = delete;

  // --- layout of one format ---
  virtual uint8_t* EntryAddress(int index) = 0;
  virtual uint32_t CurrentChildPageNo() = 0;
  virtual uint8_t* CurrentKey() = 0;
  virtual int KeyCount() = 0;  // clamped to -1..MaxEntries: a damaged count stays in the page
  virtual uint8_t* KeyAddress(int index) = 0;
  virtual uint32_t CurrentRecordNo() = 0;
  virtual uint32_t RecordNoAt(int index) = 0;  // REQUIRES: 0 <= index < MaxEntries
  virtual bool IsInner() = 0;
  virtual void IncrementKeyCount() = 0;
  virtual void SetKeyCount(int count) = 0;
  virtual void SetCurrentPointers(uint32_t record, uint32_t child) = 0;
  virtual void SetEntryPointers(int index, uint32_t record, uint32_t child) = 0;
  virtual std::unique_ptr<TIndexPage> NewOfSameClass() = 0;

  // --- state ---
  void Clear();                // empty buffer, no page, no child, no range
  void Discard();              // Clear, with this level's and every level below's changes unwritten
  void AllocatePage();         // PageNumber <- a newly allocated page
  void MarkModified() { modified_ = true; }
  bool Modified() const { return modified_; }
  void Lock();
  void Unlock();
  void Flush();                // writes the page when modified
  void FlushChain();           // this level and every level below
  void Load(int32_t page);     // see the model; a page outside the file is not read
  void LoadChild();            // the child level loads the page the current entry names
  void Retire();               // written back and unloaded, with every level below it
  void SetCurrent(int index);

  // --- searching and changing ---
  int CompareCurrent(const uint8_t* key);  // > 0: `key` sorts after the current entry
  int Find(const uint8_t* key, int32_t mode);
  // REQUIRES: the page has room (I4), the current index is an insertion point of the loaded
  // page, and `key` sorts there (I1, I6). Locks the page while it changes it.
  void InsertEntry(uint32_t record, const uint8_t* key, uint32_t child);
  // REQUIRES: the current index is on an entry; `key` sorts where that entry stands (I1). A
  // page's last entry carries its key up to the parent (I2).
  void WriteEntry(uint32_t record, const uint8_t* key, uint32_t child);
  // REQUIRES: the current index is on an entry. A page left empty leaves its parent; a root
  // left empty becomes an empty leaf.
  void DeleteEntry();
  // REQUIRES: the page is full (I4) and its parent has room, or it is the root (the root
  // grows). Writes the new page before the entries that name it.
  void Split();

  // --- chain, bounds and stepping ---
  void SetParentLevel(TIndexPage* level);
  void UpdateBounds(bool inner);
  void ResetBounds();
  void SetRangeLowPage(int32_t page);
  void SetRangeHighPage(int32_t page);
  int32_t RangeLowEntry = 0, RangeHighEntry = 0;
  int32_t CurrentRecordInBounds();  // -1 outside LowIndex..HighIndex
  bool StepForward();
  bool StepBack();
  void GoFirstDown();
  void GoLastDown();

  TIndexPage* ChildLevel() const { return child_.get(); }
  TIndexPage* ParentLevel() const { return parent_; }
  int CurrentIndex() const { return current_index_; }
  int32_t PageNumber() const { return page_number_; }
  int32_t EntrySpan() const { return entry_span_; }
  int LowIndex() const { return low_index_; }
  int HighIndex() const { return high_index_; }
  bool OnSentinel() const;
  bool OnBeforeFirst() const;
  bool OnAfterLast() const;
  uint8_t* Buffer() { return buffer_.data(); }

 protected:
  TPageHost& host_;
  std::vector<uint8_t> buffer_;
  uint8_t* current_entry_ = nullptr;

 private:
  friend class TIndexCursor;
  void Position(int index);  // set during a binary search, without SetCurrent
  void GrowRoot();
  void BecomeEmptyLeaf();  // the root, when its last entry goes
  int Depth() const;

  std::unique_ptr<TIndexPage> child_;
  std::unique_ptr<TIndexPage> spare_;  // the retired levels below, when this is a leaf level
  TIndexPage* parent_ = nullptr;
  int current_index_ = -1;
  int lock_count_ = 0;
  bool modified_ = false;
  int32_t page_number_ = -1;
  int32_t entry_span_ = 1;
  int32_t range_low_page_ = 0, range_high_page_ = 0;
  int low_index_ = 0;
  int high_index_ = -1;
};

// 1024-byte pages; 8-byte page header; entries: record or child (4 bytes), then the key.
class TMdxPage final : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* EntryAddress(int index) override;
  uint32_t CurrentChildPageNo() override;
  uint8_t* CurrentKey() override;
  int KeyCount() override;
  uint8_t* KeyAddress(int index) override;
  uint32_t CurrentRecordNo() override;
  uint32_t RecordNoAt(int index) override;
  bool IsInner() override;
  void IncrementKeyCount() override;
  void SetKeyCount(int count) override;
  void SetCurrentPointers(uint32_t record, uint32_t child) override;
  void SetEntryPointers(int index, uint32_t record, uint32_t child) override;
  std::unique_ptr<TIndexPage> NewOfSameClass() override;
};

// 512-byte pages; 4-byte page header; entries: child (4), record (4), then the key.
class TNdxPage final : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* EntryAddress(int index) override;
  uint32_t CurrentChildPageNo() override;
  uint8_t* CurrentKey() override;
  int KeyCount() override;
  uint8_t* KeyAddress(int index) override;
  uint32_t CurrentRecordNo() override;
  uint32_t RecordNoAt(int index) override;
  bool IsInner() override;
  void IncrementKeyCount() override;
  void SetKeyCount(int count) override;
  void SetCurrentPointers(uint32_t record, uint32_t child) override;
  void SetEntryPointers(int index, uint32_t record, uint32_t child) override;
  std::unique_ptr<TIndexPage> NewOfSameClass() override;
};

}  // namespace dbf
