#include "dataset/dbf_dataset.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/messages.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/system.h"

namespace dbf {

using namespace db;

namespace {

// Record buffer: bookmark (4 bytes, the physical record number), bookmark flag (1 byte),
// then the record image exactly as stored.
constexpr size_t kBookmarkAt = 0;
constexpr size_t kFlagAt = 4;
constexpr size_t kImageAt = 5;

int32_t BookmarkOf(const uint8_t* buffer) {
  int32_t v;
  std::memcpy(&v, buffer + kBookmarkAt, 4);
  return v;
}

void SetBookmarkOf(uint8_t* buffer, int32_t v) { std::memcpy(buffer + kBookmarkAt, &v, 4); }

uint32_t RecordOfBookmark(const TDataSet::TBookmark& b) {
  uint32_t v = 0;
  if (b.size() == 4) std::memcpy(&v, b.data(), 4);
  return v;
}

char FoldAZ(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool SameText(std::string_view a, std::string_view b, bool fold) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold ? FoldAZ(a[i]) != FoldAZ(b[i]) : a[i] != b[i]) return false;
  return true;
}

}  // namespace

TDbfDataSet::TDbfDataSet() : master_link_(std::make_unique<TDbfMasterLink>(*this)) {
  DbfGlobals();  // the engine-wide settings exist once a dataset does
  SetFilePath("");
}

TDbfDataSet::~TDbfDataSet() {
  try {
    Close();
  } catch (const std::exception& e) {
    // The last resort: whoever closed explicitly heard of the failure already.
    plat::ReportSecondaryError(FullPath(), e.what());
  }
}

// --- settings ---

void TDbfDataSet::SetFilePath(const std::string& value) {
  CheckInactive();
  file_path_ = value;
  if (!file_path_.empty() && file_path_.back() != '/') file_path_ += '/';
  absolute_path_ = CompletePath(plat::ExecutableDirectory(), file_path_);
  if (!absolute_path_.empty() && absolute_path_.back() != '/') absolute_path_ += '/';
}

void TDbfDataSet::SetTableName(const std::string& value) {
  const auto slash = value.find_last_of('/');
  if (slash != std::string::npos) SetFilePath(value.substr(0, slash + 1));
  table_name_ = slash == std::string::npos ? value : value.substr(slash + 1);
}

void TDbfDataSet::SetShowDeleted(bool on) {
  if (on == show_deleted_) return;
  show_deleted_ = on;
  if (Active()) {
    CheckBrowseMode();
    if (ActiveBuffer()) InternalSetToRecord(ActiveBuffer());
    Resync(false);
  }
}

// --- opening and closing ---

std::unique_ptr<TDbfFile> TDbfDataSet::NewDataFile(TAccessMode mode) const {
  auto file = std::make_unique<TDbfFile>(plat::ResolveCaseInsensitive(FullPath()));
  file->SetMode(mode);
  file->SetLockWait(LockWaitMs);
  file->KeepHeaderUntilChange = WriteOnlyWhenChanged;
  file->SetSyncOnClose(SyncOnClose);
  file->SetIndexEngine(&IndexEngine());
  file->IndexPolicy = OpenIndexes ? TDbfFile::ipOpen : TDbfFile::ipSkip;
  file->OnLocaleError = OnLocaleError;
  file->SetCodePageOverride(CodePageOverride);
  file->SetUseFloatFields(UseFloatFields);
  file->DateTimeHandling = DateTimeHandling;
  if (OnIndexMissing) {
    file->OnIndexMissing = [handler = OnIndexMissing] {
      bool delete_link = true;
      handler(delete_link);
      return delete_link;
    };
  }
  return file;
}

void TDbfDataSet::InternalOpen() {
  dbf_file_.reset();
  if (!plat::FileExists(plat::ResolveCaseInsensitive(FullPath())) && (OpenMode == omAutoCreate || OpenMode == omTemporary))
    CreateTable();
  try {
    dbf_file_ = NewDataFile(ReadOnly ? amReadOnly : Exclusive ? amExclusiveOpen : amSharedOpen);
    dbf_file_->OpenTable();
    if (dbf_file_->AbortOpen()) throw plat::EAbort();
    switch (dbf_file_->DbfVersion()) {
      case fmt::kDBase3: NewTableLevel = 3; break;
      case fmt::kDBase4: NewTableLevel = 4; break;
      case fmt::kLevel7: NewTableLevel = 7; break;
      default: break;
    }
    BuildFieldDefs(*dbf_file_);
    RefreshIndexDefs();
    CreateFields();
    ChooseTranslation();
    table_code_page_ = dbf_file_->TableCodePage();
    AttachIndexDefs();
    if (!Filter().empty() && !PrepareFilter(Filter())) {
      // A filter stored before opening that does not compile is dropped without a word.
      SetFilterTextOnly("");
    }
    NoteFilterInForce(Filter());
    probe_.assign(dbf_file_->RecordSize(), 0);
    ApplyIndexName();
    cursor_->MoveBeforeFirst();
  } catch (...) {
    DestroyFields();
    filter_in_force_ = nullptr;
    filter_parser_.reset();
    cursor_.reset();
    active_index_ = nullptr;
    dbf_file_.reset();
    throw;
  }
}

void TDbfDataSet::InternalInitFieldDefs() {
  if (dbf_file_) {
    BuildFieldDefs(*dbf_file_);
    return;
  }
  auto file = NewDataFile(amReadOnly);
  file->OpenTable();
  BuildFieldDefs(*file);
}

