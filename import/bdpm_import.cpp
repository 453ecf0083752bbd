/*
 * Imports the medicine data text files (CIS_bdpm and its companions) into the program's dBase
 * tables. Importer::Run finds the files and reads them in a fixed order. CIS_bdpm comes first,
 * since its CIS codes, kept in by_cis_, tie every later line to a medicine. Derive then builds the
 * substance and strength texts, InferAtc fills missing ATC codes, and existing labels and notes
 * are read. WriteTables writes GET.DBF, GET_ATC.DBF and, when none exists, an empty notes table,
 * all under temporary names. Replacement then swaps them in, restoring the old tables if a rename
 * fails. Import sets the dBase default code page and language for the run and restores them either
 * way.
 */
#include "import/bdpm_import.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "engine/dbf_file.h"
#include "engine/dbf_format.h"
#include "engine/dbt_file.h"
#include "engine/globals.h"
#include "engine/table_writer.h"
#include "import/bdpm_text.h"
#include "platform/civil_date.h"
#include "platform/file.h"
#include "platform/text.h"

namespace bdpm {

namespace {

// The tables' code page and language driver: that of the program's tables (850, French).
constexpr int kCodePage = 850;
constexpr int kLocale = 0x040C;
// At most this many examples are kept in each example list of the report.
constexpr size_t kExamples = 5;
constexpr int kMaxText = 254;     // the longest character field of a dBase table
// The widest a numeric field may grow in PendingTable::Write.
constexpr int kMaxNumeric = 20;

// --- the source data ---

struct Component {
  std::string element, name, strength;
  bool fraction = false;  // FT: the base the strength is given for
  // Ties a substance to a therapeutic fraction of the same element; an empty link ties nothing.
  std::string link;
};

struct Medicine {
  std::string name, form, routes, holders;
  std::vector<Component> components;
  // group 0 means no generic group and generic_type -1 no generic type. order is the position read
  // from the generic file.
  int group = 0, generic_type = -1, order = 0;
  bool list1 = false, list2 = false, narcotic = false, exception = false;
  // Starting at -1 lets the first readable opinion win. The date is a YYYYMMDD number, so numeric
  // order is date order.
  int smr_date = -1, smr_rank = -1;
  std::string smr;
  std::string atc;
  // Derived.
  std::string princi, dos, substances;
  // Set when a presentation of the medicine is written; the report counts these.
  bool kept = false;
};

struct Presentation {
  // Index into medicines_.
  size_t medicine;
  std::string cip, label;
  double price = 0;
  // Tells an absent price from a price of 0; an empty price field leaves it false.
  bool has_price = false;
  // 0 when UnitCount found no count; the tables then use 1.
  int units = 0;
};

// Parses a whole number of decimal digits; false for anything else.
template <typename T>
bool Whole(std::string_view text, T& value) {
  // Blanks around the digits are allowed. For a signed T, from_chars takes a leading minus ("-3");
  // a plus sign or trailing text ("42a") fails.
  text = Trim(text);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Splits on the separator, trims each item and drops empty ones: " orale; ;cutanée" with ';' and
// ", " gives "orale, cutanée".
std::string JoinTrimmed(std::string_view list, char separator, const char* joiner) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t at = list.find(separator, start);
    const std::string_view item = Trim(list.substr(start, at == std::string_view::npos ? at : at - start));
    if (!item.empty()) {
      if (!out.empty()) out += joiner;
      out += item;
    }
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// INS ranks 1 up to IMP at 4, and anything else ranks 0. ReadBenefit prefers the higher rank
// between opinions of one date.
int BenefitRank(std::string_view code) {
  static const char* kOrder[] = {"INS", "FAI", "MOD", "IMP"};
  for (int i = 0; i < 4; ++i)
    if (code == kOrder[i]) return i + 1;
  return 0;
}

// The medicine's name without its form, which has a field of its own: "DOLIPRANE 500 mg,
// comprimé" -> "DOLIPRANE 500 mg". Kept whole when the form cannot be told from the name.
std::string NameWithoutForm(const std::string& name, const std::string& form) {
  // Only the first word of the folded form is sought, at the start of the folded text after each
  // ", ". For "X, solution buvable, flacon" with the form "solution buvable", the first comma
  // matches and "X" is returned. An empty form, or one starting with a blank, keeps the name
  // whole.
  const std::string folded_form = Fold(form);
  const std::string first_word = folded_form.substr(0, folded_form.find(' '));
  if (first_word.empty()) return name;
  for (size_t at = name.find(", "); at != std::string::npos; at = name.find(", ", at + 1))
    if (Fold(std::string_view(name).substr(at + 2)).compare(0, first_word.size(), first_word) == 0)
      return std::string(Trim(std::string_view(name).substr(0, at)));
  return name;
}

// A valid ATC code: a letter, then the shape of the levels (A, A01, A01B, A01BC, A01BC01).
bool ValidAtc(const std::string& code) {
  // Lengths 2 and 6 stop partway through a level and are refused, as is anything over 7, before
  // kShape is indexed. Each character must be an upper-case letter or a digit as kShape says at
  // its place: "A01BC01" passes and "A0" fails.
  static const char kShape[] = "ADDAADD";  // letter or digit at each place
  if (code.empty() || code.size() == 2 || code.size() == 6 || code.size() > 7) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    const bool letter = code[i] >= 'A' && code[i] <= 'Z', digit = code[i] >= '0' && code[i] <= '9';
    if (kShape[i] == 'A' ? !letter : !digit) return false;
  }
  return true;
}

// --- the tables' code page ---

// UTF-8 to the tables' code page through one table of every character it holds; a few
// typographic signs that it lacks become their plain forms.
class Encoder {
 public:
  // For each byte from 0x20 up (skipping 0x7F), converts that one byte to UTF-8 in the code page
  // and records it under its code point. The first byte found for a code point is kept. Code
  // points above 0xFFFF are left out, and 0 marks a code point with no byte.
  Encoder() : to_byte_(0x10000, 0) {
    for (int b = 0x20; b < 0x100; ++b) {
      if (b == 0x7F) continue;
      const char byte = char(b);
      const std::string utf8 = plat::ToUtf8(kCodePage, std::string_view(&byte, 1));
      const char32_t c = Decode(utf8, 0).first;
      if (c < 0x10000 && !to_byte_[c]) to_byte_[c] = uint8_t(b);
    }
  }
  // Appends the text in the code page; counts what had to be replaced.
  void Append(std::string_view utf8, std::string& out, uint64_t& replaced) const {
    // ASCII, control characters included, is copied as it is. Mapped characters become their byte,
    // and the listed signs become plain substitutes. Only characters in the default case become
    // '?' and are counted.
    for (size_t i = 0; i < utf8.size();) {
      const auto [c, length] = Decode(utf8, i);
      i += length;
      if (c < 0x80) {
        out += char(c);
        continue;
      }
      if (c < 0x10000 && to_byte_[c]) {
        out += char(to_byte_[c]);
        continue;
      }
      switch (c) {
        case U'\u2018': case U'\u2019': case U'\u2032': out += '\''; break;
        case U'\u201C': case U'\u201D': case U'\u00AB': case U'\u00BB': out += '"'; break;
        case U'\u2013': case U'\u2014': case U'\u2010': case U'\u2011': out += '-'; break;
        case U'\u2026': out += "..."; break;
        case U'\u0153': out += "oe"; break;
        case U'\u0152': out += "OE"; break;
        case U'\u20AC': out += "EUR"; break;
        case U'\u00A0': case U'\u202F': case U'\u2009': out += ' '; break;
        default:
          out += '?';
          ++replaced;
      }
    }
  }

