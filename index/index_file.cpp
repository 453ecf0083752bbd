#include "index/index_file.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/conversions.h"
#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/lang_driver.h"
#include "engine/messages.h"
#include "platform/endian.h"
#include "platform/system.h"
#include "platform/text.h"

namespace dbf {

using plat::GetLE16;
using plat::GetLE32;
using plat::PutLE16;
using plat::PutLE32;

// --- numeric keys ---

void PackDecimalKey(uint8_t out[12], double value, bool integral) {
  std::memset(out, 0, 12);
  out[0] = 0x34;
  if (value == 0 || !std::isfinite(value)) return;  // -0.0 too
  if (value < 0) out[1] = 0x80;
  char digits[40];
  int count = 0, exponent = 0;
  if (integral && std::fabs(value) < 1e19) {
    uint64_t u = uint64_t(std::fabs(value));
    char tmp[24] = {};
    auto res = std::to_chars(tmp, tmp + sizeof tmp, u);
    count = int(res.ptr - tmp);
    std::memcpy(digits, tmp, size_t(count));
    exponent = count;
  } else {
    // 15 significant digits, trailing zeros dropped: value = 0.d1d2... x 10^exponent.
    char sci[40];
    auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, 14);
    const char* p = sci;
    for (; *p != 'e'; ++p)
      if (*p != '.') digits[count++] = *p;
    int e10 = 0;
    std::from_chars(p + 1 + (p[1] == '+'), res.ptr, e10);
    exponent = e10 + 1;
    while (count > 0 && digits[count - 1] == '0') --count;
  }
  if (exponent < 0) {
    const int zeros = -exponent;
    std::memmove(digits + zeros, digits, size_t(std::min(count, 40 - zeros)));
    std::memset(digits, '0', size_t(zeros));
    count = std::min(count + zeros, 40);
    exponent = 0;
  }
  count = std::min(count, 20);  // digits past twenty positions are cut
  out[0] = uint8_t(0x34 + std::min(exponent, 0xFF - 0x34));
  for (int i = 0; i < count; ++i) {
    const uint8_t d = uint8_t(digits[i] - '0');
    out[2 + i / 2] |= i % 2 == 0 ? uint8_t(d << 4) : d;
  }
}

int ComparePackedKeys(const uint8_t* a, const uint8_t* b) {
  // Negative values keep their sign: only -0.0 (which is stored as 0) equals 0.
  const bool na = a[1] & 0x80, nb = b[1] & 0x80;
  if (na != nb) return na ? -1 : 1;
  int r = 0;
  if (a[0] != b[0]) {
    r = a[0] < b[0] ? -1 : 1;
  } else {
    for (int i = 2; i < 12 && r == 0; ++i)
      if (a[i] != b[i]) r = a[i] < b[i] ? -1 : 1;
  }
  return na ? -r : r;
}

// --- the file ---

TIndexFile::TIndexFile(TDbfFile& data_file, std::string file_name)
    : TPagedFile(std::move(file_name)), data_file_(data_file) {
  const auto dot = FileName().find_last_of('.');
  const auto slash = FileName().find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    mdx_ = ::strcasecmp(FileName().c_str() + dot, ".mdx") == 0;
}

TIndexFile::~TIndexFile() {
  try {
    Close();
  } catch (...) {
  }
}

std::string TIndexFile::DamagedMessage() const { return FormatMessage(Msg::IndexDamaged, FileName()); }

uint64_t TIndexFile::UnitCount() {
  // Alone with the file, its size is the one our own writes left: no need to ask.
  return (SharedLocking() ? StreamSize() : CachedSize()) / idx::kUnit;
}

std::unique_ptr<TIndexPage> TIndexFile::NewPage() {
  if (mdx_) return std::make_unique<TMdxPage>(*this);
  return std::make_unique<TNdxPage>(*this);
}