void TDbfDataSet::BuildFieldDefs(TDbfFile& file) {
  FieldDefs.Clear();
  TDbfFieldDefs& defs = file.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    TDbfFieldDef& def = defs[i];
    std::string name = def.FieldName();
    for (int n = 2; FieldDefs.IndexOf(name) >= 0; ++n) name = def.FieldName() + std::to_string(n);
    if (name != def.FieldName()) def.SetFieldName(name);
    const bool sized = def.FieldType() == ftString || def.FieldType() == ftBCD;
    TFieldDefItem& item = FieldDefs.Add(name, def.FieldType(), sized ? def.Size() : 0, false);
    if (def.FieldType() == ftAutoInc) item.Attributes |= faReadonly;
    if (def.Hidden()) item.Attributes |= faHiddenCol;
  }
}

void TDbfDataSet::ChooseTranslation() {
  translation_ = ChooseTranslationMode(
      dbf_file_->TableCodePage(),
      [&] {
        TDbfLanguageAction action = lwKeepReadOnly;
        if (OnLanguageWarning) OnLanguageWarning(*this, action);
        return action;
      },
      translation_);
}

void TDbfDataSet::InternalClose() {
  DestroyFields();
  filter_in_force_ = nullptr;
  filter_parser_.reset();
  cursor_.reset();
  active_index_ = nullptr;
  std::unique_ptr<TDbfFile> file = std::move(dbf_file_);
  if (!file) return;
  // Everything is written and closed here, so a failure reaches whoever closed.
  if (!ReadOnly && (!WriteOnlyWhenChanged || file->Changed())) {
    try {
      file->StoreHeader();
    } catch (...) {
      try {
        file->CloseTable();
      } catch (...) {
        // the header's error is the one to report
      }
      throw;
    }
  }
  file->CloseTable();
}

void TDbfDataSet::CreateTable(const TDbfFieldDefs* defs) {
  CheckInactive();
  auto file = NewDataFile(amExclusiveCreate);
  file->SetAutoCreate(true);
  file->SetDbfVersion(NewTableLevel == 3 ? fmt::kDBase3 : NewTableLevel == 7 ? fmt::kLevel7 : fmt::kDBase4);
  file->OpenTable();
  auto create_indexes = [&] {
    for (int i = 0; i < indexes_.Count(); ++i) {
      std::string expression = indexes_[i].SortField;
      for (char& c : expression) c = FoldAZ(c);
      AttachIndex(*file, ResolveIndexName(indexes_[i].IndexFile), expression, indexes_[i].Options, true);
    }
    file->StoreHeader();
    file->CloseTable();
  };
  try {
    if (defs) {
      file->WriteNewStructure(*defs, ".dbt", 512);
      create_indexes();
      return;
    }
    TDbfFieldDefs converted;
    converted.DbfVersion = file->DbfVersion();
    converted.UseFloatFields = UseFloatFields;
    for (int i = 0; i < FieldDefs.Count(); ++i) {
      const TFieldDefItem& item = FieldDefs[i];
      TDbfFieldDef& d = converted.Add();
      d.SetFieldName(item.Name);
      d.SetFieldType(item.DataType);
      if (item.Size <= 0) {
        d.SetDefaultSize();
      } else {
        d.SetSize(item.Size);
        d.SetPrecision(item.Precision);
      }
    }
    file->WriteNewStructure(converted, ".dbt", 512);
    create_indexes();
  } catch (...) {
    // No half-made table (or index) stays behind to fail the next open.
    const std::string path = file->FileName();
    const bool indexed = file->ProductionIndex() != nullptr;
    try {
      file->CloseTable();
    } catch (...) {
      // the error that stopped the creation is the one to report
    }
    plat::RemoveFile(path);
    if (indexed) plat::RemoveFile(ChangeFileExtLike(path, ".mdx"));
    throw;
  }
}

// --- buffers and fetching ---

size_t TDbfDataSet::RecordBufferSize() const { return kImageAt + (dbf_file_ ? dbf_file_->RecordSize() : 0) + 3; }

void TDbfDataSet::InternalInitRecord(uint8_t* buffer) {
  SetBookmarkOf(buffer, 0);
  buffer[kFlagAt] = bfCurrent;
  dbf_file_->BlankRecord(buffer + kImageAt);
}

