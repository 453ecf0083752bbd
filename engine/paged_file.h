// A file seen as a header kept in memory followed by numbered fixed-size pages; the base
// of the data, memo and index files.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace dbf {

enum TAccessMode : uint8_t {
  amNone,             // read-only, deny none
  amMemory,           // in-memory stream, no file
  amExclusiveCreate,  // read-write, deny write; creates the file empty
  amExclusiveOpen,    // read-write, deny write
  amSharedCreate,     // read-write, deny none; creates the file empty
  amSharedOpen,       // read-write, deny none
  amReadOnly,         // read-only, deny none
};

class TPagedFile {
 public:
  explicit TPagedFile(std::string file_name);
  // Closes the stream. A header that cannot be written then is reported on standard error:
  // owners close explicitly (CloseStream) to hear of it.
  virtual ~TPagedFile();
  TPagedFile(const TPagedFile&) = delete;
  TPagedFile& operator=(const TPagedFile&) = delete;

  // Overridable operations.
  virtual void SetHeaderPosition(uint32_t offset);
  virtual void SetTransferSize(uint32_t bytes);
  virtual void SetHeaderLength(uint32_t bytes);
  virtual void SetPagesAfterHeader(bool on);
  virtual void CloseStream();
  virtual void AcquireExclusive();
  virtual void ReleaseExclusive();
  virtual uint32_t ReadPage(uint32_t page, void* buffer);
  // Page `page` where it lies in the file's mapping, null when it does not: a walk's read
  // without a copy (a filter may pass the page by). It counts as ReadPage's read of the page
  // for the walk's read-ahead and the pages the walk lets go of, so the page is not read
  // again. Valid until the next call on the file; after using the bytes, PeekFaulted() true
  // means they may have been zeros (the file was cut short meanwhile) and tell nothing.
  const uint8_t* PeekPage(uint32_t page);
  bool PeekFaulted() { return stream_ && stream_->MappedFaulted(); }
  virtual void WritePage(uint32_t page, const void* buffer);
  virtual void MarkHeaderChanged();
  virtual void CompleteWrites() {}

  void OpenStream();
  void DeleteStorage();
  bool CreatesFile() const;
  bool SharedAccess() const;
  void RequireExclusive() const;
  uint64_t PageOffset(uint32_t page) const;
  void SetPageStride(uint32_t bytes);
  uint32_t PageCount();
  // True when page `page` exists. Asks the operating system for the size only when the
  // size last known (asked, or reached by this process's own writes) does not hold `page`:
  // files only grow, so a walk that stays inside the known pages needs no size query per
  // page and still sees pages another process adds.
  bool HasPage(uint32_t page) {
    if (!recount_ && page <= page_count_) return true;  // a walk's every step
    return HasPageAsking(page);
  }
  void SetPageCount(uint32_t count);
  void LoadHeader();
  void SaveHeader();
  uint32_t ReadAt(void* buffer, uint32_t count, uint64_t offset);
  // ReadAt for bytes read again and again (index pages): through a mapping of the file when
  // they lie inside the size last known (see plat::File::ReadMapped).
  uint32_t ReadOften(void* buffer, uint32_t count, uint64_t offset);
  // Reads `count` pages from `first` at once; returns how many were read whole. Touches no
  // state of the object, so several threads may read one file this way at once.
  uint32_t ReadPages(uint32_t first, uint32_t count, void* buffer) const;
  // Writes at `offset`; a failed or short write throws plat::EInOutError.
  void WriteAt(const void* buffer, uint32_t count, uint64_t offset);
  // Makes what was written durable.
  void Sync();
  // The file's first `length` bytes as mapped by the system (plat::File::MapStart): current
  // with every process's writes at the cost of a memory read. None when not to be had.
  const volatile uint8_t* MapStart(size_t length) { return stream_ ? stream_->MapStart(length) : nullptr; }
  // Undo of one operation that writes several places. Between BeginUndo and its end every
  // write first keeps the bytes it overwrites inside the size the file had at BeginUndo.
  // RollbackUndo writes them back, latest first, and cuts the file to that size: the file is
  // as it was before the operation, whatever part of it reached the disk. CommitUndo forgets
  // them. Not nested.
  void BeginUndo();
  void CommitUndo();
  void RollbackUndo();
  // Forgets a header change not yet written and reads the header again.
  void DiscardHeaderChanges();
  // Locks a byte range. With `wait`, waits at most LockWait() for another holder and then
  // raises "stayed locked"; without it, answers at once.
  bool LockRange(uint64_t offset, uint64_t length, bool wait, bool shared = false);
  void UnlockRange(uint64_t offset, uint64_t length);
  bool AcquirePageLock(uint32_t page, bool wait);
  void ReleasePageLock(uint32_t page);
  // Whether closing makes what was written durable first (fsync); a failure then reaches
  // whoever closed.
  virtual void SetSyncOnClose(bool on) { sync_on_close_ = on; }
  bool SyncOnClose() const { return sync_on_close_; }
  // Milliseconds a waiting lock waits (negative: without limit); from the engine's settings.
  int LockWait() const { return lock_wait_ms_; }
  virtual void SetLockWait(int ms) { lock_wait_ms_ = ms; }