void TIndexFile::Open() {
  if (opened_) return;
  OpenStream();
  SetPagesAfterHeader(false);
  SetVirtualLocks(false);
  current_tag_ = -1;
  locked_header_page_ = -1;
  maintenance_ = false;
  DoNotOpen = ReadOnlyIndex = false;
  key_parser_ = ParserOf(0);
  table_code_page_ = data_file_.TableCodePage();
  if (!table_code_page_) table_code_page_ = DbfGlobals().DefaultOemCodePage;
  page_size_ = mdx_ ? idx::kMdxPageSize : idx::kNdxPageSize;
  before_first_.assign(size_t(page_size_), 0);
  after_last_.assign(size_t(page_size_), 0);
  SetTransferSize(uint32_t(page_size_));
  SetPageStride(idx::kUnit);
  if (mdx_) {
    SetHeaderLength(idx::kMdxHeaderSize);
    for (auto& h : tag_headers_) h.assign(size_t(idx::kMdxPageSize), 0);
    tag_header_changed_.fill(false);
  } else {
    SetHeaderLength(idx::kNdxHeaderSize);
    locale_ = kByteOrderLocale;
    current_tag_ = 0;
  }
  if (CreatesFile()) {
    std::memset(Header(), 0, HeaderLength());
    if (!mdx_) {
      root_[0] = NewPage();
      LoadGeometry();
    }
    InitializeFile();
  } else {
    if (mdx_) ChooseLocale();
    if (DoNotOpen) return;
    LoadHeader();
    if (!mdx_) {
      CheckSizes(Header());
      LoadGeometry();
      root_[0] = NewPage();
      root_[0]->Load(int32_t(GetLE32(Header() + idx::kRoot)));
      root_[0]->GoFirstDown();
      SelectTag(0);
      SelectTagWithExpression(0);
    } else {
      if (Header()[idx::kMdxEntrySize] != 32) throw EDbfError(DamagedMessage());
      const int tags = TagCount();
      for (int t = 0; t < tags; ++t) {
        const uint32_t page = GetLE32(TagEntry(t) + idx::kTagHeaderPage);
        if (page == 0 || uint64_t(page) + 1 > UnitCount()) throw EDbfError(DamagedMessage());
        ReadAt(tag_headers_[size_t(t)].data(), idx::kMdxPageSize, uint64_t(page) * idx::kUnit);
        CheckSizes(tag_headers_[size_t(t)].data());
        SelectTag(t);
        root_[size_t(t)] = NewPage();
        root_[size_t(t)]->Load(int32_t(GetLE32(TagHeader() + idx::kRoot)));
        root_[size_t(t)]->GoFirstDown();
      }
      // Every tag is kept current from the start: no tag falls behind the table.
      if (tags > 0) SelectTagWithExpression(0);
    }
  }
  SetUpdateMode(false);
  opened_ = true;
}

uint32_t TIndexFile::LocaleOfLangId(uint8_t id) const {
  if (id == 0) return kNoLocale;
  return LangDriver(id).Locale;
}

void TIndexFile::ChooseLocale() {
  LoadHeader();
  const uint8_t table_id = data_file_.DbfVersion() >= fmt::kLevel7
                               ? LangNameParse(data_file_.LanguageDriverName().c_str())
                               : data_file_.LanguageDriverId();
  const uint8_t index_id = Header()[idx::kMdxLangId];
  TLocaleError problem = localeOk;
  if (data_file_.DbfVersion() == fmt::kDBase3) {
    locale_ = index_id == 0 ? kByteOrderLocale : LocaleOfLangId(index_id);
  } else if (index_id != 0 && index_id != table_id) {
    problem = localeMismatch;
  } else {
    locale_ = LocaleOfLangId(table_id);
  }
  if (problem == localeOk && locale_ == kNoLocale) problem = localeUnknown;
  if (problem == localeOk && locale_ != kByteOrderLocale && !plat::LocaleInstalled(locale_)) problem = localeNotInstalled;
  if (problem == localeOk) return;
  uint32_t solution = solutionDoNotOpen;
  if (OnLocaleError) OnLocaleError(problem, solution);
  if (solution == solutionDoNotOpen) DoNotOpen = true;
  else if (solution == solutionReadOnly) ReadOnlyIndex = true;
  else locale_ = solution;
}

void TIndexFile::CheckSizes(uint8_t* h) {
  int length = GetLE16(h + idx::kKeyLength);
  const int max_entries = GetLE16(h + idx::kMaxEntries);
  const int record = GetLE16(h + idx::kRecordSize);
  const int prefix = EntryPrefix();
  const int header = mdx_ ? 8 : 4;
  if (int64_t(max_entries) * record > page_size_ || record <= 0 || max_entries <= 0 || length <= 0) {
    length = std::clamp(length, 1, 100);
    const int size = (length + prefix + 3) / 4 * 4;
    PutLE16(h + idx::kKeyLength, uint16_t(length));
    PutLE16(h + idx::kRecordSize, uint16_t(size));
    PutLE16(h + idx::kMaxEntries, uint16_t((page_size_ - header) / size));
  }
}

void TIndexFile::LoadGeometry() {
  const uint8_t* h = TagHeader();
  key_length_ = std::clamp<int>(GetLE16(h + idx::kKeyLength), 0, 100);
  record_size_ = std::max<int>(GetLE16(h + idx::kRecordSize), (key_length_ + EntryPrefix() + 3) / 4 * 4);
  max_entries_ = std::max<int>(2, std::min<int>(GetLE16(h + idx::kMaxEntries), (page_size_ - (mdx_ ? 8 : 4)) / record_size_));
  key_type_ = char(h[idx::kKeyType]);
  descending_ = h[idx::kOptions] & idx::kDescending;
  unique_mode_ = (h[idx::kOptions] & idx::kDistinct) ? 2 : (h[idx::kOptions] & idx::kUnique) ? 1 : 0;
  work_key_.assign(size_t(key_length_) + 16, 0);
}

int TIndexFile::TagCount() const {
  if (!mdx_) return 1;
  return std::clamp<int>(GetLE16(Header() + idx::kMdxTagsInUse), 0, idx::kMaxTags);
}

