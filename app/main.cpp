// Velmora: a prescribing aid that looks medicines up by DCI, brand, ATC class and laboratory.
#include <QApplication>

#include <cstdio>
#include <string>

#include "app/startup.h"
#include "platform/exception.h"

int main(int argc, char** argv) {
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
