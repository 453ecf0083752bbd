// Message boxes, file dialogs and the clipboard, behind one small interface so that tests
// can answer them.
#pragma once
#include <QString>

#include "platform/exception.h"

class QDialog;
class QWidget;

namespace app {

enum class MessageIcon { None, Information, Error };

class UiServices {
 public:
  virtual ~UiServices() = default;
  // A message box with an OK button.
  virtual void Message(QWidget* parent, MessageIcon icon, const QString& text) = 0;
  // The toolkit's standard error box for an error that reached the event loop.
  virtual void Error(QWidget* parent, const QString& text) = 0;
  // A yes/no question; true for yes.
  virtual bool Ask(QWidget* parent, const QString& question) = 0;
  // The open dialog; empty when the user cancelled.
  virtual QString OpenFileName(QWidget* parent, const QString& filter) = 0;
  // A folder to read from, or empty when the user cancels.
  virtual QString DirectoryName(QWidget* parent, const QString& caption) = 0;
  // The file to write, or empty when the user cancels.
  virtual QString SaveFileName(QWidget* parent, const QString& filter, const QString& suggested) = 0;
  virtual void SetClipboardText(const QString& text) = 0;
  // Shows a dialog modally; true when it was closed with OK.
  virtual bool Exec(QDialog& dialog) = 0;
};

// The services in force (the Qt ones unless a test installed others).
UiServices& Ui();
void SetUi(UiServices* services);

// Runs a handler as the event loop would: an error is shown in the standard error box, the
// silent abort shows nothing.
template <typename Handler>
void RunGuarded(QWidget* parent, Handler handler) {
  try {
    handler();
  } catch (const plat::EAbort&) {
  } catch (const std::exception& e) {
    Ui().Error(parent, QString::fromUtf8(e.what()));
  }
}

}  // namespace app
