/*
 * Implements the expression words, the sorted vocabulary and result-buffer growth. Each constant
 * and variable gets a small evaluator routine that copies its value (1, 4 or 8 bytes) or appends
 * its text into the node's result buffer, reading through the node's ArgData pointers at run time.
 * IsValueWord recognises constants and variables by comparing a word's evaluator against exactly
 * these routines. TExpressList keeps words ordered by a case-folded byte compare, and one binary
 * search, FindKey, serves lookup, insertion, identity search and replacement.
 */
#include "expr/expr_word.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/conversions.h"
#include "engine/messages.h"

namespace dbf {

namespace {

// Lowers ASCII A-Z only; every other byte, including those of multibyte characters, is kept as it
// is.
std::string Lower(std::string_view name) {
  std::string out(name);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The value routines: constants and variables copy or append their value.
void Copy8(TEvalNode* n) { std::memcpy(n->Out(), n->ArgData[0], 8); }
// Float, date-time and large-integer values are all 8 bytes wide, so they share Copy8. ArgData[0]
// points at the constant's or variable's storage.
void CopyFloat(TEvalNode* n) { Copy8(n); }
void CopyDateTime(TEvalNode* n) { Copy8(n); }
void CopyLargeInt(TEvalNode* n) { Copy8(n); }
// An int32 value: exactly 4 bytes are copied.
void CopyInteger(TEvalNode* n) { std::memcpy(n->Out(), n->ArgData[0], 4); }
// A boolean is a single byte.
void CopyBoolean(TEvalNode* n) { *n->Out() = *n->ArgData[0]; }
// The constant's text ends with a 0 byte, so strlen finds its length. The text is appended at the
// buffer's position, which then moves past it.
void AppendConstant(TEvalNode* n) { n->Result->AppendText(n->ArgData[0], std::strlen(n->ArgData[0])); }
// ArgData[0] holds the address of a location that holds the text pointer. Because the pointer is
// read at run time, the variable follows wherever the bound location currently points.
void AppendVariable(TEvalNode* n) {
  const char* text = *reinterpret_cast<char* const*>(n->ArgData[0]);
  n->Result->AppendText(text, std::strlen(text));
}
// ArgData[1] points at an int32 length. A negative length clamps to 0, and exactly that many bytes
// are appended whatever they contain.
void AppendFixed(TEvalNode* n) {
  const char* text = *reinterpret_cast<char* const*>(n->ArgData[0]);
  n->Result->AppendText(text, size_t(std::max(0, *reinterpret_cast<const int32_t*>(n->ArgData[1]))));
}

}  // namespace

// Maps one letter of an argument signature to its kind; any other letter, lower case included,
// gives vkUnknown.
TValueKind KindOfLetter(char letter) {
  switch (letter) {
    case 'B': return vkBoolean;
    case 'I': return vkInteger;
    case 'L': return vkLargeInt;
    case 'F': return vkFloat;
    case 'D': return vkDateTime;
    case 'S': return vkString;
    default: return vkUnknown;
  }
}

// The name is stored lowercased, so words that differ only in the case of A-Z share one name.
TExprWord::TExprWord(std::string_view name, TExprFunc evaluator) : name_(Lower(name)), evaluator_(evaluator) {}

// Brackets and commas have a null evaluator and functions have their own routine, so only
// constants and variables return true.
bool TExprWord::IsValueWord() const {
  const TExprFunc e = evaluator_;
  return e == &CopyFloat || e == &CopyBoolean || e == &AppendConstant || e == &AppendVariable ||
         e == &AppendFixed || e == &CopyDateTime || e == &CopyInteger || e == &CopyLargeInt;
}

// The empty text skips parsing and leaves value_ at 0. Any other text that ParseDouble rejects
// throws EConvertError.
TFloatConstant::TFloatConstant(std::string_view text) : TConstant(text, vkFloat, &CopyFloat) {
  if (!text.empty() && !ParseDouble(text, value_))
    throw plat::EConvertError(FormatMessage(Msg::NotAValid, std::string(text), "floating point value"));
}

// The 8 raw bytes become the double exactly as they are, with no change of byte order.
TFloatConstant::TFloatConstant(std::string_view name, const uint8_t raw[8]) : TConstant(name, vkFloat, &CopyFloat) {
  std::memcpy(&value_, raw, 8);
}

// Examples: 'abc' gives abc, a lone quote gives the empty text, 'abc" keeps all five characters
// because the outer quotes differ, and abc stays abc.
TStringConstant::TStringConstant(std::string_view token) : TConstant(token, vkString, &AppendConstant) {
  if (token.size() >= 2 && token.front() == token.back() && (token.front() == '\'' || token.front() == '"'))
    value_ = std::string(token.substr(1, token.size() - 2));
  else if (token.size() == 1 && (token[0] == '\'' || token[0] == '"'))
    value_.clear();
  else
    value_ = std::string(token);
}

TStringConstant::TStringConstant(std::string_view name, std::string value)
    : TConstant(name, vkString, &AppendConstant), value_(std::move(value)) {}

// Both the name and the value are taken verbatim, with no quote stripping, so a value of 'a' keeps
// its quotes.
std::unique_ptr<TStringConstant> TStringConstant::OfValue(std::string_view value) {
  return std::unique_ptr<TStringConstant>(new TStringConstant(value, std::string(value)));
}

// The name is the decimal text of the value, so 42 is named "42".
TIntegerConstant::TIntegerConstant(int32_t value)
    : TConstant(std::to_string(value), vkInteger, &CopyInteger), value_(value) {}

TBooleanConstant::TBooleanConstant(std::string_view name, uint8_t value)
    : TConstant(name, vkBoolean, &CopyBoolean), value_(value) {}

TFloatVariable::TFloatVariable(std::string_view name, double* value)
    : TVariable(name, vkFloat, reinterpret_cast<char*>(value), &CopyFloat) {}
TDateTimeVariable::TDateTimeVariable(std::string_view name, double* value)
    : TVariable(name, vkDateTime, reinterpret_cast<char*>(value), &CopyDateTime) {}
TIntegerVariable::TIntegerVariable(std::string_view name, int32_t* value)
    : TVariable(name, vkInteger, reinterpret_cast<char*>(value), &CopyInteger) {}
TLargeIntVariable::TLargeIntVariable(std::string_view name, int64_t* value)
    : TVariable(name, vkLargeInt, reinterpret_cast<char*>(value), &CopyLargeInt) {}
TBooleanVariable::TBooleanVariable(std::string_view name, uint8_t* value)
    : TVariable(name, vkBoolean, reinterpret_cast<char*>(value), &CopyBoolean) {}
// A negative fixed length selects AppendVariable, which reads up to the 0 byte. Zero or more
// selects AppendFixed.
TStringVariable::TStringVariable(std::string_view name, char** text, int32_t fixed_length)
    : TVariable(name, vkString, reinterpret_cast<char*>(text), fixed_length >= 0 ? &AppendFixed : &AppendVariable),
      fixed_length_(fixed_length) {}

// ValueRef is not const, hence the cast. A null text pointer gives the empty string. A fixed
// length reads exactly that many bytes, 0 bytes included.
std::string TStringVariable::TextValue() const {
  const char* text = *reinterpret_cast<char* const*>(const_cast<TStringVariable*>(this)->ValueRef());
  if (!text) return {};
  return fixed_length_ >= 0 ? std::string(text, size_t(fixed_length_)) : std::string(text);
}

TFunction::TFunction(std::string_view name, TExprFunc evaluator, bool is_operator, int precedence, int required,
                     std::string_view signature, std::string_view help, TValueKind result)
    : TExprWord(name, evaluator),
      is_operator_(is_operator),
      precedence_(precedence),
      required_(required),
      help_(help),
      signature_(signature),
      result_kind_(result) {}

// The signature has one letter per argument, and more than kMaxArgs (6) letters throws. Any
// negative required count becomes the signature's length: "SS" with -1 requires 2.
std::unique_ptr<TFunction> TFunction::Function(std::string_view name, TExprFunc evaluator, TValueKind result,
                                               int required, std::string_view signature, std::string_view help) {
  if (signature.size() > size_t(kMaxArgs)) throw EParserException(MessageText(Msg::TooManyDeclaredArguments));
  if (required < 0) required = int(signature.size());
  return std::unique_ptr<TFunction>(new TFunction(name, evaluator, false, 0, required, signature, help, result));
}

// Operators have no help text, and their required count is always the signature's length.
std::unique_ptr<TFunction> TFunction::Operator(std::string_view name, std::string_view signature, TValueKind result,
                                               TExprFunc evaluator, int precedence) {
  if (signature.size() > size_t(kMaxArgs)) throw EParserException(MessageText(Msg::TooManyDeclaredArguments));
  return std::unique_ptr<TFunction>(
      new TFunction(name, evaluator, true, precedence, int(signature.size()), signature, "", result));
}

// --- vocabulary ---

int TExpressList::CompareKeys(std::string_view a, std::string_view b) {
  // Compares up to the shorter length, folding only a-z onto A-Z. Bytes compare unsigned, so
  // non-ASCII bytes sort after ASCII ones. Because letters fold to upper case, '_' (above 'Z')
  // sorts after every letter. A prefix sorts first: "ab" comes before "abc".
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
    if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// An equal key moves high below mid, so with duplicates allowed the search goes on to the first
// equal entry. Without them, low = mid ends the loop at once. Trace for [A,B,B,C] with key B: mid
// 1 is equal (high 0), mid 0 is less (low 1), giving index 1.
bool TExpressList::FindKey(std::string_view key, int& index) const {
  int low = 0, high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int c = CompareKeys(items_[size_t(mid)]->Name(), key);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        if (!AllowDuplicates) low = mid;
      }
    }
  }
  index = low;
  return found;
}

