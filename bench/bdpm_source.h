// A full-size set of the public medicine database's files, made from the shared sample of
// real rows: each file copied `copies` times with the medicine, presentation and group codes
// of every copy moved out of the way of the others (the real set is about 28 times the
// sample: 15,700 medicines, 20,700 presentations, 16 MB of text).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.h"

namespace bench {

// The copy `k` of a line: the first field (a CIS code, or a group id in CIS_GENER_bdpm) and,
// where the file has them, the CIS and CIP7 codes changed in their leading digits.
inline std::string ShiftedLine(const std::string& line, const std::string& file, int k) {
  std::string out = line;
  auto shift = [&](size_t start, size_t length) {
    // "6abcdefg" -> "6" + copy number in two digits + "defg"-like tail: codes stay as long.
    if (start + length > out.size()) return;
    char prefix[4];
    std::snprintf(prefix, sizeof prefix, "%02d", k % 100);
    out[start + 1] = prefix[0];
    out[start + 2] = prefix[1];
  };
  auto field_start = [&](int field) {
    size_t at = 0;
    for (int f = 0; f < field; ++f) {
      at = out.find('\t', at);
      if (at == std::string::npos) return at;
      ++at;
    }
    return at;
  };
  if (file.rfind("CIS_GENER", 0) == 0) {
    out.insert(0, std::to_string(k));  // group ids of each copy apart
    // The CIS is the third field from the end of the fields that are filled.
    size_t end = out.find_last_not_of("\t\r\n") + 1;
    int tabs = 0;
    size_t at = end;
    while (at > 0 && tabs < 3)
      if (out[--at] == '\t') ++tabs;
    if (tabs == 3) shift(at + 1, 8);
    return out;
  }
  shift(0, 8);
  if (file.rfind("CIS_CIP_bdpm", 0) == 0) {
    const size_t cip = field_start(1);
    if (cip != std::string::npos) shift(cip, 7);
  }
  return out;
}

// Writes the full-size set into `dir` once; returns `dir`.
inline std::string FullSizeSource(const std::string& dir, const std::string& sample, int copies) {
  if (plat::FileExists(dir + "/CIS_bdpm.txt")) return dir;
  plat::MakeDirectory(dir);
  for (const char* name : {"CIS_bdpm.txt", "CIS_CIP_bdpm.txt", "CIS_COMPO_bdpm.txt", "CIS_GENER_bdpm.txt",
                           "CIS_CPD_bdpm.txt", "CIS_HAS_SMR_bdpm.txt"}) {
    std::ifstream in(sample + "/" + name, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    for (int k = 0; k < copies; ++k) {
      size_t at = 0;
      while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size() - 1;
        out << ShiftedLine(text.substr(at, end + 1 - at), name, k);
        at = end + 1;
      }
    }
    if (!out) std::abort();
  }
  return dir;
}

}  // namespace bench
