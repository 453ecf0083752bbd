// Writes the demonstration tables GET.DBF, GET_ATC.DBF and GET_NOT.DBF from the facts in
// data/. Every value invented here (CIP codes, prices, lists, ratings, notes) is fictitious.
//   make_demo DATA_DIR OUT_DIR [--scale N]
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/table_writer.h"
#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/text.h"

using namespace dbf;

namespace {

constexpr int kCodePage = 850;  // the tables' code page (language driver 0x0E with French)

// Reads a semicolon-separated file into rows of cells, skipping the first line as a header and any
// empty line. A trailing carriage return is removed, so CRLF files read like LF ones. There is no
// quoting: every ';' splits, so "A01;x;" gives three cells, the last one empty.
std::vector<std::vector<std::string>> ReadFacts(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (header) {
      header = false;
      continue;
    }
    if (line.empty()) continue;
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
      size_t semi = line.find(';', start);
      // When semi is npos, semi - start wraps to a huge count, so substr takes the rest of the
      // line.
      cells.push_back(line.substr(start, semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  // Empty text gives no pieces; otherwise n separators give n+1 pieces, so "a||b" split at '|'
  // gives "a", "" and "b".
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// A small deterministic generator: the same seed gives the same tables.
struct Random {
  // Each Next advances a 64-bit linear congruential state and returns bits 33 to 63, so every
  // result fits in 31 bits. The constructor applies one step to the seed, so the first Next is
  // already two steps from it.
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  }
  // The result is the remainder, in 0 to n-1, so n must be positive.
  int Below(int n) { return int(Next() % uint32_t(n)); }
};

// Byte-wise xor-then-multiply hash. It seeds each substance's generator and picks laboratories, so
// the same names always give the same choices.
uint32_t Hash(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// The first matching test wins, so order matters: a form holding both "inhal" and "gel" is INHALEE
// because its test comes first. Anything that matches no test is ORALE.
std::string Route(const std::string& form) {
  auto has = [&](const char* s) { return form.find(s) != std::string::npos; };
  if (has("sol auric")) return "AURICULAIRE";
  if (has("collyre") || has("ophtalm")) return "OPHTALMIQUE";
  if (has("pulv nasale")) return "NASALE";
  if (has("pulv buccale") || has("gomme à mâcher")) return "BUCCALE";
  if (has("subling")) return "SUBLINGUALE";
  if (has("inhal")) return "INHALEE";
  if (has("disp transderm")) return "TRANSDERMIQUE";
  if (has("suppo") || has("susp rect")) return "RECTALE";
  if (has("vaginal") || has("ovule")) return "VAGINALE";
  if (has("sol inj") || has("pr sol inj") || has("perf")) return "INJECTABLE";
  if (has("crème") || has("pom") || has("gel") || has("lotion") || has("shampooing") || has("vernis") ||
      has("appl cutanée"))
    return "CUTANEE";
  return "ORALE";
}

// "20 mg gél gastro-résist" -> strength "20 mg", form "gél gastro-résist".
void SplitForm(const std::string& form, std::string& strength, std::string& rest) {
  // Among the first six words, a word equal to a unit, or one that contains '/' and starts with a
  // unit, moves the cut just past it, and the last such word wins. Example: "20 mg gél
  // gastro-résist" matches "mg" at index 1, so the cut is 2, the strength is "20 mg" and the rest
  // is "gél gastro-résist".
  static const char* units[] = {"mg", "g", "µg", "UI", "MUI", "%", "mL", "U", "mg/mL", "µg/dose", "mg/g",
                                "mg/24h", "µg/h", "mg/dose", "U/mL", "mg/5 mL"};
  std::vector<std::string> words = Split(form, ' ');
  size_t cut = 0;
  for (size_t i = 0; i < words.size() && i < 6; ++i)
    for (const char* u : units)
      if (words[i] == u || (words[i].find('/') != std::string::npos && words[i].rfind(u, 0) == 0)) cut = i + 1;
  strength.clear();
  rest.clear();
  for (size_t i = 0; i < words.size(); ++i) {
    std::string& target = i < cut ? strength : rest;
    if (!target.empty()) target += ' ';
    target += words[i];
  }
}

struct Presentation {
  // One row of GET.DBF before it is written; main copies each member into the column of the
  // matching name.
  std::string cip, vo, princi, nom, dos, pre, forme, si, listconv, ect, cod3, atc, repert, fleche, note_cip, labo, smr;
  double prixlist = 0, ecartprix = 0, prixuni = 0, prix = 0;
  int nouni = 0, sousgroupe = 0, ordre = 0;
};

using Table = TTableWriter;

// The local date as "YYYY-MM-DD", which becomes part of every row's VERSION text.
std::string Today() {
  plat::LocalTime t = plat::Now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

}  // namespace

// Reads the facts, builds every presentation in memory, and then writes the three tables, each one
// closed before the next is opened.
int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit makes the write fail with its reason
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_demo DATA_DIR OUT_DIR [--scale N]\n");
    return 2;
  }
  const std::string data = argv[1], out = argv[2];
  long scale = 0;
  // Only "--scale N" is read after the two folders, and other arguments are ignored. A non-numeric
  // N gives 0, which means no scaling.
  for (int i = 3; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--scale") scale = std::atol(argv[i + 1]);
  try {
    TDbfGlobals& g = DbfGlobals();
    g.DefaultCodePage = kCodePage;
    g.DefaultLocale = 0x040C;

    const auto atc = ReadFacts(data + "/atc.csv");
    const auto dci = ReadFacts(data + "/dci.csv");
    const auto brands = ReadFacts(data + "/brands.csv");
    const auto labs = ReadFacts(data + "/labs.csv");
    const auto group_notes = ReadFacts(data + "/notes.csv");
    std::map<std::string, std::vector<std::string>> brand_of;
    // Brands are keyed by the substance name in their first cell; a later row for the same name
    // replaces an earlier one.
    for (const auto& b : brands) brand_of[b[0]] = b;
    std::vector<std::string> princeps_labs;
    for (const auto& l : labs)
      if (l.size() > 1 && l[1] == "princeps") princeps_labs.push_back(l[0]);
    std::map<std::string, std::string> group_text;
    for (const auto& n : group_notes) group_text[n[0]] = n[1];

    // Classes with a note: about a third of them, some notes left empty.
    std::map<std::string, std::string> notes;
    // Every third ATC row gets an entry. Of those, every ninth one (i divisible by 27) keeps an
    // empty note: i = 0 and i = 27 give empty notes, while i = 3 gets the text.
    for (size_t i = 0; i < atc.size(); ++i) {
      if (i % 3 != 0) continue;
      const std::string& code = atc[i][0];
      std::string note;
      if (i % 27 != 0)
        note = "TEXTE DE DÉMONSTRATION, sans valeur médicale : ne pas utiliser pour prescrire.\r\n\r\nClasse " + code +
               " (" + atc[i][1] + "). " + group_text[code.substr(0, 1)];
      notes[code] = note;
    }

    // The presentations: a reference and its generics for every form of every substance.
    const std::string version = "DEMO " + Today();
    std::vector<Presentation> list;
    int group_number = 0;
    for (const auto& row : dci) {
      const std::string& code = row[0];
      const std::string& name = row[1];
      // operator[] adds an empty brand for a substance that has none, which then has no reference
      // name and no generic laboratories.
      const auto& brand = brand_of[name];
      const std::string princeps = brand.size() > 1 ? brand[1] : "";
      const std::vector<std::string> generic_labs = Split(brand.size() > 2 ? brand[2] : "", '|');
      // Seeding from the code and the name gives each substance the same prices and ratings from
      // run to run, wherever it stands in dci.csv.
      Random r(Hash(code + name));
      // Base price from 1.50 to 59.49: Below(5800) gives 0 to 5799 hundredths.
      const double base = 1.5 + r.Below(5800) / 100.0;
      const char* smr[] = {"IMP", "IMP", "IMP", "MOD", "FAI", "INS"};
      const std::string rating = smr[r.Below(6)];
      // One draw in three gives no list; otherwise a second draw picks list "1" or "2".
      const std::string list_kind = r.Below(3) == 0 ? "" : r.Below(2) ? "1" : "2";
      for (const std::string& form : Split(row[2], '|')) {
        ++group_number;
        Presentation ref;
        ref.princi = name;
        ref.vo = Route(form);
        SplitForm(form, ref.dos, ref.pre);
        ref.forme = ref.pre;
        ref.nouni = (const int[]){14, 28, 30, 20, 10, 60, 1}[r.Below(7)];
        // Every route but ORALE gets a box of 1, overriding the drawn size.
        if (ref.vo != "ORALE") ref.nouni = 1;
        ref.pre += " B/" + std::to_string(ref.nouni);
        ref.cod3 = code.substr(0, 3);
        ref.atc = code;
        ref.listconv = list_kind;
        ref.smr = rating;
        // "O" is set only when a note entry exists and its text is not empty; count is checked
        // first, so operator[] inserts nothing here.
        ref.note_cip = notes.count(code) && !notes[code].empty() ? "O" : "";
        ref.sousgroupe = group_number;
        const double strength_factor = 1.0 + r.Below(60) / 100.0;
        // The int cast truncates to cents instead of rounding: 10.5 * 1.33 = 13.965 becomes 1396
        // cents, so the price is 13.96.
        ref.prix = double(int((base * strength_factor) * 100)) / 100.0;
        ref.prixlist = ref.prix;
        std::vector<Presentation> members;
        if (!princeps.empty()) {
          Presentation p = ref;
          p.nom = princeps + " " + ref.dos;
          p.repert = "R";
          // Hashing the brand name picks the laboratory, so one brand keeps the same laboratory in
          // every form.
          p.labo = princeps_labs[Hash(princeps) % princeps_labs.size()];
          p.si = r.Below(8) == 0 ? "CE" : "";
          members.push_back(p);
        }
        for (const std::string& lab : generic_labs) {
          Presentation p = ref;
          p.nom = name.substr(0, 30) + " " + lab.substr(0, 12) + " " + ref.dos;
          p.repert = "G";
          p.labo = lab;
          // Generics cost 40 % to 69 % of the reference, truncated to cents; those below half of
          // it get "L" in ECT.
          p.prix = double(int(ref.prix * (0.4 + r.Below(30) / 100.0) * 100)) / 100.0;
          p.si = r.Below(6) == 0 ? "CE" : "";
          p.ect = p.prix < ref.prix * 0.5 ? "L" : "";
          members.push_back(p);
        }
        if (members.empty()) {  // no reference brand named and no generic: one plain presentation
          Presentation p = ref;
          p.nom = name + " " + ref.dos;
          p.repert = "R";
          p.labo = princeps_labs[Hash(name) % princeps_labs.size()];
          members.push_back(p);
        }
        for (size_t k = 0; k < members.size(); ++k) {
          Presentation& p = members[k];
          p.ordre = int(k) + 1;
          // The difference is truncated to cents; the reference row itself gets 0 and no arrow.
          p.ecartprix = double(int((p.prix - ref.prix) * 100)) / 100.0;
          p.prixuni = p.nouni ? p.prix / p.nouni : p.prix;
          p.fleche = p.prix < ref.prix ? "-" : "";
          list.push_back(p);
        }
      }
    }
    // With --scale the row count is N; rows past the end of the list reuse it in a cycle with
    // altered boxes and prices.
    const long count = scale > 0 ? scale : long(list.size());
    Random jitter(20061208);
    {
      Table get(out + "/GET.DBF", {{"CIP", 'C', 7, 0},        {"VO", 'C', 20, 0},         {"PRINCI", 'C', 60, 0},
                                   {"NOM_COMMER", 'C', 50, 0}, {"DOS", 'C', 30, 0},        {"PRE", 'C', 60, 0},
                                   {"SI", 'C', 2, 0},          {"PRIXLIST", 'N', 8, 2},    {"LISTCONV", 'C', 2, 0},
                                   {"ECARTPRIX", 'N', 8, 2},   {"ECT", 'C', 1, 0},         {"NOUNI", 'N', 6, 0},
                                   {"PRIXUNI", 'N', 8, 3},     {"COD3", 'C', 3, 0},        {"CODE_AT2", 'C', 7, 0},
                                   {"REPERT", 'C', 1, 0},      {"NUSOUSGROU", 'N', 5, 0},  {"NUORDRE", 'N', 5, 0},
                                   {"FLECHE", 'C', 1, 0},      {"PRIX", 'N', 8, 2},        {"NOTE_CIP", 'C', 1, 0},
                                   {"VERSION", 'C', 20, 0},    {"LABORATOIR", 'C', 40, 0}, {"SMRINS", 'C', 3, 0},
                                   {"FORME", 'C', 40, 0}});
      for (long i = 0; i < count; ++i) {
        Presentation p = list[size_t(i) % list.size()];
        if (i >= long(list.size())) {  // scaled copies: other box sizes and prices
          p.nouni = p.nouni * (2 + jitter.Below(3));
          // The text from the last " B/" onward is replaced by the new box size, so the old count
          // does not stay in PRE.
          p.pre = p.pre.substr(0, p.pre.rfind(" B/")) + " B/" + std::to_string(p.nouni);
          p.prix = double(int(p.prix * (1.5 + jitter.Below(100) / 100.0) * 100)) / 100.0;
          p.prixuni = p.prix / p.nouni;
        }
        char cip[8];
        // CIP codes have seven digits from 3000000 up: i = 0 gives "3000000" and i = 1 gives
        // "3007919". The modulus keeps every code at or below 9999999.
        std::snprintf(cip, sizeof cip, "%07ld", 3000000 + (i * 7919) % 7000000);
        // Each row is framed by Begin and End, and the columns are set by name in between.
        get.Begin();
        get.Text("CIP", cip);
        get.Text("VO", p.vo);
        get.Text("PRINCI", p.princi);
        get.Text("NOM_COMMER", p.nom);
        get.Text("DOS", p.dos);
        get.Text("PRE", p.pre);
        get.Text("SI", p.si);
        get.Number("PRIXLIST", p.prixlist);
        get.Text("LISTCONV", p.listconv);
        get.Number("ECARTPRIX", p.ecartprix);
        get.Text("ECT", p.ect);
        get.Number("NOUNI", p.nouni);
        get.Number("PRIXUNI", p.prixuni);
        get.Text("COD3", p.cod3);
        get.Text("CODE_AT2", p.atc);
        get.Text("REPERT", p.repert);
        get.Number("NUSOUSGROU", p.sousgroupe);
        get.Number("NUORDRE", p.ordre);
        get.Text("FLECHE", p.fleche);
        get.Number("PRIX", p.prix);
        get.Text("NOTE_CIP", p.note_cip);
        get.Text("VERSION", version);
        get.Text("LABORATOIR", p.labo);
        get.Text("SMRINS", p.smr);
        get.Text("FORME", p.forme);
        get.End();
      }
      get.Close();
    }
    {
      Table classes(out + "/GET_ATC.DBF", {{"CODE_AT2", 'C', 7, 0}, {"LIBELLE_AT", 'C', 80, 0}});
      for (const auto& row : atc) {
        classes.Begin();
        classes.Text("CODE_AT2", row[0]);
        classes.Text("LIBELLE_AT", row[1]);
        classes.End();
      }
      classes.Close();
    }
    {
      Table note_table(out + "/GET_NOT.DBF", {{"CODE_AT2", 'C', 7, 0}, {"NOTE", 'M', 10, 0}});
      // The notes map is ordered by code, so GET_NOT rows come out sorted by code; an empty note
      // leaves its memo unset.
      for (const auto& [code, text] : notes) {
        note_table.Begin();
        note_table.Text("CODE_AT2", code);
        if (!text.empty()) note_table.Memo("NOTE", text);
        note_table.End();
      }
      note_table.Close();
    }
    // The count printed is the number of GET rows written, which --scale can raise above the
    // number of built presentations.
    std::printf("make_demo: %ld presentations, %zu classes, %zu notes in %s\n", count, atc.size(), notes.size(),
                out.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
