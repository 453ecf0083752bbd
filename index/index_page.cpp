#include "index/index_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/messages.h"
#include "index/index_format.h"
#include "platform/endian.h"
#include "platform/exception.h"

namespace dbf {

using plat::GetLE32;
using plat::PutLE32;

namespace {
[[noreturn]] void Assert(const char* what) { throw EAssertionFailed(FormatMessage(Msg::IndexAssertion, what)); }
}  // namespace

TIndexPage::TIndexPage(TPageHost& host) : host_(host) {
  // Slack after the page keeps the slot past a full page (and a moved trailing pointer)
  // inside the buffer, for the largest entry of any tag.
  buffer_.assign(size_t(host.PageSize()) + 256, 0);
  Clear();
}

TIndexPage::~TIndexPage() {
  child_.reset();
  try {
    Flush();
  } catch (const std::exception& e) {
    plat::ReportSecondaryError("an index page was lost", e.what());
  }
}

void TIndexPage::Clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  child_.reset();
  spare_.reset();
  parent_ = nullptr;
  page_number_ = -1;
  current_index_ = -1;
  current_entry_ = nullptr;
  entry_span_ = 1;
  modified_ = false;
  range_low_page_ = range_high_page_ = 0;
  RangeLowEntry = RangeHighEntry = 0;
  low_index_ = 0;
  high_index_ = -1;
  lock_count_ = 0;
}

void TIndexPage::Discard() {
  // The levels below go unwritten too: a level writes its changes when it is destroyed.
  modified_ = false;
  if (child_) child_->Discard();
  if (spare_) spare_->Discard();
  Clear();
}

int TIndexPage::Depth() const { return parent_ ? parent_->Depth() + 1 : 0; }

bool TIndexPage::OnBeforeFirst() const { return current_entry_ == host_.BeforeFirst(); }
bool TIndexPage::OnAfterLast() const { return current_entry_ == host_.AfterLast(); }
bool TIndexPage::OnSentinel() const { return OnBeforeFirst() || OnAfterLast(); }

void TIndexPage::AllocatePage() { page_number_ = int32_t(host_.AllocatePage()); }

void TIndexPage::Lock() {
  if (lock_count_ == 0 && page_number_ > 0) host_.LockPage(uint32_t(page_number_));
  ++lock_count_;
}

void TIndexPage::Unlock() {
  if (lock_count_ <= 0) Assert("unlocking a page that is not locked");  // I7
  if (--lock_count_ == 0) {
    // The page goes out before its lock, so whoever takes the lock next reads it.
    if (host_.Shared()) Flush();
    if (page_number_ > 0) host_.UnlockPage(uint32_t(page_number_));
  }
}

void TIndexPage::Flush() {
  if (modified_ && page_number_ > 0) host_.WritePage(uint32_t(page_number_), buffer_.data());
  modified_ = false;
}

void TIndexPage::FlushChain() {
  for (TIndexPage* level = this; level; level = level->child_.get()) level->Flush();
}

void TIndexPage::UpdateBounds(bool inner) {
  const int count = KeyCount();
  low_index_ = range_low_page_ != 0 && page_number_ == range_low_page_ ? RangeLowEntry : 0;
  if (range_high_page_ != 0 && page_number_ == range_high_page_) high_index_ = RangeHighEntry;
  else high_index_ = inner ? std::max(count, -1) : std::max(count, 0) - 1;
}

void TIndexPage::ResetBounds() {
  const int count = KeyCount();
  low_index_ = 0;
  high_index_ = child_ ? std::max(count, -1) : std::max(count, 0) - 1;
}

void TIndexPage::SetRangeLowPage(int32_t page) {
  range_low_page_ = page;
  UpdateBounds(child_ != nullptr);
}

void TIndexPage::SetRangeHighPage(int32_t page) {
  range_high_page_ = page;
  UpdateBounds(child_ != nullptr);
}

