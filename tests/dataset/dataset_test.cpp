/*
 * Tests of the dataset layer, each on a small dBase table written into a temporary directory. The
 * cases cover deleted records, empty tables, duplicate field names, FoxPro null flags, path
 * resolution, code-page translation, Locate, filters, bookmarks, unreadable files, header
 * stamping, automatic creation, out-of-range date-times and fast field texts. MakeTable writes raw
 * field texts straight into records. OpenSet opens a dataset on the file, and Walk reads one field
 * from every visible record. Each assertion then compares what the dataset shows with the bytes
 * that were written.
 */
#include "dataset/dbf_dataset.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "engine/messages.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/text.h"
#include "engine/raw_table.h"
#include "table_util.h"
#include "test_util.h"

using namespace dbf;
using namespace db;

namespace {

// One column of a table to create: its name, dBase type letter, width and number of decimals.
struct Field {
  const char* name;
  char type;
  int length, decimals;
};

// Writes a dBase IV table with the language driver `lang` and rows of raw field texts
// ("*" as the first value marks the row deleted).
void MakeTable(const std::string& path, const std::vector<Field>& fields, const std::vector<std::vector<std::string>>& rows,
               uint8_t lang = 0x57) {
  // The local Field list is turned into the utility's own spec type before the table is created.
  std::vector<testutil::FieldSpec> specs;
  for (const auto& field : fields) specs.push_back({field.name, field.type, field.length, field.decimals});
  auto table = testutil::NewTable(path, fmt::kDBase4, specs);
  TDbfFile& f = *table;
  // The language driver byte is set before any record is written, so the dataset later picks its
  // translation from it.
  f.Header()[fmt::kLangId] = lang;
  std::vector<uint8_t> rec(f.RecordSize());
  for (const auto& row : rows) {
    f.BlankRecord(rec.data());
    size_t first = 0;
    // A leading "*" is not a field value: it sets the deletion flag and moves the field texts
    // along by one.
    if (!row.empty() && row[0] == "*") {
      rec[0] = '*';
      first = 1;
    }
    for (size_t i = first; i < row.size(); ++i) {
      const TDbfFieldDef& d = f.FieldDefs()[int(i - first)];
      std::string text = row[i];
      // Numeric texts are right-aligned before padding. For example, "3" in a width-5 field gets
      // four leading spaces, giving "    3". Every text is then padded with spaces, or cut, to the
      // field's width.
      if (d.NativeFieldType() == 'N') text.insert(0, size_t(std::max(0, d.Size() - int(text.size()))), ' ');
      text.resize(size_t(d.Size()), ' ');
      std::memcpy(rec.data() + d.Offset, text.data(), text.size());
    }
    f.AppendRecord(rec.data());
  }
  // The header is flagged as changed so that StoreHeader writes it out with the appended records.
  f.MarkHeaderChanged();
  f.StoreHeader();
}

// Starts at First, so the cursor ends past the last visible record.
std::vector<std::string> Walk(TDbfDataSet& ds, const char* field) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field)->AsString());
  return out;
}

// ReadOnly is set before Open so that it governs the whole session, including what Close writes.
std::unique_ptr<TDbfDataSet> OpenSet(const std::string& path, bool read_only = false) {
  auto ds = std::make_unique<TDbfDataSet>();
  ds->SetTableName(path);
  ds->ReadOnly = read_only;
  ds->Open();
  return ds;
}

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