TGetResult TDbfDataSet::GetRecord(uint8_t* buffer, TGetMode mode) {
  // The cursor's step asks the file for its size (another process may append); the read
  // tells whether the record is there, so no further size query is made per record.
  if (!cursor_) {
    SetBookmarkOf(buffer, -1);
    return grEOF;
  }
  uint8_t* image = buffer + kImageAt;
  TDbfCursor* const physical = PhysicalCursor();
  TGetResult result = grOK;
  bool acceptable = false;
  do {
    if (mode == gmNext && !(physical ? physical->StepForward() : cursor_->StepForward())) result = grEOF;
    else if (mode == gmPrior && !cursor_->StepBack()) result = grBOF;
    if (result == grOK) {
      const uint32_t record = physical ? physical->CurrentRecord() : cursor_->CurrentRecord();
      const bool probed = mode == gmCurrent && record == probed_record_ && record >= 1;
      // The record where the file's mapping shows it: a filter decided on the bytes looks at
      // it there, so a record it passes by is not copied and one it keeps is not read again
      // from its copy.
      const uint8_t* bytes = !probed && record >= 1 ? dbf_file_->PeekPage(record) : nullptr;
      int decided = -1;
      if (bytes) {
        if (Filtered() && filter_in_force_ && !OnFilterRecord && fmt::IsWholeRecord(bytes[0]) &&
            (show_deleted_ || bytes[0] != fmt::kDeletedFlag))
          decided = filter_in_force_->DecideOnBytes(bytes);
        if (decided != 0) std::memcpy(image, bytes, dbf_file_->RecordSize());
        if (dbf_file_->PeekFaulted()) {
          bytes = nullptr;  // they may have been zeros: the record is read from the file
          decided = -1;
        }
      }
      if (probed) {
        // The key search read this very record a moment ago.
        std::memcpy(image, probe_.data(), probe_.size());
        acceptable = show_deleted_ || image[0] != fmt::kDeletedFlag;
        if (acceptable && Filtered()) acceptable = TestFilter(image);
      } else if (decided == 0) {
        acceptable = false;
      } else if (record < 1 || (!bytes && dbf_file_->ReadPage(record, image) < dbf_file_->RecordSize()) ||
                 !fmt::IsWholeRecord(image[0])) {
        // No record there, or none whole: an index entry left by a failed program, or a
        // damaged file. A step goes on past it and counts it; the current record is an error.
        if (mode == gmCurrent) result = grError;
        else ++skipped_records_;
      } else {
        acceptable = show_deleted_ || image[0] != fmt::kDeletedFlag;
        if (acceptable && Filtered() && decided < 0) acceptable = TestFilter(image);
      }
    }
    if (mode == gmCurrent && result == grOK && !acceptable) result = grError;
  } while (result == grOK && !acceptable);
  if (result != grOK) {
    SetBookmarkOf(buffer, -1);
    return result;
  }
  SetBookmarkOf(buffer, int32_t(physical ? physical->PositionMark() : cursor_->PositionMark()));
  buffer[kFlagAt] = bfCurrent;
  return grOK;
}

bool TDbfDataSet::TestFilter(const uint8_t* image) {
  if (filter_in_force_ && !OnFilterRecord) {
    // Decided on the record's bytes: no field is read, so the dataset needs no filter state.
    const int decided = filter_in_force_->DecideOnBytes(image);
    if (decided >= 0) return decided != 0;
  }
  record_under_filter_ = image;
  const TDataSetState before = SetTempState(dsFilter);
  bool accept = true;
  try {
    if (filter_in_force_) accept = *filter_in_force_->EvaluateRecord(image) != 0;
    if (accept && OnFilterRecord) OnFilterRecord(*this, accept);
  } catch (...) {
    SetTempState(before);
    record_under_filter_ = nullptr;
    throw;
  }
  SetTempState(before);
  record_under_filter_ = nullptr;
  return accept;
}

void TDbfDataSet::InternalFirst() { cursor_->MoveBeforeFirst(); }
void TDbfDataSet::InternalLast() { cursor_->MoveAfterLast(); }
void TDbfDataSet::InternalGotoBookmark(const TBookmark& bookmark) { cursor_->MoveToMark(RecordOfBookmark(bookmark)); }

void TDbfDataSet::InternalSetToRecord(const uint8_t* buffer) {
  if (!buffer || buffer[kFlagAt] == bfInserted) return;
  if (TDbfCursor* physical = PhysicalCursor()) physical->MoveToMark(uint32_t(BookmarkOf(buffer)));
  else cursor_->MoveToMark(uint32_t(BookmarkOf(buffer)));
}

TDataSet::TBookmark TDbfDataSet::GetBookmarkData(const uint8_t* buffer) const {
  return TBookmark(buffer + kBookmarkAt, buffer + kBookmarkAt + 4);
}

TBookmarkFlag TDbfDataSet::GetBookmarkFlag(const uint8_t* buffer) const { return TBookmarkFlag(buffer[kFlagAt]); }

int TDbfDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  const uint32_t x = RecordOfBookmark(a), y = RecordOfBookmark(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int TDbfDataSet::GetRecordCount() { return cursor_ ? int(cursor_->OrdinalCount()) : 0; }
int TDbfDataSet::GetRecNo() { return cursor_ ? int(cursor_->OrdinalPosition()) : 0; }
void TDbfDataSet::SetRecNoInternal(int value) { cursor_->MoveToOrdinal(uint32_t(std::max(value, 0))); }

bool TDbfDataSet::GetCanModify() {
  return !ReadOnly && translation_ != tmNone && !(dbf_file_ && dbf_file_->HasStructuralIndex());
}

void TDbfDataSet::SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) { buffer[kFlagAt] = uint8_t(flag); }

// --- editing ---

uint8_t* TDbfDataSet::EditImage() {
  if (State() != dsEdit && State() != dsInsert) return nullptr;
  uint8_t* buffer = ActiveBuffer();
  return buffer ? buffer + kImageAt : nullptr;
}

void TDbfDataSet::InternalEdit() {
  const uint32_t record = cursor_->CurrentRecord();
  if (record < 1 || record > dbf_file_->RecordCount()) throw EDatabaseError(FormatMessage(Msg::RecordChanged));
  // Locked ("Record locked." when another holds it) and read afresh into the active buffer.
  LockForChange(record, ActiveBuffer() + kImageAt);
  edit_record_ = record;
}

void TDbfDataSet::UndoAnnouncement(const std::function<void()>& undo) {
  try {
    undo();
  } catch (const std::exception& e) {
    // The failure being undone is the one the caller hears; check finds what stayed.
    plat::ReportSecondaryError(dbf_file_->FileName(), e.what());
  }
}

