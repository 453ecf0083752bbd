#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/civil_date.h"
#include "platform/exception.h"
#include "platform/guarded_map.h"
#include "platform/system.h"

namespace plat {
namespace {

// The byte whose lock stands for the share mode of an open; it lies beyond every lock
// position the engine uses (those stay at or below 0xEFFFFFFE).
constexpr off_t kShareLockOffset = 0xF0000000;

FileEventHook event_hook;

// Tells the test hook of a change; true: the change is to fail.
bool Told(FileEvent::Kind kind, const std::string& path, const std::string* to = nullptr, uint64_t offset = 0,
          const void* data = nullptr, size_t count = 0) {
  return event_hook && event_hook(FileEvent{kind, path, to, offset, data, count});
}

bool IsLockConflict(int err) { return err == EAGAIN || err == EACCES; }

bool SetOfdLock(int fd, short type, uint64_t offset, uint64_t length, int& err) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  err = errno;
  return false;
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, bool writable, std::string path) : fd_(fd), writable_(writable), path_(std::move(path)) {}
  ~PosixFile() override {
    start_.Unmap();
    view_.Unmap();
    if (fd_ >= 0) ::close(fd_);
  }

  void Close() override {
    start_.Unmap();
    DropView();
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw WriteError(path_, errno);
  }

  const volatile uint8_t* MapStart(size_t length) override {
    // A mapping that met a cut-short file holds zeros: a new one shows the file again.
    if (start_.Mapped() && start_.Length() >= length && !start_.Faulted()) return start_.Bytes();
    if (length == 0 || Size() < length) return nullptr;  // no bytes there to show
    if (!start_.Map(fd_, length)) return nullptr;
    return start_.Bytes();
  }

  const uint8_t* PeekMapped(uint64_t offset, size_t count, uint64_t known_size) override {
    if (offset + count > known_size || fd_ < 0 || view_refused_) return nullptr;
    if (offset + count > view_.Length()) {
      // The view reaches beyond the known end by a margin, so that a growing file is seldom
      // mapped again; those bytes are never read before a size query has counted them.
      constexpr uint64_t kGrain = uint64_t(64) << 20;
      const uint64_t length = (known_size / kGrain + 1) * kGrain;
      ++mapping_generation_;
      mapping_faults_ = nullptr;
      if (length > SIZE_MAX || !view_.Map(fd_, size_t(length), writable_)) {
        view_refused_ = true;  // reads go without a mapping, not asking for one each time
        return nullptr;
      }
      mapping_faults_ = view_.FaultCount();
    }
    return view_.Bytes() + offset;
  }

  void DropFaultedMapping() override { DropView(); }

  bool ReadMapped(uint64_t offset, void* buffer, size_t count, uint64_t known_size) override {
    const uint8_t* bytes = PeekMapped(offset, count, known_size);
    if (!bytes) return false;
    std::memcpy(buffer, bytes, count);
    return !MappedFaulted();
  }

  void PrefetchMapped(uint64_t offset, size_t count, uint64_t known_size) override {
    // A prefetch never faults, even on a page the file has lost meanwhile.
    if (count == 0 || offset + count > known_size || offset + count > view_.Length()) return;
    for (size_t at = 0; at < count; at += 64) __builtin_prefetch(view_.Bytes() + offset + at);
    __builtin_prefetch(view_.Bytes() + offset + count - 1);
  }