TEST(Dataset, DeletedRecordsBothWays) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"NAME", 'C', 8, 0}}, {{"ONE"}, {"*", "TWO"}, {"THREE"}, {"*", "FOUR"}});
  auto ds = OpenSet(path, true);
  EXPECT_EQ(Walk(*ds, "NAME"), (std::vector<std::string>{"ONE", "THREE"}));
  // RecordCount is the physical count, deleted records included, while the walk shows only two.
  EXPECT_EQ(ds->RecordCount(), 4);
  std::vector<std::string> backwards;
  // Walking back from Last skips the same deleted records that the forward walk skips.
  for (ds->Last(); !ds->Bof(); ds->Prior()) backwards.push_back(ds->FieldByName("NAME")->AsString());
  EXPECT_EQ(backwards, (std::vector<std::string>{"THREE", "ONE"}));
  // A bookmark of a deleted record cannot be shown while deleted records are hidden.
  TDataSet::TBookmark two = {2, 0, 0, 0};
  // Record 2 is TWO, which is deleted, so going to it fails while deleted records are hidden.
  EXPECT_THROW(ds->GotoBookmark(two), EDatabaseError);
  ds->SetShowDeleted(true);
  EXPECT_EQ(Walk(*ds, "NAME"), (std::vector<std::string>{"ONE", "TWO", "THREE", "FOUR"}));
  ds->GotoBookmark(two);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "TWO");
  // RecNo is the physical record number, here the same number the bookmark carries.
  EXPECT_EQ(ds->RecNo(), 2);
}

TEST(Dataset, EmptyTableAndRecordNumbers) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"NAME", 'C', 8, 0}}, {});
  auto ds = OpenSet(path);
  // On a table with no records, Bof and Eof are both true from the start.
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(ds->RecordCount(), 0);
  ds->Next();
  EXPECT_TRUE(ds->Eof());
  // With no current record, a field reads as null rather than failing.
  EXPECT_TRUE(ds->FieldByName("NAME")->IsNull());
  EXPECT_EQ(ds->Version(), "6.20");
  ds->SetVersion("5.00");
  // The version string is fixed; SetVersion is accepted but has no effect.
  EXPECT_EQ(ds->Version(), "6.20");
}

TEST(Dataset, DuplicateNamesAndHiddenLockField) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  // The first three fields share a name. The fourth, _DBASELOCK, is a lock field that the dataset
  // should hide.
  MakeTable(path, {{"NAME", 'C', 4, 0}, {"NAME", 'C', 4, 0}, {"NAME", 'C', 4, 0}, {"_DBASELOCK", 'C', 16, 0}},
            {{"a", "b", "c"}});
  auto ds = OpenSet(path, true);
  ASSERT_EQ(ds->Fields().size(), 4u);
  EXPECT_EQ(ds->Fields()[0]->FieldName(), "NAME");
  // Repeated names are made unique by appending the occurrence number: NAME, NAME2, NAME3.
  EXPECT_EQ(ds->Fields()[1]->FieldName(), "NAME2");
  EXPECT_EQ(ds->Fields()[2]->FieldName(), "NAME3");
  // Field lookup ignores case.
  EXPECT_EQ(ds->FieldByName("name3")->AsString(), "c");
  EXPECT_FALSE(ds->Fields()[3]->Visible);
  // The renaming reaches the file's own field definitions as well, not just the dataset's fields.
  EXPECT_EQ(ds->DbfFile()->FieldDefs()[2].FieldName(), "NAME3");
  EXPECT_THROW(ds->FieldByName("NOPE"), EDatabaseError);
}

