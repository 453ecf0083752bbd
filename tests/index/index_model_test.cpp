// Thousands of random appends, changes and deletion marks through the table, and every tag
// compared entry by entry with a model kept beside it: the exact (key, record) sequence,
// equal keys in the order the tag keeps them (index_page.h, I6). Walked forward, backward, by ordinal position,
// by key search and inside key ranges; MDX and NDX; alone, and with a second process
// appending to the same shared table meanwhile.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "engine/messages.h"
#include "index/index_attach.h"
#include "index_fixture.h"
#include "test_util.h"

using namespace dbf;
using namespace indextest;

namespace {

// What a tag's key is made of; the model orders rows by the same rule.
enum class KeyOf { kName, kQty, kNameQty, kInitials };

struct TagDef {
  const char* name;
  const char* expression;
  db::TIndexOptions options;
  KeyOf key;
};

// Tags of every kind and several key lengths in one file: character keys of 10, 18 and 2
// bytes, numeric keys, an expression, descending, unique and distinct. Upkeep moves between
// them, so a length or a buffer of one tag used for another shows here.
const TagDef kTags[] = {{"NAME", "NAME", 0, KeyOf::kName},
                        {"QTY", "QTY", 0, KeyOf::kQty},
                        {"NAMEDOWN", "NAME", db::ixDescending, KeyOf::kName},
                        {"QTYDOWN", "QTY", db::ixDescending, KeyOf::kQty},
                        {"UNIQ", "NAME", db::ixUnique, KeyOf::kName},
                        {"DIST", "NAME", db::ixPrimary, KeyOf::kName},
                        {"NAMEQTY", "NAME+STR(QTY,8,2)", 0, KeyOf::kNameQty},
                        {"INITIALS", "SUBSTR(NAME,1,2)", db::ixDescending, KeyOf::kInitials}};

struct Row {
  std::string name;
  double qty;
  bool deleted = false;
};

// The entries one tag must hold, kept by the tag's rules, compared without the index's code.
class TagModel {
 public:
  explicit TagModel(const TagDef& def) : def_(def) {}

  void Insert(uint32_t record, const Row& row) {
    const bool unique = def_.options & (db::ixUnique | db::ixPrimary);
    if (unique) {
      for (const auto& e : entries_)
        if (Compare(e.row, row) == 0) return;  // left out (a distinct tag refused it earlier)
    }
    // After the keys equal to it; a key equal to the tag's last key goes just before that
    // last entry (the search stops on the last entry of the leaf it lands in).
    size_t at = entries_.size();
    if (!unique && !entries_.empty() && Compare(entries_.back().row, row) == 0) {
      at = entries_.size() - 1;
    } else {
      while (at > 0 && Compare(entries_[at - 1].row, row) > 0) --at;
    }
    entries_.insert(entries_.begin() + long(at), {record, row});
  }
  void Remove(uint32_t record, const Row& row) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (Compare(it->row, row) != 0) continue;
      if (it->record == record) {
        entries_.erase(it);
        return;
      }
      if (def_.options & (db::ixUnique | db::ixPrimary)) return;  // only the first equal key is looked at
    }
  }
  void Update(uint32_t record, const Row& before, const Row& after) {
    if (Compare(before, after) == 0 && KeyText(before) == KeyText(after)) return;
    Remove(record, before);
    Insert(record, after);
  }
  void Mark(uint32_t record, const Row& row) {
    if (def_.options & db::ixPrimary) Remove(record, row);
  }
  std::vector<uint32_t> Records() const {
    std::vector<uint32_t> out;
    for (const auto& e : entries_) out.push_back(e.record);
    return out;
  }
  // Would this tag refuse `row` as a new key (a distinct tag holding it)?
  bool Refuses(const Row& row) const {
    if (!(def_.options & db::ixPrimary)) return false;
    for (const auto& e : entries_)
      if (Compare(e.row, row) == 0) return true;
    return false;
  }
  const TagDef& Def() const { return def_; }

 private:
  struct Item {
    uint32_t record;
    Row row;
  };
  bool Numeric() const { return def_.key == KeyOf::kQty; }
  // The key as the tag stores it, for the character kinds (names are blank-padded to 10).
  std::string KeyText(const Row& r) const {
    std::string name = r.name;
    name.resize(10, ' ');
    char qty[32];
    std::snprintf(qty, sizeof qty, "%8.2f", r.qty);
    switch (def_.key) {
      case KeyOf::kQty: return qty;
      case KeyOf::kNameQty: return name + qty;
      case KeyOf::kInitials: return name.substr(0, 2);
      case KeyOf::kName: break;
    }
    return name;
  }
  int Compare(const Row& a, const Row& b) const {
    int c;
    if (Numeric()) {
      c = a.qty < b.qty ? -1 : a.qty > b.qty ? 1 : 0;
    } else {
      const std::string x = KeyText(a), y = KeyText(b);
      c = x < y ? -1 : x > y ? 1 : 0;  // byte order
    }
    return (def_.options & db::ixDescending) ? -c : c;
  }
  TagDef def_;
  std::vector<Item> entries_;
};

