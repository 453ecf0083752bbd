// Building tags from all records at once: every key computed once, sorted, and written as
// full pages from the leaves up; equal keys stand in record order. Rebuilding a whole file
// writes a complete new file beside it and renames it into place.
//
// Memory stays under a budget whatever the table's size: keys are gathered into runs of at
// most the budget, a run that fills is sorted and spilled to a temporary file beside the
// index ("<index>.sort"), and the runs are merged while the pages are written. The result
// does not depend on the budget: every key carries its record number, so the order is total
// and the pages are the same byte for byte.
//
// Two threads share the work where it splits cleanly: each computes the keys of one half of
// the records (its own expression parser, collator and reads) and sorts its own runs; the
// merge and the page writing are one thread's.
//
// Keys repeat (a laboratory, a class): a run keeps the sort bytes of a key once, and the
// entries of that key point to them, so a repeated key costs no collation and two entries
// of it compare by their record numbers alone.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <queue>
#include <string_view>
#include <thread>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/messages.h"
#include "index/index_file.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "platform/text.h"

namespace dbf {

namespace {

constexpr size_t kDefaultBudget = size_t(256) << 20;
constexpr size_t kMinBudget = size_t(64) << 10;
constexpr uint32_t kParallelFrom = 20000;  // records; below this one thread is quicker
constexpr size_t kReadBytes = size_t(256) << 10;
constexpr size_t kMaxReaderBytes = size_t(8) << 20;  // a spilled run's read buffer in the merge
constexpr size_t kMaxSortBytes = 65535 - 4;  // a spilled entry states its sort bytes and record in 16 bits

// Entries are ordered by their sort bytes followed by the record number (big-endian, so
// equal keys stand in record order), compared as one byte string.
int CompareEntries(const char* a, size_t na, uint32_t ra, const char* b, size_t nb, uint32_t rb) {
  const size_t common = std::min(na, nb);
  if (const int c = std::memcmp(a, b, common); c != 0) return c;
  if (na == nb) return ra < rb ? -1 : ra > rb ? 1 : 0;
  // One sort string is a prefix of the other (only when a tag mixes sort forms): the
  // shorter one's record bytes meet the longer one's next bytes.
  uint8_t ca[4], cb[4];
  plat::PutBE32(ca, ra);
  plat::PutBE32(cb, rb);
  const size_t total_a = na + 4, total_b = nb + 4;
  for (size_t i = common; i < std::min(total_a, total_b); ++i) {
    const uint8_t x = i < na ? uint8_t(a[i]) : ca[i - na];
    const uint8_t y = i < nb ? uint8_t(b[i]) : cb[i - nb];
    if (x != y) return x < y ? -1 : 1;
  }
  return total_a < total_b ? -1 : total_a > total_b ? 1 : 0;
}

// One gathered entry, 16 bytes. Its key lies in the run's arena as the length of its sort
// bytes (2 bytes, little-endian), the sort bytes and the key bytes, shared by the entries of
// the run with the same key: equal offsets, equal keys.
struct Item {
  uint64_t prefix;  // the first 8 bytes of sort bytes and record number, big-endian: most comparisons end here
  uint32_t offset;  // of the key in the arena
  uint32_t record;
};

static_assert(sizeof(Item) == 16, "an entry of a run is 16 bytes");

// A key in an arena: its sort bytes, their length and its key bytes.
struct ArenaKey {
  const char* sort;
  size_t sort_length;
  const char* key() const { return sort + sort_length; }
};
inline ArenaKey KeyAt(const std::vector<char>& arena, uint32_t offset) {
  const char* at = arena.data() + offset;
  return {at + 2, plat::GetLE16(reinterpret_cast<const uint8_t*>(at))};
}

uint64_t PrefixOf(const char* sort, size_t length, uint32_t record) {
  uint8_t b[12] = {};
  const size_t n = std::min<size_t>(8, length);
  std::memcpy(b, sort, n);
  if (n < 8) plat::PutBE32(b + n, record);
  return plat::GetBE64(b);
}

// A run: gathered items in an arena, sorted before they are used.
struct Run {
  std::vector<char> arena;
  std::vector<Item> items;
  std::vector<uint32_t> keys;  // the offsets of the distinct keys stored, ascending
  // The memory the run holds: what its vectors have reserved, not what they use.
  size_t Footprint() const { return arena.capacity() + items.capacity() * sizeof(Item) + keys.capacity() * 4; }
  // Whether adding `bytes` to the arena and one item would take the run past `budget`,
  // counting the moment a vector grows and holds its old and its new storage at once.
  bool WouldExceed(size_t bytes, size_t budget) const {
    size_t peak = Footprint();
    if (arena.size() + bytes > arena.capacity()) peak += std::max(arena.capacity() * 2, arena.size() + bytes);
    if (items.size() == items.capacity()) peak += std::max<size_t>(items.capacity() * 2, 1) * sizeof(Item);
    return peak > budget;
  }
  // Empties the run and gives its memory back.
  void Release() {
    std::vector<char>().swap(arena);
    std::vector<Item>().swap(items);
    std::vector<uint32_t>().swap(keys);
  }
  void Clear() {  // the memory stays, for the next run
    arena.clear();
    items.clear();
    keys.clear();
  }
  void Sort() {
    if (keys.size() * 4 <= items.size() && RankKeys()) {
      std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.prefix < y.prefix; });
      return;
    }
    std::sort(items.begin(), items.end(), [this](const Item& x, const Item& y) {
      if (x.prefix != y.prefix) return x.prefix < y.prefix;
      if (x.offset == y.offset) return x.record < y.record;
      const ArenaKey a = KeyAt(arena, x.offset), b = KeyAt(arena, y.offset);
      return CompareEntries(a.sort, a.sort_length, x.record, b.sort, b.sort_length, y.record) < 0;
    });
  }

