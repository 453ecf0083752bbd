// libFuzzer target: any bytes as an MDX file next to a small table: open, walk, search,
// check and take keys, or fail with an engine error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "index/index_cursor.h"
#include "index/index_file.h"
#include "platform/exception.h"

namespace {

struct Fixture {
  std::string dir;
  std::unique_ptr<dbf::TDbfFile> table;
  std::vector<uint8_t> record;
  Fixture() {
    char pattern[] = "/tmp/velmora-fuzz-XXXXXX";
    dir = ::mkdtemp(pattern);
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
  const std::string path = fixture.dir + "/t.mdx";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    dbf::TIndexFile index(*fixture.table, path);
    index.SetMode(dbf::amExclusiveOpen);
    index.Open();
    for (const std::string& tag : index.ListTagNames()) {
      index.SelectTagByName(tag);
      dbf::CheckCurrentTag(index, 5);
      dbf::TIndexCursor cursor(index);
      cursor.MoveBeforeFirst();
      for (int steps = 0; steps < 100000 && cursor.StepForward(); ++steps) {
      }
      cursor.SearchKey(index.ComputeKey(fixture.record.data()), dbf::stNearest);
      index.InsertKeys(1, fixture.record.data());
    }
  } catch (const plat::Exception&) {
  }
  return 0;
}