void TIndexPage::Load(int32_t page) {
  if (page == page_number_ && !host_.Shared()) return;
  Flush();
  if (lock_count_ != 0) Assert("loading another page while locked");  // I7
  if (!host_.PageExists(page)) host_.Damaged();  // only a damaged tree names such a page
  page_number_ = page;
  current_index_ = -1;
  current_entry_ = nullptr;
  host_.ReadPage(uint32_t(page), buffer_.data());
  const bool inner = IsInner();
  if (inner && !child_) {
    if (Depth() + 1 >= idx::kMaxLevels) host_.Damaged();  // I3
    child_ = spare_ ? std::move(spare_) : NewOfSameClass();
    child_->SetParentLevel(this);
  } else if (!inner && child_) {
    child_->Retire();
    spare_ = std::move(child_);
    SetParentLevel(parent_);  // spans from this, now the leaf level
  }
  UpdateBounds(inner);
  if (!inner) SetCurrent(low_index_);
}

void TIndexPage::Retire() {
  Flush();
  if (child_) {
    child_->Retire();
    spare_ = std::move(child_);
  }
  // As a new level: no page, no position, no range.
  page_number_ = -1;
  current_index_ = -1;
  current_entry_ = nullptr;
  range_low_page_ = range_high_page_ = 0;
  RangeLowEntry = RangeHighEntry = 0;
  low_index_ = 0;
  high_index_ = -1;
}

void TIndexPage::LoadChild() {
  if (child_) child_->Load(int32_t(CurrentChildPageNo()));
}

