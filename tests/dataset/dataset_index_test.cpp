// A dataset in the order of an index: index definitions, switching orders, key searches and
// the Locate shortcut, and a detail table following its master.
#include <gtest/gtest.h>

#include <cstring>

#include "dataset/dbf_dataset.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "index/index_attach.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "test_util.h"

using namespace dbf;
using namespace db;

namespace {

// A dBase IV table (driver 0x57: code page 1252, byte-order keys) of raw field texts, with
// the production tags given as (name, expression).
void MakeTable(const std::string& path, const std::vector<std::tuple<const char*, char, int>>& fields,
               const std::vector<std::vector<std::string>>& rows,
               const std::vector<std::pair<const char*, const char*>>& tags = {}) {
  TDbfFile f(path);
  f.SetMode(amExclusiveCreate);
  f.SetIndexEngine(&IndexEngine());
  f.SetDbfVersion(fmt::kDBase4);
  f.OpenTable();
  TDbfFieldDefs defs;
  for (const auto& [name, type, length] : fields) defs.AddField(name, type, length);
  f.WriteNewStructure(defs);
  f.Header()[fmt::kLangId] = 0x57;
  std::vector<uint8_t> rec(f.RecordSize());
  for (const auto& row : rows) {
    f.BlankRecord(rec.data());
    size_t first = 0;
    if (!row.empty() && row[0] == "*") {
      rec[0] = '*';
      first = 1;
    }
    for (size_t i = first; i < row.size(); ++i) {
      const TDbfFieldDef& d = f.FieldDefs()[int(i - first)];
      std::string text = row[i];
      if (d.NativeFieldType() == 'N') text.insert(0, size_t(std::max(0, d.Size() - int(text.size()))), ' ');
      text.resize(size_t(d.Size()), ' ');
      std::memcpy(rec.data() + d.Offset, text.data(), text.size());
    }
    f.AppendRecord(rec.data());
  }
  for (const auto& [tag, expression] : tags) AttachIndex(f, tag, expression, 0, true);
  f.StoreHeader();
  f.CloseTable();
}

std::vector<std::string> Column(TDbfDataSet& ds, const char* field) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field)->AsString());
  return out;
}

}  // namespace

TEST(DataSetIndex, OrdersDefinitionsAndSwitching) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"NAME", 'C', 8}, {"QTY", 'N', 5}}, {{"PEAR", "3"}, {"APPLE", "10"}, {"FIG", "1"}, {"*", "BANANA", "7"}},
            {{"BYNAME", "NAME"}, {"ALONGNAMEX", "QTY"}});
  TDbfDataSet ds;
  ds.SetTableName(path);
  ds.SetIndexName("BYNAME");  // before the open: takes effect at the open
  ds.Open();
  EXPECT_EQ(Column(ds, "NAME"), (std::vector<std::string>{"APPLE", "FIG", "PEAR"}));  // the deleted one hidden
  // One definition per production tag, though none was given.
  ASSERT_EQ(ds.Indexes().Count(), 2);
  EXPECT_EQ(ds.Indexes()[0].IndexFile, "BYNAME");
  EXPECT_EQ(ds.Indexes()[1].SortField, "QTY");
  EXPECT_EQ(ds.Indexes()[1].Options, ixExpression);
  // Switching keeps the dataset on the same physical record.
  ds.First();
  ds.Next();  // FIG, record 3
  ds.SetIndexName("ALONGNAMEXTRA");  // cut to its first ten characters
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "FIG");
  EXPECT_EQ(Column(ds, "QTY"), (std::vector<std::string>{"1", "3", "10"}));
  ds.SetIndexName("NOSUCHTAG");  // an unknown name: physical order, no error
  EXPECT_EQ(Column(ds, "NAME"), (std::vector<std::string>{"PEAR", "APPLE", "FIG"}));
  ds.Close();
  // An NDX file named with its key expression is made when missing, and kept.
  ds.Indexes().Add() = TDbfIndexDef{"byqty.ndx", "qty", 0};
  ds.SetIndexName("byqty.ndx");
  ds.Open();
  EXPECT_EQ(Column(ds, "NAME"), (std::vector<std::string>{"FIG", "PEAR", "APPLE"}));
  EXPECT_EQ(ds.Indexes().Count(), 3);
}

