// Engine text is in the program's single-byte code page; the windows speak Unicode.
#pragma once
#include <QString>
#include <string>

namespace app {

QString ToQt(const std::string& program_text);
std::string FromQt(const QString& text);

}  // namespace app