// A Visual FoxPro table as the windows show it: nulls empty, the null flags hidden, FoxPro's
// own types as text.
TEST(Dataset, AVisualFoxProTableShowsItsValuesAndHidesItsNullFlags) {
  testutil::TempDir dir;
  const std::string path = dir.File("v.dbf");
  // Encodes v as n little-endian bytes.
  auto le = [](uint64_t v, int n) {
    std::string s(size_t(n), '\0');
    for (int i = 0; i < n; ++i) s[size_t(i)] = char(v >> (8 * i));
    return s;
  };
  const std::vector<testutil::RawFoxField> fields = {
      {"NAME", 'C', 4, 0, fmt::kFoxFieldNullable},
      {"PRICE", 'Y', 8},
      {"CNT", 'I', 4},
      {"_NullFlags", '0', 1, 0, fmt::kFoxFieldSystem | fmt::kFoxFieldBinary},
  };
  // Each record starts with a space as its deletion flag, then NAME, PRICE, CNT and the null-flag
  // byte, in field order.
  testutil::WriteBytes(path, testutil::RawFoxTable(0x30, 0x03, fields,
                                                   {" abcd" + le(125000, 8) + le(7, 4) + std::string(1, '\0'),
                                                    " zzzz" + le(uint64_t(-1), 8) + le(uint32_t(-3), 4) + "\x01"}));  // null whatever it holds
  auto ds = OpenSet(path, true);
  ASSERT_EQ(ds->Fields().size(), 4u);
  EXPECT_FALSE(ds->FieldByName("_NULLFLAGS")->Visible);
  EXPECT_TRUE(ds->FieldByName("NAME")->Visible);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "abcd");
  // The currency value is stored as an integer scaled by 10000, so 125000 reads as 12.5.
  EXPECT_DOUBLE_EQ(ds->FieldByName("PRICE")->AsFloat(), 12.5);
  EXPECT_EQ(ds->FieldByName("CNT")->AsString(), "7");
  ds->Next();
  // The second record's flag byte marks NAME as null, so it reads as empty text.
  EXPECT_TRUE(ds->FieldByName("NAME")->IsNull());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "");
  // All-ones bytes are the integer -1, which gives -1 / 10000 = -0.0001.
  EXPECT_DOUBLE_EQ(ds->FieldByName("PRICE")->AsFloat(), -0.0001);
  // The four bytes of uint32_t(-3) read back as the signed value -3.
  EXPECT_EQ(ds->FieldByName("CNT")->AsString(), "-3");
}

TEST(Dataset, DirectoryResolution) {
  const std::string exe = plat::ExecutableDirectory();
  struct Case {
    const char* file_path;
    std::string absolute;
  } cases[] = {{"", exe}, {"data", exe + "data/"}, {"/srv/tables", "/srv/tables/"}, {"D:data", "D:data/"},
               {"\\data", "\\data/"}};
  for (const auto& c : cases) {
    TDbfDataSet ds;
    ds.SetFilePath(c.file_path);
    EXPECT_EQ(ds.AbsolutePath(), c.absolute) << c.file_path;
  }
  TDbfDataSet ds;
  // A table name with a directory is split: the directory goes to FilePath and only the file name
  // stays.
  ds.SetTableName("/srv/tables/get.dbf");
  EXPECT_EQ(ds.TableName(), "get.dbf");
  EXPECT_EQ(ds.FilePath(), "/srv/tables/");
}

TEST(Dataset, TranslationByCodePage) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  std::string stored;
  // The same word is stored as code page 850 bytes and expected as code page 1252 bytes.
  plat::FromUtf8(850, "Crème", stored);
  MakeTable(path, {{"NAME", 'C', 8, 0}}, {{stored}}, 0x0E);  // code page 850
  std::string shown;
  plat::FromUtf8(1252, "Crème", shown);
  struct Case {
    int ansi, oem;
    TTranslationMode mode;
  } cases[] = {{1252, 437, tmCodePage}, {1252, 850, tmOem}, {850, 437, tmAnsi}};
  TDbfGlobals& g = DbfGlobals();
  // The globals are saved and restored afterwards so that later tests see the process defaults.
  const int ansi = g.AnsiCodePage, oem = g.DefaultOemCodePage;
  for (const auto& c : cases) {
    g.AnsiCodePage = c.ansi;
    g.DefaultOemCodePage = c.oem;
    auto ds = OpenSet(path, true);
    EXPECT_EQ(ds->TranslationMode(), c.mode);
    // Text is converted to 1252 only when the ANSI page is 1252; with ANSI 850 it is shown as
    // stored.
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), c.ansi == 1252 ? shown : stored);
  }
  g.AnsiCodePage = ansi;
  g.DefaultOemCodePage = oem;
}

