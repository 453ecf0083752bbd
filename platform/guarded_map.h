// Mappings of a file that survive the file being cut short under them.
//
// A mapped page past the end of its file faults with SIGBUS when touched, and another
// process may shorten a table at any time (a refused append cuts its record off again).
// Every GuardedMap is listed for one process-wide SIGBUS handler: a fault inside a listed
// mapping has a page of zeros put in place of the page that is gone and is counted on the
// mapping, and the access goes on. A reader that copies bytes out of the mapping therefore
// checks Faulted() after the copy: false means every byte copied was the file's; true means
// some may be zeros, the mapping is spoilt (Unmap it) and the bytes must be read again with a
// system read, which tells the truth about the file's end. A writer copying into a writable
// mapping checks the same way: true means some bytes went to the stand-in page, not the
// file, and the write must be made again with a system write. Faults outside every listed
// mapping go to the handler that was there before, or end the process as they would have.
//
// The list has a fixed number of places (kMaxGuardedMaps); when they are all taken, Map
// fails and the caller reads and writes without a mapping.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plat {

class GuardedMap {
 public:
  static constexpr int kMaxGuardedMaps = 256;

  GuardedMap() = default;
  GuardedMap(const GuardedMap&) = delete;
  GuardedMap& operator=(const GuardedMap&) = delete;
  ~GuardedMap() { Unmap(); }

  // Maps bytes [0, length) of the open file `fd` for reading, and for writing too when
  // `writable` (the file must be open for both), replacing any earlier mapping; false when
  // the system refuses or the list is full. Bytes beyond the file's end may be mapped but
  // must not be touched.
  bool Map(int fd, size_t length, bool writable = false);
  void Unmap();

  const uint8_t* Bytes() const { return base_; }
  // Null unless mapped for writing. A write that faulted (see Faulted) went nowhere.
  uint8_t* WritableBytes() const { return writable_ ? base_ : nullptr; }
  size_t Length() const { return length_; }
  bool Mapped() const { return base_ != nullptr; }
  // A page of the mapping was gone when touched since Map: see above.
  bool Faulted() const {
    std::atomic_signal_fence(std::memory_order_seq_cst);  // after the copy the caller made
    return faults_ && faults_->load(std::memory_order_acquire) != 0;
  }
  // The count Faulted() reads (null when not mapped), for a check without a call.
  const std::atomic<uint32_t>* FaultCount() const { return faults_; }
  // Lets the system take back the pages outside [keep_from, keep_to) (they are read again
  // from the file's cache when next touched): a walk keeps only its neighbourhood resident.
  void Release(size_t keep_from, size_t keep_to);

 private:
  uint8_t* base_ = nullptr;
  size_t length_ = 0;
  bool writable_ = false;
  int slot_ = -1;  // its place in the list
  const std::atomic<uint32_t>* faults_ = nullptr;  // the handler's count of faults there
};

}  // namespace plat