  // When keys repeat, the run's few distinct keys are put in order among themselves and every
  // entry's prefix becomes its key's rank and its record number: the entries then sort as
  // integers, in the order the comparison above gives (keys of equal sort bytes share a rank,
  // so their entries stand in record order). False, and nothing changed, when one key's sort
  // bytes begin another's: records decide between those.
  bool RankKeys() {
    std::vector<uint32_t> order = keys;
    auto sort_of = [this](uint32_t offset) {
      const ArenaKey k = KeyAt(arena, offset);
      return std::string_view(k.sort, k.sort_length);
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return sort_of(a) < sort_of(b); });
    std::vector<uint32_t> rank(keys.size());  // by the key's place in `keys`
    uint32_t current = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i > 0) {
        const std::string_view before = sort_of(order[i - 1]), here = sort_of(order[i]);
        if (before != here) {
          if (here.substr(0, before.size()) == before) return false;  // a proper prefix
          ++current;
        }
      }
      rank[size_t(std::lower_bound(keys.begin(), keys.end(), order[i]) - keys.begin())] = current;
    }
    for (Item& item : items) {
      const size_t at = size_t(std::lower_bound(keys.begin(), keys.end(), item.offset) - keys.begin());
      item.prefix = uint64_t(rank[at]) << 32 | item.record;
    }
    return true;
  }
};

// The keys a run met lately, by their key bytes: the place of their sort bytes in the arena.
// A slot holds one key; another key of the same hash takes its place (the older one is then
// stored again when it comes back, which costs only memory).
class KeyCache {
 public:
  static constexpr size_t kSlots = 4096;
  struct Slot {
    uint64_t hash = 0;
    uint32_t offset = 0;
    bool used = false;
  };
  static uint64_t Hash(const uint8_t* key, size_t length) {
    // Eight bytes at a time, each word mixed in by a multiplication.
    uint64_t h = 0x9E3779B97F4A7C15u ^ length;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t word;
      std::memcpy(&word, key + i, 8);
      h = (h ^ word) * 0xFF51AFD7ED558CCDu;
      h ^= h >> 29;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, key + i, length - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53u;
    return h ^ (h >> 32);
  }
  // The slot of `key` when the run holds it; else null.
  const Slot* Find(uint64_t hash, const uint8_t* key, size_t length, const std::vector<char>& arena) const {
    const Slot& s = slots_[hash % kSlots];
    if (!s.used || s.hash != hash) return nullptr;
    if (std::memcmp(KeyAt(arena, s.offset).key(), key, length) != 0) return nullptr;
    return &s;
  }
  void Put(uint64_t hash, uint32_t offset) { slots_[hash % kSlots] = {hash, offset, true}; }
  void Clear() { slots_.assign(kSlots, Slot{}); }

