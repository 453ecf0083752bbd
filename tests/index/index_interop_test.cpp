// Index files as other dBase software writes them, read, searched and kept; and files we
// write checked and ordered right at every step of their life, for both table levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/conversions.h"
#include "engine/lang_driver.h"
#include "index/index_attach.h"
#include "index/index_keys.h"
#include "index_fixture.h"
#include "platform/endian.h"
#include "platform/text.h"
#include "test_util.h"
#include "table_util.h"

using namespace dbf;
using namespace indextest;

namespace {

using RawEntry = std::pair<uint32_t, std::vector<uint8_t>>;

// An MDX file with one tag, its entries in a single leaf, laid out byte by byte as other
// dBase software writes it: tag table with 2 at byte 19 and the key type at 20, numeric keys
// with the digit count in byte 1, date keys as Julian days.
std::vector<uint8_t> MdxFixture(const char* tag, char type, int key_length, const char* expression,
                                const std::vector<RawEntry>& entries, uint8_t lang_id) {
  std::vector<uint8_t> b(4096, 0);
  b[0] = 2;
  std::memcpy(&b[4], "t", 1);
  plat::PutLE16(&b[20], 2);
  plat::PutLE16(&b[22], 1024);
  b[24] = 1;
  b[25] = 48;
  b[26] = 32;
  plat::PutLE16(&b[28], 1);
  b[31] = lang_id;
  plat::PutLE32(&b[32], 8);
  b[529] = 1;
  uint8_t* entry = &b[544];
  plat::PutLE32(entry, 4);
  std::memcpy(entry + 4, tag, std::strlen(tag));
  entry[15] = 0x10;
  entry[19] = 2;
  entry[20] = uint8_t(type);
  uint8_t* h = &b[2048];
  const int record_size = (key_length + 4 + 3) / 4 * 4;
  plat::PutLE32(h, 6);
  plat::PutLE32(h + 4, 6);
  h[8] = type == 'C' ? 0x10 : 0;
  h[9] = uint8_t(type);
  plat::PutLE16(h + 12, uint16_t(key_length));
  plat::PutLE16(h + 14, uint16_t(1016 / record_size));
  plat::PutLE16(h + 16, type == 'D' ? 1 : 0);
  plat::PutLE16(h + 18, uint16_t(record_size));
  plat::PutLE16(h + 20, 2);
  std::memcpy(h + 24, expression, std::strlen(expression));
  h[246] = 1;
  uint8_t* page = &b[3072];
  plat::PutLE32(page, uint32_t(entries.size()));
  for (size_t k = 0; k < entries.size(); ++k) {
    uint8_t* e = page + 8 + k * size_t(record_size);
    plat::PutLE32(e, entries[k].first);
    std::memcpy(e + 4, entries[k].second.data(), size_t(key_length));
  }
  return b;
}

std::vector<uint8_t> DoubleKey(double v) {
  std::vector<uint8_t> key(8);
  std::memcpy(key.data(), &v, 8);
  return key;
}

void Flag(TDbfFile& file) {
  file.Header()[fmt::kMdxFlag] = 1;
  file.MarkHeaderChanged();
}

}  // namespace

// Date keys as other writers store them: chronological, found, checked, and kept so by
// upkeep and rebuilds (we once compared them as packed decimals).
TEST(IndexInterop, DateTagsOfOtherSoftwareStayChronological) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"), true, amExclusiveOpen, 0, true);
  const int dates[][3] = {{1950, 2, 9}, {1899, 12, 31}, {2024, 5, 1}, {1999, 12, 31}, {1600, 3, 1}};
  std::vector<std::pair<double, uint32_t>> by_day;
  for (uint32_t n = 1; n <= 5; ++n) {
    t.Set("D" + std::to_string(n), n);
    const int32_t day = DayNumber(dates[n - 1][0], dates[n - 1][1], dates[n - 1][2]);
    t.SetDay(day);
    t.file->AppendRecord(t.record.data());
    by_day.emplace_back(JulianDayOf(day - kDayNumberOf18991230), n);
  }
  std::sort(by_day.begin(), by_day.end());
  EXPECT_DOUBLE_EQ(by_day[2].first, 2433322.0);  // 1950-02-09
  std::vector<RawEntry> entries;
  for (const auto& [julian, record] : by_day) entries.emplace_back(record, DoubleKey(julian));
  testutil::WriteBytes(dir.File("t.mdx"), MdxFixture("DAY", 'D', 8, "DAY", entries, 0));
  Flag(*t.file);
  t.file->CloseTable();
  std::vector<uint32_t> chronological;
  for (const auto& e : by_day) chronological.push_back(e.second);

  t.Open(amExclusiveOpen);
  auto* mdx = static_cast<TIndexFile*>(t.file->ProductionIndex());
  ASSERT_NE(mdx, nullptr);
  mdx->SelectTagByName("DAY");
  EXPECT_EQ(Records(Walk(*mdx)), chronological);
  EXPECT_EQ(CheckCurrentTag(*mdx, 20), std::vector<std::string>{});
  TIndexCursor cursor(*mdx);
  EXPECT_TRUE(cursor.SearchKey(cursor.ValueToKey(double(DayNumber(1950, 2, 9) - kDayNumberOf18991230)), stExact));
  EXPECT_EQ(cursor.CurrentRecord(), 1u);
  // A new date goes to its place; a rebuild keeps the order.
  t.Set("D6", 6);
  t.SetDay(DayNumber(1960, 1, 1));
  t.file->AppendRecord(t.record.data());
  chronological.insert(chronological.begin() + 3, 6);
  EXPECT_EQ(Records(Walk(*mdx)), chronological);
  mdx->Rebuild("");
  mdx->SelectTagByName("DAY");
  EXPECT_EQ(Records(Walk(*mdx)), chronological);
  EXPECT_EQ(CheckCurrentTag(*mdx, 20), std::vector<std::string>{});
}