void TIndexFile::SelectTag(int tag) {
  if (tag >= 0) {
    current_tag_ = tag;
    if (mdx_) {
      const char* name = reinterpret_cast<const char*>(TagEntry(tag) + idx::kTagName);
      current_tag_name_.assign(name, strnlen(name, 11));
    }
    LoadGeometry();
  } else {
    current_tag_name_.clear();
    current_tag_ = tag;
  }
  maintenance_ = false;
}

TDbfParser* TIndexFile::ParserOf(int tag) {
  auto& parser = tag_parsers_[size_t(std::clamp(tag, 0, idx::kMaxTags - 1))];
  if (!parser) parser = std::make_unique<TDbfParser>(&data_file_);
  return parser.get();
}

void TIndexFile::SelectTagWithExpression(int tag) {
  SelectTag(tag);
  const char* text = reinterpret_cast<const char*>(TagHeader() + idx::kExpression);
  const std::string expression(text, strnlen(text, 220));
  key_parser_ = ParserOf(tag);
  if (key_parser_->ExpressionText() != expression || expression.empty()) key_parser_->Prepare(expression);
  maintenance_ = !ReadOnlyIndex;
}

int TIndexFile::FindTag(const std::string& name) const {
  if (!mdx_) return 0;
  for (int t = 0; t < TagCount(); ++t) {
    const char* tag = reinterpret_cast<const char*>(TagEntry(t) + idx::kTagName);
    if (::strncasecmp(tag, name.c_str(), 11) == 0 && strnlen(tag, 11) == name.size()) return t;
  }
  return -1;
}

void TIndexFile::SelectTagByName(const std::string& name) {
  const int tag = FindTag(name);
  if (tag >= 0) SelectTagWithExpression(tag);
}

std::vector<std::string> TIndexFile::ListTagNames() const {
  std::vector<std::string> names;
  if (!mdx_) return names;
  for (int t = 0; t < TagCount(); ++t) {
    const char* tag = reinterpret_cast<const char*>(TagEntry(t) + idx::kTagName);
    names.emplace_back(tag, strnlen(tag, 11));
  }
  return names;
}

std::vector<std::string> TIndexFile::IndexNames() const {
  if (mdx_) return ListTagNames();
  const auto slash = FileName().find_last_of('/');
  return {slash == std::string::npos ? FileName() : FileName().substr(slash + 1)};
}

std::string TIndexFile::KeyExpression() const { return key_parser_ ? key_parser_->ExpressionText() : std::string(); }

std::string TIndexFile::CurrentIndexName() const { return mdx_ ? current_tag_name_ : FileName(); }

void TIndexFile::SetUpdateMode(bool current_tag_only) {
  current_tag_only_ = !mdx_ || TagCount() < 2 ? true : current_tag_only;
}

// --- keys ---

const uint8_t* TIndexFile::ComputeKey(const uint8_t* record) {
  const char* result = key_parser_->EvaluateRecord(record);
  return ConvertKey(result, key_parser_->ResultKind());
}

const uint8_t* TIndexFile::ConvertKey(const char* value, TValueKind kind) {
  // Every key is handed out in work_key_, exactly key-length bytes: a damaged header may
  // state a length the value does not have, and nothing may be read past the value.
  uint8_t* out = work_key_.data();
  const size_t L = size_t(key_length_);
  // What the value holds: a plain text field is not zero-terminated.
  const size_t available = kind == vkString ? (key_parser_->PlainField() ? size_t(key_parser_->ResultWidth()) : std::strlen(value))
                           : kind == vkBoolean ? 1
                           : kind == vkInteger ? 4
                                               : 8;
  auto put = [&](const void* bytes, size_t held) {
    const size_t n = std::min(L, held);
    std::memcpy(out, bytes, n);
    std::memset(out + n, 0, L - n);
  };
  if (key_type_ != 'N' && key_type_ != 'F') {
    if (kind == vkString) {
      put(value, available);
      // Nothing after a zero byte counts, so the rest is cleared.
      if (void* zero = std::memchr(out, 0, L)) std::memset(zero, 0, size_t(out + L - static_cast<uint8_t*>(zero)));
    } else {
      put(value, available);
    }
    return out;
  }
  double number = 0;
  bool integral = false;
  switch (kind) {
    case vkInteger: {
      int32_t v;
      std::memcpy(&v, value, 4);
      number = v;
      integral = true;
      break;
    }
    case vkLargeInt: {
      int64_t v;
      std::memcpy(&v, value, 8);
      number = double(v);
      integral = true;
      break;
    }
    case vkFloat:
    case vkDateTime: std::memcpy(&number, value, 8); break;
    default:
      put(value, available);
      return out;
  }
  if (mdx_) {
    PackDecimalKey(numeric_key_, number, integral);
    put(numeric_key_, sizeof numeric_key_);
  } else {
    ndx_number_ = number;
    put(&ndx_number_, sizeof ndx_number_);
  }
  return out;
}

