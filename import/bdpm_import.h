// Builds the program's three tables from the public French medicine database: the monthly
// tab-separated files (CIS_bdpm, CIS_CIP_bdpm, CIS_COMPO_bdpm, and GENER, CPD, HAS_SMR and the
// ATC file CIS_MITM when present) become GET.DBF (one record per presentation), GET_ATC.DBF
// (the classes used, with their ancestors) and GET_NOT.DBF (the user's class notes, kept).
//
// All or nothing: the new tables are written beside the old ones under other names and take
// their places only when every one is written; a failure leaves the old tables as they were.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/exception.h"

namespace bdpm {

// An import that cannot be done: what and why, in French, for the user.
class EImportError : public plat::Exception {
 public:
  using Exception::Exception;
};

// Lines of one source file that were read and what became of them.
struct FileReport {
  std::string name;      // the file's name as found in the folder
  std::string encoding;  // "UTF-8" or "Windows-1252", decided from the bytes
  uint64_t lines = 0;    // non-empty lines
  uint64_t used = 0;
  uint64_t orphans = 0;  // lines of a medicine missing from CIS_bdpm
  std::map<std::string, uint64_t> skipped;                  // reason -> lines
  std::vector<std::pair<uint64_t, std::string>> examples;  // the first skipped: line number, reason
};

struct ImportReport {
  std::vector<FileReport> files;
  std::string version;               // the VERSION text written
  uint64_t medicines = 0;            // medicines with at least one presentation kept
  uint64_t presentations = 0;        // records of GET.DBF
  uint64_t left_out = 0;             // presentations not active or not declared marketed
  uint64_t classes = 0;              // records of GET_ATC.DBF
  uint64_t classes_unlabelled = 0;   // classes labelled with their code
  bool notes_kept = false;           // GET_NOT.DBF was there and is kept
  uint64_t no_unit_count = 0;        // labels with no count of units (NOUNI 1)
  std::vector<std::string> no_unit_examples;
  uint64_t values_cut = 0;           // texts longer than a field can hold
  std::vector<std::string> cut_examples;
  uint64_t characters_replaced = 0;  // characters the tables' code page has no place for
  std::vector<std::string> widened;  // "NOM_COMMER : 50 -> 112"
  uint64_t atc_direct = 0, atc_from_group = 0, atc_from_substances = 0, atc_none = 0;

  // The report as the command prints it and the program shows it.
  std::string Text() const;
};

struct ImportOptions {
  std::string source_dir;  // where the downloaded files are
  std::string target_dir;  // where the tables go
  std::string atc_file;    // CIS_MITM layout; empty: looked for in the source folder
  std::string version;     // the date of the data; empty: the newest file's date
  // Other folders whose GET_ATC.DBF names the classes (the program's own), after the target's.
  std::vector<std::string> label_dirs;
  bool all_presentations = false;  // keep presentations that are not active and marketed
  // Told how far the work is (0 to 100) and what it does now; may throw plat::EAbort.
  std::function<void(int percent, const std::string& step)> progress;
};

// Imports; throws EImportError (or the file error that stopped it) and leaves the old tables.
ImportReport Import(const ImportOptions& options);

// Parsers of the database's values, exposed for their tests.
// A price: decimal comma, and commas, points or blanks between thousands ("1,466,29"); false
// when the text holds no number.
bool ParsePrice(std::string_view text, double& value);
// The count of units of a presentation label ("3 plaquette(s) ... de 10 comprimé(s)" -> 30);
// 0 when none can be read.
int UnitCount(std::string_view label);
// The three capitals of a medical-benefit level ("Modéré" -> "MOD").
std::string BenefitCode(std::string_view level);

}  // namespace bdpm
