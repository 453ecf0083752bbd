// Checking a tag against its table, and reading what a damaged index file still says of its
// tags. Both read pages themselves, never through the level chains, so that damage is
// reported instead of followed.
#include <algorithm>
#include <cstring>
#include <set>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "index/index_file.h"
#include "platform/endian.h"
#include "platform/exception.h"
#include "platform/file.h"

namespace dbf {

using plat::GetLE16;
using plat::GetLE32;

namespace {

// TagChecker walks one tag's tree depth-first from its root, checking page bounds, loops, stated
// key counts, key order, leaf depth and each leaf entry against its record. Afterwards it sweeps
// the table for records that no entry named. Problems are listed up to limit_, and any beyond that
// are only counted.
class TagChecker {
 public:
  TagChecker(TIndexFile& index, size_t limit, int page_size, int page_header, int prefix, int record_size,
             int max_entries, int key_length, bool mdx)
      : index_(index), limit_(limit), page_size_(page_size), page_header_(page_header), prefix_(prefix),
        record_size_(record_size), max_entries_(max_entries), L_(size_t(key_length)), mdx_(mdx) {}

  // Walk fills seen_, held_, previous_ and visited_ as it goes, and the sweep that follows relies
  // on what it left there.
  std::vector<std::string> Run(TDbfFile& table, uint32_t root, const std::function<bool(int32_t)>& exists,
                               const std::function<void(uint32_t, uint8_t*)>& read) {
    exists_ = exists;
    read_ = read;
    count_ = table.RecordCount();
    // seen_ is indexed by record number from 1 to count_, so slot 0 stays unused; each leaf entry
    // marks its record here.
    seen_.assign(size_t(count_) + 1, 0);
    image_.resize(table.RecordSize());
    table_ = &table;
    Walk(root, 0);
    // Records the tag should hold and does not.
    const idx::TUniqueMode unique = index_.UniqueMode();
    // The sweep stops once limit_ problems are listed, so records it never reaches add nothing to
    // extra_.
    for (uint32_t n = 1; n <= count_ && problems_.size() < limit_; ++n) {
      if (seen_[n]) continue;
      if (table.ReadRecords(n, 1, image_.data()) != 1) continue;
      if (image_[0] == 0) continue;  // never written (a torn append): no record to index
      // A tag without uniqueness needs one entry per written record, so any record not seen during
      // the walk is missing outright.
      if (unique == idx::umNone) {
        Report("record " + std::to_string(n) + " is missing");
        continue;
      }
      if (unique == idx::umDistinct && image_[0] == fmt::kDeletedFlag) continue;  // a mark takes it out
      // A unique tag holds each key once: the record is fine when its key is held.
      const std::string key(reinterpret_cast<const char*>(index_.ComputeKey(image_.data())), L_);
      if (!held_.count(key)) Report("record " + std::to_string(n) + " is missing");
    }
    // With a limit of 10 and 13 problems found, the list holds 10 lines followed by "3 more
    // problem(s) not listed".
    if (extra_ > 0) problems_.push_back(std::to_string(extra_) + " more problem(s) not listed");
    return problems_;
  }

 private:
  // A span stays empty when no leaf key lies below a page, either because the leaves are empty or
  // because Walk rejected the page.
  struct Span {
    bool empty = true;
    std::string low, high;  // first and last key of a subtree
  };

  void Report(const std::string& what) {
    if (problems_.size() < limit_) problems_.push_back(what);
    else ++extra_;
  }

  int Compare(const std::string& a, const std::string& b) {
    return index_.CompareKeys(reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<const uint8_t*>(b.data()));
  }

