// The program's single-byte character sets, as Windows calls them: the ANSI code page the
// program's own text is in, and the OEM code page of old DOS tables.
#pragma once

#include <string>

namespace plat {

// Derived from LC_ALL / LC_CTYPE / LANG; VELMORA_ACP and VELMORA_OEMCP override.
int AnsiCodePage();
int OemCodePage();

// Empty when VELMORA_ACP and VELMORA_OEMCP are unset or name a code page that can be converted;
// otherwise the message to stop with (every text field would read as empty).
std::string CodePageSettingProblem();

}  // namespace plat

#include <string>
#include <vector>

namespace plat {

// The code pages a converter exists for, ascending.
std::vector<int> InstalledCodePages();
// The converter name for a code page ("windows-1252", "ibm-850", ...), empty when none.
std::string ConverterName(int code_page);

}  // namespace plat