TEST(Dataset, UnknownCodePageKeepsTheTableReadOnly) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"NAME", 'C', 8, 0}}, {{"abc"}}, 0x69);  // code page 620: no converter
  auto ds = OpenSet(path);
  EXPECT_EQ(ds->TranslationMode(), tmNone);
  // With no converter for the table's page, the dataset opens but refuses changes.
  EXPECT_FALSE(ds->CanModify());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "abc");
  ds->Close();
  int asked = 0;
  // Choosing lwUseAnsi in the handler makes the table writable again. The handler is asked once
  // for the open.
  ds->OnLanguageWarning = [&](TDbfDataSet&, TDbfLanguageAction& action) {
    ++asked;
    action = lwUseAnsi;
  };
  ds->Open();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(ds->CanModify());
  // No code page recorded (dBase III): OEM text.
  MakeTable(dir.File("old.dbf"), {{"NAME", 'C', 8, 0}}, {{"abc"}}, 0);
  // A zero driver byte means OEM text, unless the OEM and ANSI pages are the same.
  EXPECT_EQ(OpenSet(dir.File("old.dbf"))->TranslationMode(),
            DbfGlobals().DefaultOemCodePage == DbfGlobals().AnsiCodePage ? tmAnsi : tmOem);
}

TEST(Dataset, Locate) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"CIP", 'C', 7, 0}, {"NOM", 'C', 10, 0}, {"PRE", 'C', 10, 0}, {"QTE", 'N', 5, 0}},
            {{"1000001", "ABCD", "xyz", "12"}, {"1000002", "\xE9t\xE9", "yes", "30"}, {"1000003", "X", "Yonder", "7"},
             {"*", "1000004", "GONE", "", "1"}});
  // The table's last visible record is 1000003, because 1000004 is deleted. Each case starts
  // there, so a failed search is seen as the cursor staying on 1000003.
  auto ds = OpenSet(path, true);
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    const char* found_cip;  // nullptr: not found, dataset stays where it was
  } cases[] = {
      {"CIP", "", loPartialKey, "1000001"},
      {"NOM", "ABC", loPartialKey, "1000001"},
      {"NOM", "ABCDE", loPartialKey, nullptr},
      {"NOM", "abcd", loCaseInsensitive, "1000001"},
      {"NOM", "abcd", 0, nullptr},
      {"NOM", "\xC9T\xC9", loCaseInsensitive, nullptr},
      {"NOM;PRE", VariantArray{"X", "Yon"}, loPartialKey, "1000003"},
      {"NOM;PRE", VariantArray{"X", "Yon"}, 0, nullptr},
      {"PRE;NOM", VariantArray{"Yon", "X"}, loPartialKey, nullptr},
      {"QTE", "30", 0, "1000002"},
      {"QTE", 7, 0, "1000003"},
      {"NOM", "GONE", 0, nullptr},
      {"NOM;PRE", "X", 0, nullptr},
  };
  for (const auto& c : cases) {
    ds->Last();
    const bool found = ds->Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.found_cip != nullptr) << c.fields << " " << VarToStr(c.values);
    EXPECT_EQ(ds->FieldByName("CIP")->AsString(), c.found_cip ? c.found_cip : "1000003") << c.fields;
  }
  // An unknown field name throws rather than returning false.
  EXPECT_THROW(ds->Locate("NOPE", "x", 0), EDatabaseError);
}

