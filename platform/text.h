// Text services: conversions between single-byte code pages, UTF-16 and UTF-8, and
// locale-aware comparison, standing in for the Windows ones.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Widens `count` bytes of code page `code_page` into at most `capacity` UTF-16 units, as
// precomposed characters. Returns the units written, or -1 when the code page has no
// converter or the result does not fit.
int ToUtf16(int code_page, const char* src, int count, char16_t* dst, int capacity);
// Narrows UTF-16 into code page bytes, "?" for what the code page cannot hold. Returns the
// bytes written (at most `capacity`), or -1 when the code page has no converter.
int FromUtf16(int code_page, const char16_t* src, int count, char* dst, int capacity);
// Same, but reports through `lossless` whether every character could be represented.
int FromUtf16Checked(int code_page, const char16_t* src, int count, char* dst, int capacity, bool& lossless);

// Program text (bytes in a code page) to and from UTF-8, for the windows and the tools.
std::string ToUtf8(int code_page, std::string_view bytes);
// The UTF-16 unit of each of the 256 bytes of a code page of one byte a character, for
// converting long texts without a call per text; null for other code pages.
const char16_t* ByteUnits(int code_page);
// Encodes UTF-16 text through a table in a code page of one byte a character, where each unit
// is a character the page holds and gives back; false (the rest of `dst` unwritten) otherwise.
bool EncodeBytewise(int code_page, const char16_t* src, int count, char* dst);
// False when a character has no place in the code page (it is then written as "?").
bool FromUtf8(int code_page, std::string_view utf8, std::string& out);
// Where the first byte that is no part of well-formed UTF-8 lies (npos when none): stray
// continuation bytes, truncated or overlong sequences, surrogates, values past U+10FFFF.
size_t InvalidUtf8At(std::string_view text);

// Converts a byte at a time through a table, where that gives what converting the text whole
// gives (two code pages of one byte a character, none of whose characters normalization
// joins); false, and nothing written, otherwise.
bool ConvertBytewise(int from_code_page, int to_code_page, const char* src, int count, char* dst);
// Converts between two single-byte code pages keeping the length ("?" for what the target
// cannot hold); the system's ANSI <-> OEM conversions are this with its two code pages.
void ConvertSingleByte(int from_code_page, int to_code_page, const char* src, int count, char* dst);

// Windows locale ids (LCIDs) a collator exists for.
std::vector<uint32_t> InstalledLocales();
bool LocaleInstalled(uint32_t lcid);
// Compares two keys by the collation of locale `lcid`, both decoded from `code_page` first.
// Returns <0, 0 or >0.
int CompareLocale(uint32_t lcid, int code_page, std::string_view a, std::string_view b);
// The same comparison made by the collator on the decoded texts every time, without the
// shortcuts CompareLocale takes where bytes alone decide: the measure those are checked by.
int CompareLocaleThroughCollator(uint32_t lcid, int code_page, std::string_view a, std::string_view b);
// A byte string whose plain byte order is the order CompareLocale gives; false when the
// locale or code page has no collation here.
bool CollationKey(uint32_t lcid, int code_page, std::string_view text, std::string& key);

// Collation keys for one locale and code page, made by one thread: each thread that sorts
// keys makes its own object (it owns its collator and converter, so objects of different
// threads share nothing). Make them on the program's main thread.
class TCollationKeys {
 public:
  TCollationKeys(uint32_t lcid, int code_page);
  ~TCollationKeys();
  TCollationKeys(const TCollationKeys&) = delete;
  TCollationKeys& operator=(const TCollationKeys&) = delete;
  bool Valid() const { return collator_ != nullptr; }
  // Appends the key of `text` and its terminating zero byte (keys hold no other zero byte,
  // so one that is a prefix of another sorts first); false when the text cannot be decoded.
  bool Append(std::string_view text, std::string& out);

 private:
  void* collator_ = nullptr;
  void* converter_ = nullptr;
  bool byte_table_ = false;
  char16_t table_[256] = {};
  std::vector<char16_t> wide_;
};

}  // namespace plat
