// The start-up sequence: splash, main window, medicine table window and DCI browser.
#pragma once
#include <QPointer>
#include <QString>
#include <memory>

#include "app/medicine_window.h"

class QTranslator;

namespace app {

class TForm1;

class Startup {
 public:
  Startup();
  ~Startup();
  // Runs every step up to the event loop. The windows stay alive in this object.
  void Run();
  // Runs the event loop unless termination was requested; the program's exit code.
  int Exec();

  TForm1* MainWindow() const { return main_.get(); }
  TForm2* MedicineWindow() const { return medicine_; }
  bool TerminateRequested() const { return terminate_; }
  // What the splash showed when it closed.
  QString SplashCount, SplashVersion;
  bool HourglassShown = false;

 private:
  // Opens the medicine window and the DCI browser on the program's tables; false when the
  // medicine table is missing. Closes them again, before the tables are replaced.
  bool OpenTables();
  void CloseTables();

  std::unique_ptr<TForm1> main_;
  QPointer<TForm2> medicine_;
  bool terminate_ = false;
  std::unique_ptr<QTranslator> translator_;
};

}  // namespace app
