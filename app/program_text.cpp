/*
 * Converts text between the engine's single-byte code page, taken from the dbf globals, and
 * QString. Pure ASCII is copied as Latin-1; otherwise a per-byte table is used when the code page
 * has one, and UTF-8 conversion when it does not.
 */
#include "app/program_text.h"

#include "engine/globals.h"
#include "platform/text.h"

namespace app {

QString ToQt(const std::string& program_text) {
  bool ascii = true;
  for (unsigned char c : program_text) ascii &= c < 0x80;
  if (ascii) return QString::fromLatin1(program_text.data(), qsizetype(program_text.size()));
  const int code_page = dbf::DbfGlobals().AnsiCodePage;
  // A table gives one UTF-16 unit per byte, so the result is exactly as long as the input.
  if (const char16_t* units = plat::ByteUnits(code_page)) {
    QString text(qsizetype(program_text.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (size_t i = 0; i < program_text.size(); ++i) out[i] = QChar(units[uint8_t(program_text[i])]);
    return text;
  }
  return QString::fromStdString(plat::ToUtf8(code_page, program_text));
}

std::string FromQt(const QString& text) {
  // Sized to the QString's length, one byte per UTF-16 unit, before either encoder fills it.
  std::string out(size_t(text.size()), '\0');
  if (plat::EncodeBytewise(dbf::DbfGlobals().AnsiCodePage, reinterpret_cast<const char16_t*>(text.utf16()),
                           int(text.size()), out.data()))
    return out;
  plat::FromUtf8(dbf::DbfGlobals().AnsiCodePage, text.toStdString(), out);
  return out;
}

}  // namespace app
