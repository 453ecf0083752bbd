#include "platform/system.h"

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace plat {

void SleepMs(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string ComputerName() {
  char buf[262] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(buf);
}

LocalTime Now() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  std::tm tm {};
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          int(tv.tv_usec / 1000)};
}

}  // namespace plat