// When the word is refused it is not moved from, so the caller still owns it. With duplicates
// allowed, the word goes in at the first equal index, ahead of the others of its name.
bool TExpressList::InsertSorted(std::unique_ptr<TExprWord>& word) {
  int index;
  if (FindKey(word->Name(), index) && !AllowDuplicates) return false;
  items_.insert(items_.begin() + index, std::move(word));
  return true;
}

// With duplicates allowed, the scan runs from the first entry of that name, matching by address.
// It gives -1 when the name is absent or the word itself is not found.
int TExpressList::IndexOfItem(const TExprWord* word) const {
  int index;
  if (!FindKey(word->Name(), index)) return -1;
  if (!AllowDuplicates) return index;
  for (; index < Count(); ++index)
    if (items_[size_t(index)].get() == word) return index;
  return -1;
}

// Only the first entry of the name is taken out, and it goes back to the caller, who decides its
// fate. Without duplicates, the following insert therefore always succeeds.
std::unique_ptr<TExprWord> TExpressList::InsertReplacing(std::unique_ptr<TExprWord>& word) {
  int index;
  std::unique_ptr<TExprWord> removed;
  if (FindKey(word->Name(), index)) {
    removed = std::move(items_[size_t(index)]);
    items_.erase(items_.begin() + index);
  }
  InsertSorted(word);
  return removed;
}

// --- buffers ---

void TResultBuffer::Grow(size_t needed) {
  // Rounds down to a multiple of the step and adds one step: needed 40 gives 64, and needed 64
  // gives 96. The resize may move the bytes, so Publish rewrites the reader's pointer.
  bytes_.resize((needed / kBufferStep) * kBufferStep + kBufferStep);
  Publish();
}

// ArgKinds has no default initializer, so every slot is set to vkUnknown here.
TEvalNode::TEvalNode() {
  for (auto& k : ArgKinds) k = vkUnknown;
}

}  // namespace dbf