 private:
  // The lead byte alone sets the length, and continuation bytes past the end read as 0. Example:
  // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  static std::pair<char32_t, size_t> Decode(std::string_view s, size_t i) {
    const uint8_t c = uint8_t(s[i]);
    auto cont = [&](size_t k) { return i + k < s.size() ? char32_t(uint8_t(s[i + k]) & 0x3F) : char32_t(0); };
    if (c < 0x80) return {c, 1};
    if (c < 0xE0) return {char32_t(c & 0x1F) << 6 | cont(1), 2};
    if (c < 0xF0) return {char32_t(c & 0x0F) << 12 | cont(1) << 6 | cont(2), 3};
    return {char32_t(c & 0x07) << 18 | cont(1) << 12 | cont(2) << 6 | cont(3), 4};
  }
  // Code point (below 0x10000) to byte; 0 means the code page has no byte for it.
  std::vector<uint8_t> to_byte_;
};

// --- the tables ---

struct Column {
  // Field name as written to the table header.
  const char* name;
  // 'C' text, 'N' number, 'M' memo.
  char type;
  // length is the declared width, the least the field is given; decimals is the number of places
  // written for 'N' fields.
  int length, decimals;
};

// GET.DBF as the program knows it, FORME added: text fields grow where real values are longer.
const Column kGetColumns[] = {
    {"CIP", 'C', 7, 0},         {"VO", 'C', 20, 0},        {"PRINCI", 'C', 60, 0},    {"NOM_COMMER", 'C', 50, 0},
    {"DOS", 'C', 30, 0},        {"PRE", 'C', 60, 0},       {"SI", 'C', 2, 0},         {"PRIXLIST", 'N', 8, 2},
    {"LISTCONV", 'C', 2, 0},    {"ECARTPRIX", 'N', 8, 2},  {"ECT", 'C', 1, 0},        {"NOUNI", 'N', 6, 0},
    {"PRIXUNI", 'N', 8, 3},     {"COD3", 'C', 3, 0},       {"CODE_AT2", 'C', 7, 0},   {"REPERT", 'C', 1, 0},
    {"NUSOUSGROU", 'N', 5, 0},  {"NUORDRE", 'N', 5, 0},    {"FLECHE", 'C', 1, 0},     {"PRIX", 'N', 8, 2},
    {"NOTE_CIP", 'C', 1, 0},    {"VERSION", 'C', 20, 0},   {"LABORATOIR", 'C', 40, 0}, {"SMRINS", 'C', 3, 0},
    {"FORME", 'C', 40, 0}};
// GetField names the positions of kGetColumns in the same order, so the two must be kept aligned.
constexpr size_t kGetFields = std::size(kGetColumns);
enum GetField : size_t {
  fCip, fVo, fPrinci, fNom, fDos, fPre, fSi, fPrixList, fListConv, fEcartPrix, fEct, fNoUni, fPrixUni, fCod3,
  fCodeAt2, fRepert, fSousGroupe, fOrdre, fFleche, fPrix, fNoteCip, fVersion, fLabo, fSmr, fForme
};

// A table's values before it is written: each cell its bytes in the table's code page (numbers
// formatted), so that every field is made as wide as its longest value.
class PendingTable {
 public:
  // Widths start as the declared lengths; Write replaces them.
  explicit PendingTable(std::vector<Column> columns) : columns_(std::move(columns)), widths_(columns_.size(), 0) {
    for (size_t i = 0; i < columns_.size(); ++i) widths_[i] = columns_[i].length;
  }
  // Appends one row of empty cells. Cell, Text and Number always address the last row, so a row
  // must be begun before it is filled. A cell left empty is written as blanks.
  void Begin() { cells_.resize(cells_.size() + columns_.size()); }
  std::string& Cell(size_t field) { return cells_[cells_.size() - columns_.size() + field]; }
  void Text(size_t field, std::string_view utf8, const Encoder& encoder, uint64_t& replaced) {
    std::string& cell = Cell(field);
    cell.clear();
    encoder.Append(utf8, cell, replaced);
  }
  // Formats with the column's decimals: 2 places turn 3.456 into "3.46". A formatting failure
  // leaves the cell empty.
  void Number(size_t field, double value) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.*f", columns_[field].decimals, value);
    Cell(field).assign(text, size_t(std::max(n, 0)));
  }
  size_t Rows() const { return cells_.size() / columns_.size(); }

