// Engine-wide settings: code pages, defaults for new tables and the computer name.
#pragma once
#include <string>
#include <vector>

namespace dbf {

class TDbfGlobals {
 public:
  TDbfGlobals();
  bool CodePageSupported(int code_page) const;

  std::vector<int> SupportedCodePages;
  int AnsiCodePage;             // the program's own text
  int DefaultOemCodePage;       // the system's OEM code page
  int DefaultCodePage;          // code page of new tables
  int DefaultLocale = 0x0809;   // locale of new tables
  bool DefaultFoxPro = false;   // FoxPro driver names for new tables
  std::string ComputerName;     // at most 261 bytes; written into lock fields
  // How long a file waits for a lock another program holds before it gives up with an
  // error; negative waits without limit. New files start with it.
  int LockWaitMs = 10000;
};

// The one settings object, made when first asked for.
TDbfGlobals& DbfGlobals();

}  // namespace dbf
