#include "platform/guarded_map.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace plat {
namespace {

// One listed mapping. `start` 0: the place is free (or being filled: `end` is written before
// `start`, and `start` cleared before the mapping goes). The handler reads only atomics.
struct Guard {
  std::atomic<uintptr_t> start{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<uint32_t> faults{0};
  std::atomic<int> protection{PROT_READ};  // the stand-in page's: writable for a writable mapping
  std::atomic<bool> taken{false};
};

Guard guards[GuardedMap::kMaxGuardedMaps];
uintptr_t page_size = 4096;
struct sigaction previous_handler;
std::once_flag installed;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  // Only a fault of this process's own accesses (not a signal another process sent).
  const int listed = info->si_code > 0 ? GuardedMap::kMaxGuardedMaps : 0;
  for (int i = 0; i < listed; ++i) {
    Guard& guard = guards[i];
    const uintptr_t start = guard.start.load(std::memory_order_acquire);
    if (start == 0 || at < start || at >= guard.end.load(std::memory_order_acquire)) continue;
    void* page = reinterpret_cast<void*>(at & ~(page_size - 1));
    const int protection = guard.protection.load(std::memory_order_acquire);
    if (::mmap(page, page_size, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      guard.faults.fetch_add(1, std::memory_order_acq_rel);
      return;  // the access starts again: a read finds zeros, a write goes nowhere
    }
    break;
  }
  if ((previous_handler.sa_flags & SA_SIGINFO) && previous_handler.sa_sigaction) {
    previous_handler.sa_sigaction(signal, info, context);
  } else if (previous_handler.sa_handler != SIG_DFL && previous_handler.sa_handler != SIG_IGN) {
    previous_handler.sa_handler(signal);
  } else {
    // Not ours: the default action ends the process, as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(signal);
  }
}

void Install() {
  page_size = uintptr_t(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous_handler);
}

}  // namespace

bool GuardedMap::Map(int fd, size_t length, bool writable) {
  Unmap();
  if (length == 0) return false;
  std::call_once(installed, Install);
  int slot = -1;
  for (int i = 0; i < kMaxGuardedMaps && slot < 0; ++i) {
    bool expected = false;
    if (guards[i].taken.compare_exchange_strong(expected, true)) slot = i;
  }
  if (slot < 0) return false;
  const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* at = ::mmap(nullptr, length, protection, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) {
    guards[slot].taken.store(false);
    return false;
  }
  Guard& guard = guards[slot];
  guard.faults.store(0);
  guard.protection.store(protection, std::memory_order_release);
  guard.end.store(reinterpret_cast<uintptr_t>(at) + length, std::memory_order_release);
  guard.start.store(reinterpret_cast<uintptr_t>(at), std::memory_order_release);
  base_ = static_cast<uint8_t*>(at);
  writable_ = writable;
  length_ = length;
  slot_ = slot;
  faults_ = &guard.faults;
  return true;
}

void GuardedMap::Unmap() {
  if (!base_) return;
  Guard& guard = guards[slot_];
  guard.start.store(0, std::memory_order_release);
  ::munmap(const_cast<uint8_t*>(base_), length_);
  guard.end.store(0);
  guard.taken.store(false, std::memory_order_release);
  base_ = nullptr;
  writable_ = false;
  length_ = 0;
  slot_ = -1;
  faults_ = nullptr;
}


void GuardedMap::Release(size_t keep_from, size_t keep_to) {
  if (!base_) return;
  const size_t page = size_t(page_size);
  const size_t low = keep_from / page * page;
  const size_t high = std::min(length_, (keep_to + page - 1) / page * page);
  auto* base = const_cast<uint8_t*>(base_);
  if (low > 0) ::madvise(base, low, MADV_DONTNEED);
  if (high < length_) ::madvise(base + high, length_ - high, MADV_DONTNEED);
}

}  // namespace plat