void TDbfDataSet::LockForChange(uint32_t record, uint8_t* image) {
  dbf_file_->BeginRecordEdit(record, image);
  // What decided on the record is tested again on the record as it now stands: another
  // program may have changed it between the read and the lock.
  if (!fmt::IsWholeRecord(image[0]) || (ChangeCondition && !ChangeCondition(image))) {
    dbf_file_->ReleasePageLock(record);
    throw EDatabaseError(FormatMessage(Msg::RecordChanged));
  }
}

void TDbfDataSet::InternalInsert() {}

void TDbfDataSet::InternalPost() {
  uint8_t* image = ActiveBuffer() + kImageAt;
  if (State() == dsEdit) {
    // A refused key (a distinct tag) leaves the record unwritten, still locked, and the
    // dataset in edit state.
    dbf_file_->CommitRecordEdit(edit_record_, image);
    edit_record_ = 0;
    if (SyncOnPost) dbf_file_->SyncAll();
    return;
  }
  // A refused append is taken back and its error reaches the caller: the dataset stays in
  // insert state so that the user can correct or cancel.
  const uint32_t record = dbf_file_->AppendRecord(image);
  SetBookmarkOf(ActiveBuffer(), int32_t(record));
  ActiveBuffer()[kFlagAt] = bfCurrent;
  cursor_->RecordAppended(record, image);
  if (SyncOnPost) dbf_file_->SyncAll();
}

void TDbfDataSet::InternalCancel() {
  if (edit_record_ != 0) dbf_file_->ReleasePageLock(edit_record_);
  edit_record_ = 0;
}

void TDbfDataSet::InternalDelete() {
  const uint32_t record = cursor_->CurrentRecord();
  if (record < 1 || record > dbf_file_->RecordCount()) throw EDatabaseError(FormatMessage(Msg::RecordChanged));
  uint8_t* image = ActiveBuffer() + kImageAt;
  LockForChange(record, image);
  try {
    image[0] = fmt::kDeletedFlag;
    dbf_file_->AnnounceDeletion(record, image);
    try {
      dbf_file_->CommitRecordEdit(record, image);
    } catch (...) {
      image[0] = fmt::kLiveFlag;  // the record stays live: what the mark took out comes back
      UndoAnnouncement([&] { dbf_file_->AnnounceRecall(record, image); });
      throw;
    }
  } catch (...) {
    dbf_file_->ReleasePageLock(record);
    throw;
  }
  if (SyncOnPost) dbf_file_->SyncAll();
}

void TDbfDataSet::Recall() {
  CheckBrowseMode();
  if (!ActiveBuffer() || !CanModify()) throw EDatabaseError(FormatMessage(Msg::DatasetReadOnly));
  InternalSetToRecord(ActiveBuffer());
  const uint32_t record = cursor_->CurrentRecord();
  if (record < 1 || record > dbf_file_->RecordCount()) throw EDatabaseError(FormatMessage(Msg::RecordChanged));
  uint8_t* image = ActiveBuffer() + kImageAt;
  LockForChange(record, image);
  try {
    if (image[0] == fmt::kDeletedFlag) {
      image[0] = fmt::kLiveFlag;
      dbf_file_->AnnounceRecall(record, image);
      try {
        dbf_file_->CommitRecordEdit(record, image);
      } catch (...) {
        image[0] = fmt::kDeletedFlag;  // the record stays deleted
        UndoAnnouncement([&] { dbf_file_->AnnounceDeletion(record, image); });
        throw;
      }
    } else {
      dbf_file_->ReleasePageLock(record);
    }
  } catch (...) {
    dbf_file_->ReleasePageLock(record);
    throw;
  }
  if (SyncOnPost) dbf_file_->SyncAll();
  Resync(false);
}

void TDbfDataSet::InternalSetFieldData(const TField& field, const void* buffer) {
  uint8_t* image = ActiveBuffer() + kImageAt;
  if (field.FieldNo() < 1) return;
  const int index = field.FieldNo() - 1;
  const TDbfFieldDef& def = dbf_file_->FieldDefs()[index];
  if (field.DataType() == ftDateTime && def.NativeFieldType() != '@' && buffer) {
    // Text date-times take millisecond counts; fields hand out day counts.
    const double ms = (*static_cast<const double*>(buffer) + kDayNumberOf18991230) * kMsPerDay;
    dbf_file_->EncodeField(index, ftDateTime, image, &ms);
    return;
  }
  if ((def.NativeFieldType() == 'I' || def.NativeFieldType() == '+') && buffer) {
    int64_t v = 0;
    switch (field.DataType()) {
      case ftSmallint: v = *static_cast<const int16_t*>(buffer); break;
      case ftLargeint: v = *static_cast<const int64_t*>(buffer); break;
      default: v = *static_cast<const int32_t*>(buffer);
    }
    // The smallest 32-bit value is the stored form of an empty field.
    if (v <= INT32_MIN || v > INT32_MAX)
      throw EDbfError(FormatMessage(Msg::IntegerOutOfRange, field.FieldName(), std::to_string(v)));
  }
  dbf_file_->EncodeField(index, field.DataType(), image, buffer);
}

const uint8_t* TDbfDataSet::CurrentRecordImage() {
  if (State() == dsFilter) return record_under_filter_;
  uint8_t* buffer = ActiveBuffer();
  return buffer ? buffer + kImageAt : nullptr;
}

// --- field values and text ---

