#include "app/program_text.h"

#include "engine/globals.h"
#include "platform/text.h"

namespace app {

QString ToQt(const std::string& program_text) {
  for (unsigned char c : program_text)
    if (c >= 0x80) return QString::fromStdString(plat::ToUtf8(dbf::DbfGlobals().AnsiCodePage, program_text));
  return QString::fromLatin1(program_text.data(), qsizetype(program_text.size()));
}

std::string FromQt(const QString& text) {
  std::string out;
  plat::FromUtf8(dbf::DbfGlobals().AnsiCodePage, text.toStdString(), out);
  return out;
}

}  // namespace app
