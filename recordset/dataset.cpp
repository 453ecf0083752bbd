/*
 * Implements the base dataset's states and cursor over records that a descendant supplies. Two
 * record buffers, active_ and temp_, hold the visible record and a candidate. Fetch reads into
 * temp_ and swaps the two only on success, so a failed read leaves the visible record intact.
 * Moves run inside DoScroll, between the BeforeScroll and AfterScroll handlers and one scroll
 * event, and set the descendant's cursor on the visible record before each relative fetch. Edit
 * calls check the state, run their Before/After handlers around the Internal* requests, and end in
 * Resync. While controls are disabled, events are folded into one later deDataSetChange.
 */
#include "recordset/dataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>
#include <strings.h>

#include "platform/civil_date.h"
#include "platform/messages.h"

namespace db {

using plat::FormatMessage;
using plat::Msg;

// --- dataset ---

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // Only clears each source's back pointer, so a source that outlives the dataset reports no
  // dataset; its links are not told.
  for (TDataSource* source : std::vector<TDataSource*>(sources_)) source->dataset_ = nullptr;
}

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  // Sent only on a real change; links receive it as ActiveChanged.
  DataEvent(deUpdateState);
}

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError(FormatMessage(Msg::DatasetClosed));
}

void TDataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError(FormatMessage(Msg::DatasetOpen));
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Posts a pending edit or insert before any move, so changes are not dropped; if Post throws,
  // the caller's move is never reached.
  if (state_ == dsEdit || state_ == dsInsert) Post();
}

void TDataSet::NotifySources(TDataEvent event, TField* field) {
  // While disabled, every event except deUpdateState is only remembered, so controls still follow
  // Active; EnableControls later sends a single deDataSetChange in their place.
  if (disable_count_ > 0 && event != deUpdateState) {
    changed_while_disabled_ = true;
    return;
  }
  if (sources_.empty()) return;
  // A copy: a source may go while it is told.
  for (TDataSource* source : std::vector<TDataSource*>(sources_)) source->Notify(event, field);
}

void TDataSet::DisableControls() { ++disable_count_; }

void TDataSet::EnableControls() {
  // Extra calls are ignored. Example: Disable, Disable, Next, then Enable (count 1, nothing sent),
  // then Enable (count 0, one deDataSetChange because Next was swallowed).
  if (disable_count_ == 0) return;
  if (--disable_count_ == 0 && changed_while_disabled_) {
    changed_while_disabled_ = false;
    DataEvent(deDataSetChange);
  }
}

void TDataSet::CreateFields() {
  // Replaces all fields with one TField per definition, in order, and marks them as default fields
  // so that DestroyFields removes them.
  fields_.clear();
  for (int i = 0; i < FieldDefs.Count(); ++i) fields_.push_back(std::make_unique<TField>(*this, FieldDefs[i]));
  default_fields_ = true;
}

void TDataSet::DestroyFields() {
  if (default_fields_) fields_.clear();
  default_fields_ = false;
}

TField* TDataSet::FindField(std::string_view name) const {
  // Matches the whole name without regard to case; the length test stops strncasecmp from
  // accepting a prefix, such as NAME against NAMES.
  for (const auto& f : fields_)
    if (f->FieldName().size() == name.size() && ::strncasecmp(f->FieldName().c_str(), name.data(), name.size()) == 0)
      return f.get();
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) throw EDatabaseError(FormatMessage(Msg::FieldNotFound, std::string(name)));
  return f;
}

void TDataSet::Open() {
  if (Active()) return;
  // Runs before anything opens; if it throws, the dataset stays inactive.
  Call(BeforeOpen);
  try {
    InternalOpen();
    // Both buffers are sized and zero-filled after InternalOpen has run.
    active_.assign(RecordBufferSize(), 0);
    temp_.assign(RecordBufferSize(), 0);
    has_record_ = false;
    eof_ = bof_ = true;
    SetState(dsBrowse);
  } catch (...) {
    // On failure, closes the cursor if it got opened, forces the state back without a
    // notification, and rethrows.
    if (IsCursorOpen()) InternalClose();
    state_ = dsInactive;
    throw;
  }
  // The first read happens outside the try, in browse state. If it fails, Eof and Bof both stay
  // true, which marks an empty set.
  InternalFirst();
  if (Fetch(gmNext)) eof_ = false;
  bof_ = true;
  Call(AfterOpen);
  DataEvent(deDataSetChange);
}

