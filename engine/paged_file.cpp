/*
 * Presents a plat::File stream as a header held in memory followed by numbered fixed-size pages.
 * The access mode decides how OpenStream creates or opens the stream and whether shared byte-range
 * locks are taken. The geometry setters move PageOffset and force PageCount to be recomputed from
 * cached_size_, which writes raise and shared access asks again. Walks read through the mapping or
 * a growing run, and every write, lock or geometry change drops these with DropReadAhead. Between
 * BeginUndo and its end, overwritten bytes are kept so RollbackUndo can restore them.
 */
#include "engine/paged_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/conversions.h"
#include "engine/globals.h"
#include "engine/messages.h"
#include "platform/exception.h"

namespace dbf {
namespace {
// Virtual page locks take one byte each, counting down from this base: page 1 locks base minus 1
// and page 2 base minus 2. Since the subtraction is modulo 2^32, no two pages share a byte.
constexpr uint32_t kVirtualLockBase = 0xEFFFFFFE;
}

TPagedFile::TPagedFile(std::string file_name)
    : file_name_(std::move(file_name)), lock_wait_ms_(DbfGlobals().LockWaitMs) {}

// A close failure derived from std::exception is reported here rather than allowed to leave the
// destructor.
TPagedFile::~TPagedFile() {
  try {
    TPagedFile::CloseStream();
  } catch (const std::exception& e) {
    plat::ReportSecondaryError(file_name_, e.what());
  }
}

// The pending header is written at the old position before the move. Nothing is read from the new
// position.
void TPagedFile::SetHeaderPosition(uint32_t offset) {
  if (offset == header_position_) return;
  SaveHeader();
  header_position_ = offset;
}

// Also resets the stride to the transfer size, so a different stride must be set after this call.
// peek_ahead_ is 4096 / bytes + 1: 512-byte pages fetch 9 pages ahead, and 4096-byte pages fetch
// 2.
void TPagedFile::SetTransferSize(uint32_t bytes) {
  if (bytes == transfer_size_) return;
  DropReadAhead();  // its pages were of the old size
  transfer_size_ = bytes;
  peek_ahead_ = kFetchAheadBytes / std::max(bytes, 1u) + 1;
  page_stride_ = bytes;
  pages_per_unit_ = page_stride_ ? transfer_size_ / page_stride_ : 0;
  recount_ = true;
}

// The old header is saved at its old length first. The buffer is then replaced by a zeroed one of
// the new length and filled from the file.
void TPagedFile::SetHeaderLength(uint32_t bytes) {
  if (bytes == header_length_) return;
  SaveHeader();
  DropReadAhead();
  header_length_ = bytes;
  header_.assign(bytes, 0);
  recount_ = true;
  LoadHeader();
}

// Changing this moves every page's offset, so both the read-ahead and the page count are out of
// date.
void TPagedFile::SetPagesAfterHeader(bool on) {
  if (on == pages_after_header_) return;
  DropReadAhead();
  pages_after_header_ = on;
  recount_ = true;
}

void TPagedFile::SetPageStride(uint32_t bytes) {
  if (bytes == page_stride_) return;
  DropReadAhead();
  page_stride_ = bytes;
  recount_ = true;
  pages_per_unit_ = page_stride_ ? transfer_size_ / page_stride_ : 0;
}

// On failure, the stream is dropped and the header change forgotten before rethrowing. That way
// the destructor does not try the close or the write a second time.
void TPagedFile::CloseStream() {
  DropReadAhead();
  if (!stream_) return;
  try {
    SaveHeader();
    if (sync_on_close_ && stream_->Writable()) stream_->Sync();
    stream_->Close();
  } catch (...) {
    stream_.reset();
    header_changed_ = false;
    throw;
  }
  stream_.reset();
}

bool TPagedFile::CreatesFile() const {
  return mode_ == amMemory || mode_ == amExclusiveCreate || mode_ == amSharedCreate;
}

// Only memory mode and the two exclusive modes are unshared; amNone and amReadOnly count as
// shared.
bool TPagedFile::SharedAccess() const {
  return !(mode_ == amMemory || mode_ == amExclusiveCreate || mode_ == amExclusiveOpen);
}

void TPagedFile::RequireExclusive() const {
  if (SharedAccess()) throw EDbfError(MessageText(Msg::ExclusiveRequired));
}

// A missing file is created only in a create mode, which auto_create_ can reach from an open mode;
// amNone is not upgraded, so it throws instead. Create modes cut the file to zero even when it
// already existed. shared_locking_ follows the final mode.
void TPagedFile::OpenStream() {
  if (stream_) return;
  if (mode_ == amMemory) {
    stream_ = plat::File::Memory();
  } else {
    if (read_from_.empty() && !plat::FileExists(file_name_)) {
      if (auto_create_) {
        if (mode_ == amExclusiveOpen) mode_ = amExclusiveCreate;
        else if (mode_ == amSharedOpen || mode_ == amReadOnly) mode_ = amSharedCreate;
      }
      if (CreatesFile()) {
        plat::CreateEmptyFile(file_name_);
      } else {
        throw plat::Exception(FormatMessage(Msg::FileNotFound, file_name_));
      }
    }
    plat::FileAccess access = plat::FileAccess::ReadOnly;
    if (mode_ == amExclusiveCreate || mode_ == amExclusiveOpen)
      access = plat::FileAccess::ExclusiveReadWrite;
    else if (mode_ == amSharedCreate || mode_ == amSharedOpen)
      access = plat::FileAccess::SharedReadWrite;
    stream_ = plat::File::Open(read_from_.empty() ? file_name_ : read_from_, access, false);
    if (CreatesFile()) stream_->SetSize(0);
  }
  cached_size_ = stream_->Size();
  recount_ = true;
  shared_locking_ = SharedAccess();
}

void TPagedFile::DeleteStorage() {
  if (!stream_ && mode_ != amMemory) plat::RemoveFile(file_name_);
}

// With pages after the header, page 0 is the header itself. For example, position 0, length 512
// and stride 512 put page 3 at 1536. Without that layout, page n sits at n * stride.
uint64_t TPagedFile::PageOffset(uint32_t page) const {
  if (!pages_after_header_) return uint64_t(page) * page_stride_;
  if (page == 0) return 0;
  return uint64_t(header_position_) + header_length_ + uint64_t(page - 1) * page_stride_;
}

uint64_t TPagedFile::StreamSize() { return stream_ ? stream_->Size() : 0; }

// Under shared locking another process may grow the file, so the size is asked on every call. The
// count is (size - header end) / stride, clamped to 0..UINT32_MAX: 2000 bytes, a 512-byte header
// and stride 512 give 2.
uint32_t TPagedFile::PageCount() {
  if (shared_locking_ && stream_) {
    uint64_t size = stream_->Size();
    if (size != cached_size_) {
      cached_size_ = size;
      recount_ = true;
    }
  }
  if (recount_) {
    int64_t count = 0;
    if (page_stride_ && stream_) {
      int64_t bytes = int64_t(cached_size_);
      if (pages_after_header_) bytes -= int64_t(header_length_) + header_position_;
      count = bytes / int64_t(page_stride_);
    }
    page_count_ = uint32_t(std::clamp<int64_t>(count, 0, UINT32_MAX));
    recount_ = false;
  }
  return page_count_;
}

// The fast test relies only on the cached size, which this process's writes raise, and falls back
// to PageCount's query otherwise.
bool TPagedFile::HasPageAsking(uint32_t page) {
  // A page this process has just written lies inside the size it knows.
  if (pages_after_header_ && page >= 1 && PageOffset(page) + page_stride_ <= cached_size_) return true;
  return page <= PageCount();
}

// Sets the size directly to header end plus count * stride (512 + 3 * 512 = 2048), growing or
// cutting the stream and setting the count with it.
void TPagedFile::SetPageCount(uint32_t count) {
  DropReadAhead();
  if (count == PageCount()) return;
  uint64_t start = pages_after_header_ ? uint64_t(header_position_) + header_length_ : 0;
  cached_size_ = start + uint64_t(count) * page_stride_;
  page_count_ = count;
  recount_ = false;
  if (stream_) stream_->SetSize(cached_size_);
}

// A pending change is written first so the reload cannot lose it. Bytes past the end of file read
// as zeros: a 20-byte file under a 32-byte header at 0 gives 20 bytes followed by 12 zeros.
void TPagedFile::LoadHeader() {
  if (header_changed_) SaveHeader();
  if (header_length_ == 0 || !stream_) return;
  // Asked under a lock before every shared change: from the mapping when the file is known to
  // hold the whole header (no size query, no read call).
  if (stream_->ReadMapped(header_position_, header_.data(), header_length_, cached_size_)) return;
  int64_t available = int64_t(stream_->Size()) - header_position_;
  uint32_t got = 0;
  if (available > 0)
    got = uint32_t(stream_->ReadAt(header_position_, header_.data(),
                                   size_t(std::min<int64_t>(available, header_length_))));
  std::fill(header_.begin() + got, header_.end(), 0);
}

// The flag is cleared even when nothing could be written (no stream, zero length or read-only), so
// the change is not tried again.
void TPagedFile::SaveHeader() {
  if (!header_changed_) return;
  DropReadAhead();
  if (stream_ && header_length_ && stream_->Writable()) {
    KeepForUndo(header_position_, header_length_);
    stream_->WriteAt(header_position_, header_.data(), header_length_);
    if (stream_->Writable()) NoteWriteEnd(uint64_t(header_position_) + header_length_);
  }
  header_changed_ = false;
}

// Under shared locking the header is written at once so other processes see it. Otherwise the
// write waits for a save, close or move.
void TPagedFile::MarkHeaderChanged() {
  header_changed_ = true;
  if (shared_locking_) SaveHeader();
}

void TPagedFile::NoteWriteEnd(uint64_t end) {
  if (end > cached_size_) {
    cached_size_ = end;
    recount_ = true;
  }
}

// Plain reads serve pages with gaps between them, pages over 32 KiB, and everything when
// read-ahead is off. Otherwise the mapping is tried first and the run second.
uint32_t TPagedFile::ReadPage(uint32_t page, void* buffer) {
  if (!read_ahead_ || page_stride_ != transfer_size_ || transfer_size_ == 0 || transfer_size_ > kRunBytes / 4)
    return ReadAt(buffer, transfer_size_, PageOffset(page));
  if (const uint8_t* bytes = PeekPage(page)) {
    std::memcpy(buffer, bytes, transfer_size_);
    if (!PeekFaulted()) return transfer_size_;
    // The file was cut short under the copy: the system's read tells what is there.
    return ReadAt(buffer, transfer_size_, PageOffset(page));
  }
  // A run counts only if it was read while the known size was what it is now.
  const bool in_run = run_count_ > 0 && run_size_ == cached_size_ && page >= run_first_ && page - run_first_ < run_count_;
  if (!in_run) {
    run_count_ = 0;
    const bool forward = last_read_ != 0 && page == last_read_ + 1;
    const bool backward = last_read_ > 1 && page + 1 == last_read_;
    streak_ = forward || backward ? streak_ + 1 : 0;
    if (streak_ >= kStreakBeforeRuns) {
      // A walk: the pages it will ask for next, as far as the file is known to reach; the
      // run doubles with each run read, up to kRunBytes.
      const uint32_t known = HasPage(page) ? page_count_ : 0;
      // A streak of 2 gives 4 pages and 3 gives 8, and per_run caps this at kRunBytes /
      // transfer_size_ (256 pages of 512 bytes). Going forward from page 10 with streak 3 and 100
      // known pages reads pages 10..17.
      const uint32_t grown = 4u << std::min<uint32_t>(streak_ - kStreakBeforeRuns, 12);
      const uint32_t per_run = std::max(1u, std::min(kRunBytes / transfer_size_, grown));
      const uint32_t first = forward ? page : (page > per_run ? page - per_run + 1 : 1);
      const uint32_t last = forward ? std::min<uint64_t>(uint64_t(page) + per_run - 1, known) : page;
      // A run is read only when the page is known to exist and the run covers more than that page.
      // run_count_ counts the pages read whole, which may be fewer than asked.
      if (known >= page && last > first) {
        run_.resize(size_t(last - first + 1) * transfer_size_);
        run_first_ = first;
        run_count_ = ReadPages(first, last - first + 1, run_.data());
        run_size_ = cached_size_;
      }
    }
  }
  last_read_ = page;
  if (run_count_ > 0 && page >= run_first_ && page - run_first_ < run_count_) {
    std::memcpy(buffer, run_.data() + size_t(page - run_first_) * transfer_size_, transfer_size_);
    return transfer_size_;
  }
  return ReadAt(buffer, transfer_size_, PageOffset(page));
}

// The streak is worked out here but kept only when the mapping answers. On failure last_read_ and
// streak_ are untouched, so ReadPage counts its own read of the page.
const uint8_t* TPagedFile::PeekPageMapping(uint32_t page) {
  if (!stream_ || !read_ahead_ || page_stride_ != transfer_size_ || transfer_size_ == 0 || transfer_size_ > kRunBytes / 4)
    return nullptr;
  const uint64_t at = PageOffset(page);
  // The mapping shows every process's writes as they are made, so it needs no dropping as a
  // run does; a walk lets go of the pages it has left behind. The processor's own fetching
  // ahead stops at each memory page: a walk asks for the record ahead itself.
  const bool forward = last_read_ != 0 && page == last_read_ + 1;
  const bool backward = last_read_ != 0 && page + 1 == last_read_;
  const uint32_t streak = forward || backward ? streak_ + 1 : 0;
  // A walk looks at the pages it goes to next at once, as far as the file is known to reach;
  // anything else at the one page.
  uint32_t first = page, count = 1;
  if (streak >= kStreakBeforeRuns) {
    const uint32_t run = kPeekRunBytes / transfer_size_;  // once a run
    if (forward) {
      // A forward look reaches at most kPeekRunBytes (128 pages of 512 bytes) and stops at the
      // known end. A page whose end lies past that end asks for 1 page and lets the mapping
      // decide.
      const uint64_t known = at + transfer_size_ <= cached_size_ ? (cached_size_ - at) / transfer_size_ : 1;
      count = uint32_t(std::min<uint64_t>(run, known));
    } else {
      // A backward look ends at page, so page is the last page of the look and the returned
      // pointer is offset to it.
      first = page > run ? page - run + 1 : 1;
      count = page - first + 1;
    }
  }
  const uint64_t first_at = PageOffset(first);
  const uint8_t* run_bytes = stream_->PeekMapped(first_at, size_t(count) * transfer_size_, cached_size_);
  if (!run_bytes) {
    peek_count_ = 0;
    return nullptr;
  }
  peek_bytes_ = run_bytes;
  peek_at_ = first_at;
  peek_first_ = first;
  peek_count_ = count;
  peek_generation_ = stream_->MappingGeneration();
  streak_ = streak;
  last_read_ = page;
  if (streak_ >= kStreakBeforeRuns) {
    FetchAhead(page, forward);
    // Windows are 4 MiB. On entering a new window in a file over 32 MiB, ReleaseMapped is given
    // the span around it; window 3 passes 8 MiB and 20 MiB.
    const uint64_t window = at / kResidentBytes;
    if (window != resident_window_) {
      resident_window_ = window;
      if (cached_size_ > kMappedWholeBytes)
        stream_->ReleaseMapped(window > 0 ? (window - 1) * kResidentBytes : 0, (window + 2) * kResidentBytes);
    }
  }
  return run_bytes + (at - first_at);
}

void TPagedFile::WritePage(uint32_t page, const void* buffer) {
  WriteAt(buffer, transfer_size_, PageOffset(page));
}

uint32_t TPagedFile::ReadAt(void* buffer, uint32_t count, uint64_t offset) {
  if (!stream_) return 0;
  // Byte-range locks here are advisory, so a read never meets a lock violation to retry.
  return uint32_t(stream_->ReadAt(offset, buffer, count));
}

uint32_t TPagedFile::ReadOften(void* buffer, uint32_t count, uint64_t offset) {
  if (stream_ && stream_->ReadMapped(offset, buffer, count, cached_size_)) return count;
  return ReadAt(buffer, count, offset);
}

// Only whole pages count: 1300 bytes of 512-byte pages is 2.
uint32_t TPagedFile::ReadPages(uint32_t first, uint32_t count, void* buffer) const {
  if (!stream_ || transfer_size_ == 0) return 0;
  const size_t got = stream_->ReadAt(PageOffset(first), buffer, size_t(count) * transfer_size_);
  return uint32_t(got / transfer_size_);
}

// Does nothing without a stream or on a read-only one. The bytes about to be overwritten are kept
// for undo before the write.
void TPagedFile::WriteAt(const void* buffer, uint32_t count, uint64_t offset) {
  DropReadAhead();
  if (!stream_ || !stream_->Writable()) return;
  KeepForUndo(offset, count);
  stream_->WriteAt(offset, buffer, count);
  NoteWriteEnd(offset + count);
}

// Only bytes below the size at BeginUndo are kept, since rollback cuts off the rest. A 300-byte
// write at 900 with undo_size_ 1000 keeps 100 bytes.
void TPagedFile::KeepForUndo(uint64_t offset, uint64_t count) {
  if (!undo_active_ || offset >= undo_size_) return;
  std::string old(size_t(std::min(count, undo_size_ - offset)), '\0');
  // The bytes were mostly read a moment ago under the same lock: from the mapping, then.
  if (!stream_->ReadMapped(offset, old.data(), old.size(), std::min(cached_size_, undo_size_)))
    old.resize(stream_->ReadAt(offset, old.data(), old.size()));
  undo_.emplace_back(offset, std::move(old));
}

void TPagedFile::BeginUndo() {
  undo_.clear();
  undo_size_ = stream_ ? stream_->Size() : 0;
  undo_active_ = stream_ && stream_->Writable();
}

void TPagedFile::CommitUndo() {
  undo_active_ = false;
  undo_.clear();
}

// Restoring in reverse means that, for a range written twice, the oldest copy is written last and
// is the one that stays.
void TPagedFile::RollbackUndo() {
  if (!undo_active_) return;
  undo_active_ = false;
  DropReadAhead();
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) stream_->WriteAt(it->first, it->second.data(), it->second.size());
  undo_.clear();
  if (stream_->Size() > undo_size_) stream_->SetSize(undo_size_);
  cached_size_ = undo_size_;
  recount_ = true;
}