void TIndexPage::SetCurrent(int index) {
  if (index == current_index_ && current_entry_) return;
  const bool inner = child_ != nullptr;
  const int top = inner ? high_index_ : high_index_ + 1;
  if (index < low_index_) {
    current_index_ = low_index_ - 1;
    current_entry_ = host_.BeforeFirst();
  } else if (index > top) {
    current_index_ = top + 1;
    current_entry_ = host_.AfterLast();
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

int TIndexPage::CompareCurrent(const uint8_t* key) { return host_.CompareKeys(key, CurrentKey()); }

int TIndexPage::Find(const uint8_t* key, int32_t mode) {
  const bool leaf = child_ == nullptr;
  int low = low_index_ - 1, high = high_index_;
  int result = -1;
  if (leaf) {
    if (high_index_ < low_index_) {  // no usable entry
      Position(std::max(high_index_ + 1, 0));
      return 1;
    }
    Position(high_index_);
    result = CompareCurrent(key);
    if (result > 0) {
      Position(high_index_ + 1);
      return result;
    }
  }
  while (high > low + 1) {
    const int mid = (low + high) / 2;
    Position(mid);
    result = CompareCurrent(key);
    if (result < 0) high = mid;
    else if (mode == fmAfterEqual) low = mid;
    else if (result > 0) low = mid;
    else high = mid;
  }
  if (current_index_ != high || !current_entry_) Position(std::max(high, 0));
  if (!leaf) {
    if (high < 0 || high > KeyCount()) host_.Damaged();
    LoadChild();
    return result;
  }
  if (result > 0) {
    result = CompareCurrent(key);
    if (result > 0) Assert("a leaf search ended before the search key");  // I1
  }
  if (result != 0 || mode <= 0) return result;
  // The record among the equal keys of this leaf.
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
  const int free = host_.MaxEntries() - KeyCount() - (inner ? 1 : 0);
  if (free <= 0) Assert("inserting into a full page");  // I4
  if (current_index_ < 0 || current_index_ > KeyCount() + (inner ? 1 : 0)) Assert("inserting outside the page");
  const int R = host_.RecordSize();
  size_t bytes = size_t(KeyCount() - current_index_) * size_t(R);
  // The trailing pointer (inner) or the zero pointer marking a leaf's end moves up too,
  // unless the leaf becomes full and has no slot for it.
  if (inner || free > 1) bytes += size_t(host_.EntryPrefix());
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
  // This entry holds the page's highest key: the parent's entry for the page follows it.
  if (parent_ && current_index_ == high_index_) parent_->WriteEntry(0, key, uint32_t(page_number_));
  uint8_t* k = CurrentKey();
  if (key) {
    std::memmove(k, key, size_t(host_.KeyLength()));
  } else if (host_.CharacterKeys()) {
    k[0] = 0;
  } else {
    std::memset(k, 0, size_t(host_.KeyLength()));
  }
  SetCurrentPointers(record, child);
  MarkModified();
}

void TIndexPage::GrowRoot() {
  std::unique_ptr<TIndexPage> root = NewOfSameClass();
  root->AllocatePage();
  root->Lock();
  host_.LockTagHeader();
  root->high_index_ = 0;
  root->current_index_ = 0;
  root->current_entry_ = root->EntryAddress(0);
  root->SetKeyCount(0);
  TIndexPage* new_root = root.get();
  std::unique_ptr<TIndexPage> old_root = host_.ReplaceRoot(std::move(root));
  if (old_root.get() != this) Assert("growing a root from a level that is not the root");  // I3
  new_root->child_ = std::move(old_root);
  new_root->WriteEntry(0, KeyAddress(0), uint32_t(page_number_));
  SetParentLevel(new_root);
}

void TIndexPage::Split() {
  bool grew = false;
  if (!parent_) {
    GrowRoot();  // the new root comes locked, and the tag header with it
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
  // The insertion side is made the smaller one.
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
  const int R = host_.RecordSize();
  size_t bytes = size_t(right) * size_t(R);
  if (inner) bytes += size_t(host_.EntryPrefix());
  std::memcpy(page->EntryAddress(0), EntryAddress(left), bytes);
  if (!inner) SetEntryPointers(left, 0, 0);  // the slot after this leaf's new last key
  page->SetKeyCount(right);
  SetKeyCount(n - right - (inner ? 1 : 0));
  high_index_ = inner ? KeyCount() : KeyCount() - 1;
  const uint32_t new_page = uint32_t(page->page_number_);
  // The parent's entry naming this page gets this page's new highest key; the entry after it
  // names the new page and keeps the old highest key.
  parent_->InsertEntry(0, KeyAddress(left - 1), uint32_t(page_number_));
  parent_->SetEntryPointers(parent_->current_index_ + 1, 0, new_page);
  page->Flush();  // the new page is written before the pages that name it; an error reaches the caller
  page.reset();
  Unlock();
  parent_->Unlock();
  if (grew) host_.UnlockTagHeader();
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
    size_t bytes = size_t(n - current_index_ - 1) * size_t(host_.RecordSize());
    if (n < host_.MaxEntries()) bytes += size_t(host_.EntryPrefix());
    uint8_t* at = EntryAddress(current_index_);
    std::memmove(at, at + host_.RecordSize(), bytes);
  }
  SetKeyCount(n - 1);
  // A leaf marks its end with a zero pointer in the slot after its last key. From a full
  // page no prefix moved down, and the old last entry would make the page read as inner.
  if (!child_ && n - 1 >= 0) SetEntryPointers(n - 1, 0, 0);
  --high_index_;
  if (range_high_page_ != 0 && range_high_page_ == page_number_) --RangeHighEntry;
  if (high_index_ < current_index_) {
    current_index_ = -1;
    SetCurrent(high_index_);
    if (parent_ && current_index_ >= 0 && !OnSentinel()) parent_->WriteEntry(0, CurrentKey(), uint32_t(page_number_));
  }
  const bool empty = child_ ? KeyCount() < 0 : KeyCount() == 0;
  MarkModified();
  if (empty && parent_) parent_->DeleteEntry();
  else if (empty && child_) BecomeEmptyLeaf();
  if (child_) {
    // The current entry may now name another page: the level below follows it.
    if (current_index_ >= low_index_ && current_index_ <= high_index_ && !OnSentinel()) LoadChild();
    child_->GoFirstDown();
  }
}

void TIndexPage::BecomeEmptyLeaf() {
  // A root without entries names no child: it becomes what a new tag's root is, a leaf
  // without keys, so that the next key finds a place.
  SetKeyCount(0);
  SetEntryPointers(0, 0, 0);
  child_->Retire();
  spare_ = std::move(child_);
  SetParentLevel(parent_);
  MarkModified();
  UpdateBounds(false);
  current_index_ = -1;
  SetCurrent(low_index_);
}

void TIndexPage::SetParentLevel(TIndexPage* level) {
  parent_ = level;
  // Entry spans from the leaf upwards.
  TIndexPage* leaf = this;
  while (leaf->child_) leaf = leaf->child_.get();
  int64_t span = 1;
  for (TIndexPage* p = leaf; p; p = p->parent_) {
    p->entry_span_ = int32_t(span);
    span = std::min<int64_t>(span * host_.MaxEntries(), int64_t(1) << 28);
  }
}

int32_t TIndexPage::CurrentRecordInBounds() {
  if (current_index_ < low_index_ || current_index_ > high_index_ || OnSentinel()) return -1;
  return int32_t(CurrentRecordNo());
}

void TIndexPage::GoFirstDown() {
  for (TIndexPage* level = this; level; level = level->child_.get()) {
    level->current_index_ = -1;
    level->SetCurrent(level->low_index_);
  }
}

void TIndexPage::GoLastDown() {
  for (TIndexPage* level = this; level; level = level->child_.get()) {
    level->current_index_ = -1;
    level->SetCurrent(level->high_index_);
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
  // From after the last entry of a leaf the step skips the insertion slot; an empty leaf has
  // no entry to step back to.
  const int target = OnAfterLast() && !child_ ? current_index_ - 2 : current_index_ - 1;
  if (target >= low_index_) {
    SetCurrent(target);
    if (child_) child_->GoLastDown();
    return true;
  }
  return parent_ ? parent_->StepBack() : false;
}

// --- MDX layout ---

uint8_t* TMdxPage::EntryAddress(int index) {
  return buffer_.data() + idx::kMdxPageHeader + size_t(std::max(index, 0)) * size_t(host_.RecordSize());
}
uint32_t TMdxPage::CurrentChildPageNo() { return current_entry_ ? GetLE32(current_entry_) : 0; }
uint8_t* TMdxPage::CurrentKey() { return current_entry_ + idx::kMdxEntryPrefix; }
int TMdxPage::KeyCount() { return std::clamp(int32_t(GetLE32(buffer_.data())), -1, host_.MaxEntries()); }
uint8_t* TMdxPage::KeyAddress(int index) { return EntryAddress(index) + idx::kMdxEntryPrefix; }
uint32_t TMdxPage::CurrentRecordNo() { return current_entry_ ? GetLE32(current_entry_) : 0; }
uint32_t TMdxPage::RecordNoAt(int index) { return GetLE32(EntryAddress(index)); }
bool TMdxPage::IsInner() {
  const int n = KeyCount();
  return n >= 0 && n < host_.MaxEntries() && GetLE32(EntryAddress(n)) != 0;
}
void TMdxPage::IncrementKeyCount() { PutLE32(buffer_.data(), uint32_t(KeyCount() + 1)); }
void TMdxPage::SetKeyCount(int count) { PutLE32(buffer_.data(), uint32_t(count)); }
void TMdxPage::SetCurrentPointers(uint32_t record, uint32_t child) { PutLE32(current_entry_, ChildLevel() ? child : record); }
void TMdxPage::SetEntryPointers(int index, uint32_t record, uint32_t child) {
  PutLE32(EntryAddress(index), ChildLevel() ? child : record);
}
std::unique_ptr<TIndexPage> TMdxPage::NewOfSameClass() { return std::make_unique<TMdxPage>(host_); }

// --- NDX layout ---

uint8_t* TNdxPage::EntryAddress(int index) {
  return buffer_.data() + idx::kNdxPageHeader + size_t(std::max(index, 0)) * size_t(host_.RecordSize());
}
uint32_t TNdxPage::CurrentChildPageNo() { return current_entry_ ? GetLE32(current_entry_) : 0; }
uint8_t* TNdxPage::CurrentKey() { return current_entry_ + idx::kNdxEntryPrefix; }
int TNdxPage::KeyCount() { return std::clamp(int32_t(GetLE32(buffer_.data())), -1, host_.MaxEntries()); }
uint8_t* TNdxPage::KeyAddress(int index) { return EntryAddress(index) + idx::kNdxEntryPrefix; }
uint32_t TNdxPage::CurrentRecordNo() { return current_entry_ ? GetLE32(current_entry_ + 4) : 0; }
uint32_t TNdxPage::RecordNoAt(int index) { return GetLE32(EntryAddress(index) + 4); }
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
std::unique_ptr<TIndexPage> TNdxPage::NewOfSameClass() { return std::make_unique<TNdxPage>(host_); }

}  // namespace dbf