void TDataSet::Close() {
  if (!Active()) return;
  Call(BeforeClose);
  // An unfinished edit or insert is cancelled, not posted.
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  InternalClose();
  has_record_ = false;
  eof_ = bof_ = true;
  SetState(dsInactive);
  Call(AfterClose);
}

bool TDataSet::Fetch(TGetMode mode) {
  // Any result other than grOK leaves active_ and has_record_ as they were.
  if (GetRecord(temp_.data(), mode) != grOK) return false;
  std::swap(active_, temp_);
  has_record_ = true;
  return true;
}

void TDataSet::First() {
  CheckBrowseMode();
  DoScroll([this] {
    InternalFirst();
    // Cleared first so that an empty set ends with no current record; a successful Fetch sets it
    // again.
    has_record_ = false;
    eof_ = !Fetch(gmNext);
    bof_ = true;
  });
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoScroll([this] {
    InternalLast();
    has_record_ = false;
    bof_ = !Fetch(gmPrior);
    eof_ = true;
  });
}

void TDataSet::Next() {
  CheckBrowseMode();
  if (eof_) return;
  DoScroll([this] {
    // With no current record, the empty set reports Eof at once without asking the descendant.
    if (!has_record_) {
      eof_ = true;
      return;
    }
    // Sets the descendant's cursor on the shown record so the step starts from it. On failure, the
    // last record stays visible with Eof set.
    InternalSetToRecord(active_.data());
    if (Fetch(gmNext)) bof_ = false;
    else eof_ = true;
  });
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (bof_) return;
  DoScroll([this] {
    if (!has_record_) {
      bof_ = true;
      return;
    }
    InternalSetToRecord(active_.data());
    if (Fetch(gmPrior)) eof_ = false;
    else bof_ = true;
  });
}