  void ReleaseMapped(uint64_t keep_from, uint64_t keep_to) override {
    if (!view_.Mapped()) return;
    const uint64_t length = view_.Length();
    view_.Release(size_t(std::min(keep_from, length)), size_t(std::min(keep_to, length)));
  }

  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
      ssize_t n = ::pread(fd_, out + done, count - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw ReadError(path_, errno);
      }
      if (n == 0) break;
      done += size_t(n);
    }
    return done;
  }

  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    if (!writable_) throw WriteError(path_, EBADF);
    if (Told(FileEvent::feWrite, path_, nullptr, offset, buffer, count)) throw WriteError(path_, ENOSPC);
    if (WriteMapped(offset, buffer, count)) return;
    size_t done = 0;
    auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
      ssize_t n = ::pwrite(fd_, in + done, count - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw WriteError(path_, errno);
      }
      if (n == 0) throw WriteError(path_, ENOSPC);
      done += size_t(n);
    }
    holds_ = std::max(holds_, offset + count);
  }

  // Asked by seeking to the end (every read and write names its own offset, so the position
  // serves nothing else): a status query marks the file's times as seen, and the system then
  // stamps the next write with a fine-grained time, a journal update at every shared write.
  uint64_t Size() override {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) throw ReadError(path_, errno);
    holds_ = uint64_t(end);
    return uint64_t(end);
  }

  void SetSize(uint64_t size) override {
    if (!writable_) return;
    if (Told(FileEvent::feSetSize, path_, nullptr, size)) throw WriteError(path_, ENOSPC);
    if (::ftruncate(fd_, off_t(size)) != 0) throw WriteError(path_, errno);
    holds_ = size;
  }

  void Sync() override {
    if (!writable_) return;
    Told(FileEvent::feSync, path_);
    if (::fsync(fd_) != 0) throw WriteError(path_, errno);
  }

  bool LockRange(uint64_t offset, uint64_t length, bool wait, bool shared, int wait_limit_ms) override {
    const short type = writable_ && !shared ? F_WRLCK : F_RDLCK;
    int err = 0;
    if (SetOfdLock(fd_, type, offset, length, err)) return true;  // the usual case: no clock read
    if (!wait || !IsLockConflict(err)) return false;
    const auto start = std::chrono::steady_clock::now();
    for (int pause = 1;; pause = std::min(pause * 2, 10)) {
      if (wait_limit_ms >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(wait_limit_ms))
        return false;
      SleepMs(pause);
      if (SetOfdLock(fd_, type, offset, length, err)) return true;
      if (!IsLockConflict(err)) return false;
    }
  }

  void UnlockRange(uint64_t offset, uint64_t length) override {
    // Called on every way out of a scope, so told rather than thrown; a lock left behind is
    // released by the system when the file closes.
    int err = 0;
    if (!SetOfdLock(fd_, F_UNLCK, offset, length, err)) ReportSecondaryError(path_, std::string("cannot unlock: ") + std::strerror(err));
  }

  bool Writable() const override { return writable_; }

 private:
  // Bytes the file already holds are overwritten through the view when there is one: a copy
  // into the system's cache of the file, as a write would make, without a system call. A file
  // another process cut short under the view faults the copy; it goes again by a write.
  // (Bytes past a cut inside the file's last memory page would not fault, and not count as
  // the file's: nothing writes there, as the sharing protocol asks the size again before
  // writing past what it wrote itself, and only a process holding the header cuts.)
  bool WriteMapped(uint64_t offset, const void* buffer, size_t count) {
    uint8_t* bytes = view_.WritableBytes();
    if (!bytes || count == 0 || offset + count > holds_ || offset + count > view_.Length()) return false;
    std::memcpy(bytes + offset, buffer, count);
    if (!view_.Faulted()) return true;
    DropView();
    return false;
  }

  void DropView() {
    view_.Unmap();
    mapping_faults_ = nullptr;
    ++mapping_generation_;
  }

  int fd_;
  bool writable_;
  std::string path_;
  GuardedMap start_;  // MapStart's
  GuardedMap view_;   // ReadMapped's: from the file's start, when one was asked for
  bool view_refused_ = false;
  uint64_t holds_ = 0;  // the file holds at least these bytes (unless another process cut it)
};

