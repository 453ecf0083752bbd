/*
 * Thin wrappers over POSIX calls for sleeping, the host name, the running program's folder,
 * write-access checks, the XDG data and settings folders, and the local clock to the millisecond.
 */
#include "platform/system.h"

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace plat {

void SleepMs(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string ComputerName() {
  char buf[262] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating zero even when the name is
  // cut; a failure gives an empty name.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(buf);
}

std::string ExecutableDirectory() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/";
  std::string path(buf, size_t(n));
  // readlink adds no terminator, so n gives the length; "/usr/bin/app" yields "/usr/bin/", and a
  // failed read yields "/".
  return path.substr(0, path.find_last_of('/') + 1);
}

bool CanWriteDirectory(const std::string& path) { return ::access(path.c_str(), W_OK | X_OK) == 0; }
bool CanWriteFile(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

namespace {
std::string XdgHome(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A value that is unset or does not begin with "/" falls back to $HOME plus the default path.
  if (value && value[0] == '/') return value;  // relative values are to be ignored
  const char* home = std::getenv("HOME");
  if (!home || !home[0]) return {};
  return std::string(home) + fallback;
}
}  // namespace

std::string UserDataHome() { return XdgHome("XDG_DATA_HOME", "/.local/share"); }
std::string UserConfigHome() { return XdgHome("XDG_CONFIG_HOME", "/.config"); }

LocalTime Now() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  std::tm tm {};
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tm);
  // tm counts years from 1900 and months from 0; 999999 microseconds become 999 milliseconds.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          int(tv.tv_usec / 1000)};
}

}  // namespace plat