// The flag is cleared first so LoadHeader does not save the very change it is meant to drop.
void TPagedFile::DiscardHeaderChanges() {
  header_changed_ = false;
  LoadHeader();
}

void TPagedFile::Sync() {
  if (stream_) stream_->Sync();
}

// A failed wait raises with the wait in seconds, 2500 ms passed as 2.5. Without a stream the
// answer is false, even when waiting.
bool TPagedFile::LockRange(uint64_t offset, uint64_t length, bool wait, bool shared) {
  DropReadAhead();  // what is read under the lock comes from the file
  if (!stream_) return false;
  if (stream_->LockRange(offset, length, wait, shared, lock_wait_ms_)) return true;
  if (!wait) return false;
  // A holder that keeps a range this long has stopped or hangs: waiting on helps nobody.
  throw EDbfError(FormatMessage(Msg::LockWaitExpired, file_name_, FormatShortest(lock_wait_ms_ / 1000.0)));
}

void TPagedFile::UnlockRange(uint64_t offset, uint64_t length) {
  DropReadAhead();  // nothing read under a lock outlives it
  if (stream_) stream_->UnlockRange(offset, length);
}

uint64_t TPagedFile::LockOffset(uint32_t page) const {
  if (virtual_locks_) return uint32_t(kVirtualLockBase - page);
  return PageOffset(page);
}

