// Shared pieces of the window tests: answered message boxes and small fixture tables.
#pragma once
#include <QDialog>
#include <QString>
#include <functional>
#include <QStringList>
#include <string>
#include <vector>

#include "app/ui_services.h"

namespace apptest {

// Records every message box instead of showing it.
class FakeUi : public app::UiServices {
 public:
  struct Shown {
    app::MessageIcon icon;
    QString text;
  };
  std::vector<Shown> shown;
  QString next_file;
  QString clipboard;

  void Message(QWidget*, app::MessageIcon icon, const QString& text) override { shown.push_back({icon, text}); }
  void Error(QWidget*, const QString& text) override { shown.push_back({app::MessageIcon::Error, text}); }
  // Questions asked, answered by `yes`.
  std::vector<QString> asked;
  bool yes = true;
  bool Ask(QWidget*, const QString& question) override {
    asked.push_back(question);
    return yes;
  }
  QString OpenFileName(QWidget*, const QString&) override { return next_file; }
  QString next_directory;
  QString DirectoryName(QWidget*, const QString&) override { return next_directory; }
  QString save_file;
  QString SaveFileName(QWidget*, const QString&, const QString&) override { return save_file; }
  void SetClipboardText(const QString& text) override { clipboard = text; }
  // Fills a dialog as a user would; false cancels it.
  std::function<bool(QDialog&)> answer;
  bool Exec(QDialog& dialog) override { return answer ? answer(dialog) : false; }
};

// A key pressed as a user would: it goes to whatever has the keyboard focus, and the event
// loop runs before the next one.
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Text typed a key at a time, each to the widget that has the focus when it is typed (the
// first key typed into a grid cell opens its editor, which takes the rest).
void Type(const QString& text);

struct Medicine {
  std::string cip, nom, princi, pre, vo, prix, prixuni, listconv, si, repert, smr, labo, code;
  std::string dos{};  // the strength
};

// Writes GET.DBF (with the given medicines), GET_ATC.DBF and GET_NOT.DBF into `dir`.
void WriteTables(const std::string& dir, const std::vector<Medicine>& medicines,
                 const std::vector<std::pair<std::string, std::string>>& classes,
                 const std::vector<std::pair<std::string, std::string>>& notes, const std::string& version);

}  // namespace apptest
