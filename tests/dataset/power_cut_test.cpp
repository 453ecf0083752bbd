// Power cuts. Every change a command makes to its files is recorded at the file layer
// (writes, size changes, creations, syncs, renames, removals, folder syncs), and the files
// are rebuilt as a power cut could have left them: after every prefix of the record, with
// everything written, with only what a sync made durable, and with samples of the writes
// between two syncs kept or lost. In every such state the table opens or fails with an
// engine message (never a crash or a hang), every walk ends, rebuilding the index mends what
// is wrong, and once the command's last sync is in the record, its change is there.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dataset/dbf_dataset.h"
#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "index/index_attach.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "table_util.h"
#include "test_util.h"

using namespace dbf;

namespace {

using Files = std::map<std::string, std::string>;  // name in the folder -> bytes

struct Event {
  plat::FileEvent::Kind kind;
  std::string path, to;
  uint64_t offset = 0;
  std::string data;
};

std::string NameIn(const std::string& dir, const std::string& path) {
  return path.rfind(dir + "/", 0) == 0 ? path.substr(dir.size() + 1) : std::string();
}

Files Snapshot(const std::string& dir) {
  Files files;
  for (const std::string& name : plat::ListDirectory(dir)) {
    if (plat::IsDirectory(dir + "/" + name)) continue;
    const auto bytes = testutil::ReadBytes(dir + "/" + name);
    files[name] = std::string(bytes.begin(), bytes.end());
  }
  return files;
}

// Records the changes to files of `dir` while `command` runs.
std::vector<Event> Record(const std::string& dir, const std::function<void()>& command) {
  std::vector<Event> events;
  plat::SetFileEventHook([&](const plat::FileEvent& e) {
    const std::string name = NameIn(dir, e.path);
    if (name.empty()) return false;
    Event r{e.kind, name, e.to ? NameIn(dir, *e.to) : std::string(), e.offset, {}};
    if (e.kind == plat::FileEvent::feWrite) r.data.assign(static_cast<const char*>(e.data), e.count);
    events.push_back(std::move(r));
    return false;
  });
  try {
    command();
  } catch (...) {
    plat::SetFileEventHook(nullptr);
    throw;
  }
  plat::SetFileEventHook(nullptr);
  return events;
}

void Apply(Files& files, const Event& e) {
  switch (e.kind) {
    case plat::FileEvent::feWrite: {
      std::string& f = files[e.path];
      if (f.size() < e.offset + e.data.size()) f.resize(size_t(e.offset + e.data.size()), '\0');
      f.replace(size_t(e.offset), e.data.size(), e.data);
      break;
    }
    case plat::FileEvent::feSetSize: files[e.path].resize(size_t(e.offset), '\0'); break;
    case plat::FileEvent::feCreate: files[e.path].clear(); break;
    case plat::FileEvent::feRename:
      if (files.count(e.path)) {
        files[e.to] = files[e.path];
        files.erase(e.path);
      }
      break;
    case plat::FileEvent::feRemove: files.erase(e.path); break;
    case plat::FileEvent::feSync:
    case plat::FileEvent::feSyncFolder: break;
  }
}

// Whether event `j` of the first `k` is durable at the cut: a sync of its file (a change of
// the folder: a sync of the folder) came after it.
bool Durable(const std::vector<Event>& events, size_t j, size_t k) {
  const Event& e = events[j];
  const bool folder = e.kind == plat::FileEvent::feCreate || e.kind == plat::FileEvent::feRename ||
                      e.kind == plat::FileEvent::feRemove;
  for (size_t i = j + 1; i < k; ++i) {
    if (folder && events[i].kind == plat::FileEvent::feSyncFolder) return true;
    if (!folder && events[i].kind == plat::FileEvent::feSync && events[i].path == e.path) return true;
  }
  return false;
}

void Materialize(const Files& files, const std::string& dir) {
  for (const std::string& name : plat::ListDirectory(dir))
    if (!plat::IsDirectory(dir + "/" + name)) plat::RemoveFile(dir + "/" + name);
  for (const auto& [name, bytes] : files) {
    if (name.find('/') != std::string::npos) continue;  // a work folder's files are not read
    testutil::WriteBytes(dir + "/" + name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
}

// The table as a power cut left it: it opens or fails with an engine message; every walk
// ends. Returns whether it opened.
bool ReadAsLeft(const std::string& table) {
  try {
    TDbfDataSet d;
    d.SetTableName(table);
    d.ReadOnly = true;
    d.Open();
    std::vector<std::string> orders = {""};
    if (auto* mdx = static_cast<TIndexFile*>(d.DbfFile()->ProductionIndex()))
      for (const auto& name : mdx->ListTagNames()) orders.push_back(name);
    for (const std::string& order : orders) {
      try {
        d.SetIndexName(order);
        for (d.First(); !d.Eof(); d.Next()) d.FieldByName("NAME")->AsString();
      } catch (const plat::Exception&) {
        // the damage error of an index a rebuild mends
      }
    }
    d.Close();
    return true;
  } catch (const plat::Exception&) {
    return false;  // an engine message
  }
}

// Rebuilding the index mends the table: afterwards every tag is sound.
void ExpectMended(const std::string& table) {
  {
    TDbfFile f(table);
    f.SetMode(amExclusiveOpen);
    f.SetIndexEngine(&IndexEngine());
    f.IndexPolicy = TDbfFile::ipSkip;
    f.OpenTable();
    const std::string mdx = ChangeFileExt(table, ".mdx");
    if (f.Header()[fmt::kMdxFlag] && plat::FileExists(mdx)) {
      std::vector<std::string> problems;
      const auto defs = ReadTagDefinitions(mdx, problems);
      RebuildIndexFile(f, mdx, true, defs, 0, problems);
    }
    f.CloseTable();
  }
  TDbfFile f(table);
  f.SetMode(amReadOnly);
  f.SetIndexEngine(&IndexEngine());
  f.OpenTable();
  if (auto* mdx = static_cast<TIndexFile*>(f.ProductionIndex())) {
    for (int t = 0; t < mdx->TagCount(); ++t) {
      mdx->SelectTagWithExpression(t);
      EXPECT_EQ(CheckCurrentTag(*mdx, 5), std::vector<std::string>{}) << mdx->CurrentIndexName();
    }
  }
  f.CloseTable();
}

struct Command {
  const char* what;
  std::function<void(const std::string& dir)> run;
  std::function<bool(TDbfDataSet&)> done;  // whether the change is there
};

bool HasRow(TDbfDataSet& d, const std::string& name, const std::string& note) {
  for (d.First(); !d.Eof(); d.Next())
    if (d.FieldByName("NAME")->AsString() == name) return note.empty() || d.FieldByName("NOTE")->AsString() == note;
  return false;
}

TDbfDataSet& OpenIn(TDbfDataSet& d, const std::string& dir) {
  d.SetTableName(dir + "/t.dbf");
  d.SyncOnClose = true;
  d.Open();
  return d;
}

// The table held alone, made durable when it closes.
std::unique_ptr<TDbfFile> OpenAlone(const std::string& dir) {
  auto f = std::make_unique<TDbfFile>(dir + "/t.dbf");
  f->SetMode(amExclusiveOpen);
  f->SetIndexEngine(&IndexEngine());
  f->SetSyncOnClose(true);
  f->OpenTable();
  return f;
}

void GoTo(TDbfDataSet& d, const std::string& name) {
  for (d.First(); !d.Eof(); d.Next())
    if (d.FieldByName("NAME")->AsString() == name) return;
  throw std::runtime_error("no row " + name);
}

const Command kCommands[] = {
    {"append",
     [](const std::string& dir) {
       TDbfDataSet d;
       OpenIn(d, dir).Append();
       d.FieldByName("NAME")->SetAsString("NEW");
       d.FieldByName("QTY")->SetAsFloat(4.5);
       d.FieldByName("NOTE")->SetAsString("a new note");
       d.Post();
       d.Close();
     },
     [](TDbfDataSet& d) { return HasRow(d, "NEW", "a new note"); }},
    {"update with key and memo changes",
     [](const std::string& dir) {
       TDbfDataSet d;
       GoTo(OpenIn(d, dir), "R5");
       d.Edit();
       d.FieldByName("NAME")->SetAsString("CHANGED");
       d.FieldByName("QTY")->SetAsFloat(99);
       d.FieldByName("NOTE")->SetAsString("a changed note");
       d.Post();
       d.Close();
     },
     [](TDbfDataSet& d) { return HasRow(d, "CHANGED", "a changed note") && !HasRow(d, "R5", ""); }},
    {"delete",
     [](const std::string& dir) {
       TDbfDataSet d;
       GoTo(OpenIn(d, dir), "R7");
       d.Delete();
       d.Close();
     },
     [](TDbfDataSet& d) { return !HasRow(d, "R7", ""); }},
    {"index",
     [](const std::string& dir) {
       auto f = OpenAlone(dir);
       AttachIndex(*f, "EXTRA", "QTY", db::ixDescending, true);
       f->StoreHeader();
       f->CloseTable();
     },
     [](TDbfDataSet& d) {
       d.SetIndexName("EXTRA");
       d.First();
       return !d.Eof() && d.FieldByName("QTY")->AsFloat() == 39;
     }},
    {"reindex",
     [](const std::string& dir) {
       auto f = OpenAlone(dir);
       RebuildIndex(*f, *static_cast<TIndexFile*>(f->ProductionIndex()), "");
       f->CloseTable();
     },
     [](TDbfDataSet& d) {
       d.SetIndexName("NAME");
       d.First();
       return !d.Eof() && d.FieldByName("NAME")->AsString() == "R0";
     }},
    {"create",
     [](const std::string& dir) {
       TDbfDataSet d;
       d.SetTableName(dir + "/n.dbf");
       d.SyncOnClose = true;
       d.OpenMode = omAutoCreate;
       d.FieldDefs.Add("NAME", db::ftString, 10, false);
       d.FieldDefs.Add("NOTE", db::ftMemo, 0, false);
       d.Open();
       d.Append();
       d.FieldByName("NAME")->SetAsString("FIRST");
       d.FieldByName("NOTE")->SetAsString("first note");
       d.Post();
       d.Close();
     },
     [](TDbfDataSet&) { return true; }},
};

// A table of 40 rows with memos and tags of several kinds (distinct, numeric, expression).
void MakeTable(const std::string& dir) {
  DbfGlobals().DefaultCodePage = 1252;
  DbfGlobals().DefaultLocale = 0x0809;
  auto f = testutil::NewTable(dir + "/t.dbf", fmt::kDBase4, {{"NAME", 'C', 10}, {"QTY", 'N', 8, 2}, {"NOTE", 'M', 10}});
  f->SetIndexEngine(&IndexEngine());
  f->CloseTable();
  TDbfDataSet d;
  d.SetTableName(dir + "/t.dbf");
  d.Open();
  for (int i = 0; i < 40; ++i) {
    d.Append();
    d.FieldByName("NAME")->SetAsString("R" + std::to_string(i));
    d.FieldByName("QTY")->SetAsFloat(i);
    d.FieldByName("NOTE")->SetAsString("note " + std::to_string(i));
    d.Post();
  }
  d.Close();
  TDbfFile t(dir + "/t.dbf");
  t.SetMode(amExclusiveOpen);
  t.SetIndexEngine(&IndexEngine());
  t.OpenTable();
  AttachIndex(t, "NAME", "NAME", db::ixPrimary, true);
  AttachIndex(t, "QTY", "QTY", 0, true);
  AttachIndex(t, "NQ", "NAME+STR(QTY,8,2)", db::ixDescending, true);
  t.StoreHeader();
  t.CloseTable();
}

}  // namespace

TEST(PowerCut, EveryStateACutCanLeaveOpensAndIsMended) {
  for (const Command& command : kCommands) {
    SCOPED_TRACE(command.what);
    testutil::TempDir work, scratch;
    MakeTable(work.Path());
    const Files before = Snapshot(work.Path());
    const std::vector<Event> events = Record(work.Path(), [&] { command.run(work.Path()); });
    ASSERT_FALSE(events.empty());
    std::mt19937 rng(uint32_t(events.size()));
    const std::string table = scratch.File(std::string(command.what) == "create" ? "n.dbf" : "t.dbf");
    int states = 0;
    for (size_t k = 0; k <= events.size(); ++k) {
      // Everything written up to the cut; only what a sync made durable; two samples between.
      for (int variant = 0; variant < 4; ++variant) {
        Files files = before;
        for (size_t j = 0; j < k; ++j)
          if (variant == 0 || Durable(events, j, k) || (variant >= 2 && rng() % 2 == 0)) Apply(files, events[j]);
        Materialize(files, scratch.Path());
        ++states;
        const bool created = std::string(command.what) == "create";
        if (created && !plat::FileExists(table)) continue;  // a created table that never came
        // A table that was there opens whatever the cut; one being created may fail to.
        const bool opened = ReadAsLeft(table);
        if (!created) {
          EXPECT_TRUE(opened) << "the table no longer opens";
        }
        if (!opened) continue;
        if (variant == 1 && k == events.size()) {
          // The command synced last: its change survives losing everything unsynced.
          TDbfDataSet d;
          d.SetTableName(table);
          d.ReadOnly = true;
          d.Open();
          EXPECT_TRUE(command.done(d)) << "the change is lost";
          d.Close();
        }
        ExpectMended(table);
        if (HasFailure()) {
          ADD_FAILURE() << "at the cut after event " << k << " of " << events.size() << ", variant " << variant;
          return;
        }
      }
    }
    std::printf("%s: %zu changes recorded, %d power-cut states tried and survived\n", command.what, events.size(), states);
  }
}