TEST(Dataset, Filter) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"NAME", 'C', 8, 0}, {"PRIX", 'N', 6, 2}},
            {{"A", "5.00"}, {"B", "12.50"}, {"C", "20.00"}, {"*", "D", "30.00"}});
  auto ds = std::make_unique<TDbfDataSet>();
  ds->SetTableName(path);
  ds->SetFilter("PRIX >=");  // stored while closed: dropped without a word at open
  ds->SetFiltered(true);
  ds->Open();
  // The filter stored while closed was invalid, so it is cleared at open, and the walk below is
  // unfiltered.
  EXPECT_EQ(ds->Filter(), "");
  EXPECT_EQ(Walk(*ds, "NAME"), (std::vector<std::string>{"A", "B", "C"}));
  ds->SetFilter("PRIX >= 10.5");
  // Only B (12.50) and C (20.00) reach 10.5. D is deleted, so the filter never sees it.
  EXPECT_EQ(Walk(*ds, "NAME"), (std::vector<std::string>{"B", "C"}));
  // Filtering does not change RecordCount, which stays the physical count.
  EXPECT_EQ(ds->RecordCount(), 4);
  // A broken text while open: the error goes to the caller, the filter in force stays.
  EXPECT_THROW(ds->SetFilter("PRIX >= AND"), EParserException);
  EXPECT_EQ(ds->Filter(), "PRIX >= 10.5");
  EXPECT_EQ(Walk(*ds, "NAME"), (std::vector<std::string>{"B", "C"}));
  // OnFilterRecord sees only what the expression let through.
  std::vector<std::string> asked;
  // The handler is installed and filtering is switched off and on again, and from then on it is
  // asked about records.
  ds->OnFilterRecord = [&](TDataSet& d, bool& accept) {
    asked.push_back(d.FieldByName("NAME")->AsString());
    accept = d.FieldByName("NAME")->AsString() != "C";
  };
  ds->SetFiltered(false);
  ds->SetFiltered(true);
  EXPECT_EQ(Walk(*ds, "NAME"), (std::vector<std::string>{"B"}));
  // A (5.00) fails the expression first, so the handler is never called for it.
  for (const auto& name : asked) EXPECT_NE(name, "A");
  ds->SetFiltered(false);
  // With filtering off, the three live records come back.
  EXPECT_EQ(Walk(*ds, "NAME").size(), 3u);
}

// A comparison the filter decides on the record's bytes looks at them before the record is
// read (a record it passes by is not copied): deleted records shown or not, steps both ways,
// contents it cannot decide on the bytes (blank, an exponent), and a record that is not whole
// (a torn write) still skipped and counted, not passed by as filtered out.
TEST(Dataset, FilterDecidedOnTheBytes) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"NAME", 'C', 8, 0}, {"PRIX", 'N', 6, 2}},
            {{"A", "5.00"}, {"B", "12.50"}, {"*", "D", "30.00"}, {"E", ""}, {"F", "1.5e1"}, {"G", "10.50"}, {"H", "10.49"}, {"T", "20.00"}});
  {
    // dBase header length is in bytes 8 and 9 and record size in bytes 10 and 11, both
    // little-endian. Record T is the eighth, so its flag byte sits at header + 7 * size.
    auto bytes = testutil::ReadBytes(path);  // record T torn: no deletion flag
    const size_t header = bytes[8] | size_t(bytes[9]) << 8, size = bytes[10] | size_t(bytes[11]) << 8;
    bytes[header + 7 * size] = 'x';
    testutil::WriteBytes(path, bytes);
  }
  TDbfDataSet ds;
  ds.SetTableName(path);
  ds.Open();
  ds.SetFilter("PRIX >= 10.5");
  ds.SetFiltered(true);
  // Trace of PRIX >= 10.5: A (5) fails, B (12.5) passes, D is hidden, blank E fails, F reads 1.5e1
  // = 15 and passes, G (10.50) passes, H (10.49) fails, and the torn T is skipped.
  EXPECT_EQ(Walk(ds, "NAME"), (std::vector<std::string>{"B", "F", "G"}));
  ds.SetShowDeleted(true);
  // Showing deleted records lets D (30.00) through the same comparison.
  EXPECT_EQ(Walk(ds, "NAME"), (std::vector<std::string>{"B", "D", "F", "G"}));
  std::vector<std::string> back;
  for (ds.Last(); !ds.Bof(); ds.Prior()) back.push_back(ds.FieldByName("NAME")->AsString());
  EXPECT_EQ(back, (std::vector<std::string>{"G", "F", "D", "B"}));
  ds.SetFilter("PRIX < 10.5");  // one the filter would pass by: counted all the same
  const uint64_t skipped = ds.SkippedRecords();
  // Under the reversed comparison, blank E passes along with A and H, and only the torn T is
  // counted as skipped.
  EXPECT_EQ(Walk(ds, "NAME"), (std::vector<std::string>{"A", "E", "H"}));
  EXPECT_EQ(ds.SkippedRecords(), skipped + 1);
}

