// libFuzzer target: any bytes as an MDX or NDX file (the first byte chooses) next to a small
// table: open, walk every tag both ways, search, check and take keys, or fail with an
// engine error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "index/index_cursor.h"
#include "index/index_file.h"
#include "fuzz_dir.h"
#include "platform/exception.h"

namespace {

struct Fixture {
  std::string dir;
  std::unique_ptr<dbf::TDbfFile> table;
  std::vector<uint8_t> record;
  Fixture() {
    dir = FuzzScratchDir("index");
    dbf::TDbfFile f(dir + "/t.dbf");
    f.SetMode(dbf::amExclusiveCreate);
    f.OpenTable();
    dbf::TDbfFieldDefs defs;
    defs.AddField("NAME", 'C', 10);
    defs.AddField("QTY", 'N', 8, 2);
    f.WriteNewStructure(defs);
    f.Header()[dbf::fmt::kLangId] = 0;
    f.MarkHeaderChanged();
    f.CloseTable();
    table = std::make_unique<dbf::TDbfFile>(dir + "/t.dbf");
    table->SetMode(dbf::amExclusiveOpen);
    table->OpenTable();
    record.resize(table->RecordSize());
    table->BlankRecord(record.data());
    table->EncodeField(0, db::ftString, record.data(), "FUZZ");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  const std::string path = fixture.dir + (data[0] & 1 ? "/t.ndx" : "/t.mdx");
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  // Held alone, and read as another program would while it is shared (every step across
  // pages finds its place again): a walk ends, by its last entry or the damage error.
  for (const dbf::TAccessMode mode : {dbf::amExclusiveOpen, dbf::amReadOnly}) try {
    dbf::TIndexFile index(*fixture.table, path);
    index.SetMode(mode);
    index.Open();
    for (int tag = 0; tag < index.TagCount(); ++tag) {
      index.SelectTagWithExpression(tag);
      dbf::CheckCurrentTag(index, 5);
      dbf::TIndexCursor cursor(index);
      const uint64_t bound = index.EntryBound(true) + 1;
      cursor.MoveBeforeFirst();
      for (uint64_t steps = 0; cursor.StepForward(); ++steps)
        if (steps > bound) __builtin_trap();  // a walk that goes round
      cursor.MoveAfterLast();
      for (uint64_t steps = 0; cursor.StepBack(); ++steps)
        if (steps > bound) __builtin_trap();
      cursor.MoveToOrdinal(cursor.OrdinalCount() / 2);
      cursor.SearchKey(index.ComputeKey(fixture.record.data()), dbf::stNearest);
      if (mode != dbf::amReadOnly) index.InsertKeys(1, fixture.record.data());
    }
  } catch (const plat::Exception&) {
  }
  return 0;
}
