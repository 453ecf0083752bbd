// Development aid: starts Velmora on its demonstration tables (offscreen), lets it settle and
// saves a picture of the main window.   screenshot OUT.png [WIDTH HEIGHT]
#include <QApplication>
#include <QMdiArea>
#include <QPixmap>
#include <QTimer>

#include "app/main_window.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) return 2;
  app::Startup startup;
  startup.Run();
  app::TForm1* w = startup.MainWindow();
  w->resize(argc > 3 ? std::atoi(argv[2]) : 1100, argc > 3 ? std::atoi(argv[3]) : 700);
  w->show();
  w->FormShow();
  QTimer::singleShot(300, [&] {
    w->grab().save(argv[1]);
    QApplication::quit();
  });
  return QApplication::exec();
}