// The pages a walk maps are held in this process's resident memory.
size_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return size_t(std::stoul(line.substr(6)));
  return 0;
}

// Regression: a record the filter passed by after a look at its bytes broke the walk's
// step-by-step pattern, so the walk let go of no page behind it (nor fetched ahead): a
// filtered walk over a table kept the whole table mapped. It keeps a few windows, as an
// unfiltered walk does. 40 MB of records, every other one passed by, both ways.
TEST(Dataset, RegressionAFilteredWalkLetsGoOfThePagesBehindIt) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  // Two seed records, one under 10.5 and one over, are copied to make the large table.
  MakeTable(path, {{"NAME", 'C', 100, 0}, {"PRIX", 'N', 8, 2}}, {{"A", "5.00"}, {"B", "12.50"}});
  {
    auto bytes = testutil::ReadBytes(path);
    const size_t header = bytes[8] | size_t(bytes[9]) << 8, size = bytes[10] | size_t(bytes[11]) << 8;
    const std::vector<uint8_t> pair(bytes.begin() + long(header), bytes.begin() + long(header + 2 * size));
    constexpr uint32_t kPairs = 200000;
    // Resizing to the header drops the seed records and the end-of-file mark before the pairs are
    // appended.
    bytes.resize(header);
    for (uint32_t i = 0; i < kPairs; ++i) bytes.insert(bytes.end(), pair.begin(), pair.end());
    // Appends the dBase end-of-file mark.
    bytes.push_back(0x1A);
    // Bytes 4 to 7 hold the record count, little-endian, here 400000. At 1 + 100 + 8 = 109 bytes
    // per record, that is about 43.6 MB.
    for (int i = 0; i < 4; ++i) bytes[4 + size_t(i)] = uint8_t((2 * kPairs) >> (8 * i));
    testutil::WriteBytes(path, bytes);
  }
  TDbfDataSet ds;
  ds.SetTableName(path);
  ds.ReadOnly = true;
  ds.Open();
  ds.SetFilter("PRIX >= 10.5");
  ds.SetFiltered(true);
  const size_t before = ResidentKiB();
  size_t kept = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) ++kept;
  EXPECT_EQ(kept, 200000u);
  // The bound is 24 MiB, well under the table's size, so a walk that kept every page mapped would
  // fail.
  EXPECT_LT(ResidentKiB(), before + 24 * 1024);
  // The backward walk must visit the same 200000 records and bring the count back to zero.
  for (ds.Last(); !ds.Bof(); ds.Prior()) --kept;
  EXPECT_EQ(kept, 0u);
  EXPECT_LT(ResidentKiB(), before + 24 * 1024);
}

TEST(Dataset, Bookmarks) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"NAME", 'C', 8, 0}}, {{"A"}, {"B"}, {"C"}});
  auto ds = OpenSet(path, true);
  ds->Next();
  const auto b = ds->GetBookmark();
  ds->Last();
  const auto c = ds->GetBookmark();
  EXPECT_EQ(ds->CompareBookmarks(b, c), -1);
  EXPECT_EQ(ds->CompareBookmarks(c, b), 1);
  // An empty bookmark compares after any real one and equal to another empty one.
  EXPECT_EQ(ds->CompareBookmarks(b, {}), -1);
  EXPECT_EQ(ds->CompareBookmarks({}, b), 1);
  EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
  ds->GotoBookmark(b);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "B");
  // SetRecNo takes a physical record number.
  ds->SetRecNo(3);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "C");
}