 private:
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

// The temporary file runs are spilled to, removed when the build ends.
class SpillFile {
 public:
  explicit SpillFile(std::string path) : path_(std::move(path)) {}
  ~SpillFile() {
    file_.reset();
    if (opened_) plat::RemoveFile(path_);
  }
  // Appends a sorted run, a piece at a time; returns where it lies.
  std::pair<uint64_t, uint64_t> Append(const Run& run, int key_length) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!file_) {
      file_ = plat::File::Open(path_, plat::FileAccess::ExclusiveReadWrite, true);
      opened_ = true;
    }
    const uint64_t at = end_;
    std::string piece;
    auto write = [&] {
      file_->WriteAt(end_, piece.data(), piece.size());
      end_ += piece.size();
      piece.clear();
    };
    // Each entry: the length of its sort bytes with the record number, those sort bytes, the
    // record number (big-endian) and the key bytes.
    for (const Item& item : run.items) {
      uint8_t head[2], record[4];
      const ArenaKey k = KeyAt(run.arena, item.offset);
      plat::PutLE16(head, uint16_t(k.sort_length + 4));
      plat::PutBE32(record, item.record);
      piece.append(reinterpret_cast<const char*>(head), 2);
      piece.append(k.sort, k.sort_length);
      piece.append(reinterpret_cast<const char*>(record), 4);
      piece.append(k.key(), size_t(key_length));
      if (piece.size() >= kPieceBytes) write();
    }
    if (!piece.empty()) write();
    return {at, end_ - at};
  }
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) { return file_->ReadAt(offset, buffer, count); }

 private:
  static constexpr size_t kPieceBytes = size_t(1) << 20;
  std::string path_;
  std::unique_ptr<plat::File> file_;
  bool opened_ = false;
  std::mutex mutex_;
  uint64_t end_ = 0;
};

// One source of sorted entries for the merge.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool Next() = 0;  // false at the end
  const char* sort = nullptr;  // without the record number
  size_t sort_length = 0;
  uint32_t record = 0;
  const uint8_t* key = nullptr;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(const Run& run) : run_(run) {}
  bool Next() override {
    if (next_ >= run_.items.size()) return false;
    const Item& item = run_.items[next_++];
    const ArenaKey k = KeyAt(run_.arena, item.offset);
    sort = k.sort;
    sort_length = k.sort_length;
    record = item.record;
    key = reinterpret_cast<const uint8_t*>(k.key());
    return true;
  }

 private:
  const Run& run_;
  size_t next_ = 0;
};

class SpilledSource final : public Source {
 public:
  SpilledSource(SpillFile& file, uint64_t offset, uint64_t length, int key_length, size_t buffer_bytes)
      : file_(file), at_(offset), end_(offset + length), key_length_(size_t(key_length)) {
    buffer_.resize(std::max<size_t>(buffer_bytes, 4096 + 2 * (65536 + key_length_)));
  }
  bool Next() override {
    if (!Need(2)) return false;
    const size_t length = plat::GetLE16(reinterpret_cast<const uint8_t*>(&buffer_[pos_]));
    if (length < 4 || !Need(2 + length + key_length_)) throw EDbfError(MessageText(Msg::SortFileDamaged));
    sort = &buffer_[pos_ + 2];
    sort_length = length - 4;
    record = plat::GetBE32(reinterpret_cast<const uint8_t*>(sort + sort_length));
    key = reinterpret_cast<const uint8_t*>(sort + length);
    pos_ += 2 + length + key_length_;
    return true;
  }

 private:
  // Makes `n` bytes available at pos_ (refilling the buffer from the file).
  bool Need(size_t n) {
    if (filled_ - pos_ >= n) return true;
    std::memmove(buffer_.data(), buffer_.data() + pos_, filled_ - pos_);
    filled_ -= pos_;
    pos_ = 0;
    const size_t want = size_t(std::min<uint64_t>(buffer_.size() - filled_, end_ - at_));
    const size_t got = want ? file_.ReadAt(at_, buffer_.data() + filled_, want) : 0;
    at_ += got;
    filled_ += got;
    return filled_ >= n;
  }
  SpillFile& file_;
  uint64_t at_, end_;
  size_t key_length_;
  std::vector<char> buffer_;
  size_t pos_ = 0, filled_ = 0;
};

}  // namespace