  // Writes the table to `path`; widths grow to the longest value, as far as the format lets.
  void Write(const std::string& path, ImportReport& report, const std::function<void(size_t)>& tick) {
    // Cells are stored row after row, so the index modulo the column count is the field.
    std::vector<int> longest(columns_.size(), 0);
    for (size_t i = 0; i < cells_.size(); ++i)
      longest[i % columns_.size()] = std::max(longest[i % columns_.size()], int(cells_[i].size()));
    dbf::TDbfFieldDefs defs;
    for (size_t f = 0; f < columns_.size(); ++f) {
      const int cap = columns_[f].type == 'C' ? kMaxText : kMaxNumeric;
      // The field is as wide as its longest value, never narrower than declared, and capped at 254
      // for text and 20 for numbers. A declared 60 with a longest value of 75 becomes 75 and is
      // reported. A value of 300 gets 254 and is cut below.
      const int width = std::min(cap, std::max(columns_[f].length, longest[f]));
      if (width > columns_[f].length)
        report.widened.push_back(std::string(columns_[f].name) + " : " + std::to_string(columns_[f].length) + " -> " +
                                 std::to_string(width));
      widths_[f] = width;
      defs.AddField(columns_[f].name, columns_[f].type, width, columns_[f].decimals);
    }
    // Any existing file is removed before the exclusive create.
    if (plat::FileExists(path)) plat::RemoveFile(path);
    dbf::TDbfFile file(path);
    file.SetMode(dbf::amExclusiveCreate);
    file.SetDbfVersion(dbf::fmt::kDBase4);
    file.SetSyncOnClose(true);
    file.OpenTable();
    file.WriteNewStructure(defs);
    // Filling each record with spaces also leaves the leading deletion-flag byte blank, which
    // marks a live record; ReadTable skips records marked '*'.
    std::vector<uint8_t> record(file.RecordSize());
    std::vector<int> offsets;
    for (size_t f = 0; f < columns_.size(); ++f) offsets.push_back(file.FindFieldDef(columns_[f].name)->Offset);
    for (size_t row = 0; row < Rows(); ++row) {
      std::fill(record.begin(), record.end(), uint8_t(' '));
      for (size_t f = 0; f < columns_.size(); ++f) {
        const std::string& cell = cells_[row * columns_.size() + f];
        const size_t width = size_t(widths_[f]);
        size_t n = cell.size();
        // Every cut value is counted, but only the first kExamples are quoted, converted back to
        // UTF-8.
        if (n > width) {
          n = width;
          if (++report.values_cut <= kExamples)
            report.cut_examples.push_back(std::string(columns_[f].name) + " : " + plat::ToUtf8(kCodePage, cell));
        }
        // Numbers stand at the right of their field, texts at the left.
        const size_t at = size_t(offsets[f]) + (columns_[f].type == 'C' ? 0 : width - n);
        // Example: a numeric field 8 wide holding "12.50" gets three spaces, then the value.
        std::copy_n(cell.data(), n, record.begin() + std::ptrdiff_t(at));
      }
      file.AppendRecord(record.data());
      // Reports rows 0, 2048, 4096 and so on.
      if (tick && row % 2048 == 0) tick(row);
    }
    // Writes the header once all records are appended.
    file.StoreHeader();
    file.CloseTable();
  }

 private:
  std::vector<Column> columns_;
  std::vector<int> widths_;
  std::vector<std::string> cells_;
};

// --- reading the files ---

class Importer {
 public:
  // Keeps only a reference, so the options must outlive the importer.
  explicit Importer(const ImportOptions& options) : options_(options) {}

  ImportReport Run();

 private:
  void Progress(int percent, const std::string& step) {
    if (options_.progress) options_.progress(percent, step);
  }
  // The report takes the text after the last '/'. When there is no '/', rfind's npos plus 1 wraps
  // to 0, giving the whole path.
  FileReport& NewReport(const std::string& path) {
    report_.files.emplace_back();
    report_.files.back().name = path.substr(path.rfind('/') + 1);
    return report_.files.back();
  }
  // Reads a file, or says which required one is missing.
  std::string Source(std::string_view stem, bool required);
  // Reads a file whose lines each belong to a medicine, named by its CIS code in field
  // `cis`: lines of medicines missing from CIS_bdpm are counted as orphans, the others go to
  // `each(lines, medicine index)`, which says whether it used the line (or skipped it, saying
  // why). `expected`, `minimum` and `label` are as LineReader::Fields takes them.
  template <typename Each>
  void ReadMedicineLines(const std::string& path, size_t expected, size_t minimum, size_t label, size_t cis,
                         Each each);

  void ReadMedicines(const std::string& path);
  void ReadCompositions(const std::string& path);
  void ReadGeneric(const std::string& path);
  void ReadConditions(const std::string& path);
  void ReadBenefit(const std::string& path);
  void ReadAtc(const std::string& path);
  void ReadPresentations(const std::string& path);
  void Derive();
  void InferAtc();
  void ReadLabelsAndNotes();
  void WriteTables();

  const ImportOptions& options_;
  ImportReport report_;
  std::vector<std::string> names_;
  std::vector<std::string> read_;  // the files read, for the version date
  // Source sizes in bytes, used to spread the reading progress over 0 to 70 percent.
  uint64_t bytes_total_ = 0, bytes_done_ = 0;
  std::vector<Medicine> medicines_;
  // CIS code to index in medicines_. Only ReadMedicines fills it, so it must run before every
  // other reader.
  std::unordered_map<uint32_t, size_t> by_cis_;
  std::vector<Presentation> presentations_;
  std::map<std::string, std::string> labels_;  // ATC code -> label (UTF-8)
  std::set<std::string> noted_;                // ATC codes with a note
  std::string notes_path_;                     // the user's notes table, when there is one
  Encoder encoder_;
};

std::string Importer::Source(std::string_view stem, bool required) {
  // names_ is the sorted listing of the source folder. An optional file that is not found comes
  // back empty, and Run skips its step.
  const std::string path = FindSourceFile(options_.source_dir, names_, stem);
  if (path.empty() && required)
    throw EImportError("Le fichier " + std::string(stem) + " est introuvable dans le dossier " + options_.source_dir +
                       " : c'est l'un des trois fichiers indispensables (CIS_bdpm, CIS_CIP_bdpm, CIS_COMPO_bdpm).");
  return path;
}

template <typename Each>
void Importer::ReadMedicineLines(const std::string& path, size_t expected, size_t minimum, size_t label, size_t cis,
                                 Each each) {
  // Each file gets its own report. A line that Fields rejects is passed over, an unreadable CIS is
  // skipped with its reason, and a CIS not loaded from CIS_bdpm counts as an orphan. Only a line
  // that each accepts is marked used.
  FileReport& r = NewReport(path);
  const std::string text = ReadSourceText(path, r);
  LineReader lines(text, r);
  while (lines.Next()) {
    if (!lines.Fields(expected, minimum, label)) continue;
    uint32_t code = 0;
    if (!Whole(lines.Field(cis), code)) {
      lines.Skip("code CIS illisible");
      continue;
    }
    const auto it = by_cis_.find(code);
    if (it == by_cis_.end()) {
      lines.Orphan();
      continue;
    }
    if (each(lines, it->second)) lines.Use();
  }
}

void Importer::ReadMedicines(const std::string& path) {
  FileReport& r = NewReport(path);
  const std::string text = ReadSourceText(path, r);
  LineReader lines(text, r);
  while (lines.Next()) {
    if (!lines.Fields(12, 5, 1)) continue;
    uint32_t cis = 0;
    if (!Whole(lines.Field(0), cis)) {
      lines.Skip("code CIS illisible");
      continue;
    }
    // The first line of a CIS code keeps it, so each code maps to exactly one medicine.
    if (by_cis_.count(cis)) {
      lines.Skip("code CIS en double");
      continue;
    }
    // The index is taken before emplace_back, so it is the new medicine's own index.
    by_cis_.emplace(cis, medicines_.size());
    Medicine& m = medicines_.emplace_back();
    m.name = Trim(lines.Field(1));
    m.form = Trim(lines.Field(2));
    // Both fields are ';'-separated lists, rejoined with ", " and with empty items dropped.
    m.routes = JoinTrimmed(lines.Field(3), ';', ", ");
    m.holders = JoinTrimmed(lines.Field(10), ';', ", ");
    lines.Use();
  }
}