// Example: on record 3 of 5, MoveBy(4) fetches records 4 and 5, fails on the third step, sets Eof
// and returns 2. One scroll event is sent, whatever the distance.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  // The pending edit is posted even when nothing moves; with no record, 0 is returned.
  if (distance == 0 || !has_record_) return 0;
  if ((distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  DoScroll([&] {
    InternalSetToRecord(active_.data());
    for (; distance > 0; --distance, ++moved) {
      if (!Fetch(gmNext)) {
        eof_ = true;
        break;
      }
      bof_ = false;
    }
    for (; distance < 0; ++distance, --moved) {
      if (!Fetch(gmPrior)) {
        bof_ = true;
        break;
      }
      eof_ = false;
    }
  });
  return moved;
}

int TDataSet::PeekRecords(int direction, int count, const std::function<void()>& visit) {
  CheckActive();
  if (state_ != dsBrowse || !has_record_ || count <= 0) return 0;
  // Snapshot of the record and the end flags. restore copies them back and resets the cursor, both
  // after a normal finish and when visit throws.
  const std::vector<uint8_t> saved = active_;
  const bool saved_eof = eof_, saved_bof = bof_;
  auto restore = [&] {
    active_ = saved;
    has_record_ = true;
    eof_ = saved_eof;
    bof_ = saved_bof;
    InternalSetToRecord(active_.data());
  };
  int visited = 0;
  try {
    InternalSetToRecord(active_.data());
    // Each peeked record is swapped into active_, so visit reads it through the ordinary field
    // calls; no DoScroll runs, so no handler or control hears of it.
    while (visited < count && Fetch(direction > 0 ? gmNext : gmPrior)) {
      ++visited;
      visit();
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return visited;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // Drops the descendant's cached data, sets the cursor on the old record, and lets Resync take it
  // or its nearest neighbour; no scroll handlers run.
  InternalRefresh();
  if (has_record_) InternalSetToRecord(active_.data());
  Resync(false);
}

// With exact set, the record at the cursor must be readable or EDatabaseError is thrown with
// active_ untouched. Otherwise the current, next and prior records are tried in that order. If
// none can be read, the set is treated as empty.
void TDataSet::Resync(bool exact) {
  if (exact) {
    if (GetRecord(temp_.data(), gmCurrent) != grOK)
      throw EDatabaseError(FormatMessage(Msg::RecordChanged));
    std::swap(active_, temp_);
    has_record_ = true;
  } else if (Fetch(gmCurrent) || Fetch(gmNext) || Fetch(gmPrior)) {
    // on the record, or the nearest visible one
  } else {
    has_record_ = false;
    eof_ = bof_ = true;
    DataEvent(deDataSetChange);
    return;
  }
  // Both flags are cleared even when the record found is the first or last; the next Next or Prior
  // finds the end.
  eof_ = bof_ = false;
  DataEvent(deDataSetChange);
}

void TDataSet::CursorMoved() {
  // If Resync throws because the cursor rests on no record, the scroll event and AfterScroll are
  // skipped.
  DoScroll([this] { Resync(true); });
}

int TDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

int TDataSet::RecNo() {
  CheckActive();
  if (!has_record_) return 0;
  // GetRecNo answers for the cursor, so the cursor is first set on the visible record; an empty
  // set gives 0.
  InternalSetToRecord(active_.data());
  return GetRecNo();
}

void TDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  DoScroll([&] {
    SetRecNoInternal(value);
    Resync(false);
  });
}

TDataSet::TBookmark TDataSet::GetBookmark() {
  // An empty bookmark means closed or no record; Insert relies on this to know the insert began on
  // an empty set.
  if (!Active() || !has_record_) return {};
  return GetBookmarkData(active_.data());
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  DoScroll([&] {
    InternalGotoBookmark(bookmark);
    Resync(true);
  });
}

void TDataSet::SetFilter(const std::string& text) {
  // The text is stored even while closed or unfiltered; only an active, filtered dataset reads
  // again, keeping the record if the descendant still returns it, otherwise taking a neighbour.
  filter_text_ = text;
  if (Active() && filtered_) {
    CheckBrowseMode();
    if (has_record_) InternalSetToRecord(active_.data());
    Resync(false);
  }
}

void TDataSet::SetFiltered(bool on) {
  if (on == filtered_) return;
  filtered_ = on;
  if (Active()) {
    CheckBrowseMode();
    if (has_record_) InternalSetToRecord(active_.data());
    Resync(false);
  }
}

bool TDataSet::Locate(std::string_view, const Variant&, TLocateOptions) { return false; }

// The base translation copies the zero-terminated text, terminator included, unless src and dst
// are the same, and returns its length; null pointers give 0.
int TDataSet::Translate(const char* src, char* dst, bool) {
  if (!src || !dst) return 0;
  const size_t n = std::strlen(src);
  if (src != dst) std::memmove(dst, src, n + 1);
  return int(n);
}

std::string TDataSet::GetBlobText(const TField&) { return {}; }

void TDataSet::Edit() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) return;
  // With no record, Edit becomes an insert.
  if (!has_record_) {
    Insert();
    return;
  }
  // Editing or inserting already returns silently before the read-only check.
  if (!GetCanModify()) throw EDatabaseError(FormatMessage(Msg::DatasetReadOnly));
  Call(BeforeEdit);
  InternalSetToRecord(active_.data());
  InternalEdit();  // locks and reads the record into the active buffer
  modified_ = false;
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Call(AfterEdit);
}

