#include "app_fixture.h"

#include <tuple>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "platform/file.h"
#include "platform/text.h"

namespace apptest {
namespace {

class Writer {
 public:
  Writer(const std::string& path, const std::vector<std::tuple<const char*, char, int, int>>& fields) : file_(path) {
    file_.SetMode(dbf::amExclusiveCreate);
    file_.SetDbfVersion(dbf::fmt::kDBase4);
    file_.OpenTable();
    dbf::TDbfFieldDefs defs;
    for (const auto& [name, type, length, decimals] : fields) {
      defs.AddField(name, type, length, decimals);
    }
    file_.WriteNewStructure(defs);
    record_.resize(file_.RecordSize());
  }
  ~Writer() {
    file_.StoreHeader();
    file_.CloseTable();
  }
  void Begin() { file_.BlankRecord(record_.data()); }
  void Put(const char* field, const std::string& utf8) {
    std::string text;
    plat::FromUtf8(file_.TableCodePage(), utf8, text);
    const dbf::TDbfFieldDef* d = file_.FindFieldDef(field);
    if (d->NativeFieldType() == 'N') text.insert(0, size_t(std::max(0, d->Size() - int(text.size()))), ' ');
    text.resize(size_t(d->Size()), ' ');
    std::copy(text.begin(), text.end(), record_.begin() + d->Offset);
  }
  void Memo(const char* field, const std::string& utf8) {
    std::string text;
    plat::FromUtf8(file_.TableCodePage(), utf8, text);
    uint32_t block = 0;
    file_.MemoFile()->WriteMemo(block, 0, text);
    int32_t stored = int32_t(block);
    file_.EncodeField(file_.FindFieldDef(field)->Index(), db::ftInteger, record_.data(), &stored);
  }
  void End() { file_.AppendRecord(record_.data()); }

 private:
  dbf::TDbfFile file_;
  std::vector<uint8_t> record_;
};

}  // namespace

void WriteTables(const std::string& dir, const std::vector<Medicine>& medicines,
                 const std::vector<std::pair<std::string, std::string>>& classes,
                 const std::vector<std::pair<std::string, std::string>>& notes, const std::string& version) {
  for (const char* name : {"GET.DBF", "GET_ATC.DBF", "GET_NOT.DBF", "GET_NOT.DBT"}) plat::RemoveFile(dir + "/" + name);
  {
    Writer get(dir + "/GET.DBF", {{"CIP", 'C', 7, 0},        {"VO", 'C', 20, 0},       {"PRINCI", 'C', 60, 0},
                                  {"NOM_COMMER", 'C', 50, 0}, {"PRE", 'C', 60, 0},      {"SI", 'C', 2, 0},
                                  {"LISTCONV", 'C', 2, 0},    {"PRIXUNI", 'N', 8, 3},   {"CODE_AT2", 'C', 7, 0},
                                  {"REPERT", 'C', 1, 0},      {"PRIX", 'N', 8, 2},      {"VERSION", 'C', 20, 0},
                                  {"LABORATOIR", 'C', 40, 0}, {"SMRINS", 'C', 3, 0}});
    for (const Medicine& m : medicines) {
      get.Begin();
      get.Put("CIP", m.cip);
      get.Put("NOM_COMMER", m.nom);
      get.Put("PRINCI", m.princi);
      get.Put("PRE", m.pre);
      get.Put("VO", m.vo);
      get.Put("PRIX", m.prix);
      get.Put("PRIXUNI", m.prixuni);
      get.Put("LISTCONV", m.listconv);
      get.Put("SI", m.si);
      get.Put("REPERT", m.repert);
      get.Put("SMRINS", m.smr);
      get.Put("LABORATOIR", m.labo);
      get.Put("CODE_AT2", m.code);
      get.Put("VERSION", version);
      get.End();
    }
  }
  {
    Writer atc(dir + "/GET_ATC.DBF", {{"CODE_AT2", 'C', 7, 0}, {"LIBELLE_AT", 'C', 80, 0}});
    for (const auto& [code, label] : classes) {
      atc.Begin();
      atc.Put("CODE_AT2", code);
      atc.Put("LIBELLE_AT", label);
      atc.End();
    }
  }
  {
    Writer note(dir + "/GET_NOT.DBF", {{"CODE_AT2", 'C', 7, 0}, {"NOTE", 'M', 10, 0}});
    for (const auto& [code, text] : notes) {
      note.Begin();
      note.Put("CODE_AT2", code);
      if (!text.empty()) note.Memo("NOTE", text);
      note.End();
    }
  }
}

}  // namespace apptest