  const std::string& FileName() const { return file_name_; }
  // Where the file is read from when that is not its name (before the stream opens): a
  // replacement a pack left unfinished on a folder that cannot be changed.
  void SetReadFrom(std::string path) { read_from_ = std::move(path); }
  TAccessMode Mode() const { return mode_; }
  void SetMode(TAccessMode mode) { mode_ = mode; }
  bool AutoCreate() const { return auto_create_; }
  void SetAutoCreate(bool on) { auto_create_ = on; }
  bool IsOpen() const { return stream_ != nullptr; }
  bool SharedLocking() const { return shared_locking_; }
  bool VirtualLocks() const { return virtual_locks_; }
  void SetVirtualLocks(bool on) { virtual_locks_ = on; }
  uint32_t HeaderPosition() const { return header_position_; }
  uint32_t HeaderLength() const { return header_length_; }
  uint32_t TransferSize() const { return transfer_size_; }
  uint32_t PageStride() const { return page_stride_; }
  bool PagesAfterHeader() const { return pages_after_header_; }
  uint8_t* Header() { return header_.data(); }
  const uint8_t* Header() const { return header_.data(); }
  bool HeaderChanged() const { return header_changed_; }
  uint64_t CachedSize() const { return cached_size_; }
  uint64_t StreamSize();

  // Read-ahead for walks: when ReadPage has been asked for neighbouring pages a few times in
  // a row, it reads a run of the pages that come next with one read (a run that grows with
  // the walk) and serves the following ones from that run.
  // The run is dropped on every write, lock, unlock, reopen and change of the known size, so
  // it never outlives a lock and never hides what this process wrote; in shared access the
  // known size is what a walk's step asks of the file.
  void SetReadAhead(bool on) {
    read_ahead_ = on;
    DropReadAhead();
  }
  // A ReadPage of `page` will come soon (a walk in index order knows its next records): the
  // processor starts fetching it when the file is read through a mapping.
  void PrefetchPage(uint32_t page) {
    if (stream_ && read_ahead_) stream_->PrefetchMapped(PageOffset(page), transfer_size_, cached_size_);
  }
  // The next ReadPage reads from the file (a record read for an edit).
  void DropReadAhead() {
    run_count_ = 0;
    peek_count_ = 0;
    last_read_ = 0;
    streak_ = 0;
  }

 protected:
  // Lock position of a page: a far-away byte for virtual locks, the page itself otherwise.
  uint64_t LockOffset(uint32_t page) const;
  uint64_t LockLength() const;
  bool HasPageAsking(uint32_t page);
  [[gnu::noinline]] const uint8_t* PeekPageMapping(uint32_t page);
  // A walk at `page` asks the processor for the page peek_ahead_ further its way, when the
  // run holds it: its first and last lines (the processor's own fetching fills in between,
  // inside a memory page).
  void FetchAhead(uint32_t page, bool forward) {
    const uint32_t next = forward ? page + peek_ahead_ : page - std::min(page, peek_ahead_);
    if (next - peek_first_ >= peek_count_) return;
    const uint8_t* fetch = peek_bytes_ + uint64_t(next - peek_first_) * transfer_size_;
    __builtin_prefetch(fetch);
    __builtin_prefetch(fetch + transfer_size_ - 1);
  }
  // Raises the known size after a write that ended at `end`.
  void NoteWriteEnd(uint64_t end);

