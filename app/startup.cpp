#include "app/startup.h"

#include <QApplication>
#include <QLabel>
#include <QCursor>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>

#include "app/dci_browser.h"
#include "app/fonts.h"
#include "app/main_window.h"
#include "app/medicine_window.h"
#include "app/program_text.h"
#include "app/splash.h"
#include "app/ui_services.h"
#include "dataset/dbf_dataset.h"
#include "platform/codepage.h"

namespace app {

Startup::Startup() = default;
Startup::~Startup() {
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

void Startup::Run() {
  InstallFontSubstitutes();
  // Every toolkit text in French, whatever LANG says: dates and sizes in the file dialogs too.
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  // The toolkit's own dialogs (file dialog, buttons) speak French like the program.
  if (!translator_) {
    translator_ = std::make_unique<QTranslator>();
    if (translator_->load(QLocale(QLocale::French, QLocale::France), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(translator_.get());
  }
  QApplication::setWindowIcon(QIcon(":/velmora.svg"));
  // A code page setting that cannot be used would make every text field read as empty.
  if (const std::string problem = plat::CodePageSettingProblem(); !problem.empty()) {
    Ui().Error(nullptr, QString::fromUtf8(problem.c_str()));
    terminate_ = true;
    return;
  }
  auto* splash = new Tspl;
  spl = splash;
  auto closing = [&] {
    QThread::msleep(500);  // a plain wait: the splash stays at least this long
    QApplication::processEvents();
    QApplication::restoreOverrideCursor();
    SplashCount = splash->StaticText1->text();
    SplashVersion = splash->StaticText2->text();
    splash->close();
    splash->deleteLater();
    spl = nullptr;
  };
  try {
    splash->show();
    splash->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    HourglassShown = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    QApplication::processEvents();
    QApplication::setApplicationName("Velmora");
    QGuiApplication::setDesktopFileName("org.velmora.Velmora");  // the desktop entry this window belongs to
    main_ = std::make_unique<TForm1>();
    QObject::connect(main_.get(), &TForm1::ReleaseTables, main_.get(), [this] { CloseTables(); });
    QObject::connect(main_.get(), &TForm1::ReopenTables, main_.get(), [this] {
      if (!OpenTables()) {
        // The new tables could not be read at all: the program cannot go on without them.
        main_->close();
      }
    });
    if (!OpenTables()) terminate_ = true;
  } catch (...) {
    closing();
    throw;
  }
  closing();
}

bool Startup::OpenTables() {
  auto* medicine = new TForm2;
  medicine_ = medicine;
  QObject::connect(medicine, &MdiChild::ShowChild, main_.get(), &TForm1::AddChild);
  main_->VersionText = [medicine] { return ToQt(medicine->Dbf1().FieldByName("VERSION")->AsString()); };
  const bool ok = medicine->FormCreate();
  main_->AddChild(medicine);
  return ok;
}

void Startup::CloseTables() {
  if (!medicine_) return;
  main_->VersionText = nullptr;
  // The browser's window first: it reads the medicine window's dataset.
  if (QWidget* browser = medicine_->Browser()) delete browser->parentWidget();
  delete medicine_->parentWidget();
  medicine_ = nullptr;
}

int Startup::Exec() {
  if (terminate_) return 0;
  main_->show();
  main_->FormShow();
  return QApplication::exec();
}

}  // namespace app
