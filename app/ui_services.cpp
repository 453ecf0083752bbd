/*
 * Implements the UI services with Qt message boxes and file dialogs, and keeps the services in
 * force behind one pointer. Ui returns whatever Current points to; SetUi replaces it, and null
 * puts a Qt implementation back. Message boxes are centred on the screen when they have no visible
 * parent, and file dialogs return an empty string on cancel.
 */
#include "app/ui_services.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace app {
namespace {

// A box whose parent is not on screen (at start-up) would sit in a corner: it goes to the
// middle of the screen instead.
int ExecCentred(QMessageBox& box, QWidget* parent) {
  if (!parent || !parent->isVisible()) {
    // The box is sized before the move, so its centre is computed from its final size.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
      box.move(screen->availableGeometry().center() - box.rect().center());
  }
  return box.exec();
}

class QtUi final : public UiServices {
 public:
  void Message(QWidget* parent, MessageIcon icon, const QString& text) override {
    // MessageIcon::None maps to no icon; every box is titled with the application's display name.
    QMessageBox box(icon == MessageIcon::Error         ? QMessageBox::Critical
                    : icon == MessageIcon::Information ? QMessageBox::Information
                                                       : QMessageBox::NoIcon,
                    QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    ExecCentred(box, parent);
  }
  void Error(QWidget* parent, const QString& text) override { Message(parent, MessageIcon::Error, text); }
  bool Ask(QWidget* parent, const QString& question) override {
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), question,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // No is the default button, so Enter alone answers no.
    box.setDefaultButton(QMessageBox::No);
    return ExecCentred(box, parent) == QMessageBox::Yes;
  }
  QString OpenFileName(QWidget* parent, const QString& filter) override {
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return RunFileDialog(dialog);
  }
  QString DirectoryName(QWidget* parent, const QString& caption) override {
    QFileDialog dialog(parent, caption);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return RunFileDialog(dialog);
  }
  QString SaveFileName(QWidget* parent, const QString& filter, const QString& suggested) override {
    QFileDialog dialog(parent, QString(), suggested, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    return RunFileDialog(dialog);
  }

 private:
  // Big enough that its name, size, kind and date columns show whole.
  static QString RunFileDialog(QFileDialog& dialog) {
    dialog.resize(820, 520);
    // Cancelling, or accepting with nothing selected, gives an empty string; otherwise the first
    // selected file is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
  }
  void SetClipboardText(const QString& text) override { QApplication::clipboard()->setText(text); }
  bool Exec(QDialog& dialog) override { return dialog.exec() == QDialog::Accepted; }
};

// A function-local pointer, first set to a static Qt implementation, returned by reference so that
// SetUi can reassign it.
UiServices*& Current() {
  static QtUi qt;
  static UiServices* current = &qt;
  return current;
}

}  // namespace

UiServices& Ui() { return *Current(); }

void SetUi(UiServices* services) {
  static QtUi qt;
  Current() = services ? services : &qt;
}

}  // namespace app