// Fills the current tag of a file (just emptied) from every record of its table.
class TIndexBuilder {
 public:
  TIndexBuilder(TIndexFile& file, size_t budget) : file_(file), budget_(budget ? std::max(budget, kMinBudget) : kDefaultBudget) {}

  void Build() {
    if (file_.key_length_ == 0) return;
    TDbfFile& table = file_.data_file_;
    const uint32_t count = table.RecordCount();
    const std::string expression = file_.KeyExpression();
    const int threads = count >= kParallelFrom && std::thread::hardware_concurrency() > 1 ? 2 : 1;
    SpillFile spill(file_.FileName() + ".sort");
    // Collators, converters and parsers are made here, on this thread; each worker then
    // uses only its own.
    std::vector<std::unique_ptr<Worker>> workers;
    for (int w = 0; w < threads; ++w) {
      auto worker = std::make_unique<Worker>(*this, spill, budget_ / size_t(threads));
      worker->first = uint32_t(uint64_t(count) * uint64_t(w) / uint64_t(threads)) + 1;
      worker->last = uint32_t(uint64_t(count) * uint64_t(w + 1) / uint64_t(threads));
      worker->parser = std::make_unique<TDbfParser>(&table);
      worker->parser->Prepare(expression);
      if (collated())
        worker->collation = std::make_unique<plat::TCollationKeys>(file_.order_.locale, file_.order_.code_page);
      workers.push_back(std::move(worker));
    }
    if (threads == 1) {
      workers[0]->Gather();
    } else {
      std::vector<std::thread> running;
      for (auto& w : workers) running.emplace_back([&w] { w->Gather(); });
      for (auto& t : running) t.join();
    }
    for (auto& w : workers)
      if (w->failure) std::rethrow_exception(w->failure);
    // Merge every run, spilled or still in memory. Once anything was spilled, the runs still in
    // memory are spilled too, so that the merge's read buffers have the whole budget.
    std::vector<std::unique_ptr<Source>> sources;
    size_t spilled = 0;
    for (auto& w : workers) spilled += w->spilled.size();
    if (spilled > 0)
      for (auto& w : workers) {
        if (!w->run.items.empty()) {
          w->spilled.push_back(spill.Append(w->run, file_.key_length_));
          ++spilled;
        }
        w->run.Release();
      }
    // Read buffers larger than a few MiB buy nothing.
    const size_t reader_bytes = spilled ? std::min(budget_ / spilled, kMaxReaderBytes) : 0;
    for (auto& w : workers) {
      for (auto [offset, length] : w->spilled)
        sources.push_back(std::make_unique<SpilledSource>(spill, offset, length, file_.key_length_, reader_bytes));
      if (!w->run.items.empty()) sources.push_back(std::make_unique<MemorySource>(w->run));
    }
    Merge(sources);
  }

 private:
  bool collated() const { return file_.order_.form == kfCharacter && file_.order_.locale != kByteOrderLocale; }

  struct Worker {
    Worker(TIndexBuilder& b, SpillFile& s, size_t budget) : builder(b), spill(s), budget(budget) {}
    TIndexBuilder& builder;
    SpillFile& spill;
    size_t budget;
    uint32_t first = 1, last = 0;
    std::unique_ptr<TDbfParser> parser;
    std::unique_ptr<plat::TCollationKeys> collation;
    Run run;
    std::vector<std::pair<uint64_t, uint64_t>> spilled;
    std::exception_ptr failure;
    std::string sort;
    std::vector<uint8_t> key;
    KeyCache keys;

    void Gather() {
      try {
        GatherRecords();
      } catch (...) {
        failure = std::current_exception();
      }
    }

