#include "index/index_page.h"

#include <algorithm>
#include <cstring>

#include "engine/messages.h"
#include "index/index_file.h"
#include "platform/endian.h"

namespace dbf {

using plat::GetLE32;
using plat::PutLE32;

namespace {
[[noreturn]] void Assert(const char* what) { throw EAssertionFailed(std::string("Index assertion failed: ") + what); }
}  // namespace

TIndexPage::TIndexPage(TIndexFile& owner) : owner_(owner) {
  // Slack after the page keeps the slot past a full page inside the buffer.
  buffer_.assign(size_t(owner.PageSize() + 2 * owner.RecordSize() + 16), 0);
  Clear();
}

TIndexPage::~TIndexPage() {
  child_.reset();
  try {
    Flush();
  } catch (...) {
  }
}

void TIndexPage::Clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  child_.reset();
  parent_ = nullptr;
  page_number_ = -1;
  current_index_ = -1;
  current_entry_ = nullptr;
  entry_span_ = 1;
  modified_ = false;
  low_index_ = 0;
  high_index_ = -1;
  lock_count_ = 0;
}

int TIndexPage::Depth() const { return parent_ ? parent_->Depth() + 1 : 0; }

bool TIndexPage::OnSentinel() const {
  return current_entry_ == owner_.BeforeFirst() || current_entry_ == owner_.AfterLast();
}

void TIndexPage::AllocatePage() { page_number_ = int32_t(owner_.AllocatePage()); }

void TIndexPage::Lock() {
  if (lock_count_ == 0 && page_number_ > 0) owner_.LockIndexPage(uint32_t(page_number_));
  ++lock_count_;
}

void TIndexPage::Unlock() {
  if (lock_count_ <= 0) Assert("unlocking a page that is not locked");
  if (--lock_count_ == 0) {
    if (owner_.SharedLocking()) Flush();
    if (page_number_ > 0) owner_.UnlockIndexPage(uint32_t(page_number_));
  }
}

void TIndexPage::Flush() {
  if (modified_ && page_number_ > 0) owner_.WriteIndexPage(uint32_t(page_number_), buffer_.data());
  modified_ = false;
}

void TIndexPage::FlushChain() {
  for (TIndexPage* level = this; level; level = level->child_.get()) level->Flush();
}

void TIndexPage::UpdateBounds(bool inner) {
  const int count = std::max(KeyCount(), inner ? -1 : 0);
  low_index_ = 0;
  high_index_ = inner ? count : count - 1;
}

void TIndexPage::ResetBounds() {
  const bool inner = child_ != nullptr;
  low_index_ = 0;
  high_index_ = inner ? KeyCount() : KeyCount() - 1;
}

void TIndexPage::Load(int32_t page) {
  if (page == page_number_ && !owner_.SharedLocking()) return;
  Flush();
  if (lock_count_ != 0) Assert("loading another page while locked");
  page_number_ = page;
  current_index_ = -1;
  current_entry_ = nullptr;
  if (page <= 0 || uint64_t(page) + owner_.PageUnits() - 1 > owner_.UnitCount()) return;  // not in the file
  owner_.ReadIndexPage(uint32_t(page), buffer_.data());
  const bool inner = IsInner();
  UpdateBounds(inner);
  if (inner) {
    if (!child_) {
      if (Depth() + 1 >= idx::kMaxLevels) throw EDbfError(owner_.DamagedMessage());
      child_ = NewOfSameClass();
      child_->SetParentLevel(this);
    }
  } else {
    child_.reset();
    SetCurrent(low_index_);
  }
}

void TIndexPage::LoadChild() {
  if (child_) child_->Load(int32_t(CurrentChildPageNo()));
}

void TIndexPage::SetCurrent(int index) {
  if (index == current_index_) return;
  const bool inner = child_ != nullptr;
  const int top = inner ? high_index_ : high_index_ + 1;
  if (index < low_index_) {
    current_index_ = low_index_ - 1;
    current_entry_ = owner_.BeforeFirst();
  } else if (index > top) {
    current_index_ = top + 1;
    current_entry_ = owner_.AfterLast();
  } else {
    current_index_ = index;
    current_entry_ = EntryAddress(index);
    if (inner) LoadChild();
  }
}

