// The order of one tag of an index file, for a dataset: the thirteen cursor operations in
// key order, key searches, and key ranges.
//
// The cursor's position is the tag's level chain (index_page.h): the leaf level's current
// entry, or the before-first or after-last position. Between two operations the chain may
// be moved by somebody else: key upkeep of this process walks the same chain, and in a
// shared file other processes change the tree. So the cursor also remembers its position
// as (key, record) and finds it again before a step whenever the file changed since (always
// in a shared file). Likewise a key range, whose bounds live in the levels as entry
// positions, is kept as its two keys and laid down again after a change.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "db/variant.h"
#include "engine/dbf_cursor.h"

namespace dbf {

class TIndexFile;

// Kinds of key search.
enum TSearchType : uint8_t {
  stExact,    // the first entry whose key equals the key
  stNearest,  // the first entry whose key is not below the key
  stAfter,    // the first entry whose key is above the key
};

class TIndexCursor final : public TVirtualCursor {
 public:
  // The cursor follows the tag that is current in `file` now.
  explicit TIndexCursor(TIndexFile& file);

  TIndexFile& IndexFile() const { return file_; }

  // Ordinal positions: 0 before the first entry, 1 on the first, kAfterLast after the last;
  // estimates (as if every page were full) in trees of more than one level.
  static constexpr uint32_t kAfterLast = 2147483647;

  uint32_t CurrentRecord() override;  // 0 outside the entries (and the range)
  uint32_t OrdinalPosition() override;
  uint32_t OrdinalCount() override;
  void MoveToRecord(uint32_t record) override;
  void MoveToOrdinal(uint32_t ordinal) override;
  bool StepForward() override;
  bool StepBack() override;
  void MoveBeforeFirst() override;
  void MoveAfterLast() override;
  uint32_t PositionMark() override;
  void MoveToMark(uint32_t mark) override;
  // The data file keeps the keys of its records itself: the cursor only moves to the record.
  void RecordAppended(uint32_t record, const uint8_t* image) override;
  void RecordChanged(uint32_t record, const uint8_t* old_image, const uint8_t* image) override;

  // Whoever reads the record of every step says so: the records of the next steps are then
  // fetched while this one is used (a walk in key order reads the table out of order, and
  // would wait on memory for each record).
  void SetPrefetchRecords(bool on) { prefetch_records_ = on; }

  // The key of the current entry (key length bytes); none outside the entries.
  const uint8_t* CurrentKey() const { return where_ == kOnEntry && !empty_range_ ? key_.data() : nullptr; }
  // Finds the entry of record `record`: 0 when found, else where the search ended.
  int LocateRecord(uint32_t record);
  // Searches a key in the tag's form; on failure the cursor returns where it was.
  bool SearchKey(const uint8_t* key, TSearchType type);
  // A search value as a key of the tag: numbers for numeric tags, date-times for date tags,
  // text otherwise (cut or padded with blanks to the key length). Valid until the next call.
  const uint8_t* ValueToKey(const db::Variant& value);

  // Range bounds at the present position (the low, then the high one), and their removal.
  void SetRangeLow();
  void SetRangeHigh();
  void CancelRange();
  // Limits the cursor to the entries whose keys lie from `low` to `high` (keys of the tag's
  // form; none: open at that end), and keeps that range across changes of the tree.
  void SetKeyRange(const uint8_t* low, const uint8_t* high);
  void ClearKeyRange();
  bool HasKeyRange() const { return has_range_; }

 private:
  // Before every operation: the cursor's tag current, the range laid down again and the
  // position found again when the tree changed.
  // `position`: the operation moves from where the cursor stands, which must be found again.
  void Prepare(bool position = true);
  // The cursor need not find its position again (see the .cpp).
  bool StandsAsRemembered();
  // The leaf level when it stands on the remembered entry (by record and key); else null.
  class TIndexPage* LeafOnRememberedEntry();
  void ApplyRange();
  void Remember();
  void Refind();
  bool StepOnce(bool forward);
  bool StepWithinLeaf(bool forward);
  // A walk is bounded: no sound tree has more entries than its file has room for, so a walk
  // that steps more often goes round a loop of a damaged tree and ends in the damage error.
  void CountStep();
  // A step across pages must not go against the tag's order (a damaged tree, or one ordered
  // by another comparison): it ends in the damage error rather than going round.
  void CheckStepOrder(bool forward, bool had_key);
  void PrefetchAhead(bool forward, bool whole);  // see SetPrefetchRecords
  static constexpr int kPrefetchDistance = 6;
  int SearchInternal(const uint8_t* key, TSearchType type);
  class TIndexPage* Leaf();

  TIndexFile& file_;
  int tag_;
  enum Where : uint8_t { kAtStart, kOnEntry, kAtEnd };
  // kAtStart: before the first entry; kAtEnd: after the last.
  Where where_ = kAtStart;
  std::vector<uint8_t> key_;  // the key of the remembered entry
  uint32_t record_ = 0;
  // kOnEntry, but the remembered entry was gone when last looked for: the leaf stands on the
  // entry that followed it (or after the last), until the next step.
  bool between_ = false;
  uint64_t seen_change_ = 0;
  uint32_t seen_stored_change_ = 0;  // the shared file's count of changes when the leaf was read
  bool has_range_ = false;
  bool empty_range_ = false;
  std::vector<uint8_t> range_low_, range_high_;  // empty: open at that end
  uint64_t range_change_ = 0;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> search_key_;
  uint64_t steps_ = 0;               // steps since the walk began (the last jump)
  std::vector<uint8_t> step_from_;   // the key a step across pages started from
  std::string text_;
  bool prefetch_records_ = false;
};

}  // namespace dbf