TEST(Dataset, BadFilesLeaveTheDatasetClosedAndUsable) {
  testutil::TempDir dir;
  MakeTable(dir.File("good.dbf"), {{"NAME", 'C', 8, 0}}, {{"A"}});
  testutil::WriteBytes(dir.File("empty.dbf"), {});
  std::vector<uint8_t> noise(700);
  // Arbitrary bytes in an arithmetic pattern, with the first byte set to a fixed value.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 37 + 11);
  noise[0] = 0x41;
  testutil::WriteBytes(dir.File("noise.dbf"), noise);
  {
    // Creating a table with a memo field also writes memo.dbt. Deleting that file below leaves the
    // table without its memo file.
    TDbfFile f(dir.File("memo.dbf"));
    f.SetMode(amExclusiveCreate);
    f.OpenTable();
    TDbfFieldDefs defs;
    defs.AddField("NOTE", 'M', 0);
    f.WriteNewStructure(defs);
  }
  plat::RemoveFile(dir.File("memo.dbt"));
  ::mkdir(dir.File("folder.dbf").c_str(), 0755);
  TDbfDataSet ds;
  // One dataset is reused so that a failed open is seen to leave it usable.
  for (const char* name : {"missing.dbf", "empty.dbf", "noise.dbf", "memo.dbf", "folder.dbf"}) {
    const std::string path = dir.File(name);
    const bool folder = plat::IsDirectory(path);
    // A directory has no bytes to compare, so only regular files are checked for being left
    // unchanged.
    const auto before = folder ? std::vector<uint8_t>() : testutil::ReadBytes(path);
    ds.SetTableName(path);
    EXPECT_THROW(ds.Open(), plat::Exception) << name;
    EXPECT_FALSE(ds.Active()) << name;
    if (!folder) {
      EXPECT_EQ(testutil::ReadBytes(path), before) << name;
    }
  }
  ds.SetTableName(dir.File("good.dbf"));
  ds.Open();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "A");
}

TEST(Dataset, CloseStampsTheHeaderUnlessReadOnly) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"NAME", 'C', 8, 0}}, {{"A"}});
  auto bytes = testutil::ReadBytes(path);
  // Header byte 1 holds the year of last update minus 1900.
  bytes[1] = 80;  // 1980
  testutil::WriteBytes(path, bytes);
  // A read-only open and close leaves every byte as it was.
  OpenSet(path, true)->Close();
  EXPECT_EQ(testutil::ReadBytes(path), bytes);
  OpenSet(path, false)->Close();
  // A writable close stamps the current year, minus 1900 and kept to one byte.
  EXPECT_EQ(testutil::ReadBytes(path)[1], (plat::Now().year - 1900) & 0xFF);
}

TEST(Dataset, AutoCreateMakesAMissingTable) {
  testutil::TempDir dir;
  TDbfDataSet ds;
  ds.SetTableName(dir.File("new.dbf"));
  ds.OpenMode = omAutoCreate;
  ds.FieldDefs.Add("CODE", ftString, 7, false);
  ds.FieldDefs.Add("PRIX", ftFloat, 0, false);
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 0);
  ASSERT_EQ(ds.Fields().size(), 2u);
  // A float field given width 0 is stored with width 18 and 9 decimals.
  EXPECT_EQ(ds.DbfFile()->FieldDefs()[1].Size(), 18);
  EXPECT_EQ(ds.DbfFile()->FieldDefs()[1].Precision(), 9);
}

// Regression: a failed creation left an empty file that made every later open fail.
TEST(Dataset, RegressionAutoCreateWithoutFieldsLeavesNoFileBehind) {
  testutil::TempDir dir;
  TDbfDataSet ds;
  ds.SetTableName(dir.File("none.dbf"));
  ds.OpenMode = omTemporary;
  // No field definitions are given, so creation fails.
  EXPECT_THROW(ds.Open(), EDbfError);
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(plat::FileExists(dir.File("none.dbf")));
}

