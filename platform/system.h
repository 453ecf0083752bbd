// Small operating-system services: sleeping, the computer name, the local clock.
#pragma once
#include <string>

namespace plat {

void SleepMs(unsigned milliseconds);

// The host name, as the lock field of shared tables records it.
std::string ComputerName();

// The directory of the running program, ending with "/".
std::string ExecutableDirectory();

// Whether this user may create and replace files in the folder; whether he may write the file.
bool CanWriteDirectory(const std::string& path);
bool CanWriteFile(const std::string& path);
// The user's own folders for data and settings (XDG: $XDG_DATA_HOME, else ~/.local/share;
// $XDG_CONFIG_HOME, else ~/.config), without a final "/"; empty when there is no home.
std::string UserDataHome();
std::string UserConfigHome();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();

}  // namespace plat
