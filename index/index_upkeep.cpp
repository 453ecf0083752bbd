// Key upkeep: the data file's record changes reach every tag, one operation after another
// between processes (index_file.h, Sharing).
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/messages.h"
#include "index/index_file.h"
#include "platform/endian.h"
#include "platform/exception.h"

using plat::GetLE32;

namespace dbf {

void TIndexFile::BeginWrite() {
  NoteChange();
  if (write_depth_++ > 0) return;
  try {
    if (SharedLocking()) {
      LockPage(0);
      LoadHeader();  // page counters as the last writer left them
    }
    BeginUndo();
  } catch (...) {
    if (SharedLocking()) UnlockPage(0);
    --write_depth_;
    throw;
  }
}

TIndexFile::WriteScope::~WriteScope() {
  if (done_) return;
  // Left by an error: the operation is undone. An undo that fails in turn cannot replace the
  // error on its way out; it is told.
  try {
    file_.EndWrite(true);
  } catch (const std::exception& e) {
    plat::ReportSecondaryError(file_.FileName(), std::string("cannot undo an index change: ") + e.what());
  }
}

void TIndexFile::EndWrite(bool failed) {
  if (--write_depth_ > 0) return;
  // Whatever this operation changed goes out before the lock: the next writer reads it. An
  // operation that failed, or whose writes fail, leaves the file as it found it.
  if (!failed) {
    try {
      CompleteWrites();
      if (SharedLocking()) {
        // Last, once everything it counts is written: readers stepping within a page they
        // read earlier see the count move and read again.
        uint8_t* counter = Header() + ChangeCounterOffset();
        plat::PutLE32(counter, plat::GetLE32(counter) + 1);
        WriteAt(counter, 4, uint64_t(ChangeCounterOffset()));
      }
      CommitUndo();
    } catch (...) {
      failed = true;
      UndoOperation();
      if (SharedLocking()) UnlockPage(0);
      throw;
    }
  } else {
    UndoOperation();
  }
  if (SharedLocking()) UnlockPage(0);
}

uint32_t TIndexFile::StoredChangeCount() {
  uint8_t counter[4] = {};
  // Asked at every step of a shared walk: read from the mapped header where there is one.
  if (const volatile uint8_t* start = MapStart(size_t(ChangeCounterOffset() + 4))) {
    for (int i = 0; i < 4; ++i) counter[i] = start[ChangeCounterOffset() + i];
  } else {
    ReadAt(counter, 4, uint64_t(ChangeCounterOffset()));
  }
  return plat::GetLE32(counter);
}

void TIndexFile::UndoOperation() {
  // The failure may have come while pages were locked for a change (a split): those locks
  // go, page 0 stays held until EndWrite lets it go.
  std::erase_if(held_locks_, [this](std::pair<uint32_t, int>& held) {
    if (held.first == 0) {
      held.second = 1;
      return false;
    }
    UnlockRange(uint64_t(held.first) * idx::kUnit, uint64_t(page_size_));
    return true;
  });
  try {
    RollbackUndo();
  } catch (const std::exception& e) {
    // The error that failed the operation is the one the caller hears; this one says why
    // check will find the index damaged.
    plat::ReportSecondaryError(FileName(), std::string("a failed change could not be undone: ") + e.what());
  }
  try {
    ReloadTags();
  } catch (const std::exception& e) {
    plat::ReportSecondaryError(FileName(), e.what());
  }
}

void TIndexFile::ReloadTags() {
  // What memory held of the failed operation goes unwritten; every tag is read again.
  NoteChange();
  for (auto& root : root_)
    if (root) root->Discard();
  DiscardHeaderChanges();
  tag_header_changed_.fill(false);
  const int before = current_tag_;
  const int tags = TagCount();
  for (int t = 0; t < tags; ++t) {
    if (mdx_) ReadAt(tag_headers_[size_t(t)].data(), idx::kMdxPageSize, uint64_t(TagHeaderPage(t)) * idx::kUnit);
    SelectTag(t);
    if (!root_[size_t(t)]) root_[size_t(t)] = NewPage();
    root_[size_t(t)]->Load(int32_t(GetLE32(TagHeader() + idx::kRoot)));
    root_[size_t(t)]->GoFirstDown();
  }
  SelectTagWithExpression(before);
}

int TIndexFile::LocateKey(const uint8_t* key, uint32_t record, bool insert) {
  return Locate(key, unique_mode_ != idx::umNone ? fmFirstEqual : insert ? fmAfterEqual : int32_t(record), insert);
}

int TIndexFile::Search(const uint8_t* key, int32_t mode) {
  return Locate(key, unique_mode_ != idx::umNone ? fmFirstEqual : mode, false);
}

TIndexPage* TIndexFile::NextSubtree(TIndexPage* leaf, bool reset_bounds) {
  // Past this leaf's usable entries: the next leaf may hold the key (equal keys across a
  // page boundary, or a record among them).
  TIndexPage* p = leaf->ParentLevel();
  while (p && p->CurrentIndex() >= p->HighIndex()) p = p->ParentLevel();
  if (!p) return nullptr;
  if (reset_bounds) p->ResetBounds();
  p->SetCurrent(p->CurrentIndex() + 1);
  p->ChildLevel()->GoFirstDown();
  if (reset_bounds) p->UpdateBounds(true);
  return p->ChildLevel();
}

int TIndexFile::Locate(const uint8_t* key, int32_t mode, bool insert) {
  RefreshTag();
  TIndexPage* level = RootLevel();
  int result = 0;
  // A walk to the next leaf, again and again, visits each page of a sound file at most once.
  const uint64_t max_hops = CachedSize() / idx::kUnit + 2;
  uint64_t hops = 0;
  enum { kStop, kDescend, kAgain } next;
  do {
    if (++hops > max_hops * uint64_t(idx::kMaxLevels)) Damaged();
    next = kStop;
    if (insert) level->ResetBounds();
    result = level->Find(key, mode);
    if (insert) level->UpdateBounds(level->ChildLevel() != nullptr);
    if (level->ChildLevel()) {
      next = kDescend;
    } else if (result > 0) {
      if (TIndexPage* below = NextSubtree(level, insert)) {
        level = below;
        next = level->ChildLevel() ? kDescend : kAgain;
      }
    }
    if (insert && next != kAgain) {
      // Full pages split on the way down, so the parent of a splitting page has room.
      const bool inner = level->ChildLevel() != nullptr;
      if (level->KeyCount() == (inner ? max_entries_ - 1 : max_entries_)) {
        level->ResetBounds();
        level->Split();
        level->UpdateBounds(inner);
      }
    }
    if (next == kDescend) level = level->ChildLevel();
  } while (next != kStop);
  return result;
}

void TIndexFile::KeyViolation(const uint8_t* key, int32_t holder) {
  std::string text;
  if (order_.form == kfCharacter) {
    text.assign(reinterpret_cast<const char*>(key), strnlen(reinterpret_cast<const char*>(key), size_t(key_length_)));
    while (!text.empty() && uint8_t(text.back()) < 33) text.pop_back();
  } else {
    double value = 0;
    if (order_.form == kfDecimal) {
      value = DecimalKeyValue(key);
    } else {
      std::memcpy(&value, key, 8);
      if (key_type_ == 'D') value -= idx::kJulianDayOf18991230;
    }
    text = FormatShortest(value);
  }
  throw EDbfError(FormatMessage(Msg::KeyViolation, CurrentIndexName(), std::to_string(holder), text));
}

void TIndexFile::InsertOne(const KeyOp& op) {
  const int r = LocateKey(op.key, op.record, true);
  TIndexPage* leaf = LeafLevel();
  if (r != 0 || unique_mode_ == idx::umNone) {
    leaf->InsertEntry(op.record, op.key, 0);
  } else if (unique_mode_ == idx::umDistinct) {
    const int32_t holder = leaf->CurrentRecordInBounds();
    held_key_.assign(op.key, op.key + key_length_);  // the holder's key is computed over op.key's buffer
    if (!HolderIsStale(holder, op.record, held_key_.data())) KeyViolation(held_key_.data(), holder);
    // The entry names no live record with this key: it becomes the new record's.
    leaf->Lock();
    leaf->WriteEntry(op.record, held_key_.data(), 0);
    leaf->Unlock();
  }
  // A unique tag leaves the record out.
}

bool TIndexFile::HolderIsStale(int32_t holder, uint32_t record, const uint8_t* key) {
  if (holder <= 0) return false;
  if (uint32_t(holder) == record) return true;  // left by an earlier try of this very record
  // A record another program is changing is not judged: its entries are in flux.
  TPageLock probe(data_file_, uint32_t(holder), false);
  if (!probe.Held()) return false;
  holder_image_.resize(data_file_.RecordSize());
  if (data_file_.ReadRecords(uint32_t(holder), 1, holder_image_.data()) != 1) return true;  // no such record
  if (holder_image_[0] != fmt::kLiveFlag) return true;  // deleted (out of distinct tags) or never whole
  return CompareKeys(ComputeKey(holder_image_.data()), key) != 0;
}

void TIndexFile::DeleteOne(const KeyOp& op, bool deletion_pass) {
  // A deletion mark takes a record out of distinct tags only.
  if (deletion_pass && unique_mode_ != idx::umDistinct) return;
  TIndexPage* leaf = LeafLevel();
  if (leaf && leaf->CurrentRecordInBounds() == int32_t(op.record) && CompareKeys(op.key, leaf->CurrentKey()) == 0 &&
      !SharedLocking()) {
    leaf->DeleteEntry();
    return;
  }
  // Located as an insert would (ranges ignored, so an entry outside a cursor's range is
  // found too), then taken out only when it is the record's own entry: in unique tags an
  // equal key may be another record's.
  RefreshTag();
  const int32_t mode = unique_mode_ != idx::umNone ? fmFirstEqual : int32_t(op.record);
  TIndexPage* level = RootLevel();
  for (TIndexPage* l = level; l; l = l->ChildLevel()) l->ResetBounds();
  int result = 0;
  const uint64_t max_hops = (CachedSize() / idx::kUnit + 2) * uint64_t(idx::kMaxLevels);
  for (uint64_t hops = 0;; ++hops) {
    if (hops > max_hops) Damaged();  // a loop of pages
    level->ResetBounds();
    result = level->Find(op.key, mode);
    if (level->ChildLevel()) {
      level = level->ChildLevel();
      continue;
    }
    if (result <= 0) break;
    level = NextSubtree(level, false);
    if (!level) break;
  }
  leaf = LeafLevel();
  if (result == 0 && leaf->CurrentRecordInBounds() == int32_t(op.record)) leaf->DeleteEntry();
  for (TIndexPage* l = RootLevel(); l; l = l->ChildLevel()) l->UpdateBounds(l->ChildLevel() != nullptr);
}

void TIndexFile::ForEachTag(const std::function<void()>& step) {
  if (current_tag_only_) {
    step();
    return;
  }
  const int before = current_tag_;
  try {
    for (int t = 0; t < TagCount(); ++t) {
      SelectTagWithExpression(t);
      step();
    }
  } catch (...) {
    SelectTagWithExpression(before);
    throw;
  }
  SelectTagWithExpression(before);
}

void TIndexFile::InsertKeys(uint32_t record, const uint8_t* image) {
  if (!maintenance_ || key_length_ == 0) return;
  WriteScope write(*this);
  ForEachTag([&] { InsertOne({record, ComputeKey(image)}); });
  write.Commit();
}

void TIndexFile::DeleteKeys(uint32_t record, const uint8_t* image) {
  if (!maintenance_ || key_length_ == 0) return;
  WriteScope write(*this);
  ForEachTag([&] { DeleteOne({record, ComputeKey(image)}, false); });
  write.Commit();
}

void TIndexFile::UpdateKeys(uint32_t record, const uint8_t* old_image, const uint8_t* image) {
  if (!maintenance_ || key_length_ == 0) return;
  WriteScope write(*this);
  const int before = current_tag_;
  std::vector<int> moved;  // tags whose entry now holds the new key
  // Moves the record's entry of the current tag from the key of `from` to that of `to`. The
  // key length is the current tag's: tags of one file differ in it.
  auto move_entry = [&](const uint8_t* from, const uint8_t* to) {
    const size_t L = size_t(key_length_);
    std::memcpy(other_key_.data(), ComputeKey(to), L);
    const uint8_t* from_key = ComputeKey(from);
    if (std::memcmp(other_key_.data(), from_key, L) == 0) return false;  // the tag keeps its entry
    DeleteOne({record, from_key}, false);
    InsertOne({record, other_key_.data()});
    return true;
  };
  try {
    const int first = current_tag_only_ ? current_tag_ : 0;
    const int last = current_tag_only_ ? current_tag_ : TagCount() - 1;
    for (int t = first; t <= last; ++t) {
      if (!current_tag_only_) SelectTagWithExpression(t);
      try {
        if (move_entry(old_image, image)) moved.push_back(t);
      } catch (const EDbfError&) {
        // A distinct tag refused the new key after the old one went: the old one comes back,
        // and so do the tags already changed, so that the tags match the record as it stays.
        std::memcpy(other_key_.data(), ComputeKey(old_image), size_t(key_length_));
        InsertOne({record, other_key_.data()});
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
          if (!current_tag_only_) SelectTagWithExpression(*it);
          move_entry(image, old_image);
        }
        throw;
      }
    }
  } catch (...) {
    if (!current_tag_only_) SelectTagWithExpression(before);
    throw;
  }
  if (!current_tag_only_) SelectTagWithExpression(before);
  write.Commit();
}

void TIndexFile::InsertKeysOnRecall(uint32_t record, const uint8_t* image) {
  if (!maintenance_ || key_length_ == 0) return;
  WriteScope write(*this);
  ForEachTag([&] {
    if (unique_mode_ == idx::umDistinct) InsertOne({record, ComputeKey(image)});  // only these dropped it
  });
  write.Commit();
}

void TIndexFile::DeleteKeysOnMark(uint32_t record, const uint8_t* image) {
  if (!maintenance_ || key_length_ == 0) return;
  WriteScope write(*this);
  ForEachTag([&] { DeleteOne({record, ComputeKey(image)}, true); });
  write.Commit();
}

}  // namespace dbf
