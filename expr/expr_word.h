// The pieces a compiled expression is made of: value kinds, words (constants, variables,
// functions, operators, brackets), the sorted vocabulary, result buffers and nodes.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbf {

enum TValueKind : uint8_t {
  vkBoolean,       // B: 1 byte
  vkInteger,       // I: 4 bytes
  vkLargeInt,      // L: 8 bytes
  vkFloat,         // F: 8-byte double
  vkDateTime,      // D: 8-byte double, days since 30 December 1899
  vkString,        // S: characters, then a 0 byte
  vkLeftBracket,
  vkRightBracket,
  vkComma,
  vkUnknown,
};

// The kind a signature letter stands for.
TValueKind KindOfLetter(char letter);

constexpr int kMaxArgs = 6;

struct TEvalNode;
using TExprFunc = void (*)(TEvalNode*);

class TExprWord {
 public:
  TExprWord(std::string_view name, TExprFunc evaluator);
  virtual ~TExprWord() = default;
  TExprWord(const TExprWord&) = delete;
  TExprWord& operator=(const TExprWord&) = delete;

  const std::string& Name() const { return name_; }
  TExprFunc Evaluator() const { return evaluator_; }

  virtual bool IsOperatorWord() const { return false; }
  virtual std::string TextValue() const { return {}; }
  virtual int32_t FixedTextLength() const { return -1; }
  virtual bool IsVariableWord() const { return false; }
  virtual TValueKind ValueKind() const { return vkUnknown; }
  virtual int RequiredFunctionArg() const { return 0; }
  virtual int MaxFunctionArg() const { return 0; }
  virtual std::string HelpText() const { return {}; }
  virtual std::string ArgSignature() const { return {}; }
  virtual int32_t* FixedLengthRef() { return nullptr; }
  virtual char* ValueRef() { return nullptr; }
  virtual bool IsCallable() const { return false; }
  virtual int Precedence() const { return 0; }

  // Constants and variables, recognised by their evaluator.
  bool IsValueWord() const;

 private:
  std::string name_;
  TExprFunc evaluator_;
};

class TConstant : public TExprWord {
 public:
  TConstant(std::string_view name, TValueKind kind, TExprFunc evaluator)
      : TExprWord(name, evaluator), kind_(kind) {}
  TValueKind ValueKind() const override { return kind_; }

 private:
  TValueKind kind_;
};

class TFloatConstant : public TConstant {
 public:
  // From a number text ("." as decimal point); the empty text gives 0.
  explicit TFloatConstant(std::string_view text);
  TFloatConstant(std::string_view name, const uint8_t raw[8]);
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  double Value() const { return value_; }

 private:
  double value_ = 0;
};

class TStringConstant : public TConstant {
 public:
  // From a token: the text between matching quotes, otherwise the whole token.
  explicit TStringConstant(std::string_view token);
  // A constant holding exactly `value`, named after it.
  static std::unique_ptr<TStringConstant> OfValue(std::string_view value);
  std::string TextValue() const override { return value_; }
  char* ValueRef() override { return value_.data(); }

 private:
  TStringConstant(std::string_view name, std::string value);
  std::string value_;
};

class TIntegerConstant : public TConstant {
 public:
  explicit TIntegerConstant(int32_t value);
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }

 private:
  int32_t value_;
};

class TBooleanConstant : public TConstant {
 public:
  TBooleanConstant(std::string_view name, uint8_t value);
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }

 private:
  uint8_t value_;
};

class TVariable : public TExprWord {
 public:
  TVariable(std::string_view name, TValueKind kind, char* reference, TExprFunc evaluator)
      : TExprWord(name, evaluator), kind_(kind), reference_(reference) {}
  bool IsVariableWord() const override { return true; }
  TValueKind ValueKind() const override { return kind_; }
  char* ValueRef() override { return reference_; }

 private:
  TValueKind kind_;
  char* reference_;
};

class TFloatVariable : public TVariable {
 public:
  TFloatVariable(std::string_view name, double* value);
};
class TDateTimeVariable : public TVariable {
 public:
  TDateTimeVariable(std::string_view name, double* value);
};
class TIntegerVariable : public TVariable {
 public:
  TIntegerVariable(std::string_view name, int32_t* value);
};
class TLargeIntVariable : public TVariable {
 public:
  TLargeIntVariable(std::string_view name, int64_t* value);
};
class TBooleanVariable : public TVariable {
 public:
  TBooleanVariable(std::string_view name, uint8_t* value);
};
class TStringVariable : public TVariable {
 public:
  // `text` is the address of a location holding a pointer to the text.
  TStringVariable(std::string_view name, char** text, int32_t fixed_length);
  std::string TextValue() const override;
  int32_t FixedTextLength() const override { return fixed_length_; }
  int32_t* FixedLengthRef() override { return &fixed_length_; }

 private:
  int32_t fixed_length_;
};

class TLeftBracket : public TExprWord {
 public:
  TLeftBracket() : TExprWord("(", nullptr) {}
  TValueKind ValueKind() const override { return vkLeftBracket; }
};
class TRightBracket : public TExprWord {
 public:
  TRightBracket() : TExprWord(")", nullptr) {}
  TValueKind ValueKind() const override { return vkRightBracket; }
};
class TComma : public TExprWord {
 public:
  explicit TComma(std::string_view name) : TExprWord(name, nullptr) {}
  TValueKind ValueKind() const override { return vkComma; }
};

