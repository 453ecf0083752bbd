// Where the program's tables and settings live. The program's own folder comes first, as it
// always did, when this user may write there; installed where only the administrator may
// write (/usr/lib/velmora), the user's tables and settings go to the user's own folders
// (XDG): the tables imported by the user there, the settings in ~/.config/velmora.
//
// Tables are read from, in this order:
//   1. the program's folder, when the user may write there;
//   2. the user's data folder ($XDG_DATA_HOME/velmora, else ~/.local/share/velmora), when it
//      holds a GET.DBF (the user imported the real data);
//   3. the program's folder (the tables installed with it, read only).
// Imports write where the tables are read from, the user's data folder in case 3.
// Settings (velmora.ini): the program's folder when writable, else
// $XDG_CONFIG_HOME/velmora (else ~/.config/velmora).
#pragma once
#include <string>

namespace bdpm {

struct Places {
  std::string tables;    // where the tables are read from
  std::string imports;   // where an import writes them
  std::string settings;  // the folder of velmora.ini
};

// The places for a program folder (no final "/"), whether the user may write there, and the
// user's XDG data and config homes (empty: none).
Places ChoosePlaces(const std::string& program_dir, bool program_writable, const std::string& data_home,
                    const std::string& config_home);
// The same for this user and this program folder.
Places PlacesFor(const std::string& program_dir);

}  // namespace bdpm