bool TDbfDataSet::GetFieldData(const TField& field, void* buffer) {
  const uint8_t* image = CurrentRecordImage();
  if (!image || !dbf_file_ || field.FieldNo() < 1) return false;
  const TDbfFieldDef& def = dbf_file_->FieldDefs()[field.FieldNo() - 1];
  if (field.DataType() != ftDateTime || def.NativeFieldType() == '@')
    return dbf_file_->DecodeField(def, field.DataType(), buffer, image);
  // Text date-times decode as millisecond counts; fields hand out day counts.
  double ms = 0;
  if (!dbf_file_->DecodeField(def, ftDateTime, &ms, image)) return false;
  if (buffer) *static_cast<double*>(buffer) = ms / kMsPerDay - kDayNumberOf18991230;
  return true;
}

int TDbfDataSet::Translate(const char* src, char* dst, bool to_table) {
  if (!src || !dst) return 0;
  if (OnTranslate) {
    const int n = OnTranslate(*this, src, dst, to_table);
    return n == -1 ? int(std::strlen(dst)) : n;
  }
  // Every mode's result is the length of what it wrote, which is the destination's.
  return dbf::Translate(translation_, table_code_page_, src, dst, to_table);
}

namespace {

// The text a number stored as plain decimals ("  -012.50") reads as, without going through
// a double: the digits without leading zeros before the point and trailing zeros after it
// ("-12.5"). That is what the general reading writes for such values (at most 15 digits,
// from 0.0001 up): false for anything else, which is left to the general reading.
bool AppendPlainNumber(std::string& out, const char* text, int length, bool integer) {
  int i = 0;
  const bool negative = text[0] == '-';
  if (negative) ++i;
  const int int_start = i;
  while (i < length && text[i] >= '0' && text[i] <= '9') ++i;
  const int int_end = i;
  int frac_start = i, frac_end = i;
  if (i < length && text[i] == '.') {
    if (integer) return false;
    frac_start = ++i;
    while (i < length && text[i] >= '0' && text[i] <= '9') ++i;
    frac_end = i;
  }
  const int digits = (int_end - int_start) + (frac_end - frac_start);
  if (i != length || int_end == int_start || digits > 15) return false;
  int first = int_start;
  while (first < int_end - 1 && text[first] == '0') ++first;
  while (frac_end > frac_start && text[frac_end - 1] == '0') --frac_end;
  const bool zero = text[first] == '0' && frac_end == frac_start;
  if (!zero && text[first] == '0') {
    // Below 1: from 0.0001 only (smaller values are written with an exponent).
    int zeros = 0;
    while (frac_start + zeros < frac_end && text[frac_start + zeros] == '0') ++zeros;
    if (zeros >= 4) return false;
  }
  if (negative && (!zero || !integer)) out += '-';  // a float keeps the sign of zero
  out.append(text + first, size_t(int_end - first));
  if (frac_end > frac_start) {
    out += '.';
    out.append(text + frac_start, size_t(frac_end - frac_start));
  }
  return true;
}

}  // namespace

bool TDbfDataSet::GetFieldText(const TField& field, std::string& out) {
  // Texts stored in the program's own character set, and dates, straight from the record.
  const uint8_t* image = CurrentRecordImage();
  if (!image || !dbf_file_ || field.FieldNo() < 1 || OnTranslate) return false;
  const TDbfFieldDef& def = dbf_file_->FieldDefs()[field.FieldNo() - 1];
  const char* text = nullptr;
  int length = 0;
  if (def.NativeFieldType() == 'C' && (field.DataType() == ftString || field.DataType() == ftFixedChar) &&
      (translation_ == tmNone || translation_ == tmAnsi)) {
    if (dbf_file_->FieldText(def, image, false, text, length)) out.assign(text, size_t(length));
    return true;
  }
  if ((def.NativeFieldType() == 'N' || def.NativeFieldType() == 'F') &&
      (field.DataType() == ftFloat || field.DataType() == ftSmallint || field.DataType() == ftInteger)) {
    if (!dbf_file_->FieldText(def, image, true, text, length)) return true;  // empty
    if (AppendPlainNumber(out, text, length, field.DataType() != ftFloat)) return true;
    out.clear();
    return false;  // the general reading decides
  }
  if (def.NativeFieldType() == 'D' && field.DataType() == ftDate) {
    if (!dbf_file_->FieldText(def, image, true, text, length)) return true;  // empty
    int year, month, day;
    if (length != 8 || !ParseYyyymmdd(text, year, month, day)) return false;
    if (year == 0 && month == 0 && day == 0) return true;  // eight zeros: no date
    if (!IsValidDate(year, month, day)) return false;
    const char shown[10] = {text[6], text[7], '/', text[4], text[5], '/', text[0], text[1], text[2], text[3]};
    out.assign(shown, sizeof shown);
    return true;
  }
  return false;
}

std::string TDbfDataSet::GetBlobText(const TField& field) {
  const uint8_t* image = CurrentRecordImage();
  if (!image || !dbf_file_ || !dbf_file_->MemoFile() || field.FieldNo() < 1) return {};
  int32_t block = 0;
  if (!dbf_file_->DecodeField(field.FieldNo() - 1, ftInteger, &block, image) || block <= 0) return {};
  std::string raw;
  dbf_file_->MemoFile()->ReadMemo(uint32_t(block), raw);
  if (field.DataType() != ftMemo) return raw;
  // Translated in pieces, as the code-page conversion takes at most 1024 characters at once.
  std::string out;
  char piece[513], shown[513];
  for (size_t at = 0; at < raw.size(); at += 512) {
    const size_t n = std::min<size_t>(512, raw.size() - at);
    std::memcpy(piece, raw.data() + at, n);
    piece[n] = '\0';
    const int m = Translate(piece, shown, false);
    out.append(shown, size_t(std::max(m, 0)));
  }
  return out;
}

