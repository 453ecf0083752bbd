// The tag table and tag headers: adding, deleting and emptying tags, initialising a file,
// allocating pages, and writing headers back in an order a kill cannot tear.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/dbf_file.h"
#include "engine/messages.h"
#include "index/index_file.h"
#include "platform/endian.h"
#include "platform/system.h"

namespace dbf {

using plat::GetLE16;
using plat::GetLE32;
using plat::PutLE16;
using plat::PutLE32;

void TIndexFile::WriteTagHeaderNow() {
  if (mdx_) {
    WriteAt(TagHeader(), idx::kMdxPageSize, uint64_t(TagHeaderPage(current_tag_)) * idx::kUnit);
    tag_header_changed_[slot()] = false;
  } else {
    TPagedFile::MarkHeaderChanged();
    SaveHeader();
  }
  NoteChange();
}

void TIndexFile::MarkHeaderChanged() {
  if (!mdx_) {
    TPagedFile::MarkHeaderChanged();
    return;
  }
  if (SharedLocking()) WriteTagHeaderNow();
  else tag_header_changed_[slot()] = true;
}

uint32_t TIndexFile::AllocatePage() {
  // Page 0 guards the page counters; held already during upkeep and while emptying a tag.
  const bool held = HoldsPage(0);
  const PageHold counters(*this, 0);
  if (!held && SharedLocking()) LoadHeader();
  const uint32_t page = GetLE32(Header() + (mdx_ ? idx::kMdxNextFree : idx::kPageCounter));
  // Pages are written soon after they are given out: a counter far past the end of the file
  // is damage, and writing there would make a file of gigabytes.
  constexpr uint64_t kAheadUnits = 16384;  // 8 MiB
  // The size last known bounds the file from below (it only grows while open): the system is
  // asked only for a counter beyond it.
  auto beyond = [&](uint64_t size) { return uint64_t(page) > size / idx::kUnit + kAheadUnits; };
  if (page == 0 || (beyond(CachedSize()) && beyond(StreamSize()))) Damaged();
  if (mdx_) {
    PutLE32(Header() + idx::kMdxNextFree, page + idx::kMdxPageStep);
    TPagedFile::MarkHeaderChanged();
    PutLE32(TagHeader() + idx::kPageCounter, GetLE32(TagHeader() + idx::kPageCounter) + idx::kMdxPageStep);
    if (current_tag_ >= 0) MarkHeaderChanged();
  } else {
    PutLE32(Header() + idx::kPageCounter, page + 1);
    TPagedFile::MarkHeaderChanged();
  }
  return page;
}

void TIndexFile::ClearTag() {
  const PageHold counters(*this, 0);
  PutLE32(TagHeader() + idx::kPageCounter, HeaderLength() / idx::kUnit);
  auto& root = root_[slot()];
  if (!root) root = NewPage();
  root->Clear();
  root->AllocatePage();
  PutLE32(TagHeader() + idx::kRoot, uint32_t(root->PageNumber()));
  MarkHeaderChanged();
  // The empty root (a leaf of zero bytes) is in the file before anything names it.
  root->MarkModified();
  root->Flush();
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
    // The name part, cut at the first occurrence of its extension.
    std::string name = identity_name_.substr(identity_name_.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name = name.substr(0, name.find(name.substr(dot)));
    std::memcpy(h + idx::kMdxName, name.data(), std::min<size_t>(name.size(), idx::kMdxNameMax));
    PutLE16(h + idx::kMdxBlockUnits, idx::kMdxPageStep);
    PutLE16(h + idx::kMdxBlockBytes, idx::kMdxPageSize);
    h[idx::kMdxProduction] = 1;
    h[idx::kMdxMaxTags] = 48;
    h[idx::kMdxEntrySize] = idx::kMdxTagEntrySize;
    h[idx::kMdxLangId] = TableLangId();
    PutLE32(h + idx::kMdxNextFree, idx::kMdxHeaderSize / idx::kUnit);
    h[idx::kMdxUpdated] = h[idx::kMdxCreated];
    h[idx::kMdxUpdated + 1] = h[idx::kMdxCreated + 1];
    h[idx::kMdxUpdated + 2] = h[idx::kMdxCreated + 2];
    h[idx::kMdxFlag529] = 1;
    locale_ = h[idx::kMdxLangId] == 0 ? kByteOrderLocale : LocaleOfLangId(h[idx::kMdxLangId]);
    TPagedFile::MarkHeaderChanged();
    for (int t = 0; t < TagCount(); ++t) {
      SelectTag(t);
      PutLE32(TagEntry(t) + idx::kTagHeaderPage, AllocatePage());
      WriteTagHeaderNow();
    }
    ClearAllTags();
    SetPageCount(GetLE32(Header() + idx::kMdxNextFree));
  } else {
    if (!root_[0]) root_[0] = NewPage();
    ClearTag();
    SetPageCount(GetLE32(Header() + idx::kPageCounter));
  }
}

void TIndexFile::CompleteWrites() {
  // Pages first, then the tag headers that name them, then the file header with the tag
  // table: a kill between two of these leaves headers that name only written pages.
  const int before = current_tag_;
  const int slots = mdx_ ? idx::kMaxTags : 1;
  for (int t = 0; t < slots; ++t) {
    if (!root_[size_t(t)]) continue;
    current_tag_ = t;  // pages take their geometry from the current tag
    root_[size_t(t)]->FlushChain();
  }
  if (mdx_) {
    for (int t = 0; t < idx::kMaxTags; ++t) {
      if (!tag_header_changed_[size_t(t)]) continue;
      current_tag_ = t;
      WriteTagHeaderNow();
    }
  }
  current_tag_ = before;
  SaveHeader();
}

// --- adding and deleting tags ---

void TIndexFile::AddTag(const std::string& expression, const std::string& name, db::TIndexOptions options,
                        bool date_keys) {
  data_file_.RequireExclusive();
  if (mdx_) {
    if (name.empty() || name.size() > size_t(idx::kTagNameMax))
      throw EDbfError(FormatMessage(Msg::InvalidTagName, name));
    if (FindTag(name) >= 0) throw EDbfError(FormatMessage(Msg::DuplicateTagName, name));
  }
  TDbfParser* parser = ParserOf(mdx_ ? TagCount() : 0);
  parser->Prepare(expression);
  char type;
  switch (parser->ResultKind()) {
    case vkInteger:
    case vkLargeInt:
    case vkFloat: type = 'N'; break;
    case vkString: type = 'C'; break;
    case vkDateTime:
      if (date_keys) {
        type = 'D';
        break;
      }
      [[fallthrough]];
    default: throw EDbfError(MessageText(Msg::InvalidIndexType));
  }
  key_parser_ = parser;
  if (mdx_) {
    const int t = TagCount();
    if (t >= idx::kMaxTags) throw EDbfError(MessageText(Msg::TooManyIndexes));
    auto& root = root_[size_t(t)];
    if (!root) root = NewPage();
    else root->Clear();
    current_tag_ = t;
    uint8_t* entry = TagEntry(t);
    std::memset(entry, 0, idx::kMdxTagEntrySize);
    for (size_t i = 0; i < name.size(); ++i) entry[idx::kTagName + i] = uint8_t(std::toupper(uint8_t(name[i])));
    entry[idx::kTagKeySource] = (options & db::ixExpression) ? 0x00 : 0x10;
    entry[idx::kTagConstant] = 2;
    entry[idx::kTagKeyType] = uint8_t(type);
    std::fill(tag_headers_[size_t(t)].begin(), tag_headers_[size_t(t)].end(), 0);
    tag_header_changed_[size_t(t)] = false;
    current_tag_name_ = name;
    for (auto& c : current_tag_name_) c = char(std::toupper(uint8_t(c)));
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
  const TKeyForm form = KeyFormOf(type, mdx_);
  const int length = type == 'C' ? parser->ResultWidth() : FixedKeyLength(form);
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
  PutLE16(h + idx::kMaxEntries, uint16_t((page_size_ - PageHeader()) / record));
  PutLE16(h + idx::kNumericMarker, (type == 'N' && !mdx_) || type == 'D' ? 1 : 0);
  PutLE16(h + idx::kRecordSize, uint16_t(record));
  PutLE16(h + idx::kConstant20, 2);
  h[idx::kUniqueness] = uniqueness;
  std::memset(h + idx::kExpression, 0, idx::kExpressionField);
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
  std::memmove(TagEntry(i), TagEntry(i + 1), size_t(t - 1 - i) * idx::kMdxTagEntrySize);
  std::memset(TagEntry(t - 1), 0, idx::kMdxTagEntrySize);
  auto removed_header = std::move(tag_headers_[size_t(i)]);
  auto removed_root = std::move(root_[size_t(i)]);
  auto removed_parser = std::move(tag_parsers_[size_t(i)]);
  for (int k = i; k < t - 1; ++k) {
    tag_headers_[size_t(k)] = std::move(tag_headers_[size_t(k + 1)]);
    root_[size_t(k)] = std::move(root_[size_t(k + 1)]);
    tag_parsers_[size_t(k)] = std::move(tag_parsers_[size_t(k + 1)]);
    tag_header_changed_[size_t(k)] = tag_header_changed_[size_t(k + 1)];
  }
  tag_headers_[size_t(t - 1)] = std::move(removed_header);
  root_[size_t(t - 1)] = std::move(removed_root);
  tag_parsers_[size_t(t - 1)] = std::move(removed_parser);
  tag_header_changed_[size_t(t - 1)] = false;
  // The removed tag's pages stay in the file, unused: nothing of it is written again.
  if (root_[size_t(t - 1)]) root_[size_t(t - 1)]->Clear();
  root_[size_t(t - 1)].reset();
  PutLE16(Header() + idx::kMdxTagsInUse, uint16_t(t - 1));
  TPagedFile::MarkHeaderChanged();
  // The current tag keeps naming the tag it named.
  if (current_tag_ == i) {
    SelectTag(-1);
    key_parser_ = nullptr;
  } else if (current_tag_ > i) {
    const bool maintained = maintenance_;
    SelectTag(current_tag_ - 1);
    key_parser_ = ParserOf(current_tag_);
    if (maintained) SelectTagWithExpression(current_tag_);
  } else if (current_tag_ >= 0) {
    key_parser_ = ParserOf(current_tag_);
  }
  SetUpdateMode(false);
}

}  // namespace dbf
