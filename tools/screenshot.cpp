// Build aid for the desktop files: starts Velmora on its demonstration tables (offscreen), lets
// it settle and saves a picture of the main window; or renders the icon at the standard sizes.
//   screenshot OUT.png [WIDTH HEIGHT]
//   screenshot --icons ICON.svg OUT_DIR     (OUT_DIR/NxN.png for N = 16 ... 512)
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMdiArea>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

#include "app/main_window.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) return 2;
  if (std::string(argv[1]) == "--icons") {
    if (argc < 4) return 2;
    const QIcon icon(QString::fromLocal8Bit(argv[2]));
    QDir().mkpath(argv[3]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
      const QString out = QString("%1/%2x%2.png").arg(argv[3]).arg(size);
      if (!icon.pixmap(size, size).toImage().scaled(size, size).save(out)) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(out));
        return 1;
      }
    }
    return 0;
  }
  app::Startup startup;
  startup.Run();
  app::TForm1* w = startup.MainWindow();
  w->resize(argc > 3 ? std::atoi(argv[2]) : 1100, argc > 3 ? std::atoi(argv[3]) : 700);
  w->show();
  w->FormShow();
  int status = 0;
  QTimer::singleShot(300, [&] {
    if (!w->grab().save(argv[1])) {
      std::fprintf(stderr, "screenshot: cannot write %s\n", argv[1]);
      status = 1;
    }
    QApplication::quit();
  });
  QApplication::exec();
  return status;
}
