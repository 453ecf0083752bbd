// dbftool eval: the result kind and width of an expression, then its value for each live
// record.
#include <cstdio>

#include "engine/dbf_format.h"
#include "tools/dbftool/commands.h"

namespace dbftool {

// Records are read one at a time in physical order. A short read ends the loop quietly, and
// records that carry the deleted flag are passed over.
int Eval(Args& args) {
  const std::string path = args.Next("FILE");
  const std::string expression = args.Next("EXPRESSION");
  const int code_page = CodePageOption(args);
  args.Finish();
  if (expression.find_first_not_of(" \t") == std::string::npos) throw std::runtime_error("the expression is empty");
  auto file = OpenTable(path, amReadOnly, TDbfFile::ipOpen, code_page);
  TDbfParser parser(file.get());
  PrepareExpression(parser, *file, expression, "the expression");
  std::printf("Result: %s, width %d\n", KindName(parser.ResultKind()), parser.ResultWidth());
  std::vector<uint8_t> record(file->RecordSize());
  std::string out;
  for (uint32_t n = 1, count = file->RecordCount(); n <= count; ++n) {
    if (file->ReadRecords(n, 1, record.data()) != 1) break;
    if (record[0] == fmt::kDeletedFlag) continue;
    const std::string value = parser.ResultText(parser.EvaluateRecord(record.data()));
    // Only string results are converted from the table's code page to UTF-8; other kinds are
    // printed as ResultText gives them.
    out += parser.ResultKind() == vkString ? ToUtf8Text(*file, value) : value;
    out += '\n';
    // The output is collected and written in pieces of just over 64 KiB, so a large table never
    // builds its whole output as one string.
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace dbftool
