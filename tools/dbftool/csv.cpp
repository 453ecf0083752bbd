// dbftool csv: the records as CSV, in physical order or in the order of an index (a key
// range of it with --from and --to), through the dataset as the windows read them.
#include <strings.h>

#include "engine/conversions.h"
#include "index/index_file.h"
#include "platform/system.h"
#include "tools/dbftool/commands.h"

namespace dbftool {

namespace {

bool IsNdxName(const std::string& name) {
  return name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".ndx") == 0;
}

}  // namespace

// A key given on the command line, as a value of the active index's kind.
db::Variant KeyValue(TDbfDataSet& dataset, const std::string& utf8) {
  TIndexFile& index = *dataset.ActiveIndex();
  switch (index.KeyType()) {
    case 'C': return ToTableText(*dataset.DbfFile(), utf8, "the key");
    case 'D': {
      plat::DateTimeParts t;
      if (!plat::ParseDateText(utf8, plat::kIsoDate | plat::kCompactDate, plat::TimeText::kNone, t))
        throw std::runtime_error("the key '" + utf8 + "' is not a date (YYYY-MM-DD)");
      return double(DayNumber(t.year, t.month, t.day) - kDayNumberOf18991230);
    }
    default: {
      double v = 0;
      if (!ParseDouble(utf8, v)) throw std::runtime_error("the key '" + utf8 + "' is not a number");
      return v;
    }
  }
}

// Opens the dataset in the order of `order` (a tag, or an NDX file named relative to the
// current directory).
void OpenInOrder(TDbfDataSet& dataset, const std::string& path, const std::string& order, bool read_only,
                 int code_page) {
  std::string name = order;
  if (IsNdxName(order)) {
    name = order[0] == '/' ? order : CompleteFileName(CompletePath(std::string(), ""), order);
    dataset.Indexes().Add().IndexFile = name;
  }
  dataset.SetIndexName(name);
  OpenDataSet(dataset, path, read_only, code_page);
  if (!dataset.ActiveIndex()) {
    std::string why = path + ": no index tag " + order;
    if (!dataset.DbfFile()->IndexProblem().empty())
      why += " (the production index cannot be used: " + dataset.DbfFile()->IndexProblem() + ")";
    throw std::runtime_error(why);
  }
}

int Csv(Args& args) {
  const std::string path = args.Next("FILE");
  const bool with_deleted = args.Flag("--deleted");
  const std::optional<std::string> filter = args.Option("--filter");
  const std::optional<std::string> order = args.Option("--order");
  const std::optional<std::string> from = args.Option("--from");
  const std::optional<std::string> to = args.Option("--to");
  const int code_page = CodePageOption(args);
  args.Finish();
  if ((from || to) && !order) throw UsageError("--from and --to need --order");
  TDbfDataSet dataset;
  dataset.SetShowDeleted(with_deleted);
  if (order) OpenInOrder(dataset, path, *order, true, code_page);
  else OpenDataSet(dataset, path, true, code_page);
  if (filter) ApplyFilter(dataset, *filter);
  if (from || to)
    dataset.SetKeyRange(from ? KeyValue(dataset, *from) : db::Variant(), to ? KeyValue(dataset, *to) : db::Variant());
  CsvWriter writer(*dataset.DbfFile(), with_deleted);
  writer.Header();
  for (dataset.First(); !dataset.Eof(); dataset.Next()) writer.Row(dataset.CurrentRecordImage());
  writer.Flush();
  int status = 0;
  if (const uint64_t skipped = dataset.SkippedRecords()) {
    std::fprintf(stderr, "dbftool: %s: %llu position(s) held no whole record and were left out (dbftool check tells more)\n",
                 path.c_str(), static_cast<unsigned long long>(skipped));
    status = 1;
  }
  if (order && IsNdxName(*order)) {
    // Nothing keeps an NDX file that a change did not name: say when it no longer fits.
    const std::vector<std::string> problems = CheckCurrentTag(*dataset.ActiveIndex(), 3);
    if (!problems.empty()) {
      std::fprintf(stderr, "dbftool: %s does not match its table (%s); dbftool reindex %s --ndx %s rebuilds it\n",
                   order->c_str(), problems.front().c_str(), path.c_str(), order->c_str());
      status = 1;
    }
  }
  return status;
}

int Seek(Args& args) {
  const std::string path = args.Next("FILE");
  const std::string order = args.Next("TAG");
  const std::string key = args.Next("KEY");
  const bool nearest = args.Flag("--nearest");
  args.Finish();
  TDbfDataSet dataset;
  OpenInOrder(dataset, path, order, true, 0);
  CsvWriter writer(*dataset.DbfFile(), false);
  writer.Header();
  db::Variant value = KeyValue(dataset, key);
  if (nearest) {
    // The first key not below KEY: its records.
    if (!dataset.SearchKey(value, stNearest)) {
      writer.Flush();
      return 1;
    }
    TIndexFile& index = *dataset.ActiveIndex();
    const std::vector<uint8_t> found(index.ComputeKey(dataset.CurrentRecordImage()),
                                     index.ComputeKey(dataset.CurrentRecordImage()) + index.KeyLength());
    dataset.IndexCursor()->SetKeyRange(found.data(), found.data());
    dataset.First();
  } else {
    dataset.SetKeyRange(value, value);
  }
  bool any = false;
  for (; !dataset.Eof(); dataset.Next()) {
    writer.Row(dataset.CurrentRecordImage());
    any = true;
  }
  writer.Flush();
  return any ? 0 : 1;
}

}  // namespace dbftool
