#include "engine/dbf_cursor.h"

#include "engine/dbf_file.h"

namespace dbf {

TDbfCursor::TDbfCursor(TDbfFile& file) : TVirtualCursor(file), dbf_(file) {}

uint32_t TDbfCursor::OrdinalCount() { return dbf_.RecordCount(); }

bool TDbfCursor::StepPastKnown() {
  const uint32_t count = dbf_.RecordCount();
  if (position_ > count) {
    position_ = count + 1;
    return false;
  }
  ++position_;
  return position_ <= count;
}

bool TDbfCursor::StepBack() {
  if (position_ == 0) return false;
  --position_;
  return position_ > 0;
}

void TDbfCursor::MoveAfterLast() {
  const uint32_t count = dbf_.RecordCount();
  position_ = count == 0 ? 0 : count + 1;
}

void TDbfCursor::RecordAppended(uint32_t record, const uint8_t*) {
  // On the record this process appended, though another may have appended after it; a
  // record the file does not hold leaves the cursor on the last one.
  position_ = dbf_.HasPage(record) ? record : dbf_.RecordCount();
}

}  // namespace dbf
