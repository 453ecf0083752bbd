/*
 * Fills the engine-wide settings from the platform the first time they are asked for, and hands
 * out that single instance.
 */
#include "engine/globals.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/system.h"

namespace dbf {

TDbfGlobals::TDbfGlobals()
    : SupportedCodePages(plat::InstalledCodePages()),
      AnsiCodePage(plat::AnsiCodePage()),
      DefaultOemCodePage(plat::OemCodePage()),
      DefaultCodePage(plat::AnsiCodePage()),
      ComputerName(plat::ComputerName().substr(0, 261)) {}

bool TDbfGlobals::CodePageSupported(int code_page) const {
  return std::find(SupportedCodePages.begin(), SupportedCodePages.end(), code_page) !=
         SupportedCodePages.end();
}

TDbfGlobals& DbfGlobals() {
  // A function-local static, built on the first call; C++11 makes that initialization thread-safe.
  static TDbfGlobals globals;
  return globals;
}

}  // namespace dbf
