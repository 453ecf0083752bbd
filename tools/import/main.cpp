// velmora-import: builds the program's tables from the downloaded files of the public French
// medicine database.
//   velmora-import SOURCE_DIR [--to DIR] [--atc FILE] [--version TEXT] [--all]
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "import/bdpm_import.h"
#include "import/places.h"
#include "platform/file.h"
#include "platform/exception.h"
#include "platform/system.h"

namespace {

// The usage text goes to stdout for --help and to stderr together with argument errors.
const char kUsage[] =
    "usage : velmora-import DOSSIER_SOURCE [--to DOSSIER] [--atc FICHIER] [--version TEXTE] [--all]\n"
    "        velmora-import --help | --version\n"
    "  Construit GET.DBF, GET_ATC.DBF et GET_NOT.DBF à partir des fichiers de la base publique\n"
    "  des médicaments (CIS_bdpm, CIS_CIP_bdpm, CIS_COMPO_bdpm indispensables ; CIS_GENER_bdpm,\n"
    "  CIS_CPD_bdpm, CIS_HAS_SMR_bdpm et CIS_MITM utilisés s'ils sont là).\n"
    "  --to DOSSIER     où écrire les tables (par défaut là où le programme les lit : son dossier\n"
    "                   s'il peut y écrire, sinon ~/.local/share/velmora)\n"
    "  --atc FICHIER    les codes ATC (format CIS_MITM : CIS, code ATC, nom, lien)\n"
    "  --version TEXTE  la date des données (par défaut celle du fichier le plus récent)\n"
    "  --all            garder aussi les présentations qui ne sont pas commercialisées\n";

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit makes the write fail with its reason
  // Errors passed to the platform layer's secondary sink are printed to stderr under the program's
  // prefix.
  plat::SetSecondaryErrorSink([](const std::string& subject, const std::string& text) {
    std::fprintf(stderr, "velmora-import: %s: %s\n", subject.c_str(), text.c_str());
  });
  // Alone, --version names the program's version; after a source folder it takes the data's.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("velmora-import %s\n", VELMORA_VERSION);
    return 0;
  }
  bdpm::ImportOptions options;
  std::string program_dir = plat::ExecutableDirectory();
  // A trailing slash is dropped unless the directory is the root "/", whose size is 1.
  if (program_dir.size() > 1 && program_dir.back() == '/') program_dir.pop_back();
  options.label_dirs = {program_dir};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it; a missing value exits
    // with status 2 and prints the usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velmora-import: %s attend une valeur\n%s", arg.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--to") {
      options.target_dir = value();
    } else if (arg == "--atc") {
      options.atc_file = value();
    } else if (arg == "--version") {
      options.version = value();
    } else if (arg == "--all") {
      options.all_presentations = true;
    } else if (arg.rfind("--", 0) == 0 || !options.source_dir.empty()) {
      std::fprintf(stderr, "velmora-import: argument inconnu %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      options.source_dir = arg;
    }
  }
  if (options.source_dir.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.target_dir.empty()) {
    // Without --to, the target is the imports place for the program directory, created first; if
    // it cannot be created the program ends with status 1.
    options.target_dir = bdpm::PlacesFor(program_dir).imports;
    try {
      plat::MakeDirectories(options.target_dir);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora-import: %s\n", e.what());
      return 1;
    }
  }
  if (isatty(STDERR_FILENO))
    options.progress = [](int percent, const std::string& step) {
      std::fprintf(stderr, "\r%3d %% %-60s", percent, step.c_str());
      if (percent == 100) std::fputc('\n', stderr);
    };
  try {
    const bdpm::ImportReport report = bdpm::Import(options);
    const std::string text = report.Text();
    // A failed write or flush of the report counts as failure, with exit status 1.
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "velmora-import: le rapport n'a pas pu être écrit : %s\n", std::strerror(errno));
      return 1;
    }
  } catch (const std::exception& e) {
    // Ends a progress line left unfinished so that the error starts on its own line.
    if (isatty(STDERR_FILENO)) std::fputc('\n', stderr);
    std::fprintf(stderr, "velmora-import: %s\n", e.what());
    return 1;
  }
  return 0;
}