// Opens the table in `mode` with its indexes: the production index, or one NDX file per tag.
void OpenIndexes(Table& t, bool mdx, const std::string& dir) {
  if (mdx) return;  // opens with the table
  for (const TagDef& def : kTags) AttachIndex(*t.file, dir + "/" + def.name + ".ndx", def.expression, def.options, false);
}

TIndexFile& TagIndex(Table& t, bool mdx, const TagDef& def) {
  TIndexFile* index = nullptr;
  if (mdx) {
    index = static_cast<TIndexFile*>(t.file->ProductionIndex());
    index->SelectTagByName(def.name);
  } else {
    index = static_cast<TIndexFile*>(t.file->FindIndexFile(std::string(def.name) + ".ndx"));
  }
  return *index;
}

std::string StoredKey(TIndexFile& index, Table& t, const Row& row) {
  t.Set(row.name, row.qty);
  return std::string(reinterpret_cast<const char*>(index.ComputeKey(t.record.data())), size_t(index.KeyLength()));
}

// Every way of walking the tag gives the model's sequence.
void CheckTag(Table& t, bool mdx, const TagModel& model, const std::map<uint32_t, Row>& rows) {
  SCOPED_TRACE(model.Def().name);
  TIndexFile& index = TagIndex(t, mdx, model.Def());
  const std::vector<uint32_t> want = model.Records();
  const std::vector<Entry> walked = Walk(index);
  ASSERT_EQ(Records(walked), want);
  for (const auto& [key, record] : walked) ASSERT_EQ(key, StoredKey(index, t, rows.at(record))) << record;
  ASSERT_EQ(WalkBack(index), walked);
  TIndexCursor cursor(index);
  // Ordinal positions lead back to their entries.
  cursor.MoveBeforeFirst();
  std::vector<uint32_t> ordinals;
  while (cursor.StepForward()) ordinals.push_back(cursor.OrdinalPosition());
  for (size_t i = 0; i < ordinals.size(); i += 7) {
    cursor.MoveToOrdinal(ordinals[i]);
    ASSERT_EQ(cursor.CurrentRecord(), want[i]) << "ordinal " << ordinals[i];
  }
  // Every key is found at its first entry; a range of one key holds exactly its entries.
  for (size_t i = 0; i < walked.size(); i += 5) {
    const auto first = std::find_if(walked.begin(), walked.end(), [&](const Entry& e) { return e.first == walked[i].first; });
    ASSERT_TRUE(cursor.SearchKey(reinterpret_cast<const uint8_t*>(walked[i].first.data()), stExact));
    ASSERT_EQ(cursor.CurrentRecord(), first->second);
    cursor.SetKeyRange(reinterpret_cast<const uint8_t*>(walked[i].first.data()),
                       reinterpret_cast<const uint8_t*>(walked[i].first.data()));
    std::vector<uint32_t> in_range;
    cursor.MoveBeforeFirst();
    while (cursor.StepForward()) in_range.push_back(cursor.CurrentRecord());
    std::vector<uint32_t> expected;
    for (const auto& e : walked)
      if (e.first == walked[i].first) expected.push_back(e.second);
    ASSERT_EQ(in_range, expected);
    cursor.ClearKeyRange();
  }
  if (walked.size() > 10) {
    // A range over several keys, walked both ways.
    const std::string& low = walked[walked.size() / 4].first;
    const std::string& high = walked[walked.size() * 3 / 4].first;
    cursor.SetKeyRange(reinterpret_cast<const uint8_t*>(low.data()), reinterpret_cast<const uint8_t*>(high.data()));
    std::vector<uint32_t> forward, backward, expected;
    for (const auto& e : walked)
      if (index.CompareKeys(reinterpret_cast<const uint8_t*>(e.first.data()), reinterpret_cast<const uint8_t*>(low.data())) >= 0 &&
          index.CompareKeys(reinterpret_cast<const uint8_t*>(e.first.data()), reinterpret_cast<const uint8_t*>(high.data())) <= 0)
        expected.push_back(e.second);
    cursor.MoveBeforeFirst();
    while (cursor.StepForward()) forward.push_back(cursor.CurrentRecord());
    cursor.MoveAfterLast();
    while (cursor.StepBack()) backward.push_back(cursor.CurrentRecord());
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(forward, expected);
    ASSERT_EQ(backward, expected);
    cursor.ClearKeyRange();
  }
  ASSERT_EQ(CheckCurrentTag(index, 20), std::vector<std::string>{});
}

