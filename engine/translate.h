// Translation of table text between the table's code page and the program's ANSI one.
#pragma once
#include <cstdint>
#include <functional>

namespace dbf {

enum TTranslationMode : uint8_t { tmNone, tmAnsi, tmOem, tmCodePage };

// What to do with a table whose code page the system cannot convert.
enum TDbfLanguageAction : uint8_t { lwKeepReadOnly, lwUseOem, lwUseAnsi };

// Longest text (in characters) the code-page translation converts in one piece.
constexpr int kMaxTranslateChars = 1024;

// Chooses how a table's text is translated: code page 0 counts as the OEM code page; an
// unsupported code page asks `on_warning` (none: keep read-only, no translation), whose
// answer other than the three actions keeps `previous`, the mode before this open.
TTranslationMode ChooseTranslationMode(int table_code_page,
                                       const std::function<TDbfLanguageAction()>& on_warning,
                                       TTranslationMode previous = tmNone);

// Translates the NUL-terminated `src` into `dst` (room for strlen(src) + 1 bytes), towards
// the table or from it. Returns the length of the result; 0 (and `dst` untouched) when a
// code-page translation meets a text longer than 1024 characters.
int Translate(TTranslationMode mode, int table_code_page, const char* src, char* dst, bool to_table);

}  // namespace dbf