class MemoryFile final : public File {
 public:
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    if (offset >= data_.size()) return 0;
    size_t n = std::min<uint64_t>(count, data_.size() - offset);
    std::memcpy(buffer, data_.data() + offset, n);
    return n;
  }
  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    if (count == 0) return;
    if (offset + count > data_.size()) data_.resize(offset + count);
    std::memcpy(data_.data() + offset, buffer, count);
  }
  uint64_t Size() override { return data_.size(); }
  void SetSize(uint64_t size) override { data_.resize(size); }
  void Sync() override {}
  bool LockRange(uint64_t, uint64_t, bool, bool, int) override { return true; }
  void UnlockRange(uint64_t, uint64_t) override {}
  bool Writable() const override { return true; }
  const volatile uint8_t* MapStart(size_t) override { return nullptr; }  // nobody else writes it
  bool ReadMapped(uint64_t, void*, size_t, uint64_t) override { return false; }  // ReadAt costs no call
  const uint8_t* PeekMapped(uint64_t, size_t, uint64_t) override { return nullptr; }
  void PrefetchMapped(uint64_t, size_t, uint64_t) override {}
  void ReleaseMapped(uint64_t, uint64_t) override {}
  void Close() override {}

 private:
  std::vector<uint8_t> data_;
};

}  // namespace

void SetFileEventHook(FileEventHook hook) { event_hook = std::move(hook); }

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[4096];
  if (!::getcwd(buffer, sizeof buffer)) return path;
  return std::string(buffer) + "/" + path;
}

void SyncDirectoryOf(const std::string& path) {
  Told(FileEvent::feSyncFolder, path);
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw WriteError(dir, errno);
  const int result = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (result != 0 && err != EINVAL) throw WriteError(dir, err);  // some file systems cannot sync a folder
}

std::unique_ptr<File> File::Open(const std::string& path, FileAccess access, bool create) {
  const bool writable = access != FileAccess::ReadOnly;
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (create) {
    flags |= O_CREAT | O_TRUNC;
    Told(FileEvent::feCreate, path);
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) throw OpenError(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    throw OpenError(path, err);
  }
  // Share modes: a writer holds a read lock on the share byte, an exclusive writer a write
  // lock, so an exclusive open fails while anybody else writes and vice versa.
  if (writable) {
    short type = access == FileAccess::ExclusiveReadWrite ? F_WRLCK : F_RDLCK;
    int err = 0;
    if (!SetOfdLock(fd, type, kShareLockOffset, 1, err)) {
      ::close(fd);
      throw OpenError(path, IsLockConflict(err) ? EBUSY : err);
    }
  }
  return std::make_unique<PosixFile>(fd, writable, path);
}

std::unique_ptr<File> File::Memory() { return std::make_unique<MemoryFile>(); }

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CreateEmptyFile(const std::string& path) {
  Told(FileEvent::feCreate, path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw OpenError(path, errno);
  ::close(fd);
}

bool RemoveFile(const std::string& path) {
  if (event_hook && ::access(path.c_str(), F_OK) == 0) Told(FileEvent::feRemove, path);  // a test listens
  return ::unlink(path.c_str()) == 0;
}

void MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) throw WriteError(path, errno);
}

void MakeDirectories(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string parent = path.substr(0, at);
    if (!IsDirectory(parent)) MakeDirectory(parent);
  }
  if (!IsDirectory(path)) MakeDirectory(path);
}

bool RemoveDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

int32_t ModificationDay(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  struct tm local {};
  if (!::localtime_r(&st.st_mtime, &local)) return 0;
  return DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void RenameFile(const std::string& from, const std::string& to) {
  if (Told(FileEvent::feRename, from, &to)) throw WriteError(to, EROFS);
  if (::rename(from.c_str(), to.c_str()) != 0) throw WriteError(to, errno);
}

std::string ResolveCaseInsensitive(const std::string& path) {
  if (FileExists(path)) return path;
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return path;
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  if (found.empty()) return path;
  return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

}  // namespace plat
