// libFuzzer target: any bytes as a table: it opens (read-only) or fails with an engine
// message; every record of it is walked through the dataset and every field read as text;
// then, opened for writing, a record is appended and the first one changed and deleted.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "dataset/dbf_dataset.h"
#include "fuzz_dir.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = FuzzScratchDir("table");
  const std::string path = dir + "/t.dbf";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    dbf::TDbfDataSet ds;
    ds.SetTableName(path);
    ds.ReadOnly = true;
    ds.Open();
    std::string text;
    int records = 0;
    for (ds.First(); !ds.Eof() && records < 100000; ds.Next(), ++records)
      for (const auto& field : ds.Fields()) field->GetText(text);
    ds.SetShowDeleted(true);
    for (ds.Last(); !ds.Bof() && records < 200000; ds.Prior(), ++records) {
    }
  } catch (const plat::Exception&) {
  }
  try {
    dbf::TDbfDataSet ds;
    ds.SetTableName(path);
    ds.Open();
    ds.Append();
    for (const auto& field : ds.Fields()) field->SetAsString("7");
    ds.Post();
    ds.First();
    ds.Edit();
    for (const auto& field : ds.Fields()) field->SetAsString("1");
    ds.Post();
    ds.Delete();
    ds.Close();
  } catch (const plat::Exception&) {
  }
  return 0;
}
