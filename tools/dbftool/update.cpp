// dbftool update, delete and recall: the records a condition selects, changed, marked
// deleted or unmarked through the dataset, so that every index and the memo file are kept.
// Each prints how many records it changed; records another program holds are named.
#include "engine/dbf_format.h"
#include "engine/messages.h"
#include "tools/dbftool/commands.h"

namespace dbftool {

namespace {

enum class Change { kUpdate, kDelete, kRecall };

int Apply(Args& args, Change change) {
  const std::string path = args.Next("FILE");
  const std::optional<std::string> where = args.Option("--where");
  const std::vector<std::string> sets = change == Change::kUpdate ? args.Options("--set") : std::vector<std::string>{};
  const std::vector<std::string> ndx_files = args.Options("--ndx");
  args.Finish();
  if (!where) throw UsageError("--where EXPRESSION says which records");
  if (change == Change::kUpdate && sets.empty()) throw UsageError("update needs --set FIELD=VALUE");
  TDbfDataSet dataset;
  // Deleted records stay visible for delete and recall, so that the walk keeps its place.
  dataset.SetShowDeleted(change != Change::kUpdate);
  OpenDataSet(dataset, path, false, 0, ndx_files);
  if (!dataset.CanModify()) throw std::runtime_error(path + ": the table cannot be changed (its code page is not installed)");
  TDbfFile& file = *dataset.DbfFile();
  TDbfParser condition(&file);
  PrepareCondition(condition, file, *where, "--where");
  // The values, each checked against its field before anything changes.
  std::vector<std::pair<int, std::string>> values;
  std::vector<uint8_t> scratch(file.RecordSize());
  for (const std::string& set : sets) {
    const size_t eq = set.find('=');
    if (eq == std::string::npos) throw UsageError("--set takes FIELD=VALUE, not '" + set + "'");
    const std::string name = set.substr(0, eq);
    const std::vector<int> field = ColumnFields(file, {name}, "--set", true);
    values.emplace_back(field[0], set.substr(eq + 1));
    if (!file.FieldDefs()[field[0]].IsBlob()) {
      file.BlankRecord(scratch.data());
      try {
        EncodeValue(file, field[0], values.back().second, scratch.data());
      } catch (const ValueError& e) {
        throw std::runtime_error("--set " + name + ": " + e.what() + ": '" + values.back().second + "'");
      }
    }
  }
  // Whether a record is one to change: decided on the record as read, and again on the
  // record as locked (another program may have changed it in between).
  auto selects = [&](const uint8_t* image) {
    const bool deleted = image[0] == fmt::kDeletedFlag;
    if ((change != Change::kRecall && deleted) || (change == Change::kRecall && !deleted)) return false;
    return *condition.EvaluateRecord(image) != 0;
  };
  dataset.ChangeCondition = selects;
  long changed = 0, locked = 0;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    if (!selects(dataset.CurrentRecordImage())) continue;
    try {
      switch (change) {
        case Change::kUpdate:
          dataset.Edit();
          for (const auto& [index, value] : values) WriteValue(dataset, index, value);
          dataset.Post();
          break;
        case Change::kDelete: dataset.Delete(); break;
        case Change::kRecall: dataset.Recall(); break;
      }
      ++changed;
    } catch (const EDatabaseError& e) {
      if (dataset.State() != db::dsBrowse) dataset.Cancel();
      if (std::string(e.what()) == FormatMessage(Msg::RecordChanged)) continue;  // no longer selected
      if (std::string(e.what()) != MessageText(Msg::RecordLocked)) {
        std::printf("%ld record(s) changed\n", changed);
        throw;
      }
      ++locked;
      std::fprintf(stderr, "dbftool: record %u is locked by another program: not changed\n",
                   uint32_t(dataset.RecNo()));
    }
  }
  dataset.Close();
  std::printf("%ld record(s) changed\n", changed);
  return locked ? 1 : 0;
}

}  // namespace

int Update(Args& args) { return Apply(args, Change::kUpdate); }
int Delete(Args& args) { return Apply(args, Change::kDelete); }
int Recall(Args& args) { return Apply(args, Change::kRecall); }

}  // namespace dbftool
