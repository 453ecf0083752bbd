#include "index/index_cursor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/dbf_file.h"
#include "engine/messages.h"
#include "index/index_file.h"

namespace dbf {

TIndexCursor::TIndexCursor(TIndexFile& file) : TVirtualCursor(file), file_(file), tag_(file.CurrentTag()) {
  image_.resize(file.DataFile().RecordSize());
  seen_change_ = file.ChangeCount();
}

TIndexPage* TIndexCursor::Leaf() { return file_.LeafLevel(); }

// --- keeping the position ---

void TIndexCursor::Remember() {
  TIndexPage* leaf = Leaf();
  seen_change_ = file_.ChangeCount();
  if (file_.SharedLocking()) seen_stored_change_ = file_.StoredChangeCount();
  between_ = false;
  if (!leaf || leaf->OnBeforeFirst() || leaf->CurrentIndex() < leaf->LowIndex()) {
    where_ = kAtStart;
    record_ = 0;
  } else if (leaf->OnAfterLast() || leaf->CurrentIndex() > leaf->HighIndex()) {
    where_ = kAtEnd;
    record_ = 0;
  } else {
    where_ = kOnEntry;
    record_ = leaf->CurrentRecordNo();
    key_.assign(leaf->CurrentKey(), leaf->CurrentKey() + file_.KeyLength());
  }
}

void TIndexCursor::Prepare(bool position) {
  if (tag_ < 0 || file_.TagCount() <= tag_) throw EDbfError(FormatMessage(Msg::CursorTagGone, file_.FileName()));
  if (file_.CurrentTag() != tag_) file_.SelectTagWithExpression(tag_);
  const bool shared = file_.SharedLocking();
  if (has_range_ && (shared || file_.ChangeCount() != range_change_)) {
    ApplyRange();
    if (position) Refind();
  } else if (position && !StandsAsRemembered()) {
    Refind();
  }
}

bool TIndexCursor::StandsAsRemembered() {
  // Nobody changed the file since the chain was read (the count every writer keeps in the
  // header, under the read lock the caller holds, and this process's own count), and the
  // chain still stands on the remembered entry (another search of this process may have
  // moved it): the levels in memory are the file's, at the cursor's place.
  if (where_ != kOnEntry || between_ || file_.ChangeCount() != seen_change_) return false;
  if (file_.SharedLocking() && file_.StoredChangeCount() != seen_stored_change_) return false;
  return LeafOnRememberedEntry() != nullptr;
}

TIndexPage* TIndexCursor::LeafOnRememberedEntry() {
  TIndexPage* leaf = Leaf();
  if (!leaf || leaf->OnSentinel()) return nullptr;
  const int at = leaf->CurrentIndex();
  if (at < leaf->LowIndex() || at > leaf->HighIndex()) return nullptr;
  if (leaf->CurrentRecordNo() != record_ || std::memcmp(leaf->CurrentKey(), key_.data(), key_.size()) != 0) return nullptr;
  return leaf;
}

void TIndexCursor::Refind() {
  between_ = false;
  switch (where_) {
    case kAtStart: {
      file_.RefreshTag();
      file_.RootLevel()->GoFirstDown();
      TIndexPage* leaf = Leaf();
      leaf->SetCurrent(leaf->CurrentIndex() - 1);
      break;
    }
    case kAtEnd: {
      file_.RefreshTag();
      file_.RootLevel()->GoLastDown();
      TIndexPage* leaf = Leaf();
      leaf->SetCurrent(leaf->CurrentIndex() + 2);
      break;
    }
    case kOnEntry:
      // The entry, by its key and record; when it moved or its key changed, by the key the
      // record has now. When it is gone, the cursor stands in the gap it left: on the entry
      // that followed it.
      if (file_.LocateKey(key_.data(), record_, false) == 0 || LocateRecord(record_) == 0) break;
      file_.LocateKey(key_.data(), record_, false);
      between_ = true;
      break;
  }
  seen_change_ = file_.ChangeCount();
}

// --- the thirteen operations ---

uint32_t TIndexCursor::CurrentRecord() { return where_ == kOnEntry && !empty_range_ ? record_ : 0; }

uint32_t TIndexCursor::PositionMark() {
  if (where_ == kAtStart) return 0;
  if (where_ == kAtEnd) return kAfterLast;
  return record_;
}

uint32_t TIndexCursor::OrdinalPosition() {
  if (empty_range_ || where_ == kAtStart) return 0;
  if (where_ == kAtEnd) return kAfterLast;
  TIndexFile::ReadScope scope(file_);
  Prepare();
  TIndexPage* leaf = Leaf();
  if (leaf->CurrentIndex() < leaf->LowIndex()) return 0;
  if (leaf->CurrentIndex() > leaf->HighIndex()) return kAfterLast;
  int64_t sum = 1;
  for (TIndexPage* level = file_.RootLevel(); level; level = level->ChildLevel())
    sum += int64_t(std::max(level->CurrentIndex(), 0)) * level->EntrySpan();
  return uint32_t(std::min<int64_t>(sum, kAfterLast - 1));
}

uint32_t TIndexCursor::OrdinalCount() {
  if (empty_range_) return 0;
  TIndexFile::ReadScope scope(file_);
  Prepare();
  TIndexPage* root = file_.RootLevel();
  const int64_t count = int64_t(root->EntrySpan()) * (int64_t(root->HighIndex()) + 1);
  Remember();
  return uint32_t(std::clamp<int64_t>(count, 0, kAfterLast - 1));
}

int TIndexCursor::LocateRecord(uint32_t record) {
  if (record < 1 || file_.DataFile().ReadRecords(record, 1, image_.data()) != 1) return 1;
  const uint8_t* key = file_.ComputeKey(image_.data());
  return file_.LocateKey(key, record, false);
}

void TIndexCursor::MoveToRecord(uint32_t record) {
  steps_ = 0;
  TIndexFile::ReadScope scope(file_);
  Prepare();
  LocateRecord(record);
  Remember();
}

void TIndexCursor::MoveToOrdinal(uint32_t ordinal) {
  steps_ = 0;
  TIndexFile::ReadScope scope(file_);
  Prepare();
  if (ordinal == 0) {
    where_ = kAtStart;
    Refind();
    Remember();
    return;
  }
  int64_t a = int64_t(ordinal) - 1;
  for (TIndexPage* level = file_.RootLevel(); level; level = level->ChildLevel()) {
    const int64_t span = level->EntrySpan();
    if (span <= 0) throw EAssertionFailed(FormatMessage(Msg::IndexAssertion, "an entry span that is not positive"));
    int64_t q = a / span;
    int64_t rem = a % span;
    if (q > level->HighIndex()) {
      if (level->ParentLevel() && level->ParentLevel()->StepForward()) {
        level->current_index_ = -1;
        level->SetCurrent(level->LowIndex());
        rem = 0;
      } else {
        level->GoLastDown();
        break;
      }
    } else {
      level->current_index_ = -1;
      level->SetCurrent(int(std::max<int64_t>(q, level->LowIndex())));
    }
    a = rem;
  }
  Remember();
}

bool TIndexCursor::StepOnce(bool forward) {
  TIndexPage* leaf = Leaf();
  const int32_t start = leaf->CurrentRecordInBounds();
  // The entry the cursor stood on is gone and the leaf stands on the one that followed it:
  // that is the next entry; the previous one is a step back as usual.
  if (std::exchange(between_, false) && forward && start > 0) return true;
  bool ok;
  do {
    ok = forward ? leaf->StepForward() : leaf->StepBack();
    // Only a tree whose leaves lie at different depths changes the leaf level under a step.
    if (Leaf() != leaf) throw EDbfError(file_.DamagedMessage());
  } while (ok && leaf->CurrentRecordInBounds() == start && start > 0);
  return ok;
}

bool TIndexCursor::StepWithinLeaf(bool forward) {
  // The leaf level still holds the remembered entry, and the step stays on its page: the
  // page as it was read serves while nobody changed the file since (in a shared file, the
  // count every writer keeps in the header tells; otherwise this process's own count).
  if (where_ != kOnEntry || empty_range_ || file_.CurrentTag() != tag_) return false;
  if (file_.SharedLocking()) {
    if (file_.StoredChangeCount() != seen_stored_change_ || file_.ChangeCount() != seen_change_) return false;
  } else if (file_.ChangeCount() != seen_change_ || (has_range_ && file_.ChangeCount() != range_change_)) {
    return false;
  }
  TIndexPage* leaf = LeafOnRememberedEntry();
  if (!leaf) return false;
  const int next = forward ? leaf->CurrentIndex() + 1 : leaf->CurrentIndex() - 1;
  if (next < leaf->LowIndex() || next > leaf->HighIndex()) return false;
  leaf->SetCurrent(next);
  record_ = leaf->CurrentRecordNo();
  std::memcpy(key_.data(), leaf->CurrentKey(), key_.size());
  PrefetchAhead(forward, false);
  return true;
}

void TIndexCursor::PrefetchAhead(bool forward, bool whole) {
  if (!prefetch_records_) return;
  TIndexPage* leaf = Leaf();
  if (!leaf || leaf->OnSentinel()) return;
  // A step inside the page asks for the one record that came into reach; a new page, for all.
  const int at = leaf->CurrentIndex();
  for (int k = whole ? 1 : kPrefetchDistance; k <= kPrefetchDistance; ++k) {
    const int index = forward ? at + k : at - k;
    if (index < leaf->LowIndex() || index > leaf->HighIndex()) break;
    const uint32_t record = leaf->RecordNoAt(index);
    if (record >= 1) file_.DataFile().PrefetchPage(record);
  }
}

void TIndexCursor::CountStep() {
  if (++steps_ <= file_.EntryBound(false)) return;
  if (steps_ <= file_.EntryBound(true)) return;  // a shared file may have grown meanwhile
  throw EDbfError(file_.DamagedMessage());
}

void TIndexCursor::CheckStepOrder(bool forward, bool had_key) {
  if (!had_key) return;
  const int c = file_.CompareKeys(Leaf()->CurrentKey(), step_from_.data());
  if (forward ? c < 0 : c > 0) throw EDbfError(file_.DamagedMessage());
}

bool TIndexCursor::StepForward() {
  CountStep();
  if (StepWithinLeaf(true)) return true;
  TIndexFile::ReadScope scope(file_);
  Prepare();
  if (empty_range_) {
    where_ = kAtEnd;
    return false;
  }
  TIndexPage* leaf = Leaf();
  const bool had_key = !leaf->OnSentinel() && leaf->CurrentRecordInBounds() > 0;
  if (had_key) step_from_.assign(leaf->CurrentKey(), leaf->CurrentKey() + file_.KeyLength());
  const bool ok = StepOnce(true);
  if (ok) {
    CheckStepOrder(true, had_key);
    Remember();
    PrefetchAhead(true, true);
  } else if (where_ != kOnEntry) {
    Remember();  // from before the first entry of an empty tag
  }
  return ok;
}

bool TIndexCursor::StepBack() {
  CountStep();
  if (StepWithinLeaf(false)) return true;
  TIndexFile::ReadScope scope(file_);
  Prepare();
  if (empty_range_) {
    where_ = kAtStart;
    return false;
  }
  TIndexPage* leaf = Leaf();
  const bool had_key = !leaf->OnSentinel() && leaf->CurrentRecordInBounds() > 0;
  if (had_key) step_from_.assign(leaf->CurrentKey(), leaf->CurrentKey() + file_.KeyLength());
  const bool ok = StepOnce(false);
  if (ok) {
    CheckStepOrder(false, had_key);
    Remember();
    PrefetchAhead(false, true);
  } else if (where_ != kOnEntry) {
    Remember();
  }
  return ok;
}

void TIndexCursor::MoveBeforeFirst() {
  steps_ = 0;
  TIndexFile::ReadScope scope(file_);
  Prepare();
  where_ = kAtStart;
  Refind();
  Remember();
}

void TIndexCursor::MoveAfterLast() {
  steps_ = 0;
  TIndexFile::ReadScope scope(file_);
  Prepare();
  where_ = kAtEnd;
  Refind();
  Remember();
}

void TIndexCursor::MoveToMark(uint32_t mark) {
  if (mark == 0) return MoveBeforeFirst();
  if (mark == kAfterLast) return MoveAfterLast();
  // Already there: a step that follows finds the entry again if the tree has changed since.
  if (where_ == kOnEntry && record_ == mark) return;
  MoveToRecord(mark);
}

void TIndexCursor::RecordAppended(uint32_t record, const uint8_t* image) {
  // The new record's key from the image the dataset holds: nothing to read back.
  steps_ = 0;
  TIndexFile::ReadScope scope(file_);
  Prepare();
  file_.LocateKey(file_.ComputeKey(image), record, false);
  Remember();
}

void TIndexCursor::RecordChanged(uint32_t, const uint8_t*, const uint8_t*) {}

// --- searching ---

int TIndexCursor::SearchInternal(const uint8_t* key, TSearchType type) {
  const int r = file_.Search(key, fmFirstEqual);
  TIndexPage* leaf = Leaf();
  switch (type) {
    case stExact: return r == 0;
    case stNearest: return r <= 0;
    case stAfter: {
      if (r != 0) return r < 0;
      bool ok;
      do {
        ok = StepOnce(true);
      } while (ok && leaf->CompareCurrent(key) == 0);
      return ok;
    }
  }
  return false;
}

bool TIndexCursor::SearchKey(const uint8_t* key, TSearchType type) {
  // On failure the cursor goes back to the entry it stood on, found again by key and record.
  const Where where = where_;
  const std::vector<uint8_t> saved_key = key_;
  const uint32_t saved_record = record_;
  TIndexFile::ReadScope scope(file_);
  Prepare(false);  // a search starts from the root: where the cursor stood does not matter
  const bool found = !empty_range_ && SearchInternal(key, type);
  if (found) {
    steps_ = 0;
    Remember();
  } else {
    where_ = where;
    key_ = saved_key;
    record_ = saved_record;
    Refind();
    Remember();
  }
  return found;
}

const uint8_t* TIndexCursor::ValueToKey(const db::Variant& value) {
  const int L = file_.KeyLength();
  search_key_.assign(size_t(L), 0);
  switch (file_.Order().form) {
    case kfDecimal: {
      uint8_t packed[idx::kDecimalKeyLength];
      PackDecimalKey(packed, db::VarToDouble(value), false);
      std::memcpy(search_key_.data(), packed, std::min<size_t>(sizeof packed, size_t(L)));
      break;
    }
    case kfDouble: {
      double v = db::VarToDouble(value);
      if (file_.KeyType() == 'D') v = JulianDayOf(v);
      std::memcpy(search_key_.data(), &v, std::min<size_t>(8, size_t(L)));
      break;
    }
    case kfCharacter: {
      text_ = db::VarToStr(value);
      text_.resize(size_t(L), ' ');
      std::memcpy(search_key_.data(), text_.data(), size_t(L));
      break;
    }
  }
  return search_key_.data();
}

// --- ranges ---

void TIndexCursor::SetRangeLow() {
  for (TIndexPage* level = file_.RootLevel(); level; level = level->ChildLevel()) {
    level->RangeLowEntry = level->CurrentIndex();
    level->SetRangeLowPage(level->PageNumber());
  }
}

void TIndexCursor::SetRangeHigh() {
  for (TIndexPage* level = file_.RootLevel(); level; level = level->ChildLevel()) {
    level->RangeHighEntry = level->CurrentIndex();
    level->SetRangeHighPage(level->PageNumber());
  }
}

void TIndexCursor::CancelRange() {
  for (TIndexPage* level = file_.RootLevel(); level; level = level->ChildLevel()) {
    level->SetRangeLowPage(0);
    level->SetRangeHighPage(0);
  }
}

void TIndexCursor::ApplyRange() {
  file_.RefreshTag();
  CancelRange();
  empty_range_ = false;
  // The first key not below the low key; none, or one above the high key: nothing in range.
  bool any;
  if (range_low_.empty()) {
    file_.RootLevel()->GoFirstDown();
    TIndexPage* leaf = Leaf();
    leaf->SetCurrent(leaf->CurrentIndex() - 1);
    any = StepOnce(true);
  } else {
    any = SearchInternal(range_low_.data(), stNearest);
  }
  if (!any || (!range_high_.empty() && Leaf()->CompareCurrent(range_high_.data()) < 0)) {
    empty_range_ = true;
    range_change_ = file_.ChangeCount();
    return;
  }
  SetRangeLow();
  if (!range_high_.empty() && SearchInternal(range_high_.data(), stAfter)) {
    if (!StepOnce(false)) {
      file_.RootLevel()->GoFirstDown();
      Leaf()->SetCurrent(Leaf()->CurrentIndex() - 1);
    }
  } else {
    file_.RootLevel()->GoLastDown();
    Leaf()->SetCurrent(Leaf()->CurrentIndex() + 2);
    StepOnce(false);
  }
  SetRangeHigh();
  range_change_ = file_.ChangeCount();
}

void TIndexCursor::SetKeyRange(const uint8_t* low, const uint8_t* high) {
  const size_t L = size_t(file_.KeyLength());
  range_low_.clear();
  range_high_.clear();
  if (low) range_low_.assign(low, low + L);
  if (high) range_high_.assign(high, high + L);
  has_range_ = true;
  TIndexFile::ReadScope scope(file_);
  if (file_.CurrentTag() != tag_) file_.SelectTagWithExpression(tag_);
  ApplyRange();
  where_ = kAtStart;
  Refind();
  Remember();
}

void TIndexCursor::ClearKeyRange() {
  has_range_ = false;
  empty_range_ = false;
  TIndexFile::ReadScope scope(file_);
  if (file_.CurrentTag() != tag_) file_.SelectTagWithExpression(tag_);
  CancelRange();
  Refind();
  Remember();
}

}  // namespace dbf