    void GatherRecords() {
      TIndexFile& file = builder.file_;
      TDbfFile& table = file.data_file_;
      const uint32_t size = table.RecordSize();
      const uint32_t per_read = std::max<uint32_t>(1, uint32_t(kReadBytes / std::max<uint32_t>(size, 1)));
      std::vector<uint8_t> records(size_t(per_read) * size);
      key.resize(size_t(file.key_length_));
      for (uint32_t n = first; n <= last;) {
        const uint32_t want = std::min(per_read, last - n + 1);
        const uint32_t got = table.ReadRecords(n, want, records.data());
        if (got == 0) break;
        for (uint32_t i = 0; i < got; ++i) Add(n + i, records.data() + size_t(i) * size);
        n += got;
        if (got < want) break;
      }
      run.Sort();
    }

    void Add(uint32_t record, const uint8_t* image) {
      TIndexFile& file = builder.file_;
      // No key for what is no record (never written whole), nor for a deleted record in a
      // distinct tag, which a deletion mark takes out: as upkeep keeps them.
      if (!fmt::IsWholeRecord(image[0])) return;
      if (image[0] == fmt::kDeletedFlag && file.unique_mode_ == idx::umDistinct) return;
      const char* result = parser->EvaluateRecord(image);
      const TValueKind kind = parser->ResultKind();
      const size_t available = kind == vkString ? (parser->PlainField() ? size_t(parser->ResultWidth()) : std::strlen(result))
                               : kind == vkBoolean ? 1
                               : kind == vkInteger ? 4
                                                   : 8;
      const int L = file.key_length_;
      ConvertToKey(file.order_.form, file.key_type_, L, result, kind, available, key.data());
      const uint64_t hash = KeyCache::Hash(key.data(), size_t(L));
      if (const KeyCache::Slot* known = keys.Find(hash, key.data(), size_t(L), run.arena)) {
        if (!run.WouldExceed(0, budget)) {
          const ArenaKey k = KeyAt(run.arena, known->offset);
          run.items.push_back({PrefixOf(k.sort, k.sort_length, record), known->offset, record});
          return;
        }
      }
      sort.clear();
      if (collation) {
        if (!collation->Append(std::string_view(reinterpret_cast<const char*>(key.data()), size_t(L)), sort))
          sort.assign(reinterpret_cast<const char*>(key.data()), size_t(L));
        if (file.order_.descending)
          for (char& c : sort) c = char(~uint8_t(c));  // the terminating zero becomes 0xFF
      } else {
        AppendFixedSortBytes(file.order_, key.data(), sort);
      }
      if (sort.size() > kMaxSortBytes) sort.resize(kMaxSortBytes);
      const size_t bytes = 2 + sort.size() + key.size();
      if (!run.items.empty() && (run.WouldExceed(bytes, budget) || run.arena.size() + bytes > UINT32_MAX / 2)) {
        run.Sort();
        spilled.push_back(spill.Append(run, L));
        run.Clear();
        keys.Clear();  // the places it knew are gone
      }
      const uint32_t offset = uint32_t(run.arena.size());
      uint8_t length[2];
      plat::PutLE16(length, uint16_t(sort.size()));
      run.arena.insert(run.arena.end(), length, length + 2);
      run.arena.insert(run.arena.end(), sort.begin(), sort.end());
      run.arena.insert(run.arena.end(), key.begin(), key.end());
      keys.Put(hash, offset);
      run.keys.push_back(offset);
      run.items.push_back({PrefixOf(sort.data(), sort.size(), record), offset, record});
    }
  };

  void Merge(std::vector<std::unique_ptr<Source>>& sources) {
    auto later = [](const Source* a, const Source* b) {
      return CompareEntries(a->sort, a->sort_length, a->record, b->sort, b->sort_length, b->record) > 0;
    };
    std::priority_queue<Source*, std::vector<Source*>, decltype(later)> heap(later);
    for (auto& s : sources)
      if (s->Next()) heap.push(s.get());
    PageWriter writer(file_);
    const bool unique = file_.unique_mode_ != idx::umNone;
    std::string previous;  // sort bytes of the last key written, without the record number
    bool any = false;
    uint32_t previous_record = 0;
    while (!heap.empty()) {
      Source* s = heap.top();
      heap.pop();
      const size_t without_record = s->sort_length;
      const uint32_t record = s->record;
      bool keep = true;
      if (unique) {
        if (any && previous.size() == without_record && std::memcmp(previous.data(), s->sort, without_record) == 0) {
          // A unique tag keeps the first record of a key; a distinct tag refuses the second.
          if (file_.unique_mode_ == idx::umDistinct) file_.KeyViolation(s->key, int32_t(previous_record));
          keep = false;
        } else {
          previous.assign(s->sort, without_record);
          previous_record = record;
          any = true;
        }
      }
      if (keep) writer.Add(record, s->key);
      if (s->Next()) heap.push(s);
    }
    writer.Finish();
  }