  // Walk returns the key span of its subtree so the parent can check each separator key against
  // the highest key beneath it.
  Span Walk(uint32_t page, int depth) {
    Span span;
    if (depth >= idx::kMaxLevels) {
      Report("the tree is deeper than any sound tree: a loop of pages");
      return span;
    }
    if (!exists_(int32_t(page))) {
      Report("page " + std::to_string(page) + " lies outside the file");
      return span;
    }
    // visited_ spans the whole walk, so a page that two parents both point to is reported as well
    // as a true cycle.
    if (!visited_.insert(page).second) {
      Report("page " + std::to_string(page) + " is reached twice: a loop of pages");
      return span;
    }
    std::vector<uint8_t> buffer(size_t(page_size_) + 16, 0);
    read_(page, buffer.data());
    const int32_t n = int32_t(GetLE32(buffer.data()));
    auto entry = [&](int k) { return buffer.data() + page_header_ + size_t(k) * size_t(record_size_); };
    bool inner;
    // An mdx page counts as inner when the child slot after its last key, entry(n), is nonzero.
    // Other pages count as inner when entry(0)'s pointer is nonzero. For example, an mdx page
    // stating 3 keys with a nonzero entry(3) has 4 children.
    if (mdx_) inner = n >= 0 && n < max_entries_ && GetLE32(entry(n)) != 0;
    else inner = GetLE32(entry(0)) != 0;
    // An inner page holds n keys plus one extra child slot, so it may state at most max_entries_ -
    // 1 keys, while a leaf may state up to max_entries_.
    if (n < 0 || n > max_entries_ || (inner && n > max_entries_ - 1)) {
      Report("page " + std::to_string(page) + " states " + std::to_string(n) + " keys");
      return span;
    }
    if (inner) {
      // k runs up to n inclusive: entry(n) holds only the rightmost child, which has no key of its
      // own to compare.
      for (int k = 0; k <= n; ++k) {
        const uint32_t child = GetLE32(entry(k));
        Span below = Walk(child, depth + 1);
        if (below.empty) continue;
        if (k < n) {
          const std::string key(reinterpret_cast<const char*>(entry(k) + prefix_), L_);
          // Each separator must be at least the highest key in the subtree to its left.
          if (Compare(below.high, key) > 0)
            Report("page " + std::to_string(page) + ": entry " + std::to_string(k) + " is below keys of its subtree");
        }
        if (span.empty) span.low = below.low;
        span.high = below.high;
        span.empty = false;
      }
      return span;
    }
    // The first leaf reached fixes the depth that every later leaf must match.
    if (leaf_depth_ < 0) leaf_depth_ = depth;
    else if (leaf_depth_ != depth) Report("leaf page " + std::to_string(page) + " is not at the depth of the others");
    // Under uniqueness two equal neighbouring keys also count as out of order.
    const bool strict = index_.UniqueMode() != idx::umNone;
    for (int k = 0; k < n; ++k) {
      const uint8_t* e = entry(k);
      // The record number sits at offset 0 of an mdx entry and at offset 4 otherwise.
      const uint32_t record = GetLE32(e + (mdx_ ? 0 : 4));
      const std::string key(reinterpret_cast<const char*>(e + prefix_), L_);
      // previous_ carries over from leaf to leaf in walk order, so order is also checked across
      // page boundaries.
      if (!previous_.empty()) {
        const int c = Compare(previous_, key);
        if (c > 0 || (strict && c == 0))
          Report("entry of record " + std::to_string(record) + " is out of order");
      }
      previous_ = key;
      if (span.empty) span.low = key;
      span.high = key;
      span.empty = false;
      if (strict) held_.insert(key);
      if (record < 1 || record > count_) {
        Report("an entry names record " + std::to_string(record) + ", which does not exist");
        continue;
      }
      // The post-increment lets the first sighting pass while it marks the record, and it flags
      // every later one.
      if (seen_[record]++) {
        Report("record " + std::to_string(record) + " appears twice");
        continue;
      }
      if (table_->ReadRecords(record, 1, image_.data()) != 1) continue;
      if (!fmt::IsWholeRecord(image_[0])) {
        Report("an entry names record " + std::to_string(record) + ", which was never written whole");
        continue;
      }
      if (image_[0] == fmt::kDeletedFlag && index_.UniqueMode() == idx::umDistinct) {
        Report("an entry names record " + std::to_string(record) + ", which is deleted");
        continue;
      }
      // Text keys must be the very bytes; numbers the same value, in whatever form a writer
      // stored them.
      const uint8_t* expected = index_.ComputeKey(image_.data());
      // Character keys must match byte for byte. Other forms go through CompareKeys, so two
      // encodings of the same number count as equal.
      const bool same = index_.Order().form == kfCharacter
                            ? std::memcmp(expected, key.data(), L_) == 0
                            : index_.CompareKeys(expected, reinterpret_cast<const uint8_t*>(key.data())) == 0;
      if (!same) Report("record " + std::to_string(record) + " has a stale key");
    }
    return span;
  }