// Regression (found by fuzzing): a date-time holding a value far outside any calendar was
// converted to a day number unchecked; every such value now reads as empty text.
TEST(Dataset, RegressionDateTimesOutsideTheCalendarReadAsEmpty) {
  testutil::TempDir dir;
  const std::string path = dir.File("when.dbf");
  // Only 45000.5 lies within the calendar. The others are huge, infinite or NaN.
  const double values[] = {45000.5, -7.5092e54, 1e300, std::nan(""), HUGE_VAL, -HUGE_VAL};
  {
    auto f = testutil::NewTable(path, fmt::kLevel7, {{"WHEN", '@', 8}});
    std::vector<uint8_t> rec(f->RecordSize());
    for (double v : values) {
      f->BlankRecord(rec.data());
      // Each value is encoded through the field's float path, so the stored bytes are those of the
      // double itself.
      f->EncodeField(0, ftFloat, rec.data(), &v);
      f->AppendRecord(rec.data());
    }
    f->MarkHeaderChanged();
    f->StoreHeader();
  }
  auto ds = OpenSet(path, true);
  std::vector<std::string> texts;
  std::string text;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    ds->FieldByName("WHEN")->GetText(text);
    texts.push_back(text);
  }
  ASSERT_EQ(texts.size(), std::size(values));
  EXPECT_FALSE(texts[0].empty());
  // Every value outside the calendar reads as empty text.
  for (size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(texts[i], "") << values[i];
}

// Field texts come a quick way straight from the record where they can; it must give what
// decoding the value and writing it out gives, for every stored form.
TEST(Dataset, QuickFieldTextsMatchTheGeneralReading) {
  testutil::TempDir dir;
  const std::string path = dir.File("n.dbf");
  const std::vector<std::string> floats = {"12.30", "-0.00", "0", "007.50", "-5", "0.0001", "0.00001", "5.",
                                           "123456789012345", "1234567890123456", "1e5", "abc", "99999.99",
                                           "-0", "+5", "100000.00", "0.10", "-0.5", "1.5.5", "--1", ""};
  const std::vector<std::string> integers = {"42", "-7", "007", "-0", "0", "+3", "4.5", "x", "999999999", ""};
  const std::vector<std::string> dates = {"20240229", "20230229", "00000000", "19991231", "2024021", "abcdefgh", ""};
  Rows rows;
  const size_t count = std::max({floats.size(), integers.size(), dates.size()});
  // The three lists have different lengths, so short ones are padded with blanks. Column S takes
  // at most four characters of each integer text to fit its width of 4.
  for (size_t i = 0; i < count; ++i)
    rows.push_back({i < floats.size() ? floats[i] : "", i < integers.size() ? integers[i] : "",
                    i < integers.size() ? integers[i].substr(0, 4) : "", i < dates.size() ? dates[i] : ""});
  MakeTable(path, {{"F", 'N', 20, 5}, {"I", 'N', 9, 0}, {"S", 'N', 4, 0}, {"D", 'D', 8, 0}}, rows);
  auto quick = OpenSet(path, true);
  auto general = OpenSet(path, true);
  // A translation handler turns the quick way off.
  general->OnTranslate = [](TDbfDataSet&, const char* src, char* dest, bool) {
    if (src != dest) std::strcpy(dest, src);
    return -1;
  };
  std::string a, b;
  int row = 0;
  for (quick->First(), general->First(); !quick->Eof(); quick->Next(), general->Next(), ++row)
    for (const char* name : {"F", "I", "S", "D"}) {
      quick->FieldByName(name)->GetText(a);
      general->FieldByName(name)->GetText(b);
      EXPECT_EQ(a, b) << name << " of row " << row;
    }
  // Both walks must have covered every row, which is 21, the length of the longest list.
  EXPECT_EQ(row, int(count));
}