uint64_t TPagedFile::LockLength() const { return virtual_locks_ ? 1 : transfer_size_; }

bool TPagedFile::AcquirePageLock(uint32_t page, bool wait) {
  if (!shared_locking_) return true;
  return LockRange(LockOffset(page), LockLength(), wait);
}

void TPagedFile::ReleasePageLock(uint32_t page) {
  if (!shared_locking_) return;
  UnlockRange(LockOffset(page), LockLength());
}

// The mode to return to is amReadOnly for read-only modes and amSharedOpen otherwise, so a create
// mode is not run again and the file is not cut. The stream is then closed, which saves the
// header, and reopened exclusive.
void TPagedFile::AcquireExclusive() {
  if (saved_mode_ != amNone || !SharedAccess()) return;
  saved_mode_ = mode_ == amReadOnly || mode_ == amNone ? amReadOnly : amSharedOpen;
  CloseStream();
  mode_ = amExclusiveOpen;
  try {
    OpenStream();
  } catch (const plat::EFOpenError&) {
    // Somebody else has the file open: go on in shared access.
    ReleaseExclusive();
  }
}

void TPagedFile::ReleaseExclusive() {
  if (saved_mode_ == amNone) return;
  CloseStream();
  mode_ = saved_mode_;
  saved_mode_ = amNone;
  OpenStream();
}

}  // namespace dbf