  // Writes sorted entries as full leaves, then the inner levels bottom-up; the top page goes
  // to the root page the emptied tag already has, so no page is left unused.
  class PageWriter {
   public:
    explicit PageWriter(TIndexFile& file)
        : file_(file), L_(size_t(file.key_length_)), prefix_(size_t(file.EntryPrefix())),
          header_(size_t(file.PageHeader())), record_size_(size_t(file.record_size_)),
          per_page_(size_t(file.max_entries_)) {
      page_.assign(size_t(file.page_size_) + record_size_, 0);
      pending_.assign(page_.size(), 0);
    }

    void Add(uint32_t record, const uint8_t* key) {
      if (count_ == per_page_) FinishLeaf();
      uint8_t* e = page_.data() + header_ + count_ * record_size_;
      plat::PutLE32(e + (file_.mdx_ ? 0 : 4), record);
      std::memcpy(e + prefix_, key, L_);
      ++count_;
      ++total_;
    }

    void Finish() {
      if (total_ == 0) return;  // the emptied root stays
      FinishLeaf();
      // The last leaf is still pending: the top page when it is the only one.
      std::vector<Child> level = std::move(leaves_);
      const bool single = level.empty();
      WritePending(single);
      level.push_back(pending_child_);
      while (level.size() > 1) {
        std::vector<Child> upper;
        for (size_t start = 0; start < level.size();) {
          size_t n = std::min(per_page_, level.size() - start);
          if (level.size() - start - n == 1) --n;  // never a last page with a single child
          std::fill(page_.begin(), page_.end(), 0);
          plat::PutLE32(page_.data(), uint32_t(n - 1));
          for (size_t k = 0; k < n; ++k) {
            uint8_t* e = page_.data() + header_ + k * record_size_;
            plat::PutLE32(e, level[start + k].page);
            std::memcpy(e + prefix_, level[start + k].highest.data(), L_);
          }
          const bool top = n == level.size();
          const uint32_t number = top ? RootPage() : file_.AllocatePage();
          Write(number, page_.data(), top);
          upper.push_back({number, level[start + n - 1].highest});
          start += n;
        }
        level.swap(upper);
      }
      Flush();
      const uint32_t root = level[0].page;
      plat::PutLE32(file_.TagHeader() + idx::kRoot, root);
      file_.MarkHeaderChanged();
      auto& level_object = file_.root_[file_.slot()];
      level_object->Clear();
      level_object->Load(int32_t(root));
      level_object->GoFirstDown();
    }

   private:
    struct Child {
      uint32_t page;
      std::string highest;
    };
    // Pages go out in batches: pages given out one after another lie side by side in the file
    // and are written with one call. The top page is the tag's root, which its header names
    // already: everything below it is out before it is written.
    void Write(uint32_t page, const uint8_t* data, bool top) {
      const size_t bytes = size_t(file_.page_size_);
      if (top) {
        Flush();
        file_.WritePage(page, data);
        return;
      }
      if (!batch_.empty() && page != batch_next_) Flush();
      if (batch_.empty()) batch_first_ = page;
      batch_.insert(batch_.end(), data, data + bytes);
      batch_next_ = page + uint32_t(bytes / idx::kUnit);
      if (batch_.size() >= kBatchBytes) Flush();
    }
    void Flush() {
      if (batch_.empty()) return;
      file_.WritePages(batch_first_, batch_.data(), uint32_t(batch_.size()));
      batch_.clear();
    }
    static constexpr size_t kBatchBytes = size_t(256) << 10;
    std::vector<uint8_t> batch_;
    uint32_t batch_first_ = 0, batch_next_ = 0;
    uint32_t RootPage() { return uint32_t(file_.root_[file_.slot()]->PageNumber()); }
    void FinishLeaf() {
      if (count_ == 0) return;
      if (has_pending_) WritePending(false);
      plat::PutLE32(page_.data(), uint32_t(count_));
      pending_.swap(page_);
      pending_child_.highest.assign(reinterpret_cast<const char*>(pending_.data() + header_ + (count_ - 1) * record_size_ + prefix_), L_);
      has_pending_ = true;
      std::fill(page_.begin(), page_.end(), 0);
      count_ = 0;
    }
    void WritePending(bool top) {
      if (!has_pending_) return;
      pending_child_.page = top ? RootPage() : file_.AllocatePage();
      Write(pending_child_.page, pending_.data(), top);
      has_pending_ = false;
      if (!top) leaves_.push_back(pending_child_);
    }