void Importer::ReadCompositions(const std::string& path) {
  // CIS, element, substance code, substance name (may hold TABs), strength, its reference,
  // SA or FT, link number.
  ReadMedicineLines(path, 8, 7, 3, 0, [&](LineReader& lines, size_t index) {
    // Only SA (substance) and FT (fraction) lines are kept.
    const std::string_view nature = Trim(lines.Field(6));
    if (nature != "SA" && nature != "FT") {
      lines.Skip("nature du composant inconnue");
      return false;
    }
    Component c;
    c.element = Trim(lines.Field(1));
    c.name = Trim(lines.Field(3));
    c.strength = Trim(lines.Field(4));
    c.fraction = nature == "FT";
    c.link = Trim(lines.Field(7));
    if (c.name.empty()) {
      lines.Skip("substance sans nom");
      return false;
    }
    medicines_[index].components.push_back(std::move(c));
    return true;
  });
}

void Importer::ReadGeneric(const std::string& path) {
  // Group id, group label (may hold a TAB), CIS, generic type, order in the group.
  ReadMedicineLines(path, 5, 4, 1, 2, [&](LineReader& lines, size_t index) {
    int group = 0, type = 0, order = 0;
    // The group and the type must be readable. The order is optional: when it is unreadable it
    // stays 0.
    if (!Whole(lines.Field(0), group) || !Whole(lines.Field(3), type)) {
      lines.Skip("groupe ou type générique illisible");
      return false;
    }
    Whole(lines.Field(4), order);
    Medicine& m = medicines_[index];
    // A nonzero group means an earlier line has already placed the medicine.
    if (m.group) {  // a medicine in several groups: the first one counts
      lines.Skip("médicament déjà dans un autre groupe");
      return false;
    }
    m.group = group;
    m.generic_type = type;
    m.order = order;
    return true;
  });
}

void Importer::ReadConditions(const std::string& path) {
  ReadMedicineLines(path, 2, 2, 1, 0, [&](LineReader& lines, size_t index) {
    Medicine& m = medicines_[index];
    // Compared as folded text. The list and narcotic flags exclude one another in this chain,
    // while the exception flag is tested on its own. A line that matches nothing still counts as
    // used.
    const std::string condition = Fold(Trim(lines.Field(1)));
    if (condition == "liste i") m.list1 = true;
    else if (condition == "liste ii") m.list2 = true;
    else if (condition.rfind("stupefiant", 0) == 0) m.narcotic = true;
    // Either spelling of the apostrophe marks a medicine of exception.
    if (condition.find("medicament d'exception") != std::string::npos ||
        condition.find("medicament d\xe2\x80\x99" "exception") != std::string::npos)
      m.exception = true;
    return true;
  });
}

void Importer::ReadBenefit(const std::string& path) {
  // CIS, HAS file, reason, date (YYYYMMDD), level, text (may hold anything).
  ReadMedicineLines(path, 6, 5, 5, 0, [&](LineReader& lines, size_t index) {
    Medicine& m = medicines_[index];
    int date = 0;
    // BenefitCode returns the empty text when fewer than three letters are found, and the line is
    // then skipped.
    const std::string code = BenefitCode(Trim(lines.Field(4)));
    if (!Whole(lines.Field(3), date) || code.empty()) {
      lines.Skip("date ou niveau du service médical rendu illisible");
      return false;
    }
    // The latest opinion counts; of opinions of one day (several indications), the best.
    const int rank = BenefitRank(code);
    // Example: on 20200101, MOD (3) then IMP (4) leaves IMP. An INS opinion dated 20210101 then
    // replaces it, because a later date wins whatever the rank.
    if (date > m.smr_date || (date == m.smr_date && rank > m.smr_rank)) {
      m.smr_date = date;
      m.smr_rank = rank;
      m.smr = code;
    }
    return true;
  });
}

void Importer::ReadAtc(const std::string& path) {
  // CIS, ATC code, name, link.
  ReadMedicineLines(path, 4, 2, 2, 0, [&](LineReader& lines, size_t index) {
    std::string code(Trim(lines.Field(1)));
    // Upper-cased before validation, so lower-case codes pass. Only the first valid code of a
    // medicine is kept; later lines still count as used.
    for (char& c : code) c = char(std::toupper(uint8_t(c)));
    if (!ValidAtc(code)) {
      lines.Skip("code ATC invalide");
      return false;
    }
    if (medicines_[index].atc.empty()) medicines_[index].atc = code;
    return true;
  });
}

