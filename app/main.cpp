// Velmora: a prescribing aid that looks medicines up by DCI, brand, ATC class and laboratory.
#include <QApplication>

#include <cstdio>
#include <string>

#include "app/startup.h"
#include "platform/exception.h"

int main(int argc, char** argv) {
  // Answered before any window: the terminal asked.
  if (argc == 2 && (std::string(argv[1]) == "--version" || std::string(argv[1]) == "--help")) {
    if (std::string(argv[1]) == "--version") std::printf("velmora %s\n", VELMORA_VERSION);
    else
      std::printf(
          "usage : velmora [--help | --version]\n"
          "Aide à la prescription en DCI et génériques : médicaments par DCI, nom commercial, classe ATC\n"
          "et laboratoire ; prix, prix unitaires, équivalents ; notes de classe ; tables dBase.\n"
          "Tables lues dans le dossier du programme, ou dans ~/.local/share/velmora quand le dossier du\n"
          "programme n'est pas modifiable ; réglages dans velmora.ini (dossier du programme, sinon\n"
          "~/.config/velmora). Voir aussi velmora-import(1) et dbftool(1).\n");
    return 0;
  }
  // Errors that reach no window (a file closed by a destructor, a failed undo): the
  // terminal, or the journal of the desktop session.
  plat::SetSecondaryErrorSink([](const std::string& subject, const std::string& text) {
    std::fprintf(stderr, "velmora: %s: %s\n", subject.c_str(), text.c_str());
  });
  QApplication application(argc, argv);
  app::Startup startup;
  startup.Run();
  return startup.Exec();
}
