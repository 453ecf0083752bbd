// Small operating-system services: sleeping, the computer name, the local clock.
#pragma once
#include <string>

namespace plat {

void SleepMs(unsigned milliseconds);

// The host name, as the lock field of shared tables records it.
std::string ComputerName();

// The directory of the running program, ending with "/".
std::string ExecutableDirectory();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();

}  // namespace plat
