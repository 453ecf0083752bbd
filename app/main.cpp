// Velmora: a prescribing aid that looks medicines up by DCI, brand, ATC class and laboratory.
#include <QApplication>

#include "app/startup.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  app::Startup startup;
  startup.Run();
  return startup.Exec();
}
