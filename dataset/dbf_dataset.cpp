#include "dataset/dbf_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/messages.h"
#include "index/index_engine.h"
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

TDbfDataSet::TDbfDataSet() {
  DbfGlobals();  // the engine-wide settings exist once a dataset does
  RegisterIndexEngine();
  SetFilePath("");
}

TDbfDataSet::~TDbfDataSet() {
  try {
    Close();
  } catch (...) {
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
    CreateFields();
    ChooseTranslation();
    table_code_page_ = dbf_file_->TableCodePage();
    if (!Filter().empty() && !PrepareFilter(Filter())) {
      // A filter stored before opening that does not compile is dropped without a word.
      SetFilterTextOnly("");
    }
    cursor_ = std::make_unique<TDbfCursor>(*dbf_file_);
    cursor_->MoveBeforeFirst();
  } catch (...) {
    DestroyFields();
    filter_parser_.reset();
    cursor_.reset();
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
    if (def.IsLockField) item.Attributes |= faHiddenCol;
  }
}

void TDbfDataSet::ChooseTranslation() {
  const TTranslationMode before = translation_;
  TTranslationMode mode = ChooseTranslationMode(dbf_file_->TableCodePage(), [&] {
    TDbfLanguageAction action = lwKeepReadOnly;
    if (OnLanguageWarning) OnLanguageWarning(*this, action);
    return action;
  });
  translation_ = mode;
  (void)before;
}

void TDbfDataSet::InternalClose() {
  DestroyFields();
  filter_parser_.reset();
  if (dbf_file_ && !ReadOnly) dbf_file_->StoreHeader();
  cursor_.reset();
  dbf_file_.reset();
}

void TDbfDataSet::CreateTable(const TDbfFieldDefs* defs) {
  CheckInactive();
  auto file = NewDataFile(amExclusiveCreate);
  file->SetAutoCreate(true);
  file->SetDbfVersion(NewTableLevel == 3 ? fmt::kDBase3 : NewTableLevel == 7 ? fmt::kLevel7 : fmt::kDBase4);
  file->OpenTable();
  try {
    if (defs) {
      file->WriteNewStructure(*defs, ".dbt", 512);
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
  } catch (...) {
    // No half-made table stays behind to fail the next open.
    const std::string path = file->FileName();
    file->CloseTable();
    plat::RemoveFile(path);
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
  TGetResult result = grOK;
  bool acceptable = false;
  do {
    if (mode == gmNext && !cursor_->StepForward()) result = grEOF;
    else if (mode == gmPrior && !cursor_->StepBack()) result = grBOF;
    if (result == grOK) {
      const uint32_t record = cursor_->CurrentRecord();
      if (record < 1 || dbf_file_->ReadPage(record, image) < dbf_file_->RecordSize()) {
        result = grError;
      } else {
        acceptable = show_deleted_ || image[0] != fmt::kDeletedFlag;
        if (acceptable && Filtered()) acceptable = TestFilter(image);
      }
    }
    if (mode == gmCurrent && result == grOK && !acceptable) result = grError;
  } while (result == grOK && !acceptable);
  if (result != grOK) {
    SetBookmarkOf(buffer, -1);
    return result;
  }
  SetBookmarkOf(buffer, int32_t(cursor_->PositionMark()));
  buffer[kFlagAt] = bfCurrent;
  return grOK;
}

bool TDbfDataSet::TestFilter(const uint8_t* image) {
  record_under_filter_ = image;
  const TDataSetState before = SetTempState(dsFilter);
  bool accept = true;
  try {
    if (!Filter().empty() && filter_parser_ && filter_parser_->ExpressionText() == Filter())
      accept = *filter_parser_->EvaluateRecord(image) != 0;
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
  if (buffer && buffer[kFlagAt] != bfInserted) cursor_->MoveToMark(uint32_t(BookmarkOf(buffer)));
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

bool TDbfDataSet::GetCanModify() { return !ReadOnly && translation_ != tmNone; }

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

void TDbfDataSet::SetFilter(const std::string& text) {
  if (!text.empty() && Active()) {
    if (!filter_parser_) filter_parser_ = std::make_unique<TDbfParser>(dbf_file_.get());
    try {
      filter_parser_->Prepare(text);
    } catch (...) {
      // The filter in force stays the one Filter shows.
      if (!Filter().empty()) PrepareFilter(Filter());
      throw;
    }
  }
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
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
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

}  // namespace dbf
