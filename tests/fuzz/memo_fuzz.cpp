// libFuzzer target: any bytes as a memo file of any form (the first byte chooses: dBase III,
// dBase IV, FoxPro's .fpt): values read from every block never run past the file or the
// limit, and appending stays inside.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/dbf_format.h"
#include "engine/dbt_file.h"
#include "fuzz_dir.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = FuzzScratchDir("memo");
  if (size == 0) return 0;
  const std::string path = dir + "/t.dbt";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  try {
    dbf::TDbtFile memo(path);
    memo.SetMode(dbf::amExclusiveOpen);
    memo.DbfVersion = data[0] & 1 ? dbf::fmt::kDBase3 : dbf::fmt::kDBase4;
    memo.Fpt = (data[0] & 2) != 0;
    memo.OpenMemoFile();
    std::string value;
    for (uint32_t block = 0; block < 64; ++block) {
      memo.ReadMemo(block, value);
      if (value.size() > size + dbf::TDbtFile::kMaxTerminatedValue) __builtin_trap();
    }
    uint32_t block = 0;
    memo.WriteMemo(block, "fuzz");
    memo.ReadMemo(block, value);
    memo.CloseMemoFile();
  } catch (const plat::Exception&) {
  }
  return 0;
}