void TIndexPage::Position(int index) {
  current_index_ = index;
  current_entry_ = EntryAddress(index);
}

int TIndexPage::CompareCurrent(const uint8_t* key) { return owner_.CompareKeys(key, CurrentKey()); }

int TIndexPage::Find(const uint8_t* key, int32_t mode) {
  const bool leaf = child_ == nullptr;
  int low = low_index_ - 1, high = high_index_;
  int result = -1;
  if (leaf) {
    if (high_index_ == -1) {
      Position(0);
      return 1;
    }
    Position(high_index_);
    result = CompareCurrent(key);
    if (result > 0) {
      Position(high_index_ + 1);
      return result;
    }
  }
  while (high != low + 1 && high > low) {
    const int mid = (low + high) / 2;
    Position(mid);
    result = CompareCurrent(key);
    if (result < 0) high = mid;
    else if (mode == -3) low = mid;
    else if (result > 0) low = mid;
    else high = mid;
  }
  if (current_index_ != high || !current_entry_) Position(high);
  if (!leaf) {
    LoadChild();
    return result;
  }
  if (result > 0) {
    result = CompareCurrent(key);
    if (result > 0) Assert("a leaf search ended before the search key");
  }
  if (result != 0 || mode <= 0) return result;
  const int start = current_index_;
  int stop = high_index_ + 1;
  while (current_index_ != stop) {
    if (current_index_ != start) {
      current_entry_ = EntryAddress(current_index_);
      result = CompareCurrent(key);
    }
    if (result != 0 || CurrentRecordNo() == uint32_t(mode)) {
      stop = current_index_;
    } else {
      ++current_index_;
      result = 1;
    }
  }
  if (result != 0) {
    current_index_ = -1;
    SetCurrent(stop);
  }
  return result;
}

void TIndexPage::InsertEntry(uint32_t record, const uint8_t* key, uint32_t child) {
  Lock();
  const bool inner = child_ != nullptr;
  const int free = owner_.MaxEntries() - KeyCount() - (inner ? 1 : 0);
  if (free <= 0) Assert("inserting into a full page");
  const int R = owner_.RecordSize();
  size_t bytes = size_t(KeyCount() - current_index_) * size_t(R);
  if (inner || free > 1) bytes += size_t(owner_.EntryPrefix());
  uint8_t* at = EntryAddress(current_index_);
  std::memmove(at + R, at, bytes);
  ++high_index_;
  IncrementKeyCount();
  current_entry_ = at;
  WriteEntry(record, key, child);
  Unlock();
}

void TIndexPage::WriteEntry(uint32_t record, const uint8_t* key, uint32_t child) {
  if (current_index_ < 0 || current_index_ > high_index_) Assert("writing an entry outside the page");
  if (parent_ && current_index_ == high_index_) parent_->WriteEntry(0, key, uint32_t(page_number_));
  uint8_t* k = CurrentKey();
  if (key) {
    std::memmove(k, key, size_t(owner_.KeyLength()));
  } else if (owner_.KeyType() == 'C') {
    k[0] = 0;
  } else {
    std::memset(k, 0, size_t(owner_.KeyLength()));
  }
  SetCurrentPointers(record, child);
  MarkModified();
}

void TIndexPage::GrowRoot() {
  std::unique_ptr<TIndexPage> root = NewOfSameClass();
  root->AllocatePage();
  root->Lock();
  owner_.LockTagHeader();
  owner_.SetRootPage(uint32_t(root->page_number_));
  root->high_index_ = 0;
  root->current_index_ = 0;
  root->current_entry_ = root->EntryAddress(0);
  root->SetKeyCount(0);
  std::unique_ptr<TIndexPage> old_root = owner_.ReleaseRoot(*this);
  root->child_ = std::move(old_root);
  root->WriteEntry(0, KeyAddress(0), uint32_t(page_number_));
  TIndexPage* new_root = root.get();
  owner_.SetRoot(std::move(root));
  SetParentLevel(new_root);
  owner_.WriteTagHeaderNow();
}

