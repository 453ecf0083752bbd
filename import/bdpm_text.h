// Reading the database's text files: finding them by their published names, deciding each
// one's encoding from its bytes, and walking its lines and tab-separated fields.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/bdpm_import.h"

namespace bdpm {

// The file of `dir` published as `stem` ("CIS_bdpm"): case ignored, with an optional date
// stamp or suffix after the stem and ".txt" or nothing after that; of several, the last by
// name (the newest stamp). Empty when there is none.
std::string FindSourceFile(const std::string& dir, const std::vector<std::string>& names, std::string_view stem);

// The file's text in UTF-8: as it is when its bytes are well-formed UTF-8 (a byte-order mark
// dropped), else read as Windows-1252. Sets the report's encoding.
std::string ReadSourceText(const std::string& path, FileReport& report);

// Lower case without accents, for comparing words ("Stupéfiants" -> "stupefiants").
std::string Fold(std::string_view utf8);

// Trims blanks (and no-break spaces) at both ends.
std::string_view Trim(std::string_view text);

// The lines of a source text with their fields; counts lines in the report, and keeps a
// skipped line's reason and, for the first few, its number.
class LineReader {
 public:
  LineReader(const std::string& text, FileReport& report) : text_(text), report_(report) {}
  // The next non-empty line; false at the end.
  bool Next();
  uint64_t Number() const { return number_; }
  // Fields of the line. A line with more than `expected` fields (a TAB inside a label) has
  // the extra ones joined into field `label`; trailing empty fields beyond `expected` are
  // dropped first. False (and the line skipped) when fewer than `minimum` remain.
  bool Fields(size_t expected, size_t minimum, size_t label);
  std::string_view Field(size_t i) const { return i < fields_.size() ? fields_[i] : std::string_view(); }
  void Skip(const std::string& reason);
  void Use() { ++report_.used; }
  void Orphan() {
    ++report_.orphans;
    Skip("médicament absent de CIS_bdpm");
  }

 private:
  const std::string& text_;
  FileReport& report_;
  size_t at_ = 0;
  uint64_t number_ = 0;
  std::string_view line_;
  std::vector<std::string_view> fields_;
  std::string joined_;
};

}  // namespace bdpm