void TDataSet::Insert() {
  CheckBrowseMode();
  if (!GetCanModify()) throw EDatabaseError(FormatMessage(Msg::DatasetReadOnly));
  Call(BeforeInsert);
  // Taken before InternalInsert moves anything, so that Cancel can return here.
  insert_from_ = GetBookmark();
  InternalInsert();
  InternalInitRecord(active_.data());
  // The new record is built in active_ and flagged as inserted; has_record_ lets fields read and
  // write it.
  SetBookmarkFlag(active_.data(), bfInserted);
  has_record_ = true;
  modified_ = false;
  SetState(dsInsert);
  // Runs in insert state, so field writes made here pass through SetFieldData and set Modified.
  Call(OnNewRecord);
  DataEvent(deDataSetChange);
  Call(AfterInsert);
}

void TDataSet::Append() { Insert(); }

void TDataSet::SetFieldData(TField& field, const void* buffer) {
  // The state is checked before read-only, so writing outside an edit reports NotEditing for any
  // field.
  if (state_ != dsEdit && state_ != dsInsert) throw EDatabaseError(FormatMessage(Msg::NotEditing));
  if (field.ReadOnly) throw EDatabaseError(FormatMessage(Msg::FieldReadOnly, field.FieldName()));
  InternalSetFieldData(field, buffer);
  FieldWritten(field);
}

void TDataSet::FieldWritten(TField& field) {
  modified_ = true;
  // modified_ is set in every state, but no field event is sent while a record is only examined
  // for a filter or calculation.
  if (state_ != dsCalcFields && state_ != dsFilter) DataEvent(deFieldChange, &field);
}

void TDataSet::Post() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  Call(BeforePost);
  // A refused post (a record locked, a key violation) leaves the dataset as it was, in
  // edit or insert state, so that the user can correct or cancel.
  InternalPost();
  // Reached only if InternalPost returned. The dataset then returns to browse and rereads the
  // record at the cursor, or a neighbour.
  modified_ = false;
  SetState(dsBrowse);
  Resync(false);
  Call(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  Call(BeforeCancel);
  // Read before SetState changes the state.
  const bool inserting = state_ == dsInsert;
  InternalCancel();
  modified_ = false;
  SetState(dsBrowse);
  // Back to the record as it is in the file (edit), or where the insert began.
  if (inserting) {
    // The insert began on an empty set, so the dataset goes to the first record as First does, but
    // without scroll handlers.
    if (insert_from_.empty()) {
      InternalFirst();
      has_record_ = false;
      eof_ = !Fetch(gmNext);
      bof_ = true;
      DataEvent(deDataSetChange);
    } else {
      InternalGotoBookmark(insert_from_);
      Resync(false);
    }
  } else {
    // active_ still holds the edited image, which is used only to place the cursor; Resync then
    // reads the record as stored.
    InternalSetToRecord(active_.data());
    Resync(false);
  }
  Call(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    // Deleting an unposted insert only cancels it.
    Cancel();
    return;
  }
  // In edit state this posts the edit before the record is deleted.
  CheckBrowseMode();
  if (!has_record_) throw EDatabaseError(FormatMessage(Msg::DatasetEmpty));
  if (!GetCanModify()) throw EDatabaseError(FormatMessage(Msg::DatasetReadOnly));
  Call(BeforeDelete);
  InternalSetToRecord(active_.data());
  InternalDelete();
  // Takes the record now at the cursor, else the next or prior one, else an empty set.
  Resync(false);
  Call(AfterDelete);
}

std::unique_ptr<TBlobStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) {
  // The base dataset has no memo streams and no editing: these requests throw, while InternalPost
  // and InternalCancel do nothing.
  throw EDatabaseError(FormatMessage(Msg::NoMemoSupport));
}

void TDataSet::InternalSetFieldData(const TField&, const void*) {
  throw EDatabaseError(FormatMessage(Msg::NoEditSupport));
}

void TDataSet::InternalEdit() { throw EDatabaseError(FormatMessage(Msg::NoEditSupport)); }
void TDataSet::InternalInsert() { throw EDatabaseError(FormatMessage(Msg::NoEditSupport)); }
void TDataSet::InternalPost() {}
void TDataSet::InternalCancel() {}
void TDataSet::InternalDelete() { throw EDatabaseError(FormatMessage(Msg::NoEditSupport)); }

}  // namespace db