void TIndexPage::Split() {
  bool grew = false;
  if (!parent_) {
    GrowRoot();  // the new root comes locked
    grew = true;
  } else {
    parent_->Lock();
  }
  Lock();
  const bool inner = child_ != nullptr;
  const int n = KeyCount();
  int left = n / 2;
  if (inner && n % 2 == 1) ++left;
  int right = n - left;
  if (right > left && current_index_ > left) {
    ++left;
    --right;
  } else if (right < left && current_index_ < left) {
    --left;
    ++right;
  }
  const int d = current_index_;
  std::unique_ptr<TIndexPage> page = NewOfSameClass();
  page->AllocatePage();
  page->MarkModified();
  MarkModified();
  const int R = owner_.RecordSize();
  size_t bytes = size_t(right) * size_t(R);
  if (inner) bytes += size_t(owner_.EntryPrefix());
  std::memcpy(page->EntryAddress(0), EntryAddress(left), bytes);
  if (!inner) SetEntryPointers(left, 0, 0);
  page->SetKeyCount(right);
  SetKeyCount(n - right - (inner ? 1 : 0));
  high_index_ = inner ? KeyCount() : KeyCount() - 1;
  const uint32_t new_page = uint32_t(page->page_number_);
  parent_->InsertEntry(0, KeyAddress(left - 1), uint32_t(page_number_));
  parent_->SetEntryPointers(parent_->current_index_ + 1, 0, new_page);
  page.reset();  // written now
  Unlock();
  parent_->Unlock();
  if (grew) owner_.UnlockTagHeader();
  if (d >= left) {
    parent_->SetCurrent(parent_->current_index_ + 1);
    SetCurrent(d - left);
  } else {
    current_index_ = -1;
    SetCurrent(d);
  }
}

void TIndexPage::DeleteEntry() {
  const int n = KeyCount();
  if (n < 0) return;
  if (n > current_index_ && current_index_ >= 0) {
    size_t bytes = size_t(n - current_index_ - 1) * size_t(owner_.RecordSize());
    if (n < owner_.MaxEntries()) bytes += size_t(owner_.EntryPrefix());
    uint8_t* at = EntryAddress(current_index_);
    std::memmove(at, at + owner_.RecordSize(), bytes);
  }
  SetKeyCount(n - 1);
  // A leaf marks its end with a zero pointer in the slot after its last key. From a full
  // page no prefix moved down, and the old last entry would make the page read as inner.
  if (!child_ && n - 1 >= 0) SetEntryPointers(n - 1, 0, 0);
  --high_index_;
  if (high_index_ < current_index_) {
    current_index_ = -1;
    SetCurrent(high_index_);
    if (parent_ && current_index_ >= 0) parent_->WriteEntry(0, CurrentKey(), uint32_t(page_number_));
  }
  const bool inner = child_ != nullptr;
  const bool empty = inner ? KeyCount() < 0 : KeyCount() == 0;
  MarkModified();
  if (empty && parent_) parent_->DeleteEntry();
  if (child_) {
    // The current entry may now name another page: the level below follows it.
    if (current_index_ >= low_index_ && current_index_ <= high_index_ && !OnSentinel()) LoadChild();
    child_->GoFirstDown();
  }
}

void TIndexPage::SetParentLevel(TIndexPage* level) {
  if (level == parent_) return;
  parent_ = level;
  // Entry spans from the leaf upwards.
  TIndexPage* leaf = this;
  while (leaf->child_) leaf = leaf->child_.get();
  int64_t span = 1;
  for (TIndexPage* p = leaf; p; p = p->parent_) {
    p->entry_span_ = int32_t(span);
    span = std::min<int64_t>(span * owner_.MaxEntries(), int64_t(1) << 28);
  }
}

int32_t TIndexPage::CurrentRecordInBounds() {
  if (current_index_ < low_index_ || current_index_ > high_index_ || OnSentinel()) return -1;
  return int32_t(CurrentRecordNo());
}

void TIndexPage::GoFirstDown() {
  for (TIndexPage* level = this; level; level = level->child_.get()) {
    level->SetCurrent(level->low_index_);
    // The level below may still hold a page this entry no longer names (after a deletion).
    if (level->child_ && !level->OnSentinel() && level->current_entry_) level->LoadChild();
  }
}

void TIndexPage::GoLastDown() {
  for (TIndexPage* level = this; level; level = level->child_.get()) {
    level->SetCurrent(level->high_index_);
    if (level->child_ && !level->OnSentinel() && level->current_entry_) level->LoadChild();
  }
}