// --- filter ---

bool TDbfDataSet::PrepareFilter(const std::string& text) {
  if (!filter_parser_) filter_parser_ = std::make_unique<TDbfParser>(dbf_file_.get());
  try {
    filter_parser_->Prepare(text);
    return true;
  } catch (...) {
    return false;
  }
}

void TDbfDataSet::NoteFilterInForce(const std::string& text) {
  const bool holds = !text.empty() && filter_parser_ && filter_parser_->ExpressionText() == text;
  filter_in_force_ = holds ? filter_parser_.get() : nullptr;
}

void TDbfDataSet::SetFilter(const std::string& text) {
  if (!text.empty() && Active()) {
    if (!filter_parser_) filter_parser_ = std::make_unique<TDbfParser>(dbf_file_.get());
    try {
      filter_parser_->Prepare(text);
    } catch (...) {
      // The filter in force stays the one Filter shows.
      if (!Filter().empty()) PrepareFilter(Filter());
      NoteFilterInForce(Filter());
      throw;
    }
  }
  NoteFilterInForce(Active() ? text : std::string());
  TDataSet::SetFilter(text);
}

void TDbfDataSet::SetFiltered(bool on) { TDataSet::SetFiltered(on); }

// --- locate ---

bool TDbfDataSet::KeyFieldMatches(const TField& field, const Variant& value, bool last, TLocateOptions options) {
  if (field.DataType() != ftString) return VarEquals(field.AsVariant(), value);
  const std::string search = VarToStr(value);
  const std::string text = field.AsString();
  const bool fold = options & loCaseInsensitive;
  if (SameText(text, search, fold)) return true;
  if ((options & loPartialKey) && last && search.size() < text.size())
    return search.empty() || SameText(std::string_view(text).substr(0, search.size()), search, fold);
  return false;
}