class TFunction : public TExprWord {
 public:
  // A named function; a required count of -1 means all arguments.
  static std::unique_ptr<TFunction> Function(std::string_view name, TExprFunc evaluator, TValueKind result,
                                             int required, std::string_view signature, std::string_view help);
  // An operator; it always takes all its operands.
  static std::unique_ptr<TFunction> Operator(std::string_view name, std::string_view signature, TValueKind result,
                                             TExprFunc evaluator, int precedence);

  bool IsOperatorWord() const override { return is_operator_; }
  TValueKind ValueKind() const override { return result_kind_; }
  int RequiredFunctionArg() const override { return required_; }
  int MaxFunctionArg() const override { return int(signature_.size()); }
  std::string HelpText() const override { return help_; }
  std::string ArgSignature() const override { return signature_; }
  bool IsCallable() const override { return true; }
  int Precedence() const override { return precedence_; }

 private:
  TFunction(std::string_view name, TExprFunc evaluator, bool is_operator, int precedence, int required,
            std::string_view signature, std::string_view help, TValueKind result);
  bool is_operator_;
  int precedence_;
  int required_;
  std::string help_;
  std::string signature_;
  TValueKind result_kind_;
};

// The vocabulary: words sorted by name (a-z folded onto A-Z), owning them. With duplicates
// allowed, words of one name stand in the reverse order of their insertion.
class TExpressList {
 public:
  explicit TExpressList(size_t room = 30) { items_.reserve(room); }
  bool AllowDuplicates = false;

  static int CompareKeys(std::string_view a, std::string_view b);
  // Found or not, and the index: the first equal entry, or where the key would go.
  bool FindKey(std::string_view key, int& index) const;
  // Takes the word unless it is refused (same name, no duplicates): then the caller keeps it.
  bool InsertSorted(std::unique_ptr<TExprWord>& word);
  int IndexOfItem(const TExprWord* word) const;
  // Removes (without disposing) an entry of the same name, then inserts.
  std::unique_ptr<TExprWord> InsertReplacing(std::unique_ptr<TExprWord>& word);
  void FreeAt(int index) { items_.erase(items_.begin() + index); }
  int Count() const { return int(items_.size()); }
  TExprWord* operator[](int index) const { return items_[size_t(index)].get(); }

 private:
  std::vector<std::unique_ptr<TExprWord>> items_;
};

// Buffers of expressions grow in steps of 32 bytes.
constexpr int32_t kBufferStep = 32;

// The bytes one node writes its result into: owned by the node that reads them (one of its
// argument slots) or by the parser (the final result). A node writes at Position(); text
// results move it on. The reader's pointer to the bytes (the argument slot) is kept at
// the start of the bytes when they move to a larger block.
class TResultBuffer {
 public:
  explicit TResultBuffer(const char** reader = nullptr) : bytes_(kBufferStep), reader_(reader) { Publish(); }
  TResultBuffer(const TResultBuffer&) = delete;
  TResultBuffer& operator=(const TResultBuffer&) = delete;

  char* Start() { return bytes_.data(); }
  const char* Start() const { return bytes_.data(); }
  char* Position() { return bytes_.data() + position_; }
  size_t Capacity() const { return bytes_.size(); }
  size_t Used() const { return position_; }
  void Rewind() { position_ = 0; }
  // Room for `bytes` more at the position (the block grows in steps of kBufferStep).
  void EnsureRoom(size_t bytes) {
    if (position_ + bytes > bytes_.size()) Grow(position_ + bytes);
  }
  // Copies the bytes, moves past them and puts a 0 byte after them.
  void AppendText(const char* text, size_t bytes) {
    EnsureRoom(bytes + 4);
    std::memmove(bytes_.data() + position_, text, bytes);
    position_ += bytes;
    bytes_[position_] = '\0';
  }

  // While a compiled expression is linked: how many nodes write here (the first one rewinds).
  int Writers = 0;

 private:
  void Grow(size_t needed);
  void Publish() {
    if (reader_) *reader_ = bytes_.data();
  }
  std::vector<char> bytes_;
  size_t position_ = 0;
  const char** reader_;
};

struct TEvalNode {
  TEvalNode();
  TEvalNode(const TEvalNode&) = delete;
  TEvalNode& operator=(const TEvalNode&) = delete;

  TExprFunc Evaluator = nullptr;
  TEvalNode* Next = nullptr;
  TResultBuffer* Result = nullptr;  // where this node writes; not owned
  TExprWord* Word = nullptr;
  bool ResetResult = false;         // the first writer of its buffer rewinds it
  // Argument i: the bytes a child node wrote (into ArgBuffer[i], which this node owns and
  // which keeps the pointer current), or the value of a word (a constant or a variable).
  const char* ArgData[kMaxArgs] = {};
  std::unique_ptr<TResultBuffer> ArgBuffer[kMaxArgs];
  TValueKind ArgKinds[kMaxArgs];
  TEvalNode* Children[kMaxArgs] = {};
  // While compiling: the word is final (overloads resolved); whether a variable lies below
  // (-1 not known yet).
  bool Resolved = false;
  int8_t HasVariable = -1;

  // Result writing for evaluators.
  char* Out() const { return Result->Position(); }
};

}  // namespace dbf
