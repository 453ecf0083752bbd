// Orders over the records of a table: the abstract cursor and the physical order.
#pragma once
#include <cstdint>

#include "engine/paged_file.h"

namespace dbf {

class TDbfFile;

class TVirtualCursor {
 public:
  explicit TVirtualCursor(TPagedFile& file) : file_(file) {}
  virtual ~TVirtualCursor() = default;
  TVirtualCursor(const TVirtualCursor&) = delete;
  TVirtualCursor& operator=(const TVirtualCursor&) = delete;

  virtual uint32_t CurrentRecord() = 0;
  virtual uint32_t OrdinalPosition() = 0;
  virtual uint32_t OrdinalCount() = 0;
  virtual void MoveToRecord(uint32_t record) = 0;
  virtual void MoveToOrdinal(uint32_t ordinal) = 0;
  virtual bool StepForward() = 0;
  virtual bool StepBack() = 0;
  virtual void MoveBeforeFirst() = 0;
  virtual void MoveAfterLast() = 0;
  virtual uint32_t PositionMark() = 0;
  virtual void MoveToMark(uint32_t mark) = 0;
  virtual void RecordAppended(uint32_t record, const uint8_t* image) = 0;
  virtual void RecordChanged(uint32_t record, const uint8_t* old_image, const uint8_t* image) = 0;

  TPagedFile& File() const { return file_; }

 private:
  TPagedFile& file_;
};

// Physical order: position 0 is before the first record, count + 1 after the last.
class TDbfCursor final : public TVirtualCursor {
 public:
  explicit TDbfCursor(TDbfFile& file);

  uint32_t CurrentRecord() override { return position_; }
  uint32_t OrdinalPosition() override { return position_; }
  uint32_t OrdinalCount() override;
  void MoveToRecord(uint32_t record) override { position_ = record; }
  void MoveToOrdinal(uint32_t ordinal) override { position_ = ordinal; }
  bool StepForward() override {
    // Inside the records already known no size query is needed; past them the file is asked.
    if (File().HasPage(position_ + 1)) {
      ++position_;
      return true;
    }
    return StepPastKnown();
  }
  bool StepBack() override;
  void MoveBeforeFirst() override { position_ = 0; }
  void MoveAfterLast() override;
  uint32_t PositionMark() override { return position_; }
  void MoveToMark(uint32_t mark) override { position_ = mark; }
  void RecordAppended(uint32_t record, const uint8_t* image) override;
  void RecordChanged(uint32_t, const uint8_t*, const uint8_t*) override {}

 private:
  bool StepPastKnown();

  TDbfFile& dbf_;
  uint32_t position_ = 0;
};

}  // namespace dbf