int TIndexFile::CompareKeys(const uint8_t* search, const uint8_t* stored) const {
  int r = 0;
  if (key_type_ == 'C') {
    if (locale_ == kByteOrderLocale) {
      for (int i = 0; i < key_length_; ++i) {
        if (search[i] != stored[i]) {
          r = search[i] < stored[i] ? -1 : 1;
          break;
        }
        if (stored[i] == 0) break;
      }
    } else {
      r = plat::CompareLocale(locale_, table_code_page_,
                              std::string_view(reinterpret_cast<const char*>(search), size_t(key_length_)),
                              std::string_view(reinterpret_cast<const char*>(stored), size_t(key_length_)));
    }
  } else if (mdx_) {
    r = ComparePackedKeys(search, stored);
  } else {
    double a, b;
    std::memcpy(&a, search, 8);
    std::memcpy(&b, stored, 8);
    r = a < b ? -1 : a > b ? 1 : 0;
  }
  return descending_ ? -r : r;
}

// --- pages and headers ---

void TIndexFile::ReadIndexPage(uint32_t page, uint8_t* buffer) {
  const uint32_t got = ReadAt(buffer, uint32_t(page_size_), uint64_t(page) * idx::kUnit);
  if (got < uint32_t(page_size_)) std::memset(buffer + got, 0, size_t(page_size_) - got);
}

void TIndexFile::WriteIndexPage(uint32_t page, const uint8_t* buffer) {
  WriteAt(buffer, uint32_t(page_size_), uint64_t(page) * idx::kUnit);
}

void TIndexFile::LockIndexPage(uint32_t page) {
  if (SharedLocking()) LockRange(uint64_t(page) * idx::kUnit, uint64_t(page_size_), true);
}

void TIndexFile::UnlockIndexPage(uint32_t page) {
  if (SharedLocking()) UnlockRange(uint64_t(page) * idx::kUnit, uint64_t(page_size_));
}

void TIndexFile::LockTagHeader() {
  const uint32_t page = mdx_ ? GetLE32(TagEntry(current_tag_) + idx::kTagHeaderPage) : 0;
  LockIndexPage(page);
}

void TIndexFile::UnlockTagHeader() {
  const uint32_t page = mdx_ ? GetLE32(TagEntry(current_tag_) + idx::kTagHeaderPage) : 0;
  UnlockIndexPage(page);
}

void TIndexFile::SetRootPage(uint32_t page) { PutLE32(TagHeader() + idx::kRoot, page); }

void TIndexFile::WriteTagHeaderNow() {
  if (mdx_) {
    const uint32_t page = GetLE32(TagEntry(current_tag_) + idx::kTagHeaderPage);
    WriteAt(TagHeader(), idx::kMdxPageSize, uint64_t(page) * idx::kUnit);
    tag_header_changed_[slot()] = false;
  } else {
    TPagedFile::MarkHeaderChanged();
    SaveHeader();
  }
}

void TIndexFile::MarkHeaderChanged() {
  if (!mdx_) {
    TPagedFile::MarkHeaderChanged();
    return;
  }
  if (SharedLocking()) WriteTagHeaderNow();
  else tag_header_changed_[slot()] = true;
}

std::unique_ptr<TIndexPage> TIndexFile::ReleaseRoot(TIndexPage&) { return std::move(root_[slot()]); }
void TIndexFile::SetRoot(std::unique_ptr<TIndexPage> root) { root_[slot()] = std::move(root); }

TIndexPage* TIndexFile::Leaf() {
  TIndexPage* level = root_[slot()].get();
  while (level && level->ChildLevel()) level = level->ChildLevel();
  return level;
}

uint32_t TIndexFile::AllocatePage() {
  const bool take_lock = locked_header_page_ != 0;
  if (take_lock) {
    LockIndexPage(0);
    if (SharedLocking()) LoadHeader();
  }
  uint32_t page;
  if (mdx_) {
    page = GetLE32(Header() + idx::kMdxNextFree);
    PutLE32(Header() + idx::kMdxNextFree, page + idx::kMdxPageStep);
    TPagedFile::MarkHeaderChanged();
    PutLE32(TagHeader() + idx::kPageCounter, GetLE32(TagHeader() + idx::kPageCounter) + idx::kMdxPageStep);
    if (current_tag_ >= 0) MarkHeaderChanged();
  } else {
    page = GetLE32(Header() + idx::kPageCounter);
    PutLE32(Header() + idx::kPageCounter, page + 1);
    TPagedFile::MarkHeaderChanged();
  }
  if (take_lock) UnlockIndexPage(0);
  return page;
}

void TIndexFile::ClearTag() {
  const bool take_lock = locked_header_page_ != 0;
  if (take_lock) {
    LockIndexPage(0);
    locked_header_page_ = 0;
  }
  PutLE32(TagHeader() + idx::kPageCounter, HeaderLength() / idx::kUnit);
  auto& root = root_[slot()];
  if (!root) root = NewPage();
  root->Clear();
  root->AllocatePage();
  SetRootPage(uint32_t(root->PageNumber()));
  MarkHeaderChanged();
  root->MarkModified();
  root->Flush();
  if (take_lock) {
    UnlockIndexPage(0);
    locked_header_page_ = -1;
  }
}