// The random work of one process on the table; `sentinel` keeps a record whose keys sort
// last in every tag, so that a second process's appends never meet an equal last key.
class Workload {
 public:
  Workload(Table& t, bool mdx, uint32_t seed) : t_(t), mdx_(mdx), rng_(seed) {
    for (const TagDef& def : kTags) models_.emplace_back(def);
  }
  std::map<uint32_t, Row>& Rows() { return rows_; }
  std::vector<TagModel>& Models() { return models_; }

  void Append(const Row& row) {
    for (const auto& m : models_)
      if (m.Refuses(row)) {
        t_.Set(row.name, row.qty);
        EXPECT_THROW(t_.file->AppendRecord(t_.record.data()), EDbfError);
        return;
      }
    t_.Set(row.name, row.qty);
    const uint32_t record = t_.file->AppendRecord(t_.record.data());
    rows_[record] = row;
    for (auto& m : models_) m.Insert(record, row);
  }

  void Step() {
    const int what = int(rng_() % 10);
    if (what < 5 || live_.empty()) {
      Row row{NewName(), double(int(rng_() % 2000) - 1000) / 4.0};
      const size_t before = rows_.size();
      Append(row);
      if (rows_.size() > before) live_.push_back(std::prev(rows_.end())->first);
      return;
    }
    const uint32_t record = live_[rng_() % live_.size()];
    Row& row = rows_[record];
    std::vector<uint8_t> image(t_.file->RecordSize());
    if (what < 8) {
      Row changed{NewName(), double(int(rng_() % 2000) - 1000) / 4.0};
      for (const auto& m : models_)
        if (m.Refuses(changed)) return;  // a distinct tag would refuse it: not this change
      t_.file->BeginRecordEdit(record, image.data());
      t_.file->EncodeField(0, db::ftString, image.data(), changed.name.c_str());
      t_.file->EncodeField(1, db::ftFloat, image.data(), &changed.qty);
      t_.file->CommitRecordEdit(record, image.data());
      for (auto& m : models_) m.Update(record, row, changed);
      row = changed;
    } else {
      t_.file->BeginRecordEdit(record, image.data());
      image[0] = '*';
      t_.file->AnnounceDeletion(record, image.data());
      t_.file->CommitRecordEdit(record, image.data());
      for (auto& m : models_) m.Mark(record, row);
      row.deleted = true;
      live_.erase(std::find(live_.begin(), live_.end(), record));
    }
  }

 private:
  std::string NewName() { return std::string(1, char('A' + rng_() % 20)) + std::to_string(rng_() % 30); }
  Table& t_;
  bool mdx_;
  std::mt19937 rng_;
  std::map<uint32_t, Row> rows_;
  std::vector<uint32_t> live_;
  std::vector<TagModel> models_;
};

