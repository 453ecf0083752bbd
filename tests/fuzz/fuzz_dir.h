// The folder a fuzz target writes its input into: in memory (/dev/shm) where there is one, so
// that a run spends its time in the code and not waiting for the disk.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <string>

inline std::string FuzzScratchDir(const std::string& name) {
  const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/velmora-fuzz-" + name + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) ::abort();
  return pattern;
}
