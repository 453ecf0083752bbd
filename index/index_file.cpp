// Opening and closing an index file, selecting tags, computing keys, and the page services
// the B-tree levels use.
#include "index/index_file.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/lang_driver.h"
#include "engine/messages.h"
#include "platform/endian.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/text.h"

namespace dbf {

using plat::GetLE16;
using plat::GetLE32;
using plat::PutLE16;
using plat::PutLE32;

namespace {

// Uppercase hex with a 0x prefix, zero-padded to `digits` places: Hex(0x1B, 4) gives "0x001B".
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

// Lock waiting and sync on close follow the data file.
TIndexFile::TIndexFile(TDbfFile& data_file, std::string file_name)
    : TPagedFile(std::move(file_name)), data_file_(data_file) {
  SetLockWait(data_file.LockWait());
  SetSyncOnClose(data_file.SyncOnClose());
  const auto dot = FileName().find_last_of('.');
  const auto slash = FileName().find_last_of('/');
  // The file is MDX only when the text after the last dot equals ".mdx" in any case and that dot
  // comes after the last slash: "dir.mdx/tags" has no extension, so it is not MDX.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    mdx_ = ::strcasecmp(FileName().c_str() + dot, ".mdx") == 0;
  identity_name_ = FileName();
}

// Close can throw while it finishes pending writes, and a destructor must not throw, so the error
// is reported and the destructor ends normally.
TIndexFile::~TIndexFile() {
  try {
    Close();
  } catch (const std::exception& e) {
    plat::ReportSecondaryError(FileName(), e.what());
  }
}

std::string TIndexFile::DamagedMessage() const { return FormatMessage(Msg::IndexDamaged, FileName()); }

void TIndexFile::Damaged() { throw EDbfError(DamagedMessage()); }

// Each level page takes the format of the file and reaches the file through its page-host
// interface.
std::unique_ptr<TIndexPage> TIndexFile::NewPage() {
  if (mdx_) return std::make_unique<TMdxPage>(static_cast<TPageHost&>(*this));
  return std::make_unique<TNdxPage>(static_cast<TPageHost&>(*this));
}

void TIndexFile::RemoveStaleTemporaries() {
  // What a build left when it was killed. A build holds its files exclusively, so a file we
  // can open exclusively is nobody's.
  for (const char* suffix : {".new", ".sort", ".new.sort", ".pack-new"}) {
    const std::string path = FileName() + suffix;
    if (!plat::FileExists(path)) continue;
    try {
      // An exclusive open fails with EFOpenError while a build holds the file. The probe is
      // released before the file is removed.
      auto probe = plat::File::Open(path, plat::FileAccess::ExclusiveReadWrite, false);
      probe.reset();
      plat::RemoveFile(path);
    } catch (const plat::EFOpenError&) {
      // in use by a build running now
    }
  }
}

// A second call does nothing. Leftovers of killed builds are removed only in modes that write.
void TIndexFile::Open() {
  if (opened_) return;
  if (Mode() != amMemory && Mode() != amReadOnly && Mode() != amNone) RemoveStaleTemporaries();
  OpenStream();
  SetPagesAfterHeader(false);
  SetVirtualLocks(false);
  current_tag_ = -1;
  current_tag_name_.clear();
  held_locks_.clear();
  maintenance_ = false;
  DoNotOpen = ReadOnlyIndex = false;
  locale_problem_.clear();
  table_code_page_ = data_file_.TableCodePage();
  // A table with no code page gets the global default OEM code page.
  if (!table_code_page_) table_code_page_ = DbfGlobals().DefaultOemCodePage;
  page_size_ = mdx_ ? idx::kMdxPageSize : idx::kNdxPageSize;
  // The before-first and after-last buffers are zeroed pages of the file's page size.
  before_first_.assign(size_t(page_size_), 0);
  after_last_.assign(size_t(page_size_), 0);
  SetTransferSize(uint32_t(page_size_));
  // Page numbers count units of kUnit bytes, so page p starts at byte p * kUnit, whatever the page
  // size.
  SetPageStride(idx::kUnit);
  if (mdx_) {
    SetHeaderLength(idx::kMdxHeaderSize);
    // Every tag slot gets a zeroed header buffer, and no tag header is marked as changed.
    for (auto& h : tag_headers_) h.assign(size_t(idx::kMdxPageSize), 0);
    tag_header_changed_.fill(false);
  } else {
    SetHeaderLength(idx::kNdxHeaderSize);
    // An NDX file holds one tag, compared in byte order, and that tag is current from the start.
    locale_ = kByteOrderLocale;
    current_tag_ = 0;
  }
  try {
    if (CreatesFile()) {
      // A new file starts from a zero header. For NDX the geometry is loaded from it, and
      // LoadGeometry's clamps turn the zeros into usable sizes.
      std::memset(Header(), 0, HeaderLength());
      if (!mdx_) LoadGeometry();
      InitializeFile();
    } else {
      // The locale handler may refuse the file. Open then closes the stream and returns with
      // opened_ still false.
      if (mdx_) ChooseLocale();
      if (DoNotOpen) {
        CloseStream();
        return;
      }
      // Another process may be splitting pages meanwhile: the header and the trees are read
      // as a whole under the read lock, as every later read is.
      ReadScope scope(*this);
      LoadHeader();
      if (!mdx_) {
        CheckTagHeader(0);
        SelectTag(0);
        root_[0] = NewPage();
        root_[0]->Load(int32_t(GetLE32(Header() + idx::kRoot)));
        root_[0]->GoFirstDown();
        SelectTagWithExpression(0);
      } else {
        // A tag entry size or a tag count the format does not allow means the file is damaged.
        if (Header()[idx::kMdxEntrySize] != idx::kMdxTagEntrySize) Damaged();
        if (GetLE16(Header() + idx::kMdxTagsInUse) > idx::kMaxTags) Damaged();
        const int tags = TagCount();
        // Each tag's header page must lie inside the file. Each header is read and checked, its
        // geometry is loaded, and its root is loaded and walked down to the first leaf.
        for (int t = 0; t < tags; ++t) {
          const uint32_t page = TagHeaderPage(t);
          if (!PageExists(int32_t(page))) Damaged();
          ReadAt(tag_headers_[size_t(t)].data(), idx::kMdxPageSize, uint64_t(page) * idx::kUnit);
          CheckTagHeader(t);
          SelectTag(t);
          root_[size_t(t)] = NewPage();
          root_[size_t(t)]->Load(int32_t(GetLE32(TagHeader() + idx::kRoot)));
          root_[size_t(t)]->GoFirstDown();
        }
        // Every tag is kept current from the start, so none falls behind the table; its
        // expression is compiled now, so a tag that cannot be kept is known at once.
        for (int t = tags - 1; t >= 0; --t) SelectTagWithExpression(t);
      }
    }
  } catch (...) {
    // Everything built so far is dropped and the stream closed. A failure while closing is
    // swallowed, so the original exception is the one rethrown.
    for (auto& r : root_) {
      if (r) r->Clear();
      r.reset();
    }
    for (auto& p : tag_parsers_) p.reset();
    key_parser_ = nullptr;
    current_tag_ = -1;
    try {
      CloseStream();
    } catch (...) {
      // the first error is the one that matters
    }
    throw;
  }
  // With MDX files of two or more tags, every tag is kept up to date, not only the current one.
  SetUpdateMode(false);
  // A file made now is opened, not made again, when it is opened once more (a rebuild).
  if (Mode() == amExclusiveCreate) SetMode(amExclusiveOpen);
  else if (Mode() == amSharedCreate) SetMode(amSharedOpen);
  // opened_ is set only after everything above succeeded, so a failed Open leaves Close with
  // nothing more than the stream to close.
  opened_ = true;
}

void TIndexFile::Close() {
  // A file never opened, or one Open gave up on, needs only its stream closed.
  if (!opened_) {
    if (IsOpen()) CloseStream();
    return;
  }
  opened_ = false;
  // The first failure is kept while the remaining cleanup runs: parsers, roots, held page locks
  // and the stream are all released before it is rethrown.
  std::exception_ptr failure;
  try {
    CompleteWrites();
  } catch (...) {
    failure = std::current_exception();
    for (auto& r : root_)
      if (r) r->Clear();  // what could not be written is not tried again by the destructors
  }
  for (auto& parser : tag_parsers_) parser.reset();
  key_parser_ = nullptr;
  for (auto& r : root_) r.reset();
  // Each held page is unlocked once, whatever its nesting count, because the whole list is
  // cleared.
  for (const auto& [page, count] : held_locks_) ReleasePageLock(page);
  held_locks_.clear();
  try {
    CloseStream();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  current_tag_ = -1;
  if (failure) std::rethrow_exception(failure);
}

// --- locale ---

uint8_t TIndexFile::TableLangId() const {
  // A level-7 table names its driver; the id that name stands for is what the MDX header
  // records, so creating and reopening choose one comparison.
  if (data_file_.DbfVersion() == fmt::kLevel7) return LangNameParse(data_file_.LanguageDriverName().c_str());
  return data_file_.LanguageDriverId();
}

// Id 0 names no language driver and maps to kNoLocale.
uint32_t TIndexFile::LocaleOfLangId(uint8_t id) const {
  if (id == 0) return kNoLocale;
  return LangDriver(id).Locale;
}

// For a dBase III table, the index's own id decides, and 0 means byte order. For other tables, a
// nonzero index id must equal the table's id, while an id of 0 takes the table's locale.
void TIndexFile::ChooseLocale() {
  LoadHeader();
  const uint8_t table_id = TableLangId();
  const uint8_t index_id = Header()[idx::kMdxLangId];
  TLocaleError problem = localeOk;
  if (data_file_.DbfVersion() == fmt::kDBase3) {
    locale_ = index_id == 0 ? kByteOrderLocale : LocaleOfLangId(index_id);
  } else if (index_id != 0 && index_id != table_id) {
    problem = localeMismatch;
  } else {
    locale_ = LocaleOfLangId(table_id);
  }
  // A locale that is neither unknown nor byte order must be installed on this system.
  if (problem == localeOk && locale_ == kNoLocale) problem = localeUnknown;
  if (problem == localeOk && locale_ != kByteOrderLocale && !plat::LocaleInstalled(locale_))
    problem = localeNotInstalled;
  if (problem == localeOk) return;
  switch (problem) {
    case localeMismatch:
      locale_problem_ = "it was made for language driver " + Hex(index_id, 2) + " (locale " +
                        Hex(LocaleOfLangId(index_id), 4) + "), the table has language driver " + Hex(table_id, 2) +
                        " (locale " + Hex(LocaleOfLangId(table_id), 4) + ")";
      break;
    case localeUnknown:
      locale_problem_ = "the table's language driver " + Hex(table_id, 2) + " names no locale";
      break;
    default:
      locale_problem_ = "locale " + Hex(locale_, 4) + " of the table's language driver is not available here";
  }
  // Without a handler the file is not opened. The handler may also choose read-only, and any other
  // answer is taken as the locale to compare with.
  uint32_t solution = solutionDoNotOpen;
  if (OnLocaleError) OnLocaleError(problem, solution);
  if (solution == solutionDoNotOpen) DoNotOpen = true;
  else if (solution == solutionReadOnly) ReadOnlyIndex = true;
  else locale_ = solution;
}

// --- tags ---

uint32_t TIndexFile::TagHeaderPage(int tag) const {
  // NDX, or a negative tag such as -1 for no current tag, gives page 0.
  return mdx_ && tag >= 0 ? GetLE32(TagEntry(tag) + idx::kTagHeaderPage) : 0;
}

const uint8_t* TIndexFile::TagHeaderOf(int tag) const {
  // An NDX file has a single header. An MDX tag number is clamped into the slots, so -1 reads slot
  // 0.
  return mdx_ ? tag_headers_[size_t(std::clamp(tag, 0, idx::kMaxTags - 1))].data() : Header();
}

// Checks one tag header before its geometry is used: it rejects key lengths that cannot be right
// and repairs entry sizes in memory.
void TIndexFile::CheckTagHeader(int tag) {
  uint8_t* h = mdx_ ? tag_headers_[size_t(tag)].data() : Header();
  const char type = char(h[idx::kKeyType]);
  const TKeyForm form = KeyFormOf(type, mdx_);
  const int length = GetLE16(h + idx::kKeyLength);
  // A key length that does not fit its kind would be compared or copied beyond the key.
  const int fixed = FixedKeyLength(form);
  // A fixed-length key form must match its length exactly. Any other form needs a length from 1 to
  // kMaxKeyLength.
  if (fixed ? length != fixed : length < 1 || length > idx::kMaxKeyLength) Damaged();
  // Sizes that do not fit the page are repaired in memory.
  const int record = GetLE16(h + idx::kRecordSize);
  const int max_entries = GetLE16(h + idx::kMaxEntries);
  const int header = mdx_ ? idx::kMdxPageHeader : idx::kNdxPageHeader;
  // Entries are rounded up to 4 bytes: a 10-byte key with an 8-byte prefix needs (10 + 8 + 3) / 4
  // * 4 = 20 bytes.
  const int needed = (length + EntryPrefix() + 3) / 4 * 4;
  // The sizes are repaired when an entry is too small for its key, when a page would hold fewer
  // than 2 entries, or when the entries overflow the page after its header. With 500 bytes after
  // the header and 20 needed, max entries becomes 25.
  if (record < needed || max_entries < 2 || int64_t(max_entries) * record > page_size_ - header) {
    PutLE16(h + idx::kRecordSize, uint16_t(needed));
    PutLE16(h + idx::kMaxEntries, uint16_t((page_size_ - header) / needed));
  }
}

// Copies the current tag header into the cached geometry. The clamps repeat the checks so that
// headers never checked, such as a new file's zero header, still give at least 2 entries of at
// least the needed size.
void TIndexFile::LoadGeometry() {
  const uint8_t* h = TagHeader();
  key_type_ = char(h[idx::kKeyType]);
  order_.form = KeyFormOf(key_type_, mdx_);
  key_length_ = std::clamp<int>(GetLE16(h + idx::kKeyLength), 0, idx::kMaxKeyLength);
  const int header = mdx_ ? idx::kMdxPageHeader : idx::kNdxPageHeader;
  record_size_ = std::max<int>(GetLE16(h + idx::kRecordSize), (key_length_ + EntryPrefix() + 3) / 4 * 4);
  max_entries_ = std::clamp<int>(GetLE16(h + idx::kMaxEntries), 2, std::max(2, (page_size_ - header) / record_size_));
  order_.length = key_length_;
  order_.locale = locale_;
  order_.code_page = table_code_page_;
  order_.descending = h[idx::kOptions] & idx::kDescending;
  // Distinct takes precedence over unique when both bits are set.
  unique_mode_ = (h[idx::kOptions] & idx::kDistinct)  ? idx::umDistinct
                 : (h[idx::kOptions] & idx::kUnique) ? idx::umUnique
                                                      : idx::umNone;
  // Both key buffers have 16 bytes beyond the key length.
  key_buffer_.assign(size_t(key_length_) + 16, 0);
  other_key_.assign(size_t(key_length_) + 16, 0);
}

int TIndexFile::TagCount() const {
  if (!mdx_) return 1;
  // The stored count is clamped to 0..kMaxTags, so a damaged count cannot index past the tag
  // slots.
  return std::clamp<int>(GetLE16(Header() + idx::kMdxTagsInUse), 0, idx::kMaxTags);
}

// Loads the geometry only. maintenance_ is cleared here, and only SelectTagWithExpression sets it
// again.
void TIndexFile::SelectTag(int tag) {
  current_tag_ = tag;
  if (tag >= 0) {
    if (mdx_) {
      const char* name = reinterpret_cast<const char*>(TagEntry(tag) + idx::kTagName);
      // A tag name ends at its first zero byte or after kTagNameMax + 1 bytes.
      current_tag_name_.assign(name, strnlen(name, idx::kTagNameMax + 1));
    }
    LoadGeometry();
  } else {
    current_tag_name_.clear();
  }
  maintenance_ = false;
}

TDbfParser* TIndexFile::ParserOf(int tag) {
  // One parser per tag slot, made on first use and kept until Close.
  auto& parser = tag_parsers_[size_t(std::clamp(tag, 0, idx::kMaxTags - 1))];
  if (!parser) parser = std::make_unique<TDbfParser>(&data_file_);
  return parser.get();
}

void TIndexFile::SelectTagWithExpression(int tag) {
  SelectTag(tag);
  if (tag < 0) return;
  const char* text = reinterpret_cast<const char*>(TagHeader() + idx::kExpression);
  const std::string expression(text, strnlen(text, idx::kExpressionField));
  key_parser_ = ParserOf(tag);
  // The expression is prepared again only when its text differs from the parser's text or is
  // empty.
  if (key_parser_->ExpressionText() != expression || expression.empty()) key_parser_->Prepare(expression);
  // With a read-only index, maintenance stays off.
  maintenance_ = !ReadOnlyIndex;
}

int TIndexFile::FindTag(const std::string& name) const {
  if (!mdx_) return 0;
  for (int t = 0; t < TagCount(); ++t) {
    const char* tag = reinterpret_cast<const char*>(TagEntry(t) + idx::kTagName);
    const size_t length = strnlen(tag, idx::kTagNameMax + 1);
    // Names match case-insensitively and only at equal length, so "NAME" matches "name" but not
    // "NAMES".
    if (length == name.size() && ::strncasecmp(tag, name.c_str(), length) == 0) return t;
  }
  return -1;
}

void TIndexFile::SelectTagByName(const std::string& name) {
  const int tag = FindTag(name);
  // An unknown name leaves the current tag as it is.
  if (tag >= 0) SelectTagWithExpression(tag);
}

std::vector<std::string> TIndexFile::ListTagNames() const {
  std::vector<std::string> names;
  if (!mdx_) return names;
  for (int t = 0; t < TagCount(); ++t) {
    const char* tag = reinterpret_cast<const char*>(TagEntry(t) + idx::kTagName);
    names.emplace_back(tag, strnlen(tag, idx::kTagNameMax + 1));
  }
  return names;
}

std::vector<TTagDefinition> TIndexFile::TagDefinitions() const {
  std::vector<TTagDefinition> defs;
  // The one tag of an NDX file is named after the file and uses the file header.
  const std::vector<std::string> names = mdx_ ? ListTagNames() : IndexNames();
  for (int t = 0; t < int(names.size()); ++t) {
    const uint8_t* h = TagHeaderOf(t);
    const char* text = reinterpret_cast<const char*>(h + idx::kExpression);
    TTagDefinition def{names[size_t(t)], std::string(text, strnlen(text, idx::kExpressionField)), db::ixExpression,
                       char(h[idx::kKeyType])};
    if (h[idx::kOptions] & idx::kDescending) def.Options |= db::ixDescending;
    // Distinct maps to primary; otherwise unique maps to unique.
    if (h[idx::kOptions] & idx::kDistinct) def.Options |= db::ixPrimary;
    else if (h[idx::kOptions] & idx::kUnique) def.Options |= db::ixUnique;
    defs.push_back(std::move(def));
  }
  return defs;
}

std::vector<std::string> TIndexFile::IndexNames() const {
  if (mdx_) return ListTagNames();
  const auto slash = FileName().find_last_of('/');
  return {slash == std::string::npos ? FileName() : FileName().substr(slash + 1)};
}

std::string TIndexFile::KeyExpression() const { return key_parser_ ? key_parser_->ExpressionText() : std::string(); }

std::string TIndexFile::CurrentIndexName() const { return mdx_ ? current_tag_name_ : FileName(); }

void TIndexFile::SetUpdateMode(bool current_tag_only) {
  // NDX files, and MDX files with fewer than 2 tags, always update the current tag only.
  current_tag_only_ = !mdx_ || TagCount() < 2 ? true : current_tag_only;
}

// --- keys ---

const uint8_t* TIndexFile::ComputeKey(const uint8_t* record) {
  // Evaluates the current tag's expression on a record image and converts the result into
  // key_buffer_. Each call to ComputeKey or ConvertKey overwrites the key that was returned
  // before.
  const char* result = key_parser_->EvaluateRecord(record);
  const TValueKind kind = key_parser_->ResultKind();
  // A plain text field is not zero-terminated: its width is what it holds.
  const size_t available = kind == vkString ? (key_parser_->PlainField() ? size_t(key_parser_->ResultWidth())
                                                                          : std::strlen(result))
                           : kind == vkBoolean ? 1
                           : kind == vkInteger ? 4
                                               : 8;
  // Values other than text take their natural width: 1 byte for a boolean, 4 for an integer, 8 for
  // anything else.
  ConvertToKey(order_.form, key_type_, key_length_, result, kind, available, key_buffer_.data());
  return key_buffer_.data();
}

const uint8_t* TIndexFile::ConvertKey(const char* value, TValueKind kind) {
  // Text arrives zero-terminated, so its length is measured.
  const size_t available = kind == vkString    ? std::strlen(value)
                           : kind == vkBoolean ? 1
                           : kind == vkInteger ? 4
                                               : 8;
  ConvertToKey(order_.form, key_type_, key_length_, value, kind, available, key_buffer_.data());
  return key_buffer_.data();
}

// --- page services ---

bool TIndexFile::PageExists(int32_t page) {
  // A page exists only when its whole extent, page_size_ bytes from page * kUnit, lies inside the
  // file. Page 0 and negative numbers never qualify.
  if (page <= 0) return false;
  const uint64_t end = uint64_t(page) * idx::kUnit + uint64_t(page_size_);
  // An index file only grows while it is open (only this process, holding it alone, ever
  // cuts it): a page inside the size last known exists; past it, the file is asked.
  if (end <= CachedSize()) return true;
  // Without shared locking nothing else can grow the file, so the cached size is final.
  return SharedLocking() && end <= StreamSize();
}

void TIndexFile::ReadPage(uint32_t page, uint8_t* buffer) {
  const uint32_t got = ReadOften(buffer, uint32_t(page_size_), uint64_t(page) * idx::kUnit);
  // A page that ends past the end of the file is filled with zeros after the bytes that were read.
  if (got < uint32_t(page_size_)) std::memset(buffer + got, 0, size_t(page_size_) - got);
}

void TIndexFile::WritePage(uint32_t page, const uint8_t* buffer) {
  WriteAt(buffer, uint32_t(page_size_), uint64_t(page) * idx::kUnit);
  NoteChange();
}

void TIndexFile::WritePages(uint32_t first, const uint8_t* buffer, uint32_t bytes) {
  WriteAt(buffer, bytes, uint64_t(first) * idx::kUnit);
  NoteChange();
}

void TIndexFile::LockPage(uint32_t page) {
  // Page locks exist only under shared locking. Nested locks of one page are counted, so the range
  // is locked once per page.
  if (!SharedLocking()) return;
  for (auto& [held, count] : held_locks_) {
    if (held == page) {
      ++count;
      return;
    }
  }
  LockRange(uint64_t(page) * idx::kUnit, uint64_t(page_size_), true);
  held_locks_.emplace_back(page, 1);
}

void TIndexFile::UnlockPage(uint32_t page) {
  if (!SharedLocking()) return;
  for (size_t i = 0; i < held_locks_.size(); ++i) {
    if (held_locks_[i].first != page) continue;
    // The range is unlocked only when the last nested lock is released. The list is unordered, so
    // the entry is removed by moving the last one into its place.
    if (--held_locks_[i].second == 0) {
      held_locks_[i] = held_locks_.back();
      held_locks_.pop_back();
      UnlockRange(uint64_t(page) * idx::kUnit, uint64_t(page_size_));
    }
    return;
  }
}

bool TIndexFile::HoldsPage(uint32_t page) const {
  for (const auto& [held, count] : held_locks_)
    if (held == page) return true;
  return false;
}

// For NDX files, and with no current tag, this locks page 0.
void TIndexFile::LockTagHeader() { LockPage(TagHeaderPage(current_tag_)); }
void TIndexFile::UnlockTagHeader() { UnlockPage(TagHeaderPage(current_tag_)); }

std::unique_ptr<TIndexPage> TIndexFile::ReplaceRoot(std::unique_ptr<TIndexPage> root) {
  // The tag header names the new root and is written at once, before the root is swapped in
  // memory. The old root goes back to the caller.
  PutLE32(TagHeader() + idx::kRoot, uint32_t(root->PageNumber()));
  WriteTagHeaderNow();
  std::unique_ptr<TIndexPage> old = std::move(root_[slot()]);
  root_[slot()] = std::move(root);
  return old;
}

TIndexPage* TIndexFile::LeafLevel() {
  // Follows the child levels down from the root. It returns null when the tag has no root.
  TIndexPage* level = RootLevel();
  while (level && level->ChildLevel()) level = level->ChildLevel();
  return level;
}

void TIndexFile::RefreshTag() {
  // Under shared locking, another process may have moved the root. The tag header is read again
  // from the file, and the root is loaded from the page it names.
  if (!SharedLocking() || current_tag_ < 0) return;
  if (mdx_) ReadOften(TagHeader(), idx::kMdxPageSize, uint64_t(TagHeaderPage(current_tag_)) * idx::kUnit);
  else LoadHeader();
  if (!root_[slot()]) root_[slot()] = NewPage();
  root_[slot()]->Load(int32_t(GetLE32(TagHeader() + idx::kRoot)));
}

TIndexFile::ReadScope::ReadScope(TIndexFile& file) : file_(file) {
  if (!file.SharedLocking()) return;
  // The read lock covers the first page-size bytes for the life of the scope. It is not taken when
  // this process already holds page 0 through LockPage.
  if (file.HoldsPage(0)) return;  // this process is writing: it sees its own state
  file.LockRange(0, uint64_t(file.page_size_), true, true);
  held_ = true;
}

TIndexFile::ReadScope::~ReadScope() {
  // Only a lock this scope took is released.
  if (held_) file_.UnlockRange(0, uint64_t(file_.page_size_));
}

}  // namespace dbf
