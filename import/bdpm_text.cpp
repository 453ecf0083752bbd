/*
 * Finds each source file by its published stem, turns its bytes into UTF-8 text, and walks that
 * text line by line and field by field. A LineReader keeps views into the text it was given, so
 * that text must outlive the reader and every field it hands out. Each line read, used or skipped
 * is counted in the FileReport the reader shares with its caller, so the report covers exactly the
 * lines passed to Next and Skip.
 */
#include "import/bdpm_text.h"

#include <algorithm>
#include <cctype>

#include "platform/file.h"
#include "platform/text.h"

namespace bdpm {

namespace {

// Only the first five skipped lines keep their line numbers; the reasons of all of them are still
// counted.
constexpr size_t kExamples = 5;  // skipped lines named in the report, per file

bool StampCharacter(char c) { return c == '_' || c == '-' || c == ' ' || c == '.' || std::isdigit(uint8_t(c)); }

}  // namespace

// Example: with stem "CIS_bdpm", "CIS_bdpm_utf8.txt" is refused because the rest after the stem
// holds letters, while a rest of digits, dots, dashes, underscores or blanks is taken; among the
// names taken, the greatest raw name wins.
std::string FindSourceFile(const std::string& dir, const std::vector<std::string>& names, std::string_view stem) {
  const std::string want = Fold(stem);
  std::string best;
  for (const std::string& name : names) {
    std::string folded = Fold(name);
    if (folded.size() >= 4 && folded.compare(folded.size() - 4, 4, ".txt") == 0) folded.resize(folded.size() - 4);
    if (folded.compare(0, want.size(), want) != 0) continue;
    const std::string_view rest = std::string_view(folded).substr(want.size());
    if (!std::all_of(rest.begin(), rest.end(), StampCharacter)) continue;  // another file's longer stem
    if (best.empty() || name > best) best = name;
  }
  return best.empty() ? best : dir + "/" + best;
}

// Short reads are repeated until the file's size is reached; a read of nothing ends the loop and
// the text is cut to what was got.
std::string ReadSourceText(const std::string& path, FileReport& report) {
  auto file = plat::File::Open(path, plat::FileAccess::ReadOnly, false);
  std::string bytes(size_t(file->Size()), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const size_t n = file->ReadAt(got, bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  // Plain ASCII is valid UTF-8 too, so such a file is reported as UTF-8; the byte-order mark is
  // dropped only on this path.
  if (plat::InvalidUtf8At(bytes) == std::string::npos) {
    report.encoding = "UTF-8";
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    return bytes;
  }
  report.encoding = "Windows-1252";
  return plat::ToUtf8(1252, bytes);
}

std::string Fold(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const uint8_t c = uint8_t(utf8[i]);
    if (c < 0x80) {
      out += char(std::tolower(c));
      continue;
    }
    // Latin-1 letters (two bytes, C3 xx) lose their accents; other characters stay.
    if (c == 0xC3 && i + 1 < utf8.size()) {
      static const char kBase[] = "aaaaaaaceeeeiiiidnooooo/ouuuuyty";  // U+00C0..U+00DF, lower
      const uint8_t d = uint8_t(utf8[i + 1]);
      // The low five bits of the second byte pick the slot, so a capital and its small letter
      // share one base letter.
      const int at = (d & 0x1F);
      if (d >= 0x80 && d <= 0xBF) {
        const char base = kBase[at];
        // This slot has no letter: the character is copied with both its bytes.
        if (at == 0x17) out += (d >= 0xA0 ? "\xC3\xB7" : "\xC3\x97");  // the signs keep their bytes
        else if (d == 0x9F) out += "ss";
        else out += base;
        ++i;
        continue;
      }
    }
    if (c == 0xC5 && i + 1 < utf8.size() && (uint8_t(utf8[i + 1]) == 0x93 || uint8_t(utf8[i + 1]) == 0x92)) {
      out += "oe";
      ++i;
      continue;
    }
    out += char(c);
  }
  return out;
}

// Loops at both ends because tabs, spaces and two-byte no-break spaces may be mixed in any order.
std::string_view Trim(std::string_view text) {
  auto blank_at_start = [&] {
    if (text.empty()) return size_t(0);
    if (text[0] == ' ' || text[0] == '\t') return size_t(1);
    if (text.size() >= 2 && uint8_t(text[0]) == 0xC2 && uint8_t(text[1]) == 0xA0) return size_t(2);
    return size_t(0);
  };
  auto blank_at_end = [&] {
    if (text.empty()) return size_t(0);
    if (text.back() == ' ' || text.back() == '\t') return size_t(1);
    if (text.size() >= 2 && uint8_t(text[text.size() - 2]) == 0xC2 && uint8_t(text.back()) == 0xA0) return size_t(2);
    return size_t(0);
  };
  while (size_t n = blank_at_start()) text.remove_prefix(n);
  while (size_t n = blank_at_end()) text.remove_suffix(n);
  return text;
}

// Line numbers count the blank lines too, so Number names the line as it stands in the file, while
// the report counts only lines that are not blank.
bool LineReader::Next() {
  while (at_ < text_.size()) {
    size_t end = text_.find('\n', at_);
    if (end == std::string::npos) end = text_.size();
    line_ = std::string_view(text_).substr(at_, end - at_);
    at_ = end + 1;
    ++number_;
    // A CRLF file's lines lose their carriage return here.
    if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    if (Trim(line_).empty()) continue;
    ++report_.lines;
    return true;
  }
  return false;
}

// Example: expected 4, label 1, line "a\tb\tc\td\te": five fields, one extra, fields 1 and 2
// become "b c", giving a, "b c", d, e. The label must be below `expected`. The joined field points
// into joined_, so it stays valid only until the next call.
bool LineReader::Fields(size_t expected, size_t minimum, size_t label) {
  fields_.clear();
  size_t start = 0;
  for (;;) {
    const size_t tab = line_.find('\t', start);
    fields_.push_back(line_.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  while (fields_.size() > expected && Trim(fields_.back()).empty()) fields_.pop_back();
  if (fields_.size() > expected) {
    // The label holds TABs: it runs over the extra fields, which read as blanks.
    const size_t extra = fields_.size() - expected;
    joined_.clear();
    for (size_t i = label; i <= label + extra; ++i) {
      if (i > label) joined_ += ' ';
      joined_ += Trim(fields_[i]);
    }
    fields_.erase(fields_.begin() + std::ptrdiff_t(label) + 1, fields_.begin() + std::ptrdiff_t(label + extra) + 1);
    fields_[label] = joined_;
  }
  if (fields_.size() < minimum) {
    Skip("trop peu de champs (" + std::to_string(fields_.size()) + ")");
    return false;
  }
  return true;
}

// Each reason is counted however often it comes; only the first few lines keep their numbers.
void LineReader::Skip(const std::string& reason) {
  ++report_.skipped[reason];
  if (report_.examples.size() < kExamples) report_.examples.emplace_back(number_, reason);
}

}  // namespace bdpm
