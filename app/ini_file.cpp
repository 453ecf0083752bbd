/*
 * Keeps an INI file's sections and keys in memory, in file order. The constructor reads the file
 * once, ReadInteger and WriteInteger work on that copy, and nothing reaches the disk until
 * UpdateFile rewrites the whole file. Section and key names compare without regard to case.
 */
#include "app/ini_file.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace app {

TIniFile::TIniFile(QString path) : path_(std::move(path)) {
  QFile file(path_);
  // A missing or unreadable file leaves no sections: every read gives its fallback, and writes
  // start a new file.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith(';')) continue;
    if (line.startsWith('[') && line.endsWith(']')) {
      sections_.push_back({line.mid(1, line.size() - 2).trimmed(), {}});
      continue;
    }
    const auto eq = line.indexOf('=');
    // Lines with no "=", an empty key, or no section before them are dropped and do not survive
    // UpdateFile; neither do ";" comments.
    if (eq <= 0 || sections_.empty()) continue;
    sections_.back().keys.emplace_back(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int fallback) const {
  for (const auto& s : sections_) {
    if (s.name.compare(section, Qt::CaseInsensitive) != 0) continue;
    for (const auto& [k, v] : s.keys) {
      if (k.compare(key, Qt::CaseInsensitive) != 0) continue;
      bool ok = false;
      const bool hex = v.startsWith("0x", Qt::CaseInsensitive);
      // "0x1F" reads as 31; text that fails to convert gives the fallback.
      const int value = hex ? int(v.mid(2).toUInt(&ok, 16)) : v.toInt(&ok, 10);
      return ok ? value : fallback;
    }
  }
  return fallback;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  Section* target = nullptr;
  for (auto& s : sections_)
    if (s.name.compare(section, Qt::CaseInsensitive) == 0) target = &s;
  if (!target) {
    sections_.push_back({section, {}});
    target = &sections_.back();
  }
  for (auto& [k, v] : target->keys)
    if (k.compare(key, Qt::CaseInsensitive) == 0) {
      v = QString::number(value);
      return;
    }
  target->keys.emplace_back(key, QString::number(value));
}

bool TIniFile::UpdateFile() const {
  // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
  // leaves the old file as it was.
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  QTextStream out(&file);
  for (const auto& s : sections_) {
    out << '[' << s.name << "]\n";
    for (const auto& [k, v] : s.keys) out << k << '=' << v << '\n';
  }
  out.flush();
  return file.commit();
}

}  // namespace app