 private:
  std::string file_name_;
  std::string read_from_;
  std::unique_ptr<plat::File> stream_;
  uint32_t header_position_ = 0;
  uint32_t header_length_ = 0;
  std::vector<uint8_t> header_;
  uint32_t transfer_size_ = 0;
  uint32_t page_stride_ = 0;
  uint32_t pages_per_unit_ = 0;
  bool pages_after_header_ = true;
  uint32_t page_count_ = 0;
  bool recount_ = true;
  uint64_t cached_size_ = 0;
  bool header_changed_ = false;
  TAccessMode mode_ = amReadOnly;
  TAccessMode saved_mode_ = amNone;
  bool auto_create_ = false;
  bool shared_locking_ = false;
  bool virtual_locks_ = true;
  int lock_wait_ms_;
  bool sync_on_close_ = false;
  // Read-ahead (see SetReadAhead): pages [run_first_, run_first_ + run_count_) are in run_,
  // read while the file's known size was run_size_; last_read_ is the page ReadPage gave
  // last (0: none), streak_ how many reads in a row asked for the neighbour of the last.
  // The undo of the operation in progress (BeginUndo): the file's size when it began, and the
  // overwritten bytes by offset, in the order they were overwritten.
  bool undo_active_ = false;
  uint64_t undo_size_ = 0;
  std::vector<std::pair<uint64_t, std::string>> undo_;
  void KeepForUndo(uint64_t offset, uint64_t count);
  bool read_ahead_ = false;
  std::vector<uint8_t> run_;
  uint32_t run_first_ = 0;
  uint32_t run_count_ = 0;
  uint64_t run_size_ = 0;
  uint32_t last_read_ = 0;
  uint32_t streak_ = 0;
  static constexpr uint32_t kRunBytes = 128 * 1024;
  static constexpr uint32_t kStreakBeforeRuns = 2;  // an order that only now and then steps to a neighbour reads no runs
  // Files that can be mapped are read through the mapping instead of in runs (no copy by the
  // system); a walk keeps the pages of the windows of kResidentBytes around it resident, the
  // one it is in being resident_window_.
  static constexpr uint64_t kResidentBytes = 4u << 20;
  // A file no larger than this stays mapped whole: its pages are in the system's cache
  // anyway, and mapping them again at every walk costs more than they weigh.
  static constexpr uint64_t kMappedWholeBytes = 32u << 20;
  static constexpr uint32_t kFetchAheadBytes = 4096;
  // PeekPage's last look at the mapping: pages [peek_first_, peek_first_ + peek_count_) at
  // peek_bytes_, while the file's mapping generation is peek_generation_ (else they may be
  // gone) and the pages lie inside the known size; dropped with the read-ahead. A walk's
  // look takes the next kPeekRunBytes at once.
  static constexpr uint32_t kPeekRunBytes = 64 * 1024;
  const uint8_t* peek_bytes_ = nullptr;
  uint64_t peek_at_ = 0;  // the offset of page peek_first_
  uint32_t peek_first_ = 0;
  uint32_t peek_count_ = 0;
  uint32_t peek_generation_ = 0;
  uint32_t peek_ahead_ = 1;  // how many pages ahead a walk asks the processor for
  uint64_t resident_window_ = UINT64_MAX;
};

inline const uint8_t* TPagedFile::PeekPage(uint32_t page) {
  // A walk's step inside the pages its last look mapped: no call on the file. (A look at more
  // than one page is a walk's, and only DropReadAhead ends it; last_read_ is then its page.)
  if (page - peek_first_ < peek_count_ && peek_generation_ == stream_->MappingGeneration()) {
    const bool forward = page == last_read_ + 1;
    const uint64_t at = peek_at_ + uint64_t(page - peek_first_) * transfer_size_;
    if ((forward || page + 1 == last_read_) && at + transfer_size_ <= cached_size_ &&
        at / kResidentBytes == resident_window_) {
      ++streak_;
      last_read_ = page;
      FetchAhead(page, forward);
      return peek_bytes_ + (at - peek_at_);
    }
  }
  return PeekPageMapping(page);
}

// Holds a page lock of a file for a scope: released on every way out, an exception
// included, so that a failed write never leaves a lock behind for other processes to wait
// on. Without shared locking the lock is nothing and always held.
class TPageLock {
 public:
  TPageLock(TPagedFile& file, uint32_t page, bool wait) : file_(file), page_(page), held_(file.AcquirePageLock(page, wait)) {}
  ~TPageLock() { Release(); }
  TPageLock(const TPageLock&) = delete;
  TPageLock& operator=(const TPageLock&) = delete;
  bool Held() const { return held_; }
  void Release() {
    if (held_) file_.ReleasePageLock(page_);
    held_ = false;
  }

 private:
  TPagedFile& file_;
  uint32_t page_;
  bool held_;
};

}  // namespace dbf
