/*
 * Chooses a table's translation mode and applies it to NUL-terminated text, between the table's
 * code page and the ANSI one.
 */
#include "engine/translate.h"

#include <cstring>

#include "engine/globals.h"
#include "platform/text.h"

namespace dbf {

TTranslationMode ChooseTranslationMode(int table_code_page,
                                       const std::function<TDbfLanguageAction()>& on_warning,
                                       TTranslationMode previous) {
  const TDbfGlobals& g = DbfGlobals();
  const int cp = table_code_page == 0 ? g.DefaultOemCodePage : table_code_page;
  // ANSI is checked first, so when the ANSI and OEM code pages are the same the mode is tmAnsi.
  if (cp == g.AnsiCodePage) return tmAnsi;
  if (cp == g.DefaultOemCodePage) return tmOem;
  if (g.CodePageSupported(cp)) return tmCodePage;
  switch (on_warning ? on_warning() : lwKeepReadOnly) {
    case lwKeepReadOnly: return tmNone;
    case lwUseOem: return tmOem;
    case lwUseAnsi: return tmAnsi;
    default: return previous;  // any other value leaves the mode as it was
  }
}

int Translate(TTranslationMode mode, int table_code_page, const char* src, char* dst, bool to_table) {
  const int length = int(std::strlen(src));
  const TDbfGlobals& g = DbfGlobals();
  switch (mode) {
    case tmOem:
      if (to_table) plat::ConvertSingleByte(g.AnsiCodePage, g.DefaultOemCodePage, src, length, dst);
      else plat::ConvertSingleByte(g.DefaultOemCodePage, g.AnsiCodePage, src, length, dst);
      dst[length] = '\0';
      return length;
    case tmCodePage: {
      // The result is 0 and `dst` is left untouched.
      if (length > kMaxTranslateChars) return 0;
      const int from = to_table ? g.AnsiCodePage : table_code_page;
      const int to = to_table ? table_code_page : g.AnsiCodePage;
      // A direct byte-for-byte conversion is tried first; only when it fails does the text go
      // through UTF-16.
      if (plat::ConvertBytewise(from, to, src, length, dst)) {
        dst[length] = '\0';
        return length;
      }
      char16_t wide[kMaxTranslateChars];
      int n = plat::ToUtf16(from, src, length, wide, kMaxTranslateChars);
      if (n < 0) return 0;
      // Never more bytes than the source had.
      int m = plat::FromUtf16(to, wide, n, dst, length);
      if (m < 0) return 0;
      dst[m] = '\0';
      return m;
    }
    case tmNone:
    case tmAnsi:
    default:
      // No translation: the text and its terminator are copied as they are, with memmove allowing
      // overlap and nothing done when translating in place.
      if (dst != src) std::memmove(dst, src, size_t(length) + 1);
      return length;
  }
}

}  // namespace dbf