TEST(DataSetIndex, KeySearchAndTheLocateShortcut) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"NAME", 'C', 8}, {"QTY", 'N', 5}},
            {{"*", "ABC", "1"}, {"ABCD", "2"}, {"ABC", "3"}, {"XYZ", "4"}}, {{"BYNAME", "NAME"}});
  TDbfDataSet ds;
  ds.SetTableName(path);
  ds.SetIndexName("BYNAME");
  ds.Open();
  // Exact: the first visible record with the key (the deleted ABC is passed over).
  EXPECT_TRUE(ds.SearchKey(std::string("ABC"), stExact));
  EXPECT_EQ(ds.FieldByName("QTY")->AsString(), "3");
  EXPECT_FALSE(ds.SearchKey(std::string("ABCC"), stExact));
  EXPECT_EQ(ds.FieldByName("QTY")->AsString(), "3");  // stays
  EXPECT_TRUE(ds.SearchKey(std::string("ABCC"), stNearest));
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "ABCD");
  // The key fields written exactly as the index's expression take the index: exact match
  // only, whatever the options. Another spelling scans, and the options count.
  ds.First();
  EXPECT_FALSE(ds.Locate("NAME", std::string("AB"), loPartialKey));
  EXPECT_TRUE(ds.Locate("name", std::string("AB"), loPartialKey));
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "ABC");
  EXPECT_TRUE(ds.Locate("NAME", std::string("XYZ"), 0));
  EXPECT_EQ(ds.FieldByName("QTY")->AsString(), "4");
}

TEST(DataSetIndex, DetailFollowsItsMaster) {
  testutil::TempDir dir;
  MakeTable(dir.File("orders.dbf"), {{"ORDERNO", 'N', 5}, {"CUSTOMER", 'C', 10}},
            {{"1", "DUPONT"}, {"2", "MARTIN"}, {"3", "NOBODY"}, {"4", "DURAND"}});
  MakeTable(dir.File("lines.dbf"), {{"ORDERNO", 'N', 5}, {"ITEM", 'C', 10}},
            {{"2", "PEN"}, {"1", "BOOK"}, {"4", "INK"}, {"1", "LAMP"}, {"2", "PAPER"}}, {{"ORDERNO", "ORDERNO"}});
  TDbfDataSet orders, lines;
  orders.SetTableName(dir.File("orders.dbf"));
  lines.SetTableName(dir.File("lines.dbf"));
  TDataSource source;
  source.SetDataSet(&orders);
  lines.SetIndexName("ORDERNO");
  lines.SetMasterSource(&source);
  lines.SetMasterFields("ORDERNO");
  orders.Open();
  lines.Open();
  std::vector<std::vector<std::string>> seen;
  for (orders.First(); !orders.Eof(); orders.Next()) seen.push_back(Column(lines, "ITEM"));
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"BOOK", "LAMP"}, {"PEN", "PAPER"}, {}, {"INK"}}));
  // The master closes: the detail shows every line again.
  orders.Close();
  EXPECT_EQ(Column(lines, "ITEM").size(), 5u);
  // Without an index the link limits nothing.
  lines.SetIndexName("");
  orders.Open();
  EXPECT_EQ(Column(lines, "ITEM").size(), 5u);
  // A chain of masters that comes back is refused, and nothing changes.
  TDataSource back;
  back.SetDataSet(&lines);
  try {
    orders.SetMasterSource(&back);
    FAIL() << "a circular link was accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Liaisons de données circulaires non autorisées");
  }
  EXPECT_EQ(orders.MasterSource(), nullptr);
}