void CreateIndexes(Table& t, bool mdx, const std::string& dir) {
  for (const TagDef& def : kTags) {
    if (mdx) AttachIndex(*t.file, def.name, def.expression, def.options, true);
    else AttachIndex(*t.file, dir + "/" + def.name + ".ndx", def.expression, def.options, true);
  }
  t.file->StoreHeader();
  t.file->CloseTable();
}

}  // namespace

TEST(IndexModel, RandomWorkMatchesTheModelEntryByEntry) {
  for (bool mdx : {true, false}) {
    SCOPED_TRACE(mdx ? "mdx" : "ndx");
    testutil::TempDir dir;
    {
      Table t(dir.File("t.dbf"));
      CreateIndexes(t, mdx, dir.Path());
    }
    Table t(dir.File("t.dbf"), false);
    OpenIndexes(t, mdx, dir.Path());
    Workload work(t, mdx, 42);
    for (int op = 0; op < 2500; ++op) {
      work.Step();
      if (op % 500 == 499)
        for (const auto& m : work.Models()) CheckTag(t, mdx, m, work.Rows());
    }
    // And again after the files were closed and opened.
    t.file->CloseTable();
    t.Open(amExclusiveOpen);
    OpenIndexes(t, mdx, dir.Path());
    for (const auto& m : work.Models()) CheckTag(t, mdx, m, work.Rows());
  }
}

TEST(IndexModel, ASecondProcessAppendingMeanwhileLosesAndDoublesNothing) {
  for (bool mdx : {true, false}) {
    SCOPED_TRACE(mdx ? "mdx" : "ndx");
    testutil::TempDir dir;
    {
      Table t(dir.File("t.dbf"));
      CreateIndexes(t, mdx, dir.Path());
    }
    Table t(dir.File("t.dbf"), false, amSharedOpen);
    OpenIndexes(t, mdx, dir.Path());
    Workload work(t, mdx, 7);
    // The sentinels: keys that sort last in the ascending and the descending tags.
    work.Append({"~~~~~~~~~~", 9999.99});
    work.Append({"!", -9999.99});
    const int kChildAppends = 400;
    const pid_t child = fork();
    if (child == 0) {
      int status = 0;
      try {
        Table other(dir.File("t.dbf"), false, amSharedOpen);
        OpenIndexes(other, mdx, dir.Path());
        for (int i = 0; i < kChildAppends; ++i) {
          char name[16];
          std::snprintf(name, sizeof name, "Z%04d", i);
          other.Set(name, 5000 + i / 4.0);
          other.file->AppendRecord(other.record.data());
        }
        other.file->CloseTable();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        status = 1;
      }
      _exit(status);
    }
    for (int op = 0; op < 1500; ++op) work.Step();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's records, by reading the table. An append the distinct tag refused leaves
    // its number unwritten (zeros) when the child had appended past it meanwhile: no record.
    size_t holes = 0;
    for (uint32_t n = 1; n <= t.file->RecordCount(); ++n) {
      if (work.Rows().count(n)) continue;
      std::vector<uint8_t> image(t.file->RecordSize());
      ASSERT_EQ(t.file->ReadRecords(n, 1, image.data()), 1u);
      if (image[0] == 0) {
        ++holes;
        continue;
      }
      char name[11] = {};
      ASSERT_TRUE(t.file->DecodeField(0, db::ftString, name, image.data()));
      double qty = 0;
      ASSERT_TRUE(t.file->DecodeField(1, db::ftFloat, &qty, image.data()));
      ASSERT_EQ(name[0], 'Z') << "record " << n;
      work.Rows()[n] = {name, qty};
    }
    ASSERT_EQ(work.Rows().size() + holes, size_t(t.file->RecordCount()));
    // Child keys are all different from each other and from the parent's: wherever they
    // went, each is an entry of its own, in key order. The models take them in record
    // order, which is their key order.
    for (auto& m : work.Models())
      for (const auto& [record, row] : work.Rows())
        if (row.name[0] == 'Z') m.Insert(record, row);
    for (const auto& m : work.Models()) CheckTag(t, mdx, m, work.Rows());
  }
}