void Importer::ReadPresentations(const std::string& path) {
  // CIS, CIP7, label, status, marketing declaration, its date, CIP13, hospitals, rates,
  // price, price with fees, fee, conditions (the last may hold TABs).
  ReadMedicineLines(path, 13, 5, 12, 0, [&](LineReader& lines, size_t index) {
    const std::string_view cip = Trim(lines.Field(1));
    // Exactly seven ASCII digits.
    if (cip.size() != 7 || !std::all_of(cip.begin(), cip.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      lines.Skip("code CIP7 illisible");
      return false;
    }
    const bool active = Trim(lines.Field(3)) == "Présentation active";
    const bool marketed = Trim(lines.Field(4)) == "Déclaration de commercialisation";
    // Unless every presentation is asked for, one that is not both active and marketed is counted
    // as left out. Its line is still counted as used.
    if (!(active && marketed) && !options_.all_presentations) {
      ++report_.left_out;
      return true;  // read and understood: the presentation is not sold
    }
    Presentation p;
    p.medicine = index;
    p.cip = cip;
    p.label = Trim(lines.Field(2));
    const std::string_view price = Trim(lines.Field(9));
    // An empty price keeps the presentation with no price. A non-empty price that cannot be read
    // skips the whole line. has_price is assigned inside the condition.
    if (!price.empty() && !(p.has_price = ParsePrice(price, p.price))) {
      lines.Skip("prix illisible");
      return false;
    }
    p.units = UnitCount(p.label);
    presentations_.push_back(std::move(p));
    return true;
  });
}

// PRINCI and DOS: each substance once, the therapeutic fraction in place of the substance
// linked to it, with its strength; the substances' key for medicines of the same make-up.
void Importer::Derive() {
  // Substance names are kept in order of first appearance, so PRINCI and DOS list them in the
  // file's order.
  for (Medicine& m : medicines_) {
    std::vector<std::pair<std::string, std::string>> parts;  // name, strength
    // A name already listed is ignored, so the strength of its first appearance is the one kept.
    auto add = [&](const Component& c) {
      for (const auto& p : parts)
        if (p.first == c.name) return;
      parts.emplace_back(c.name, c.strength);
    };
    for (const Component& c : m.components) {
      // A fraction that a substance of the same element and link points to is left here, because
      // it is added in that substance's place.
      if (c.fraction) {
        // A fraction no substance is linked to stands for itself.
        const bool linked = std::any_of(m.components.begin(), m.components.end(), [&](const Component& s) {
          return !s.fraction && !s.link.empty() && s.link == c.link && s.element == c.element;
        });
        if (!linked) add(c);
        continue;
      }
      const Component* fraction = nullptr;
      for (const Component& f : m.components)
        if (f.fraction && !c.link.empty() && f.link == c.link && f.element == c.element) fraction = &f;
      add(fraction ? *fraction : c);
    }
    std::vector<std::string> names;
    for (const auto& [name, strength] : parts) {
      if (!m.princi.empty()) {
        m.princi += " + ";
        m.dos += " + ";
      }
      m.princi += name;
      m.dos += strength;
      names.push_back(name);
    }
    // The sorted names, each followed by '\n', make a key that ignores the order of the file:
    // "A\nB\n".
    std::sort(names.begin(), names.end());
    for (const auto& n : names) m.substances += n + '\n';
  }
}

// Medicines the ATC file does not name take the code their generic group's members agree
// on, else the code the medicines of exactly the same substances agree on.
void Importer::InferAtc() {
  // Kept per medicine for counting at the end.
  std::vector<uint8_t> way(medicines_.size(), 0);  // 1 direct, 2 group, 3 substances
  std::map<int, std::set<std::string>> by_group;
  for (size_t i = 0; i < medicines_.size(); ++i) {
    const Medicine& m = medicines_[i];
    if (m.atc.empty()) continue;
    way[i] = 1;
    // Only codes read from the ATC file vote for their group.
    if (m.group) by_group[m.group].insert(m.atc);
  }
  for (size_t i = 0; i < medicines_.size(); ++i) {
    Medicine& m = medicines_[i];
    if (!m.atc.empty() || !m.group) continue;
    const auto it = by_group.find(m.group);
    // A group lends its code only when all its coded members agree on exactly one.
    if (it != by_group.end() && it->second.size() == 1) {
      m.atc = *it->second.begin();
      way[i] = 2;
    }
  }
  std::map<std::string, std::set<std::string>> by_substances;
  // Built after the group step, so codes taken from groups vote here as well.
  for (const Medicine& m : medicines_)
    if (!m.atc.empty() && !m.substances.empty()) by_substances[m.substances].insert(m.atc);
  for (size_t i = 0; i < medicines_.size(); ++i) {
    Medicine& m = medicines_[i];
    if (!m.atc.empty() || m.substances.empty()) continue;
    const auto it = by_substances.find(m.substances);
    // Again only a single agreed code is used; a disagreement leaves the medicine without a code.
    if (it != by_substances.end() && it->second.size() == 1) {
      m.atc = *it->second.begin();
      way[i] = 3;
    }
  }
  // Counted per presentation, not per medicine.
  for (const Presentation& p : presentations_) {
    switch (way[p.medicine]) {
      case 1: ++report_.atc_direct; break;
      case 2: ++report_.atc_from_group; break;
      case 3: ++report_.atc_from_substances; break;
      default: ++report_.atc_none;
    }
  }
}

// Hands `each` the key and the value field of every live record of a table, as UTF-8 (the
// memo's text when the value field is a memo).
void ReadTable(const std::string& path, const char* key_field, const char* value_field,
               const std::function<void(const std::string& key, const std::string& value)>& each) {
  // Missing key or value fields read nothing and raise no error. A table with code page 0 is read
  // as kCodePage. Records are numbered from 1, and records marked '*' are skipped.
  dbf::TDbfFile file(path);
  file.SetMode(dbf::amReadOnly);
  file.OpenTable();
  const dbf::TDbfFieldDef* key = file.FindFieldDef(key_field);
  const dbf::TDbfFieldDef* value = file.FindFieldDef(value_field);
  if (!key || !value) {
    file.CloseTable();
    return;
  }
  const int code_page = file.TableCodePage() ? file.TableCodePage() : kCodePage;
  std::vector<uint8_t> record(file.RecordSize());
  for (uint32_t n = 1; n <= file.RecordCount(); ++n) {
    if (file.ReadRecords(n, 1, record.data()) != 1 || record[0] == '*') continue;
    auto text = [&](const dbf::TDbfFieldDef* d) {
      return std::string(Trim(plat::ToUtf8(code_page, std::string_view(reinterpret_cast<const char*>(record.data()) + d->Offset, size_t(d->Size())))));
    };
    std::string v;
    // For a memo field, the block number is decoded as an integer. Block 0 or an absent memo file
    // gives an empty value, and each is still called.
    if (value->NativeFieldType() == 'M') {
      int32_t block = 0;
      file.DecodeField(value->Index(), db::ftInteger, &block, record.data());
      if (block > 0 && file.MemoFile()) {
        std::string memo;
        file.MemoFile()->ReadMemo(uint32_t(block), memo);
        v = Trim(memo);
      }
    } else {
      v = text(value);
    }
    each(text(key), v);
  }
  file.CloseTable();
}

void Importer::ReadLabelsAndNotes() {
  // The target folder comes first. emplace never overwrites, so the first folder that labels a
  // code wins.
  std::vector<std::string> dirs{options_.target_dir};
  dirs.insert(dirs.end(), options_.label_dirs.begin(), options_.label_dirs.end());
  for (const std::string& dir : dirs) {
    const std::string path = plat::ResolveCaseInsensitive(dir + "/GET_ATC.DBF");
    if (!plat::FileExists(path)) continue;
    ReadTable(path, "CODE_AT2", "LIBELLE_AT", [&](const std::string& code, const std::string& label) {
      if (!code.empty() && !label.empty()) labels_.emplace(code, label);
    });
  }
  // Notes are read only from the target folder. A notes table that exists is kept even when it is
  // empty, because notes_path_ is set by its mere presence.
  const std::string notes = plat::ResolveCaseInsensitive(options_.target_dir + "/GET_NOT.DBF");
  if (plat::FileExists(notes)) {
    notes_path_ = notes;
    ReadTable(notes, "CODE_AT2", "NOTE", [&](const std::string& code, const std::string& note) {
      if (!note.empty()) noted_.insert(code);
    });
  }
}

}  // namespace

// --- parsers ---

