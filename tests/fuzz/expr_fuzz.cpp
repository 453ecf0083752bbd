// libFuzzer target: any text handed to Prepare compiles or fails with an engine message.
#include <cstdint>
#include <string>

#include "expr/dbf_parser.h"
#include "expr_table.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testutil::ExprTable table;
  static dbf::TDbfParser parser(table.file.get());
  try {
    parser.Prepare(std::string(reinterpret_cast<const char*>(data), size));
    if (parser.FirstNode() || parser.PlainField())
      for (const auto& record : table.records) parser.EvaluateRecord(record.data());
  } catch (const plat::Exception&) {
  }
  return 0;
}