// Numeric keys of both forms in one tag: read in value order, found by value, checked clean.
TEST(IndexInterop, NumericKeysOfBothFormsAreReadAndSearched) {
  testutil::TempDir dir;
  Table t(dir.File("t.dbf"));
  const double values[] = {-499.77, -7, -0.5, 0, 0.05, 0.5, 20.5, 123, 1234.5};
  std::vector<RawEntry> entries;
  for (uint32_t n = 1; n <= 9; ++n) {
    t.Set("N", values[n - 1]);
    t.file->AppendRecord(t.record.data());
    std::vector<uint8_t> key(12);
    PackDecimalKey(key.data(), values[n - 1], false);
    if (n % 2 == 0) {
      // Our older form: no digit count, and below 1 the leading zero digits.
      key[1] &= 0x80;
      const double v = std::fabs(values[n - 1]);
      if (v > 0 && v < 1) {
        const int shift = 0x34 - key[0];
        std::vector<uint8_t> digits;
        for (int i = 0; i < 20; ++i) digits.push_back(uint8_t(i % 2 == 0 ? key[2 + i / 2] >> 4 : key[2 + i / 2] & 15));
        digits.insert(digits.begin(), size_t(shift), 0);
        std::fill(key.begin() + 2, key.end(), 0);
        for (int i = 0; i < 20; ++i) key[2 + i / 2] |= i % 2 == 0 ? uint8_t(digits[size_t(i)] << 4) : digits[size_t(i)];
        key[0] = 0x34;
      }
    }
    entries.emplace_back(n, key);
  }
  testutil::WriteBytes(dir.File("t.mdx"), MdxFixture("QTY", 'N', 12, "QTY", entries, 0));
  Flag(*t.file);
  t.file->CloseTable();
  t.Open(amExclusiveOpen);
  auto* mdx = static_cast<TIndexFile*>(t.file->ProductionIndex());
  ASSERT_NE(mdx, nullptr);
  mdx->SelectTagByName("QTY");
  EXPECT_EQ(Records(Walk(*mdx)), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(CheckCurrentTag(*mdx, 20), std::vector<std::string>{});
  TIndexCursor cursor(*mdx);
  for (uint32_t n = 1; n <= 9; ++n) {
    ASSERT_TRUE(cursor.SearchKey(cursor.ValueToKey(values[n - 1]), stExact)) << values[n - 1];
    EXPECT_EQ(cursor.CurrentRecord(), n);
  }
  // Keys added now, in our form, fall between the old ones.
  t.Set("N", -1);
  t.file->AppendRecord(t.record.data());
  t.Set("N", 0.1);
  t.file->AppendRecord(t.record.data());
  EXPECT_EQ(Records(Walk(*mdx)), (std::vector<uint32_t>{1, 2, 10, 3, 4, 5, 11, 6, 7, 8, 9}));
}

// For both levels, every kind of key, and every step of a tag's life: check is clean and the
// order is the one computed here from the values.
TEST(IndexInterop, EveryLevelKindAndStepChecksCleanInOrder) {
  struct Kind {
    const char* name;
    const char* expression;
  } kinds[] = {{"character", "NAME"}, {"numeric", "QTY"}, {"date", "DAY"}};
  for (int level : {fmt::kDBase4, fmt::kLevel7}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(level == fmt::kLevel7 ? "level 7 " : "level 4 ") + kind.name);
      testutil::TempDir dir;
      const std::string path = dir.File("t.dbf");
      DbfGlobals().DefaultCodePage = 1252;
      DbfGlobals().DefaultLocale = 0x0809;  // driver 0x58, or DBWINWE0 at level 7
      {
        testutil::NewTable(path, level, {{"NAME", 'C', 10}, {"QTY", 'N', 10, 3}, {"DAY", 'D', 8}});
      }
      struct Row {
        std::string name;
        double qty;
        int32_t day;
      };
      std::vector<Row> rows;
      const char* names[] = {"été", "Ete", "eta", "ÉTÉ", "zèbre", "Zebre", "abc", "Abc", "œuf", "oeuf", "été"};
      for (int i = 0; i < 11; ++i) {
        std::string name;
        plat::FromUtf8(1252, names[i], name);
        rows.push_back({name, (i % 2 ? -1.0 : 1.0) * (i * 37 % 11) / 4.0 + (i == 10 ? 0 : 0), DayNumber(1900 + i * 13 % 120, 1 + i % 12, 1 + i)});
      }
      auto open = [&] {
        auto f = std::make_unique<TDbfFile>(path);
        f->SetMode(amExclusiveOpen);
        f->SetIndexEngine(&IndexEngine());
        f->OpenTable();
        return f;
      };
      auto append = [&](TDbfFile& f, const Row& r) {
        std::vector<uint8_t> image(f.RecordSize());
        f.BlankRecord(image.data());
        f.EncodeField(0, db::ftString, image.data(), r.name.c_str());
        f.EncodeField(1, db::ftFloat, image.data(), &r.qty);
        f.EncodeField(2, db::ftDate, image.data(), &r.day);
        f.AppendRecord(image.data());
      };
      auto f = open();
      const uint32_t locale = level == fmt::kLevel7 ? LangDriver(LangNameParse(f->LanguageDriverName().c_str())).Locale
                                                    : LangDriver(f->LanguageDriverId()).Locale;
      for (const Row& r : rows) append(*f, r);
      // The expected order: by value, equal keys in record order (a fresh build).
      auto expected = [&] {
        std::vector<uint32_t> order(rows.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i + 1;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
          const Row& x = rows[a - 1];
          const Row& y = rows[b - 1];
          if (std::strcmp(kind.name, "numeric") == 0) return x.qty < y.qty;
          if (std::strcmp(kind.name, "date") == 0) return x.day < y.day;
          std::string kx = x.name, ky = y.name;
          kx.resize(10, ' ');
          ky.resize(10, ' ');
          return plat::CompareLocale(locale, 1252, kx, ky) < 0;
        });
        return order;
      };
      auto verify = [&](TDbfFile& file, const char* step) {
        SCOPED_TRACE(step);
        auto* mdx = static_cast<TIndexFile*>(file.ProductionIndex());
        ASSERT_NE(mdx, nullptr);
        mdx->SelectTagByName("K");
        EXPECT_EQ(CheckCurrentTag(*mdx, 20), std::vector<std::string>{});
        EXPECT_EQ(Records(Walk(*mdx)), expected());
      };
      // index: built by us, or (date keys, which we do not create) as other software wrote it.
      if (std::strcmp(kind.name, "date") == 0) {
        std::vector<uint32_t> order = expected();
        std::vector<RawEntry> entries;
        for (uint32_t r : order) entries.emplace_back(r, DoubleKey(JulianDayOf(rows[r - 1].day - kDayNumberOf18991230)));
        const uint8_t lang = level == fmt::kLevel7 ? LangNameParse(f->LanguageDriverName().c_str()) : f->LanguageDriverId();
        testutil::WriteBytes(dir.File("t.mdx"), MdxFixture("K", 'D', 8, "DAY", entries, lang));
        Flag(*f);
        f->CloseTable();
        f = open();
      } else {
        AttachIndex(*f, "K", kind.expression, 0, true);
      }
      verify(*f, "index");
      static_cast<TIndexFile*>(f->ProductionIndex())->Rebuild("");
      verify(*f, "reindex");
      f->StoreHeader();
      f->CloseTable();
      f = open();
      verify(*f, "reopen");
      // Appended keys differ from every key there: each goes to its own place.
      std::string more;
      plat::FromUtf8(1252, "Ñandu", more);
      for (const Row& r : {Row{more, 99.125, DayNumber(2030, 6, 6)}, Row{"aa", -99.5, DayNumber(1700, 1, 1)}}) {
        rows.push_back(r);
        append(*f, r);
      }
      verify(*f, "append after reopen");
      f->StoreHeader();
      f->CloseTable();
    }
  }
}

// A table without a language driver byte takes its code page from the ".cpg" file beside it,
// as GDAL and other tools write it.
TEST(IndexInterop, CpgFileGivesTheCodePage) {
  testutil::TempDir dir;
  const std::string path = dir.File("t.dbf");
  {
    testutil::NewTable(path, fmt::kDBase3, {{"NAME", 'C', 10}});
  }
  struct Case {
    const char* text;
    int code_page;
  } cases[] = {{"UTF-8\n", 65001}, {"1252", 1252}, {"CP850", 850}, {"ISO-8859-1", 28591}, {"ANSI 1251", 1251}, {"nonsense", 0}};
  for (const auto& c : cases) {
    testutil::WriteBytes(dir.File("t.cpg"), std::vector<uint8_t>(c.text, c.text + std::strlen(c.text)));
    TDbfFile f(path);
    f.SetMode(amReadOnly);
    f.OpenTable();
    EXPECT_EQ(f.TableCodePage(), c.code_page) << c.text;
    EXPECT_EQ(f.CodePageSource(), c.code_page ? TDbfFile::cpsCpgFile : TDbfFile::cpsNone) << c.text;
  }
}