  TIndexFile& index_;
  size_t limit_;
  int page_size_, page_header_, prefix_, record_size_, max_entries_;
  size_t L_;
  bool mdx_;
  std::function<bool(int32_t)> exists_;
  std::function<void(uint32_t, uint8_t*)> read_;
  TDbfFile* table_ = nullptr;
  uint32_t count_ = 0;
  std::vector<uint8_t> seen_;
  std::vector<uint8_t> image_;
  std::set<uint32_t> visited_;
  std::set<std::string> held_;
  std::string previous_;
  int leaf_depth_ = -1;
  std::vector<std::string> problems_;
  size_t extra_ = 0;
};

}  // namespace

// CheckCurrentTag checks the selected tag while holding a read scope. Size problems found in the
// stored tag header come first, ahead of the walk's problems, and they are not counted against
// limit.
std::vector<std::string> CheckCurrentTag(TIndexFile& index, size_t limit) {
  if (index.current_tag_ < 0) return {"no tag is selected"};
  // The check reads the file: what this process changed and holds goes there first.
  if (index.Mode() != amReadOnly && index.Mode() != amNone) index.CompleteWrites();
  // A sound tree of a shared file is one no writer is changing: it is checked as one state.
  TIndexFile::ReadScope scope(index);
  index.RefreshTag();
  TagChecker checker(index, limit, index.page_size_, index.PageHeader(), index.EntryPrefix(), index.record_size_,
                     index.max_entries_, index.key_length_, index.mdx_);
  // Sizes the file states that no page can hold were repaired when it opened; the file
  // itself still states them.
  std::vector<std::string> header_problems;
  // The buffer is sized for an mdx page. For other files only the header size is read into it.
  uint8_t stored[idx::kMdxPageSize] = {};
  index.ReadAt(stored, uint32_t(index.mdx_ ? idx::kMdxPageSize : idx::kNdxHeaderSize),
               uint64_t(index.TagHeaderPage(index.current_tag_)) * idx::kUnit);
  const int record = GetLE16(stored + idx::kRecordSize), entries = GetLE16(stored + idx::kMaxEntries);
  // The least entry size is the key plus its prefix, rounded up to a multiple of 4. For example, a
  // key length of 10 with a prefix of 8 gives (10 + 8 + 3) / 4 * 4 = 20.
  const int needed = (index.key_length_ + index.EntryPrefix() + 3) / 4 * 4;
  // The stored values are tested, not the repaired ones held in memory. Fewer than 2 entries, or
  // entries that overflow a page, are reported.
  if (record < needed || entries < 2 || int64_t(entries) * record > index.page_size_ - index.PageHeader())
    header_problems.push_back("its tag header states " + std::to_string(entries) + " entries of " +
                              std::to_string(record) + " bytes a page, which no page holds");
  // The walk starts from the root in the tag header held in memory and checks entries against the
  // table in data_file_.
  std::vector<std::string> problems = checker.Run(index.data_file_, GetLE32(index.TagHeader() + idx::kRoot),
                     [&](int32_t page) { return index.PageExists(page); },
                     [&](uint32_t page, uint8_t* buffer) { index.ReadPage(page, buffer); });
  problems.insert(problems.begin(), header_problems.begin(), header_problems.end());
  return problems;
}

// ReadTagDefinitions reads tag headers straight from the raw file without opening it as an index.
// An open failure or a short read becomes an entry in problems rather than a thrown exception.
std::vector<TTagDefinition> ReadTagDefinitions(const std::string& path, std::vector<std::string>& problems) {
  std::vector<TTagDefinition> defs;
  std::unique_ptr<plat::File> file;
  try {
    file = plat::File::Open(path, plat::FileAccess::ReadOnly, false);
  } catch (const plat::Exception& e) {
    problems.push_back(e.what());
    return defs;
  }
  const uint64_t size = file->Size();
  // The expression is read up to its first zero byte or the full field width. Distinct takes
  // precedence over unique, so a header with both flags becomes primary.
  auto definition = [&](const uint8_t* h, std::string name) {
    TTagDefinition def{std::move(name), {}, db::ixExpression, char(h[idx::kKeyType])};
    const char* text = reinterpret_cast<const char*>(h + idx::kExpression);
    def.Expression.assign(text, strnlen(text, idx::kExpressionField));
    if (h[idx::kOptions] & idx::kDescending) def.Options |= db::ixDescending;
    if (h[idx::kOptions] & idx::kDistinct) def.Options |= db::ixPrimary;
    else if (h[idx::kOptions] & idx::kUnique) def.Options |= db::ixUnique;
    if (def.Expression.empty()) problems.push_back("tag " + def.Name + ": its key expression cannot be read");
    else defs.push_back(std::move(def));
  };
  // The kind of file is chosen by its extension alone, ignoring case: "ORDERS.MDX" is read as mdx,
  // and any other name, including one without an extension, is read as a single-tag file.
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  const bool mdx = dot != std::string::npos && ::strcasecmp(base.c_str() + dot, ".mdx") == 0;
  if (!mdx) {
    uint8_t h[idx::kNdxHeaderSize] = {};
    if (file->ReadAt(0, h, sizeof h) < sizeof h) {
      problems.push_back("the file is shorter than its header");
      return defs;
    }
    // The single tag takes the file's base name, extension included.
    definition(h, base);
    return defs;
  }
  uint8_t header[idx::kMdxHeaderSize] = {};
  if (file->ReadAt(0, header, sizeof header) < sizeof header) {
    problems.push_back("the file is shorter than its header and tag table");
    return defs;
  }
  int tags = GetLE16(header + idx::kMdxTagsInUse);
  if (tags > idx::kMaxTags) {
    problems.push_back("the tag table states " + std::to_string(tags) + " tags; reading the first 47");
    tags = idx::kMaxTags;
  }
  for (int t = 0; t < tags; ++t) {
    // Tag entries have a fixed size and follow kMdxFirstEntry. All of them come from the header
    // block read above.
    const uint8_t* entry = header + idx::kMdxFirstEntry + t * idx::kMdxTagEntrySize;
    const char* raw = reinterpret_cast<const char*>(entry + idx::kTagName);
    const std::string name(raw, strnlen(raw, idx::kTagNameMax));
    if (name.empty()) {
      problems.push_back("tag " + std::to_string(t + 1) + " has no name");
      continue;
    }
    const uint32_t page = GetLE32(entry + idx::kTagHeaderPage);
    uint8_t h[idx::kMdxPageSize] = {};
    // Page 0 is rejected, and the whole tag header must fit within the size taken at open. A short
    // read is rejected too.
    if (page == 0 || uint64_t(page) * idx::kUnit + idx::kMdxPageSize > size ||
        file->ReadAt(uint64_t(page) * idx::kUnit, h, sizeof h) < sizeof h) {
      problems.push_back("tag " + name + ": its header lies outside the file");
      continue;
    }
    definition(h, name);
  }
  return defs;
}

}  // namespace dbf