bool ParsePrice(std::string_view text, double& value) {
  // Digits are gathered with all separators and blanks dropped, and after counts the digits since
  // the last separator. "1 234,56" gives 123456 with 2 digits after the last separator, so
  // 1234.56. "1.234" has 3 after, so it reads as thousands: 1234. "12," has 0 after: 12.
  std::string digits;
  size_t decimal_at = std::string::npos;  // digits before the decimal separator
  int after = 0;
  size_t last_separator = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      ++after;
    } else if (c == ',' || c == '.') {
      last_separator = digits.size();
      after = 0;
    } else if (c == ' ' || uint8_t(c) == 0xC2 || uint8_t(c) == 0xA0 || uint8_t(c) == 0xE2 || uint8_t(c) == 0x80 ||
               uint8_t(c) == 0xAF) {
      continue;  // blanks between thousands (no-break ones too)
    } else {
      return false;
    }
  }
  if (digits.empty()) return false;
  // The last separator is the decimal one when one or two digits follow it; other separators
  // stand between thousands.
  if (last_separator != std::string::npos && after >= 1 && after <= 2) decimal_at = last_separator;
  double whole = 0;
  for (size_t i = 0; i < digits.size(); ++i) whole = whole * 10 + (digits[i] - '0');
  // Divides by ten to the power of the digits after the decimal separator.
  value = decimal_at == std::string::npos ? whole : whole / std::pow(10.0, double(digits.size() - decimal_at));
  return true;
}

// Example: "3 plaquettes de 30 comprimés" gives lead 3 and n 30, hence 90. "flacon de 1 000
// comprimés" has no lead and gives 1000. A label with no number then countable word after "de"
// returns the lead, which may be 0.
int UnitCount(std::string_view label) {
  static const char* kCountable[] = {
      "comprim", "gelule",  "capsule",  "dose",       "sachet",    "ampoule",   "seringue",    "flacon",
      "ovule",   "suppositoire", "dispositif", "stylo", "poche", "unite", "pastille", "lyophilisat", "film",
      "implant", "cartouche", "tube",   "recipient", "inhalateur", "lingette", "pansement", "emplatre",
      "timbre",  "compresse", "gomme",  "baton",     "applicateur", "pipette", "granule",  "patch",
      "tablette", "plaquette", "bouteille", "pot",   "kit",       "stick",     "pilule",   "microgranule"};
  const std::string folded = Fold(label);
  std::vector<std::string_view> words;
  for (size_t at = 0; at < folded.size();) {
    const size_t end = std::min(folded.find(' ', at), folded.size());
    if (end > at) words.push_back(std::string_view(folded).substr(at, end - at));
    at = end + 1;
  }
  auto whole = [](std::string_view w, int& v) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           w.size() <= 6 && Whole(w, v);
  };
  auto countable = [&](std::string_view w) {
    for (const char* stem : kCountable)
      if (w.rfind(stem, 0) == 0) return true;
    return false;
  };
  // A number, and groups of three digits after it ("1 000").
  auto number_at = [&](size_t& i, int& value) {
    if (i >= words.size() || !whole(words[i], value)) return false;
    // Following words of exactly three digits join the number: "1" then "000" make 1000.
    while (i + 1 < words.size() && words[i + 1].size() == 3) {
      int group = 0;
      if (!whole(words[i + 1], group)) break;
      value = value * 1000 + group;
      ++i;
    }
    ++i;
    return true;
  };
  int lead = 0;
  size_t i = 0;
  // A leading number counts only when another word follows it, so a label that is nothing but a
  // number has no lead.
  if (int n = 0; number_at(i, n) && i < words.size() && n > 0) lead = n;
  for (size_t k = 0; k + 2 < words.size() + 1; ++k) {
    if (words[k] != "de") continue;
    size_t j = k + 1;
    int n = 0;
    // The first "de" followed by a positive number and a countable word decides. A lead of 1 or 0
    // leaves n alone.
    if (number_at(j, n) && j < words.size() && n > 0 && countable(words[j])) return lead > 1 ? lead * n : n;
  }
  return lead;
}

// Keeps the first three a-z letters of the folded text, upper-cased, skipping everything else:
// "insuffisant" gives "INS". With fewer than three letters, the result is empty.
std::string BenefitCode(std::string_view level) {
  std::string folded = Fold(Trim(level));
  std::string code;
  for (char c : folded) {
    if (c >= 'a' && c <= 'z') code += char(c - 'a' + 'A');
    if (code.size() == 3) break;
  }
  return code.size() == 3 ? code : std::string();
}

std::string ImportReport::Text() const {
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\n"; };
  line("Base publique des médicaments, " + version + " :");
  line("  " + std::to_string(presentations) + " présentations de " + std::to_string(medicines) +
       " médicaments importées, " + std::to_string(left_out) + " présentations non commercialisées laissées de côté.");
  line("  " + std::to_string(classes) + " classes ATC (" + std::to_string(classes_unlabelled) + " sans libellé connu).");
  line(notes_kept ? "  Les notes de GET_NOT.DBF sont conservées." : "  GET_NOT.DBF créé vide.");
  line("  Code ATC : " + std::to_string(atc_direct) + " du fichier ATC, " + std::to_string(atc_from_group) +
       " du groupe générique, " + std::to_string(atc_from_substances) + " des mêmes substances, " +
       std::to_string(atc_none) + " sans code.");
  if (no_unit_count) {
    line("  " + std::to_string(no_unit_count) + " conditionnements sans nombre d'unités lisible (compté 1), par exemple :");
    for (const auto& e : no_unit_examples) line("    " + e);
  }
  for (const auto& w : widened) line("  Champ élargi " + w);
  if (values_cut) {
    line("  " + std::to_string(values_cut) + " valeurs coupées, par exemple :");
    for (const auto& e : cut_examples) line("    " + e);
  }
  if (characters_replaced) line("  " + std::to_string(characters_replaced) + " caractères remplacés par « ? ».");
  for (const FileReport& f : files) {
    // A file's discarded lines are the sum over its skip reasons.
    uint64_t skipped = 0;
    for (const auto& [reason, n] : f.skipped) skipped += n;
    line(f.name + " (" + f.encoding + ") : " + std::to_string(f.lines) + " lignes, " + std::to_string(f.used) +
         " utilisées, " + std::to_string(skipped) + " écartées" +
         (f.orphans ? " dont " + std::to_string(f.orphans) + " de médicaments absents de CIS_bdpm" : std::string()) + ".");
    for (const auto& [reason, n] : f.skipped) line("    " + reason + " : " + std::to_string(n));
    for (const auto& [number, reason] : f.examples) line("    ligne " + std::to_string(number) + " : " + reason);
  }
  return out;
}