    TIndexFile& file_;
    size_t L_, prefix_, header_, record_size_, per_page_;
    std::vector<uint8_t> page_, pending_;
    size_t count_ = 0;
    uint64_t total_ = 0;
    bool has_pending_ = false;
    Child pending_child_;
    std::vector<Child> leaves_;
  };

  TIndexFile& file_;
  size_t budget_;
};

void TIndexFile::Rebuild(const std::string& tag_name, size_t memory_budget) {
  data_file_.RequireExclusive();
  const bool only = current_tag_only_;
  const std::string before = current_tag_name_;
  if (tag_name.empty() || !mdx_) {
    // NDX files and whole rebuilds: a new file, renamed into place when complete.
    std::vector<std::string> problems;
    const std::vector<TTagDefinition> defs = TagDefinitions();
    Close();
    try {
      RebuildIndexFile(data_file_, FileName(), mdx_, defs, memory_budget, problems);
    } catch (...) {
      Open();  // the old file, as it was
      throw;
    }
    Open();
    if (!problems.empty()) throw EDbfError(problems.front());
  } else {
    SelectTagByName(tag_name);
    ClearTag();
    current_tag_only_ = true;
    try {
      TIndexBuilder(*this, memory_budget).Build();
    } catch (...) {
      current_tag_only_ = only;
      throw;
    }
    CompleteWrites();
    current_tag_only_ = only;
  }
  if (mdx_ && !before.empty()) SelectTagByName(before);
  else if (!mdx_) SelectTagWithExpression(0);
}

void TIndexFile::BuildCurrentTag(size_t memory_budget) {
  TIndexBuilder(*this, memory_budget).Build();
}

void BuildIndexFile(TDbfFile& table, const std::string& out_path, const std::string& identity_path, bool mdx,
                    const std::vector<TTagDefinition>& defs, size_t memory_budget, std::vector<std::string>& problems) {
  TIndexFile fresh(table, out_path);
  fresh.ForceFormat(mdx);
  fresh.SetIdentityName(identity_path);
  fresh.SetMode(amExclusiveCreate);
  fresh.Open();
  try {
    for (const TTagDefinition& def : defs) {
      if (mdx && fresh.FindTag(def.Name) >= 0) {
        problems.push_back("tag " + def.Name + " is listed twice; kept the first");
        continue;
      }
      try {
        fresh.AddTag(def.Expression, def.Name, def.Options, def.KeyType == 'D');
      } catch (const plat::Exception& e) {
        problems.push_back("tag " + def.Name + " cannot be rebuilt: " + e.what());
        continue;
      }
      try {
        fresh.BuildCurrentTag(memory_budget);
      } catch (const EDbfError& e) {
        // A distinct tag over duplicate keys. Building on without it would drop the tag from
        // the file in silence: the whole build fails and the old file stays.
        throw EDbfError("tag " + def.Name + " cannot be rebuilt: " + e.what());
      }
    }
    fresh.CompleteWrites();
    fresh.SyncToDisk();
    fresh.Close();
  } catch (...) {
    try {
      fresh.Close();
    } catch (...) {
      // the first error is the one to report
    }
    plat::RemoveFile(out_path);
    throw;
  }
}

void RebuildIndexFile(TDbfFile& table, const std::string& path, bool mdx, const std::vector<TTagDefinition>& defs,
                      size_t memory_budget, std::vector<std::string>& problems) {
  const std::string fresh_path = path + ".new";
  BuildIndexFile(table, fresh_path, path, mdx, defs, memory_budget, problems);
  plat::RenameFile(fresh_path, path);
  plat::SyncDirectoryOf(path);
}

}  // namespace dbf
