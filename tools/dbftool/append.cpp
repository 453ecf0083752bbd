// dbftool append: rows of a CSV file added through the dataset, so that every index and the
// memo file are kept. A row that does not fit is refused whole, with its row number and
// field; the rows before it stay.
#include <cerrno>
#include <cstring>

#include "engine/messages.h"
#include "platform/file.h"
#include "tools/dbftool/commands.h"
#include "tools/dbftool/csv_reader.h"

namespace dbftool {

int Append(Args& args) {
  const std::string path = args.Next("FILE");
  const std::string from = args.Next("ROWS.csv");
  const std::vector<std::string> ndx_files = args.Options("--ndx");
  args.Finish();
  if (plat::IsDirectory(from)) throw std::runtime_error(from + " is a directory");
  std::FILE* rows = std::fopen(from.c_str(), "rb");
  if (!rows) throw std::runtime_error(from + ": " + std::strerror(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> rows_guard(rows, &std::fclose);
  TDbfDataSet dataset;
  OpenDataSet(dataset, path, false, 0, ndx_files);
  if (!dataset.CanModify()) throw std::runtime_error(path + ": the table cannot be changed (its code page is not installed)");
  TDbfFile& file = *dataset.DbfFile();
  tools::CsvReader reader(rows);
  std::vector<std::string> header, row;
  if (!reader.ReadRow(header)) header.clear();
  const std::vector<int> fields = ColumnFields(file, header, from, true);
  long appended = 0;
  auto report = [&] { std::printf("%ld record(s) appended\n", appended); };
  try {
    while (reader.ReadRow(row)) {
      if (row.size() == 1 && row[0].empty()) continue;  // blank line
      if (row.size() != header.size())
        throw std::runtime_error(from + ": row " + std::to_string(reader.RowNumber()) + " has " + std::to_string(row.size()) +
                                 " values, the header " + std::to_string(header.size()));
      dataset.Append();
      try {
        // Memo values go to the memo file last, once the rest of the row is known to fit.
        for (bool memo_pass : {false, true}) {
          for (size_t c = 0; c < row.size(); ++c) {
            const TDbfFieldDef& def = file.FieldDefs()[fields[c]];
            if (def.IsBlob() != memo_pass) continue;
            try {
              WriteValue(dataset, fields[c], row[c]);
            } catch (const ValueError& e) {
              throw std::runtime_error(RowMessage(from, reader.RowNumber(), def.FieldName(), e.what(), row[c]));
            }
          }
        }
        dataset.Post();
      } catch (const EDbfError& e) {
        dataset.Cancel();
        throw std::runtime_error(from + ": row " + std::to_string(reader.RowNumber()) + ": " + e.what());
      } catch (...) {
        dataset.Cancel();
        throw;
      }
      ++appended;
    }
  } catch (...) {
    report();
    throw;
  }
  dataset.Close();
  report();
  return 0;
}

}  // namespace dbftool