namespace {

// The name a table has in the folder (any case), or the name in capitals.
std::string TablePath(const std::string& dir, const std::string& name) {
  return plat::ResolveCaseInsensitive(dir + "/" + name);
}

// Renames the new tables into place, keeping the old ones until every rename is made: a
// failure puts back what was there.
class Replacement {
 public:
  // Commit renames in the order added and undoes in reverse order.
  void Add(const std::string& fresh, const std::string& final_path) { moves_.push_back({fresh, final_path, ""}); }
  void Commit(const std::string& dir) {
    size_t done = 0;
    try {
      for (; done < moves_.size(); ++done) {
        Move& m = moves_[done];
        // An existing table is first renamed to ".import-old-" plus its name in the same folder.
        if (plat::FileExists(m.final_path)) {
          m.backup = dir + "/.import-old-" + m.final_path.substr(m.final_path.rfind('/') + 1);
          plat::RenameFile(m.final_path, m.backup);
        }
        plat::RenameFile(m.fresh, m.final_path);
        m.moved = true;
      }
    } catch (...) {
      // Undoes from the failed move back to the first. A backup is put back when there is one.
      // Otherwise a new file that was moved into place is removed, since nothing stood there
      // before.
      for (size_t i = std::min(done + 1, moves_.size()); i-- > 0;) {
        Move& m = moves_[i];
        try {
          if (!m.backup.empty() && plat::FileExists(m.backup)) plat::RenameFile(m.backup, m.final_path);
          else if (m.moved) plat::RemoveFile(m.final_path);  // there was none before
        } catch (const std::exception& e) {
          // A failed restore is reported but not thrown, so the others are still restored and the
          // first error is the one rethrown.
          plat::ReportSecondaryError(m.final_path, e.what());
        }
      }
      throw;
    }
    // Backups are removed only after every rename has succeeded and the folder has been synced.
    plat::SyncDirectoryOf(dir + "/GET.DBF");
    for (const Move& m : moves_)
      if (!m.backup.empty()) plat::RemoveFile(m.backup);
  }
  // The new files, when the import stops before its renames.
  void RemoveFresh() {
    // Removes any new file still under its temporary name.
    for (const Move& m : moves_)
      if (plat::FileExists(m.fresh)) plat::RemoveFile(m.fresh);
  }

 private:
  struct Move {
    std::string fresh, final_path, backup;
    bool moved = false;  // the new file stands in place
  };
  std::vector<Move> moves_;
};

}  // namespace

void Importer::WriteTables() {
  const std::string dir = options_.target_dir;
  const std::string version = report_.version;
  uint64_t& replaced = report_.characters_replaced;

  // The reference product's price of each group for each box size, cheapest first.
  std::map<std::pair<int, int>, double> reference;
  // Only generic type 0 with a price counts. The key uses at least 1 unit, matching the lookup
  // below, which also uses 1 for an unknown count.
  for (const Presentation& p : presentations_) {
    const Medicine& m = medicines_[p.medicine];
    if (!m.group || m.generic_type != 0 || !p.has_price) continue;
    const auto key = std::make_pair(m.group, std::max(p.units, 1));
    const auto it = reference.find(key);
    if (it == reference.end() || p.price < it->second) reference[key] = p.price;
  }

  PendingTable get(std::vector<Column>(std::begin(kGetColumns), std::end(kGetColumns)));
  std::set<std::string> codes;
  for (const Presentation& p : presentations_) {
    Medicine& m = medicines_[p.medicine];
    m.kept = true;
    const int units = p.units > 0 ? p.units : 1;
    // Every unknown count is counted; only the first kExamples labels are quoted.
    if (p.units <= 0 && ++report_.no_unit_count <= kExamples) report_.no_unit_examples.push_back(p.label);
    get.Begin();
    get.Text(fCip, p.cip, encoder_, replaced);
    get.Text(fVo, m.routes, encoder_, replaced);
    get.Text(fPrinci, m.princi, encoder_, replaced);
    get.Text(fNom, NameWithoutForm(m.name, m.form), encoder_, replaced);
    get.Text(fDos, m.dos, encoder_, replaced);
    get.Text(fPre, p.label, encoder_, replaced);
    get.Text(fForme, m.form, encoder_, replaced);
    get.Text(fSi, m.exception ? "CE" : "", encoder_, replaced);
    // Narcotic takes precedence over list I, which takes precedence over list II.
    get.Text(fListConv, m.narcotic ? "S" : m.list1 ? "1" : m.list2 ? "2" : "", encoder_, replaced);
    get.Number(fNoUni, units);
    if (p.has_price) {
      get.Number(fPrix, p.price);
      get.Number(fPrixUni, p.price / units);
    }
    // Indexed by generic_type 0 to 4. Index 3 and any type outside 0 to 4 give a blank field.
    static const char* kRepert[] = {"R", "G", "C", "", "S"};
    if (m.group) {
      get.Text(fRepert, m.generic_type >= 0 && m.generic_type <= 4 ? kRepert[m.generic_type] : "", encoder_, replaced);
      get.Number(fSousGroupe, m.group);
      get.Number(fOrdre, m.order);
      // Compared only against the reference price for the same box size.
      const auto ref = reference.find({m.group, units});
      if (ref != reference.end()) {
        get.Number(fPrixList, ref->second);
        if (p.has_price) {
          get.Number(fEcartPrix, p.price - ref->second);
          // Example: reference 10.00 and price 4.50 give ECARTPRIX -5.50, FLECHE "-", and ECT "L"
          // because the price is below half the reference.
          if (p.price < ref->second) get.Text(fFleche, "-", encoder_, replaced);
          if (p.price < ref->second * 0.5) get.Text(fEct, "L", encoder_, replaced);
        }
      }
    }
    get.Text(fSmr, m.smr, encoder_, replaced);
    if (!m.atc.empty()) {
      get.Text(fCodeAt2, m.atc, encoder_, replaced);
      get.Text(fCod3, m.atc.substr(0, 3), encoder_, replaced);
      // Every level of the code becomes a class: "A01BC01" adds A, A01, A01B, A01BC and A01BC01,
      // while a shorter code adds only the levels it reaches.
      for (size_t n : {1, 3, 4, 5, 7})
        if (n <= m.atc.size()) codes.insert(m.atc.substr(0, n));
      // A note counts only for an exact match of the full code.
      if (noted_.count(m.atc)) get.Text(fNoteCip, "O", encoder_, replaced);
    }
    get.Text(fVersion, version, encoder_, replaced);
    get.Text(fLabo, m.holders, encoder_, replaced);
  }
  report_.presentations = get.Rows();
  // Counts the medicines that have at least one written presentation.
  for (const Medicine& m : medicines_) report_.medicines += m.kept;

  PendingTable classes({{"CODE_AT2", 'C', 7, 0}, {"LIBELLE_AT", 'C', 80, 0}});
  for (const std::string& code : codes) {
    classes.Begin();
    classes.Text(0, code, encoder_, replaced);
    const auto label = labels_.find(code);
    if (label == labels_.end()) ++report_.classes_unlabelled;
    // A class with no known label takes its code as the label and is counted as unlabelled.
    classes.Text(1, label != labels_.end() ? label->second : code, encoder_, replaced);
  }
  report_.classes = classes.Rows();

  // Written beside the old tables, then renamed into place.
  Replacement replacement;
  // The temporary names sit in the target folder, so each rename stays within that folder.
  const std::string get_new = dir + "/.import-GET.DBF", atc_new = dir + "/.import-GET_ATC.DBF";
  const std::string not_new = dir + "/.import-GET_NOT.DBF", dbt_new = dir + "/.import-GET_NOT.DBT";
  replacement.Add(atc_new, TablePath(dir, "GET_ATC.DBF"));
  replacement.Add(get_new, TablePath(dir, "GET.DBF"));
  report_.notes_kept = !notes_path_.empty();
  // A new notes table is made only when none exists, so users' notes are never replaced.
  if (!report_.notes_kept) {
    replacement.Add(dbt_new, TablePath(dir, "GET_NOT.DBT"));
    replacement.Add(not_new, TablePath(dir, "GET_NOT.DBF"));
  }
  try {
    // At least 1, so the progress division never divides by zero.
    const size_t rows = get.Rows() ? get.Rows() : 1;
    get.Write(get_new, report_, [&](size_t row) { Progress(80 + int(15 * row / rows), "Écriture de GET.DBF"); });
    classes.Write(atc_new, report_, nullptr);
    if (!report_.notes_kept) {
      // An empty notes table with a code field and a memo note.
      dbf::TTableWriter notes(not_new, {{"CODE_AT2", 'C', 7, 0}, {"NOTE", 'M', 10, 0}});
      notes.File().SetSyncOnClose(true);
      notes.Close();
    }
    Progress(97, "Remplacement des tables");
    // A program that has the tables open for writing keeps them: nothing is replaced under it.
    std::vector<std::unique_ptr<plat::File>> held;
    // Each existing table is opened exclusively and held during the renames. A failure to open
    // stops the import before anything is renamed, and the catch below removes the new files.
    for (const char* name : {"GET.DBF", "GET_ATC.DBF"}) {
      const std::string path = TablePath(dir, name);
      if (!plat::FileExists(path)) continue;
      try {
        held.push_back(plat::File::Open(path, plat::FileAccess::ExclusiveReadWrite, false));
      } catch (const plat::EFOpenError&) {
        throw EImportError("La table " + path + " est ouverte par un autre programme (Velmora ?) : fermez-le puis "
                           "recommencez l'importation. Les tables n'ont pas été modifiées.");
      }
    }
    replacement.Commit(dir);
    // The held tables are released only after every rename has succeeded.
    for (auto& h : held) h->Close();
  } catch (...) {
    // On any failure, the temporary tables are deleted and the error is rethrown.
    replacement.RemoveFresh();
    throw;
  }
}