bool TDbfDataSet::Locate(std::string_view key_fields, const Variant& key_values, TLocateOptions options) {
  if (BeforeScroll) BeforeScroll(*this);
  CheckBrowseMode();
  // The active index's key expression written exactly as the key fields: a key search.
  if (active_index_ && active_index_->KeyExpression() == key_fields) {
    const Variant& value = key_values.IsArray() && key_values.Array().size() == 1 ? key_values.Array()[0] : key_values;
    if (value.IsArray()) return false;
    const bool found = SearchKey(value, stExact);
    if (found && AfterScroll) AfterScroll(*this);
    return found;
  }
  std::vector<TField*> fields;
  for (size_t start = 0; start <= key_fields.size();) {
    size_t end = key_fields.find(';', start);
    if (end == std::string_view::npos) end = key_fields.size();
    std::string_view name = key_fields.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    fields.push_back(FieldByName(name));
    start = end + 1;
  }
  std::vector<Variant> values;
  if (key_values.IsArray()) values = key_values.Array();
  else values.push_back(key_values);
  if (values.size() != fields.size()) return false;

  const TBookmark here = GetBookmark();
  DisableControls();
  bool found = false;
  try {
    First();
    while (!Eof() && !found) {
      found = true;
      for (size_t i = 0; i < fields.size() && found; ++i)
        found = KeyFieldMatches(*fields[i], values[i], i + 1 == fields.size(), options);
      if (!found) Next();
    }
    if (!found && !here.empty()) GotoBookmark(here);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  if (found && AfterScroll) AfterScroll(*this);
  return found;
}

// --- index definitions and order ---

TDbfIndexDef& TDbfIndexDefs::Add() {
  items_.emplace_back();
  return items_.back();
}

TDbfIndexDef* TDbfIndexDefs::Find(const std::string& index_file) {
  for (auto& def : items_)
    if (def.IndexFile == index_file) return &def;
  return nullptr;
}

namespace {

bool HasExtension(const std::string& name) {
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

std::string TDbfDataSet::ResolveIndexName(const std::string& name) const {
  if (name.empty()) return name;
  if (!HasExtension(name)) return name.substr(0, 10);  // a tag name
  if (name[0] == '/') return name;
  return CompleteFileName(absolute_path_, name);
}

void TDbfDataSet::RefreshIndexDefs() {
  // Definitions of production tags are made afresh from the tags the file holds.
  for (int i = indexes_.Count() - 1; i >= 0; --i)
    if (!HasExtension(indexes_[i].IndexFile)) indexes_.RemoveAt(i);
  auto* production = static_cast<TIndexFile*>(dbf_file_->ProductionIndex());
  if (!production) return;
  for (const std::string& tag : production->ListTagNames()) {
    if (indexes_.Find(tag)) continue;
    FillIndexDef(*production, tag, indexes_.Add());
  }
}

void TDbfDataSet::AttachIndexDefs() {
  for (int i = 0; i < indexes_.Count(); ++i) {
    const TDbfIndexDef& def = indexes_[i];
    if (!HasExtension(def.IndexFile)) continue;  // tags of the production index, open already
    const std::string path = ResolveIndexName(def.IndexFile);
    // An index file named with its key expression is made when it is missing.
    const bool create = !plat::FileExists(path) && !def.SortField.empty() && !ReadOnly;
    std::string expression = def.SortField;
    for (char& c : expression) c = FoldAZ(c);
    AttachIndex(*dbf_file_, path, expression, def.Options, create);
  }
}

void TDbfDataSet::SetIndexName(const std::string& name) {
  index_name_ = name;
  if (!Active()) return;
  CheckBrowseMode();
  ApplyIndexName();
  if (State() == dsBrowse) Resync(false);
}

void TDbfDataSet::ApplyIndexName() {
  const uint32_t record = cursor_ ? std::max<uint32_t>(cursor_->CurrentRecord(), 1) : 1;
  const std::string resolved = ResolveIndexName(index_name_);
  TIndexFile* index = nullptr;
  if (!resolved.empty()) index = static_cast<TIndexFile*>(dbf_file_->FindIndexFile(BaseName(resolved)));
  if (index && index->IsMdx() && index->FindTag(resolved) < 0) index = nullptr;
  cursor_.reset();
  active_index_ = nullptr;
  if (index) {
    if (index->IsMdx()) index->SelectTagByName(resolved);
    active_index_ = index;
    auto cursor = std::make_unique<TIndexCursor>(*index);
    cursor->SetPrefetchRecords(true);  // every step reads its record
    cursor_ = std::move(cursor);
    ApplyMasterRange();
  } else {
    cursor_ = std::make_unique<TDbfCursor>(*dbf_file_);
  }
  cursor_->MoveToRecord(record);
}

void TDbfDataSet::SetMasterSource(db::TDataSource* source) {
  // A chain of masters that comes back to this dataset would follow itself for ever.
  for (db::TDataSource* s = source; s && s->DataSet();) {
    if (s->DataSet() == this) throw db::EDatabaseError(FormatMessage(Msg::CircularLink));
    auto* next = dynamic_cast<TDbfDataSet*>(s->DataSet());
    s = next ? next->MasterSource() : nullptr;
  }
  master_link_->SetDataSource(source);
  master_link_->Update();
}

void TDbfDataSet::MasterChanged() {
  if (!Active()) return;
  CheckBrowseMode();
  ApplyMasterRange();
}

void TDbfDataSet::MasterDisabled() {
  if (!Active()) return;
  CancelRange();
}

void TDbfDataSet::ApplyMasterRange() {
  TIndexCursor* cursor = IndexCursor();
  if (!master_link_->Valid() || index_name_.empty() || !cursor) return;
  const uint8_t* key = master_link_->MasterKey(*active_index_);
  if (!key) return;
  const std::vector<uint8_t> low(key, key + active_index_->KeyLength());
  cursor->SetKeyRange(low.data(), low.data());
  if (State() == dsBrowse) First();
}

void TDbfDataSet::SetKeyRange(const db::Variant& low, const db::Variant& high) {
  TIndexCursor* cursor = IndexCursor();
  if (!cursor) return;
  CheckBrowseMode();
  auto key_of = [&](const db::Variant& value) {
    const uint8_t* k = cursor->ValueToKey(TableValue(value));
    return std::vector<uint8_t>(k, k + active_index_->KeyLength());
  };
  const std::vector<uint8_t> a = low.IsNull() ? std::vector<uint8_t>() : key_of(low);
  const std::vector<uint8_t> b = high.IsNull() ? std::vector<uint8_t>() : key_of(high);
  cursor->SetKeyRange(a.empty() ? nullptr : a.data(), b.empty() ? nullptr : b.data());
  First();
}

void TDbfDataSet::CancelRange() {
  TIndexCursor* cursor = IndexCursor();
  if (!cursor) return;
  CheckBrowseMode();
  cursor->ClearKeyRange();
  if (ActiveBuffer()) InternalSetToRecord(ActiveBuffer());
  Resync(false);
}

db::Variant TDbfDataSet::TableValue(const db::Variant& value) {
  // Keys hold the table's characters; numbers and dates stay as they are.
  if (active_index_->Order().form != kfCharacter) return value;
  const std::string text = db::VarToStr(value);
  std::vector<char> out(text.size() * 4 + 8, 0);
  Translate(text.c_str(), out.data(), true);
  return std::string(out.data());
}

bool TDbfDataSet::Acceptable(const uint8_t* image) {
  if (!show_deleted_ && image[0] == fmt::kDeletedFlag) return false;
  return !Filtered() || TestFilter(image);
}

bool TDbfDataSet::KeySearch(const uint8_t* key, TSearchType type) {
  TIndexCursor* cursor = IndexCursor();
  const std::vector<uint8_t> wanted(key, key + active_index_->KeyLength());
  if (!cursor->SearchKey(wanted.data(), type)) return false;
  // The index holds deleted and filtered-out records too: the first visible one counts.
  const uint32_t count = dbf_file_->RecordCount();
  for (;;) {
    const uint32_t record = cursor->CurrentRecord();
    if (record >= 1 && record <= count && dbf_file_->ReadRecords(record, 1, probe_.data()) == 1 &&
        Acceptable(probe_.data()))
      return true;
    if (!cursor->StepForward()) return false;
    if (type == stExact) {
      if (dbf_file_->ReadRecords(cursor->CurrentRecord(), 1, probe_.data()) != 1) return false;
      if (active_index_->CompareKeys(wanted.data(), active_index_->ComputeKey(probe_.data())) != 0) return false;
    }
  }
}

bool TDbfDataSet::SearchKey(const db::Variant& value, TSearchType type) {
  TIndexCursor* cursor = IndexCursor();
  if (!cursor) return false;
  CheckBrowseMode();
  const uint8_t* key = cursor->ValueToKey(TableValue(value));
  const std::vector<uint8_t> wanted(key, key + active_index_->KeyLength());
  const TBookmark here = GetBookmark();
  DisableControls();
  bool found = false;
  try {
    found = KeySearch(wanted.data(), type);
    if (found) {
      probed_record_ = cursor->CurrentRecord();
      CursorMoved();
    } else if (!here.empty()) {
      InternalGotoBookmark(here);
    }
    probed_record_ = 0;
  } catch (...) {
    probed_record_ = 0;
    EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

// --- master link ---

void TDbfMasterLink::SetMasterFields(const std::string& text) {
  if (text == fields_) return;
  fields_ = text;
  Update();
}

void TDbfMasterLink::Update() {
  auto* master = dynamic_cast<TDbfDataSet*>(DataSet());
  valid_ = false;
  if (master && master->Active() && !fields_.empty() && master->DbfFile()) {
    if (!parser_ || parser_->DataFile != master->DbfFile()) parser_ = std::make_unique<TDbfParser>(master->DbfFile());
    parser_->Prepare(fields_);
    valid_ = true;
  } else if (parser_) {
    parser_->ClearCompiled();
  }
  if (!detail_.Active()) return;
  if (master && master->Active()) detail_.MasterChanged();
  else detail_.MasterDisabled();
}

void TDbfMasterLink::DataSetChanged() {
  auto* master = dynamic_cast<TDbfDataSet*>(DataSet());
  if (!master || !master->Active() || !detail_.Active()) return;
  if (!valid_) {
    Update();
    return;
  }
  detail_.MasterChanged();
}

const uint8_t* TDbfMasterLink::MasterKey(TIndexFile& index) {
  auto* master = dynamic_cast<TDbfDataSet*>(DataSet());
  if (!valid_ || !master) return nullptr;
  const uint8_t* image = master->CurrentRecordImage();
  if (!image) return nullptr;
  const char* result = parser_->EvaluateRecord(image);
  const TValueKind kind = parser_->ResultKind();
  if (kind == vkString) {
    // A plain text field is not zero-terminated: its width is what it holds.
    value_.assign(result, parser_->PlainField() ? size_t(parser_->ResultWidth()) : std::strlen(result));
    return index.ConvertKey(value_.c_str(), kind);
  }
  return index.ConvertKey(result, kind);
}

// --- blob streams ---

std::unique_ptr<db::TBlobStream> TDbfDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  CheckActive();
  if (!field.IsBlob()) throw EDatabaseError(FormatMessage(Msg::FieldNotMemo, field.FieldName()));
  if (mode != bmRead && State() != dsEdit && State() != dsInsert) throw EDatabaseError(FormatMessage(Msg::NotEditing));
  return std::make_unique<TDbfBlobStream>(*this, field, mode);
}

TDbfBlobStream::TDbfBlobStream(TDbfDataSet& dataset, TField& field, TBlobStreamMode mode)
    : dataset_(dataset), field_(field) {
  const uint8_t* image = dataset.CurrentRecordImage();
  TDbfFile* file = dataset.DbfFile();
  int32_t block = 0;
  if (image && file && file->MemoFile() && file->DecodeField(field.FieldNo() - 1, ftInteger, &block, image) && block > 0) {
    block_ = uint32_t(block);
    read_cut_ = !file->MemoFile()->ReadMemo(block_, data_);
    TranslateAll(false);
  }
  position_ = 0;
  stored_ = mode == bmRead;
  keeps_read_value_ = mode == bmReadWrite;
}

TDbfBlobStream::~TDbfBlobStream() {
  try {
    Close();
  } catch (const std::exception& e) {
    plat::ReportSecondaryError(field_.FieldName(), std::string("a memo value was lost: ") + e.what());
  }
}

void TDbfBlobStream::TranslateAll(bool to_table) {
  if (field_.DataType() != ftMemo || data_.empty()) return;
  data_.push_back('\0');  // room for the zero after the last piece
  const size_t size = data_.size() - 1;
  char out[2100];
  // Pieces end at a NUL byte too: the conversion stops there, and the text after it is a
  // piece of its own.
  for (size_t at = 0; at < size;) {
    if (data_[at] == '\0') {
      ++at;
      continue;
    }
    size_t n = 0;
    while (n < 512 && at + n < size && data_[at + n] != '\0') ++n;
    const char kept = data_[at + n];
    data_[at + n] = '\0';
    const int m = dataset_.Translate(&data_[at], out, to_table);
    if (m >= 0 && size_t(m) == n) std::memcpy(&data_[at], out, n);
    data_[at + n] = kept;
    at += n;
  }
  data_.pop_back();
}

void TDbfBlobStream::Close() {
  if (stored_) return;
  stored_ = true;
  TDbfFile* file = dataset_.DbfFile();
  uint8_t* image = dataset_.EditImage();
  if (!file || !file->MemoFile() || !image) throw EDatabaseError(FormatMessage(Msg::NotEditing));
  // What was read cut would be stored cut: the rest of the value would be lost in silence.
  if (read_cut_ && keeps_read_value_) throw EDbfError(FormatMessage(Msg::MemoReadCut, field_.FieldName()));
  data_.resize(position_);  // what lies after the position is dropped
  TranslateAll(true);
  file->MemoFile()->WriteMemo(block_, data_, TDbtFile::ValueTypeOf(file->FieldDefs()[field_.FieldNo() - 1].NativeFieldType()));
  const int32_t stored = int32_t(block_);
  file->EncodeField(field_.FieldNo() - 1, ftInteger, image, &stored);  // an empty value: block 0
  dataset_.FieldWritten(field_);
}

}  // namespace dbf