void TIndexFile::ClearAllTags() {
  const int before = current_tag_;
  for (int t = 0; t < idx::kMaxTags; ++t) {
    if (!root_[size_t(t)]) continue;
    SelectTag(t);
    ClearTag();
  }
  // The emptied tags' headers (new roots) are still to be written: their flags stay set.
  SelectTag(before);
}

void TIndexFile::InitializeFile() {
  if (mdx_) {
    uint8_t* h = Header();
    const plat::LocalTime now = plat::Now();
    h[idx::kMdxVersion] = 2;
    h[idx::kMdxCreated] = uint8_t((now.year - 1900) & 0xFF);
    h[idx::kMdxCreated + 1] = uint8_t(now.month);
    h[idx::kMdxCreated + 2] = uint8_t(now.day);
    std::memset(h + idx::kMdxName, 0, 16);
    std::string name = FileName().substr(FileName().find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name = name.substr(0, name.find(name.substr(dot)));
    std::memcpy(h + idx::kMdxName, name.data(), std::min<size_t>(name.size(), 15));
    PutLE16(h + idx::kMdxBlockUnits, 2);
    PutLE16(h + idx::kMdxBlockBytes, 1024);
    h[idx::kMdxProduction] = 1;
    h[idx::kMdxMaxTags] = 48;
    h[idx::kMdxEntrySize] = 32;
    h[idx::kMdxLangId] = data_file_.LanguageDriverId();
    PutLE32(h + idx::kMdxNextFree, idx::kMdxHeaderSize / idx::kUnit);
    h[idx::kMdxUpdated] = h[idx::kMdxCreated];
    h[idx::kMdxUpdated + 1] = h[idx::kMdxCreated + 1];
    h[idx::kMdxUpdated + 2] = h[idx::kMdxCreated + 2];
    h[idx::kMdxFlag529] = 1;
    locale_ = h[idx::kMdxLangId] == 0 ? kByteOrderLocale : LocaleOfLangId(h[idx::kMdxLangId]);
    TPagedFile::MarkHeaderChanged();
    for (int t = 0; t < TagCount(); ++t) {
      SelectTag(t);
      const uint32_t page = AllocatePage();
      PutLE32(TagEntry(t) + idx::kTagHeaderPage, page);
      WriteTagHeaderNow();
    }
    ClearAllTags();
    SetPageCount(GetLE32(Header() + idx::kMdxNextFree));
  } else {
    ClearTag();
    SetPageCount(GetLE32(Header() + idx::kPageCounter));
  }
}

void TIndexFile::CompleteWrites() {
  if (mdx_) {
    const int before = current_tag_;
    for (int t = 0; t < idx::kMaxTags; ++t) {
      if (tag_header_changed_[size_t(t)]) {
        current_tag_ = t;
        WriteTagHeaderNow();
      }
      if (root_[size_t(t)]) root_[size_t(t)]->FlushChain();
    }
    current_tag_ = before;
  } else if (root_[0]) {
    root_[0]->FlushChain();
  }
  SaveHeader();
}

void TIndexFile::Close() {
  if (!IsOpen() && !opened_) return;
  if (opened_) CompleteWrites();
  for (auto& parser : tag_parsers_) parser.reset();
  key_parser_ = nullptr;
  for (auto& r : root_) r.reset();
  CloseStream();
  opened_ = false;
}

// --- tags ---

void TIndexFile::AddTag(const std::string& expression, const std::string& name, db::TIndexOptions options) {
  data_file_.RequireExclusive();
  key_parser_ = ParserOf(mdx_ ? TagCount() : 0);
  key_parser_->Prepare(expression);
  char type;
  switch (key_parser_->ResultKind()) {
    case vkInteger:
    case vkLargeInt:
    case vkFloat: type = 'N'; break;
    case vkString: type = 'C'; break;
    default: throw EDbfError(MessageText(Msg::InvalidIndexType));
  }
  if (mdx_) {
    const int t = TagCount();
    if (t >= idx::kMaxTags) throw EDbfError(MessageText(Msg::TooManyIndexes));
    auto& root = root_[size_t(t)];
    if (!root) root = NewPage();
    else root->Clear();
    current_tag_ = t;
    uint8_t* entry = TagEntry(t);
    std::memset(entry, 0, 32);
    for (size_t i = 0; i < name.size() && i < 10; ++i) entry[idx::kTagName + i] = uint8_t(std::toupper(uint8_t(name[i])));
    entry[idx::kTagKeySource] = (options & db::ixExpression) ? 0x00 : 0x10;
    entry[idx::kTagConstant] = 2;
    entry[idx::kTagKeyType] = uint8_t(type);
    std::fill(tag_headers_[size_t(t)].begin(), tag_headers_[size_t(t)].end(), 0);
    TPagedFile::MarkHeaderChanged();
    current_tag_name_ = name;
    PutLE32(entry + idx::kTagHeaderPage, AllocatePage());
    PutLE16(Header() + idx::kMdxTagsInUse, uint16_t(t + 1));
    SetUpdateMode(false);
    TPagedFile::MarkHeaderChanged();
  } else {
    std::memset(Header(), 0, HeaderLength());
    PutLE32(Header() + idx::kPageCounter, 1);
    if (!root_[0]) root_[0] = NewPage();
  }
  // The tag header first (the sizes the pages need), then the empty root.
  uint8_t* h = TagHeader();
  const int length = type == 'C' ? key_parser_->ResultWidth() : mdx_ ? 12 : 8;
  const int record = (length + EntryPrefix() + 3) / 4 * 4;
  uint8_t bits = 0;
  if (options & db::ixDescending) bits |= idx::kDescending;
  if (type == 'C') bits |= idx::kCharacter;
  uint8_t uniqueness = 0;
  if (options & db::ixPrimary) {
    bits |= idx::kDistinct | idx::kUnique;
    uniqueness = 0x21;
  } else if (options & db::ixUnique) {
    bits |= idx::kUnique;
    uniqueness = 1;
  }
  h[idx::kOptions] = bits;
  h[idx::kKeyType] = uint8_t(type);
  PutLE16(h + idx::kFormatMarker, mdx_ ? 0 : 0x5800);
  PutLE16(h + idx::kKeyLength, uint16_t(length));
  PutLE16(h + idx::kMaxEntries, uint16_t((page_size_ - (mdx_ ? 8 : 4)) / record));
  PutLE16(h + idx::kNumericMarker, type == 'N' && !mdx_ ? 1 : 0);
  PutLE16(h + idx::kRecordSize, uint16_t(record));
  PutLE16(h + idx::kConstant20, 2);
  h[idx::kUniqueness] = uniqueness;
  std::memset(h + idx::kExpression, 0, 220);
  std::memcpy(h + idx::kExpression, expression.data(), std::min<size_t>(expression.size(), idx::kExpressionMax));
  h[idx::kFlag246] = 1;
  LoadGeometry();
  ClearTag();
  maintenance_ = !ReadOnlyIndex;
  MarkHeaderChanged();
}

void TIndexFile::DeleteTag(const std::string& name) {
  data_file_.RequireExclusive();
  if (!mdx_) {
    Close();
    DeleteStorage();
    return;
  }
  const int i = FindTag(name);
  if (i < 0) return;
  const int t = TagCount();
  std::memmove(TagEntry(i), TagEntry(i + 1), size_t(t - 1 - i) * 32);
  std::memset(TagEntry(t - 1), 0, 32);
  auto removed_header = std::move(tag_headers_[size_t(i)]);
  auto removed_root = std::move(root_[size_t(i)]);
  auto removed_parser = std::move(tag_parsers_[size_t(i)]);
  for (int k = i; k < t - 1; ++k) {
    tag_headers_[size_t(k)] = std::move(tag_headers_[size_t(k + 1)]);
    root_[size_t(k)] = std::move(root_[size_t(k + 1)]);
    tag_parsers_[size_t(k)] = std::move(tag_parsers_[size_t(k + 1)]);
    tag_header_changed_[size_t(k)] = true;
  }
  tag_headers_[size_t(t - 1)] = std::move(removed_header);
  root_[size_t(t - 1)] = std::move(removed_root);
  tag_parsers_[size_t(t - 1)] = std::move(removed_parser);
  tag_header_changed_[size_t(t - 1)] = false;
  PutLE16(Header() + idx::kMdxTagsInUse, uint16_t(t - 1));
  TPagedFile::MarkHeaderChanged();
  // The current tag keeps naming the tag it named.
  if (current_tag_ == i) {
    SelectTag(-1);
  } else if (current_tag_ > i) {
    const bool maintained = maintenance_;
    SelectTag(current_tag_ - 1);
    if (maintained) SelectTagWithExpression(current_tag_);
  }
  SetUpdateMode(false);
}

// --- key maintenance ---

void TIndexFile::RefreshShared() {
  if (!SharedLocking()) return;
  if (mdx_) ReadAt(TagHeader(), idx::kMdxPageSize, uint64_t(GetLE32(TagEntry(current_tag_) + idx::kTagHeaderPage)) * idx::kUnit);
  else LoadHeader();
  root_[slot()]->Load(int32_t(GetLE32(TagHeader() + idx::kRoot)));
}

int TIndexFile::LocateKey(const uint8_t* key, uint32_t record, bool insert) {
  RefreshShared();
  const int32_t mode = unique_mode_ != 0 ? -2 : insert ? -3 : int32_t(record);
  TIndexPage* level = root_[slot()].get();
  int result = 0;
  enum { kStop, kDescend, kAgain } next;
  do {
    next = kStop;
    if (insert) level->ResetBounds();
    result = level->Find(key, mode);
    if (level->ChildLevel()) {
      next = kDescend;
    } else if (result > 0) {
      TIndexPage* p = level->ParentLevel();
      while (p && p->CurrentIndex() >= p->HighIndex()) p = p->ParentLevel();
      if (p) {
        if (insert) p->ResetBounds();
        p->SetCurrent(p->CurrentIndex() + 1);
        p->ChildLevel()->GoFirstDown();
        level = p->ChildLevel();
        next = level->ChildLevel() ? kDescend : kAgain;
      }
    }
    if (insert && next != kAgain) {
      const bool inner = level->ChildLevel() != nullptr;
      if (level->KeyCount() == (inner ? max_entries_ - 1 : max_entries_)) {
        level->ResetBounds();
        level->Split();
      }
    }
    if (next == kDescend) level = level->ChildLevel();
  } while (next != kStop);
  return result;
}

void TIndexFile::InsertOne() {
  const uint8_t* key = work_key_.data();
  const int r = LocateKey(key, work_record_, true);
  TIndexPage* leaf = Leaf();
  if (r != 0 || unique_mode_ == 0) {
    leaf->InsertEntry(work_record_, key, 0);
  } else if (unique_mode_ == 2) {
    std::string text(reinterpret_cast<const char*>(key), strnlen(reinterpret_cast<const char*>(key), size_t(key_length_)));
    if (key_type_ != 'C') text.clear();
    while (!text.empty() && uint8_t(text.back()) < 33) text.pop_back();
    throw EDbfError(FormatMessage(Msg::KeyViolation, CurrentIndexName(), std::to_string(leaf->CurrentRecordInBounds()), text));
  }
}

void TIndexFile::DeleteOne() {
  if (deletion_pass_ && unique_mode_ != 2) return;
  TIndexPage* leaf = Leaf();
  if (leaf->CurrentRecordInBounds() == int32_t(work_record_) &&
      CompareKeys(work_key_.data(), leaf->CurrentKey()) == 0) {
    leaf->DeleteEntry();
    return;
  }
  if (LocateKey(work_key_.data(), work_record_, false) != 0) return;
  leaf = Leaf();
  // In unique tags an equal key may be another record's: only the record's own entry goes.
  if (leaf->CurrentRecordInBounds() == int32_t(work_record_)) leaf->DeleteEntry();
}

void TIndexFile::ForEachTag(const std::function<void()>& step) {
  if (current_tag_only_) {
    step();
    return;
  }
  const int before = current_tag_;
  for (int t = 0; t < TagCount(); ++t) {
    SelectTagWithExpression(t);
    step();
  }
  SelectTagWithExpression(before);
}

void TIndexFile::InsertKeys(uint32_t record, const uint8_t* image) {
  if (!maintenance_ || key_length_ == 0) return;
  work_record_ = record;
  ForEachTag([&] {
    ComputeKey(image);  // into work_key_
    InsertOne();
  });
}

void TIndexFile::DeleteKeys(uint32_t record, const uint8_t* image) {
  if (!maintenance_ || key_length_ == 0) return;
  work_record_ = record;
  ForEachTag([&] {
    ComputeKey(image);  // into work_key_
    DeleteOne();
  });
}

void TIndexFile::UpdateKeys(uint32_t record, const uint8_t* old_image, const uint8_t* image) {
  if (!maintenance_ || key_length_ == 0) return;
  work_record_ = record;
  ForEachTag([&] {
    const uint8_t* new_key = ComputeKey(image);
    fresh_key_.assign(new_key, new_key + key_length_);  // keeps its capacity from call to call
    ComputeKey(old_image);                               // into work_key_
    if (std::memcmp(fresh_key_.data(), work_key_.data(), size_t(key_length_)) == 0) return;
    DeleteOne();
    std::memcpy(work_key_.data(), fresh_key_.data(), size_t(key_length_));
    InsertOne();
  });
}

void TIndexFile::DeleteKeysOnMark(uint32_t record, const uint8_t* image) {
  deletion_pass_ = true;
  try {
    DeleteKeys(record, image);
  } catch (...) {
    deletion_pass_ = false;
    throw;
  }
  deletion_pass_ = false;
}

void TIndexFile::Rebuild(const std::string& tag_name) {
  const bool only = current_tag_only_;
  const std::string before = current_tag_name_;
  if (tag_name.empty()) {
    InitializeFile();
    for (int t = 0; t < TagCount(); ++t) {
      SelectTagWithExpression(t);
      BulkLoad();
    }
  } else {
    SelectTagByName(tag_name);
    ClearTag();
    BulkLoad();
  }
  CompleteWrites();
  current_tag_only_ = only;
  if (mdx_ && !before.empty()) SelectTagByName(before);
  else if (!mdx_) SelectTagWithExpression(0);
}

void TIndexFile::BulkLoad() {
  if (key_length_ == 0) return;
  const size_t L = size_t(key_length_);
  struct Entry {
    uint32_t record;
    uint32_t at;  // offset of the key in `keys`
  };
  std::vector<uint8_t> keys;
  std::vector<Entry> entries;
  std::vector<uint8_t> image(data_file_.RecordSize());
  const uint32_t count = data_file_.RecordCount();
  keys.reserve(size_t(count) * L);
  entries.reserve(count);
  for (uint32_t n = 1; n <= count; ++n) {
    if (data_file_.ReadPage(n, image.data()) < image.size()) break;
    const uint8_t* key = ComputeKey(image.data());
    entries.push_back({n, uint32_t(keys.size())});
    keys.insert(keys.end(), key, key + L);
  }
  // Locale collation sorts by collation keys made once per key, not compared pair by pair.
  const bool collated = key_type_ == 'C' && locale_ != kByteOrderLocale;
  std::vector<std::string> sort_keys;
  if (collated) {
    sort_keys.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
      if (!plat::CollationKey(locale_, table_code_page_,
                              std::string_view(reinterpret_cast<const char*>(&keys[entries[i].at]), L), sort_keys[i]))
        sort_keys[i].assign(reinterpret_cast<const char*>(&keys[entries[i].at]), L);
  }
  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (collated) {
      const int c = sort_keys[a].compare(sort_keys[b]);
      return descending_ ? c > 0 : c < 0;
    }
    return CompareKeys(&keys[entries[a].at], &keys[entries[b].at]) < 0;
  });
  auto key_of = [&](uint32_t i) { return &keys[entries[i].at]; };
  auto equal = [&](uint32_t a, uint32_t b) {
    return collated ? sort_keys[a] == sort_keys[b] : CompareKeys(key_of(a), key_of(b)) == 0;
  };
  if (unique_mode_ != 0) {
    std::vector<uint32_t> kept;
    for (uint32_t i : order) {
      if (!kept.empty() && equal(kept.back(), i)) {
        if (unique_mode_ == 2) {
          std::string text(reinterpret_cast<const char*>(key_of(i)), strnlen(reinterpret_cast<const char*>(key_of(i)), L));
          if (key_type_ != 'C') text.clear();
          while (!text.empty() && uint8_t(text.back()) < 33) text.pop_back();
          throw EDbfError(FormatMessage(Msg::KeyViolation, CurrentIndexName(), std::to_string(entries[kept.back()].record), text));
        }
        continue;  // a unique tag keeps the first record of a key
      }
      kept.push_back(i);
    }
    order.swap(kept);
  }
  if (order.empty()) return;
  // Leaves, then inner levels until one page is left: the root.
  const int prefix = EntryPrefix();
  const int header = mdx_ ? 8 : 4;
  std::vector<uint8_t> page(size_t(page_size_) + size_t(record_size_));
  struct Child {
    uint32_t page;
    const uint8_t* highest;
  };
  std::vector<Child> level;
  auto entry_at = [&](int k) { return page.data() + header + size_t(k) * size_t(record_size_); };
  const size_t per_leaf = size_t(max_entries_);
  for (size_t start = 0; start < order.size(); start += per_leaf) {
    const size_t n = std::min(per_leaf, order.size() - start);
    std::fill(page.begin(), page.end(), 0);
    PutLE32(page.data(), uint32_t(n));
    for (size_t k = 0; k < n; ++k) {
      uint8_t* e = entry_at(int(k));
      PutLE32(e + (mdx_ ? 0 : 4), entries[order[start + k]].record);
      std::memcpy(e + prefix, key_of(order[start + k]), L);
    }
    const uint32_t number = AllocatePage();
    WriteIndexPage(number, page.data());
    level.push_back({number, key_of(order[start + n - 1])});
  }
  const size_t per_inner = size_t(max_entries_);  // children: max - 1 keys and the trailing pointer
  while (level.size() > 1) {
    std::vector<Child> upper;
    for (size_t start = 0; start < level.size();) {
      size_t n = std::min(per_inner, level.size() - start);
      // Never leave a last page with a single child.
      if (level.size() - start - n == 1) --n;
      std::fill(page.begin(), page.end(), 0);
      PutLE32(page.data(), uint32_t(n - 1));
      for (size_t k = 0; k < n; ++k) {
        uint8_t* e = entry_at(int(k));
        PutLE32(e, level[start + k].page);
        std::memcpy(e + prefix, level[start + k].highest, L);
      }
      const uint32_t number = AllocatePage();
      WriteIndexPage(number, page.data());
      upper.push_back({number, level[start + n - 1].highest});
      start += n;
    }
    level.swap(upper);
  }
  SetRootPage(level[0].page);
  MarkHeaderChanged();
  auto& root = root_[slot()];
  root = NewPage();
  root->Load(int32_t(level[0].page));
  root->GoFirstDown();
}

// --- walking ---

void TIndexFile::GoFirst() {
  RefreshShared();
  if (TIndexPage* root = root_[slot()].get()) root->GoFirstDown();
}

bool TIndexFile::NextRecord(uint32_t& record, const uint8_t*& key) {
  TIndexPage* leaf = Leaf();
  if (!leaf || leaf->OnSentinel() || leaf->CurrentIndex() > leaf->HighIndex() || leaf->CurrentIndex() < leaf->LowIndex())
    return false;
  record = leaf->CurrentRecordNo();
  // Stepping may load the next page into the same buffer: hand out a copy of the key.
  walk_key_.assign(leaf->CurrentKey(), leaf->CurrentKey() + key_length_);
  key = walk_key_.data();
  if (!leaf->StepForward()) leaf->SetCurrent(leaf->HighIndex() + 2);
  return true;
}

}  // namespace dbf