ImportReport Importer::Run() {
  if (!plat::IsDirectory(options_.source_dir))
    throw EImportError("Le dossier " + options_.source_dir + " est introuvable.");
  if (!plat::IsDirectory(options_.target_dir))
    throw EImportError("Le dossier des tables " + options_.target_dir + " est introuvable.");
  names_ = plat::ListDirectory(options_.source_dir);
  // Sorted, so FindSourceFile always sees the listing in the same order.
  std::sort(names_.begin(), names_.end());

  const std::string cis = Source("CIS_bdpm", true), cip = Source("CIS_CIP_bdpm", true);
  const std::string compo = Source("CIS_COMPO_bdpm", true), gener = Source("CIS_GENER_bdpm", false);
  const std::string cpd = Source("CIS_CPD_bdpm", false), smr = Source("CIS_HAS_SMR_bdpm", false);
  // A given ATC file replaces the one found in the source folder, and it must exist.
  std::string atc = options_.atc_file.empty() ? Source("CIS_MITM", false) : options_.atc_file;
  if (!options_.atc_file.empty() && !plat::FileExists(atc))
    throw EImportError("Le fichier ATC " + atc + " est introuvable.");

  struct Step {
    std::string path;
    void (Importer::*read)(const std::string&);
    const char* what;
  };
  // CIS_bdpm must come first, because its reader alone fills by_cis_. Optional files with no path
  // are skipped.
  const Step steps[] = {{cis, &Importer::ReadMedicines, "Lecture des médicaments"},
                        {compo, &Importer::ReadCompositions, "Lecture des compositions"},
                        {gener, &Importer::ReadGeneric, "Lecture des groupes génériques"},
                        {cpd, &Importer::ReadConditions, "Lecture des conditions de prescription"},
                        {smr, &Importer::ReadBenefit, "Lecture des avis de la HAS"},
                        {atc, &Importer::ReadAtc, "Lecture des codes ATC"},
                        {cip, &Importer::ReadPresentations, "Lecture des présentations"}};
  // Sizes are measured up front, so progress can follow bytes read. Each handle opened here is
  // released at the end of its statement.
  uint64_t sizes[std::size(steps)] = {};
  for (size_t i = 0; i < std::size(steps); ++i)
    if (!steps[i].path.empty()) {
      sizes[i] = plat::File::Open(steps[i].path, plat::FileAccess::ReadOnly, false)->Size();
      bytes_total_ += sizes[i];
    }
  report_.files.reserve(std::size(steps));
  int32_t newest = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    if (s.path.empty()) continue;
    // Reading takes the progress from 0 to 70 percent, in proportion to the bytes already read.
    Progress(int(70 * bytes_done_ / std::max<uint64_t>(bytes_total_, 1)), s.what);
    (this->*s.read)(s.path);
    bytes_done_ += sizes[i];
    // The newest modification day among the files read dates the version.
    newest = std::max(newest, plat::ModificationDay(s.path));
  }
  // Nothing has been written yet, so stopping here leaves the tables as they were.
  if (presentations_.empty())
    throw EImportError("Aucune présentation commercialisée n'a été lue dans " + cip +
                       " : les tables n'ont pas été modifiées.");
  Progress(72, "Calcul des DCI et des classes");
  Derive();
  InferAtc();
  ReadLabelsAndNotes();
  // Without a given version, the day, month and year of the newest file are used. When that day is
  // unknown (0), the version is just "BDPM ".
  if (!options_.version.empty()) {
    report_.version = "BDPM " + options_.version;
  } else {
    std::string date;
    if (newest > 0) plat::AppendDayMonthYear(date, newest);
    report_.version = "BDPM " + date;
  }
  WriteTables();
  Progress(100, "Importation terminée");
  return report_;
}

ImportReport Import(const ImportOptions& options) {
  // New tables take the program's code page and language; the caller's defaults come back.
  dbf::TDbfGlobals& g = dbf::DbfGlobals();
  // Saved so that both the normal path and the error path can restore the caller's values.
  const int code_page = g.DefaultCodePage, locale = g.DefaultLocale;
  g.DefaultCodePage = kCodePage;
  g.DefaultLocale = kLocale;
  try {
    Importer importer(options);
    ImportReport report = importer.Run();
    g.DefaultCodePage = code_page;
    g.DefaultLocale = locale;
    return report;
  } catch (...) {
    g.DefaultCodePage = code_page;
    g.DefaultLocale = locale;
    throw;
  }
}

}  // namespace bdpm