bool TIndexPage::StepForward() {
  if (current_index_ < high_index_) {
    SetCurrent(current_index_ + 1);
    if (child_) child_->GoFirstDown();
    return true;
  }
  return parent_ ? parent_->StepForward() : false;
}

bool TIndexPage::StepBack() {
  if (current_index_ > low_index_) {
    SetCurrent(current_entry_ == owner_.AfterLast() ? current_index_ - 2 : current_index_ - 1);
    if (child_) child_->GoLastDown();
    return true;
  }
  return parent_ ? parent_->StepBack() : false;
}

// --- MDX layout: 8-byte page header; entries of record/child (4 bytes) then the key ---

uint8_t* TMdxPage::EntryAddress(int index) { return buffer_.data() + 8 + size_t(std::max(index, 0)) * size_t(owner_.RecordSize()); }
uint32_t TMdxPage::CurrentChildPageNo() { return current_entry_ ? GetLE32(current_entry_) : 0; }
uint8_t* TMdxPage::CurrentKey() { return current_entry_ + 4; }
int TMdxPage::KeyCount() {
  const int32_t n = int32_t(GetLE32(buffer_.data()));
  return std::clamp(n, -1, owner_.MaxEntries());  // a damaged count never leaves the buffer
}
uint8_t* TMdxPage::KeyAddress(int index) { return EntryAddress(index) + 4; }
uint32_t TMdxPage::CurrentRecordNo() { return current_entry_ ? GetLE32(current_entry_) : 0; }
bool TMdxPage::IsInner() {
  const int n = KeyCount();
  return n >= 0 && n < owner_.MaxEntries() && GetLE32(EntryAddress(n)) != 0;
}
void TMdxPage::IncrementKeyCount() { PutLE32(buffer_.data(), uint32_t(KeyCount() + 1)); }
void TMdxPage::SetKeyCount(int count) { PutLE32(buffer_.data(), uint32_t(count)); }
void TMdxPage::SetCurrentPointers(uint32_t record, uint32_t child) {
  PutLE32(current_entry_, ChildLevel() ? child : record);
}
void TMdxPage::SetEntryPointers(int index, uint32_t record, uint32_t child) {
  PutLE32(EntryAddress(index), ChildLevel() ? child : record);
}
std::unique_ptr<TIndexPage> TMdxPage::NewOfSameClass() { return std::make_unique<TMdxPage>(owner_); }

// --- NDX layout: 4-byte page header; entries of child (4), record (4), then the key ---

uint8_t* TNdxPage::EntryAddress(int index) { return buffer_.data() + 4 + size_t(std::max(index, 0)) * size_t(owner_.RecordSize()); }
uint32_t TNdxPage::CurrentChildPageNo() { return current_entry_ ? GetLE32(current_entry_) : 0; }
uint8_t* TNdxPage::CurrentKey() { return current_entry_ + 8; }
int TNdxPage::KeyCount() {
  const int32_t n = int32_t(GetLE32(buffer_.data()));
  return std::clamp(n, -1, owner_.MaxEntries());
}
uint8_t* TNdxPage::KeyAddress(int index) { return EntryAddress(index) + 8; }
uint32_t TNdxPage::CurrentRecordNo() { return current_entry_ ? GetLE32(current_entry_ + 4) : 0; }
bool TNdxPage::IsInner() { return GetLE32(EntryAddress(0)) != 0; }
void TNdxPage::IncrementKeyCount() { PutLE32(buffer_.data(), uint32_t(KeyCount() + 1)); }
void TNdxPage::SetKeyCount(int count) { PutLE32(buffer_.data(), uint32_t(count)); }
void TNdxPage::SetCurrentPointers(uint32_t record, uint32_t child) {
  PutLE32(current_entry_ + 4, record);
  PutLE32(current_entry_, child);
}
void TNdxPage::SetEntryPointers(int index, uint32_t record, uint32_t child) {
  PutLE32(EntryAddress(index) + 4, record);
  PutLE32(EntryAddress(index), child);
}
std::unique_ptr<TIndexPage> TNdxPage::NewOfSameClass() { return std::make_unique<TNdxPage>(owner_); }

}  // namespace dbf
