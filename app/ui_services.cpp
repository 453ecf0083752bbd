#include "app/ui_services.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace app {
namespace {

class QtUi final : public UiServices {
 public:
  void Message(QWidget* parent, MessageIcon icon, const QString& text) override {
    QMessageBox box(icon == MessageIcon::Error         ? QMessageBox::Critical
                    : icon == MessageIcon::Information ? QMessageBox::Information
                                                       : QMessageBox::NoIcon,
                    QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.exec();
  }
  void Error(QWidget* parent, const QString& text) override { Message(parent, MessageIcon::Error, text); }
  bool Ask(QWidget* parent, const QString& question) override {
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), question,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }
  QString OpenFileName(QWidget* parent, const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
  }
  void SetClipboardText(const QString& text) override { QApplication::clipboard()->setText(text); }
  bool Exec(QDialog& dialog) override { return dialog.exec() == QDialog::Accepted; }
};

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
