// A small INI file with the profile rules the program relies on: a missing key or a value
// that is no integer reads as the default; 0x / 0X introduces hexadecimal; keys are written
// in the order given.
#pragma once
#include <QString>
#include <utility>
#include <vector>

namespace app {

class TIniFile {
 public:
  explicit TIniFile(QString path);
  int ReadInteger(const QString& section, const QString& key, int fallback) const;
  void WriteInteger(const QString& section, const QString& key, int value);
  // Writes the file; false when it cannot be written.
  bool UpdateFile() const;

 private:
  struct Section {
    QString name;
    std::vector<std::pair<QString, QString>> keys;
  };
  QString path_;
  std::vector<Section> sections_;
};

}  // namespace app
