// Files with positioned reads and writes, emulated share modes and byte-range locks.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// How a file is opened. The share mode follows from it:
//  ReadOnly           read access, others may do anything;
//  SharedReadWrite    read-write, others may read and write;
//  ExclusiveReadWrite read-write, others may only read.
enum class FileAccess { ReadOnly, SharedReadWrite, ExclusiveReadWrite };

class File {
 public:
  // Opens an existing file (or creates it empty with `create`); throws EFOpenError.
  static std::unique_ptr<File> Open(const std::string& path, FileAccess access, bool create);
  // An in-memory file that starts empty.
  static std::unique_ptr<File> Memory();

  virtual ~File() = default;
  // Reads up to `count` bytes at `offset`; returns the number read (fewer at the end).
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
  // Writes all of `count` bytes at `offset`, or throws EInOutError with the system's
  // reason (a full disk, a file-size limit, a file opened read-only).
  virtual void WriteAt(uint64_t offset, const void* buffer, size_t count) = 0;
  virtual uint64_t Size() = 0;
  // Truncates or extends (with zero bytes); throws EInOutError when that fails.
  virtual void SetSize(uint64_t size) = 0;
  // Makes what was written durable; throws EInOutError when that fails.
  virtual void Sync() = 0;
  // Locks bytes [offset, offset + length): exclusively, or with `shared` so that other
  // shared holders may hold it too (a read-only file always locks shared). Without `wait`
  // one try; with `wait` tries again, soon at first and then every 10 ms, while another
  // holder keeps the range, for at most `wait_limit_ms` (negative: without limit). False
  // when the wait ran out, and on any other failure.
  virtual bool LockRange(uint64_t offset, uint64_t length, bool wait, bool shared = false, int wait_limit_ms = -1) = 0;
  virtual void UnlockRange(uint64_t offset, uint64_t length) = 0;
  virtual bool Writable() const = 0;
  // Closes the file and reports what the system says then (a write the system had kept back
  // may fail only now); the destructor closes a file not closed so, without a word.
  virtual void Close() = 0;
  // The first `length` bytes of the file as the system holds them now, mapped into memory and
  // kept current with every process's writes (a read costs no call); none when the file is
  // shorter or cannot be mapped. Valid while the file is open.
  virtual const volatile uint8_t* MapStart(size_t length) = 0;
  // For reads that come by the thousand (a walk): copies `count` bytes at `offset` out of a
  // mapping of the file, costing no call, and is true. False when it cannot, and then the
  // caller reads with ReadAt: no mapping, bytes beyond `known_size` (how far the caller last
  // saw the file reach), or the file cut short by another process while the bytes were
  // copied (see guarded_map.h). Mapped pages stay resident until ReleaseMapped.
  virtual bool ReadMapped(uint64_t offset, void* buffer, size_t count, uint64_t known_size) = 0;
  // The mapped bytes [offset, offset + count) themselves, read in place (null where
  // ReadMapped would fail). Valid until the next call on the file; MappedFaulted() after
  // using them tells whether the file was cut short meanwhile (they may then have been
  // zeros). They stay valid across later calls too, as long as MappingGeneration() stays the
  // same.
  virtual const uint8_t* PeekMapped(uint64_t offset, size_t count, uint64_t known_size) = 0;
  bool MappedFaulted() {
    std::atomic_signal_fence(std::memory_order_seq_cst);  // after the reads the caller made
    if (!mapping_faults_ || mapping_faults_->load(std::memory_order_acquire) == 0) return false;
    DropFaultedMapping();
    return true;
  }
  // Asks the processor to start fetching mapped bytes [offset, offset + count) that a read
  // will want soon (nothing when they are not mapped or lie beyond `known_size`).
  virtual void PrefetchMapped(uint64_t offset, size_t count, uint64_t known_size) = 0;
  // Lets the system take back the mapped pages outside bytes [keep_from, keep_to): a walk
  // keeps its neighbourhood resident, not the whole file it has read.
  virtual void ReleaseMapped(uint64_t keep_from, uint64_t keep_to) = 0;
  // Moves whenever the mapping PeekMapped reads from is made again or dropped (bytes it
  // showed before may then be gone); released pages stay where they are.
  uint32_t MappingGeneration() const { return mapping_generation_; }

 protected:
  // The mapping met a file cut short: it is dropped (and made again when next asked for).
  virtual void DropFaultedMapping() {}
  uint32_t mapping_generation_ = 0;
  // The fault count of the mapping PeekMapped reads from (see guarded_map.h); null: none.
  const std::atomic<uint32_t>* mapping_faults_ = nullptr;
};

// For tests: every change to disk files, told before it is made — what a power cut may keep
// or lose. Answering true makes it fail: a write or a size change as on a full disk, a
// rename as in a folder that cannot change. Empty: no such test.
struct FileEvent {
  enum Kind : uint8_t { feWrite, feSetSize, feCreate, feSync, feRename, feRemove, feSyncFolder };
  Kind kind;
  const std::string& path;     // the file (feSyncFolder: a file in the folder)
  const std::string* to;       // feRename: the new name
  uint64_t offset;             // feWrite: where; feSetSize: the new size
  const void* data;            // feWrite: the bytes
  size_t count;                // feWrite: how many
};
using FileEventHook = std::function<bool(const FileEvent& event)>;
void SetFileEventHook(FileEventHook hook);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Creates (or truncates) an empty file; throws EFOpenError.
void CreateEmptyFile(const std::string& path);
bool RemoveFile(const std::string& path);
// Makes a directory (nothing when it is there); throws EInOutError when it cannot.
void MakeDirectory(const std::string& path);
// Makes the folder and those above it that are missing.
void MakeDirectories(const std::string& path);
// The names in a directory (not "." and ".."); none when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);
// Removes an empty directory; false when it cannot.
bool RemoveDirectory(const std::string& path);
// Renames `from` to `to`, replacing `to` in one step; throws EInOutError when it fails.
void RenameFile(const std::string& from, const std::string& to);
// The local day (a civil day number) the file was last changed; 0 when it cannot be told.
int32_t ModificationDay(const std::string& path);
// `path` made absolute against the current directory (unchanged when it is absolute).
std::string AbsolutePath(const std::string& path);
// Makes the entries of the folder holding `path` (a rename into it) durable.
void SyncDirectoryOf(const std::string& path);
// When `path` does not exist, looks for a file of the same name in any letter case in
// the same directory; returns the found path, or `path` unchanged.
std::string ResolveCaseInsensitive(const std::string& path);

}  // namespace plat
