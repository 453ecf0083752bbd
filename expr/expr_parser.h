// Compiles an expression text into a flat evaluation list and runs it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expr_word.h"

namespace dbf {

class TCustomExpressionParser {
 public:
  TCustomExpressionParser();
  virtual ~TCustomExpressionParser();
  // Copying is deleted: the vocabulary and the node list own their contents through unique_ptr,
  // and the nodes point at one another through Next, so a copy could not stand on its own.
  TCustomExpressionParser(const TCustomExpressionParser&) = delete;
  TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;

  char HexPrefix = '$';
  char ListSeparator = ',';
  char DecimalPoint = '.';
  bool FoldingEnabled = true;

  // Compiles the text; expects nothing compiled. An empty text compiles nothing.
  void Compile(std::string_view text);
  void RunCompiled();
  virtual TValueKind ResultKind() const;
  virtual void ClearCompiled();
  virtual std::string ExpressionText() const = 0;

  // Points into result_'s byte vector, which moves to a new block when the buffer grows, so take
  // the pointer again after each run instead of keeping it.
  const char* ResultBuffer() const { return result_.Start(); }
  // Head of the evaluation chain linked through each node's Next; it stays null until something is
  // compiled.
  TEvalNode* FirstNode() const { return first_node_; }
  // Returned by reference, so words added or removed through it change the sorted vocabulary this
  // parser holds.
  TExpressList& Vocabulary() { return vocabulary_; }

  // Each binding stores only the pointer, and the value is read through it every time the node
  // runs, so the pointed-to storage must stay alive and in place while the word is bound.
  void BindIntegerVariable(std::string_view name, int32_t* value);
  void BindLargeIntVariable(std::string_view name, int64_t* value);
  void BindDateTimeVariable(std::string_view name, double* value);
  void BindBooleanVariable(std::string_view name, uint8_t* value);
  void BindFloatVariable(std::string_view name, double* value);
  // A negative fixed_length makes the word append the text up to its 0 byte; zero or more appends
  // exactly that many bytes, including any 0 bytes.
  void BindFixedStringVariable(std::string_view name, char** text, int32_t fixed_length);
  void BindVariable(std::unique_ptr<TExprWord> variable);
  void UnbindWord(std::string_view name, std::unique_ptr<TExprWord> replacement);

 protected:
  // Called once, by the descendant's constructor.
  virtual void RegisterWords() = 0;
  virtual void ResolveUnknownName(std::string_view name) = 0;
  virtual void SwapWord(TExprWord* old_word, TExprWord* new_word);
  void AddWord(std::unique_ptr<TExprWord> word);

 private:
  using TokenList = std::vector<TExprWord*>;

  TokenList Tokenize(std::string_view text);
  void CheckTokens(TokenList& list);
  TEvalNode* BuildTree(TokenList list);
  void ResolveOverloads(TEvalNode* node);
  bool HasVariable(TEvalNode* node) const;
  TEvalNode* FoldConstants(TEvalNode* node);
  void LinkNode(TEvalNode* node, TResultBuffer* buffer);
  TEvalNode* NewNode();
  void ReleaseNodes();
  TExprWord* Lookup(std::string_view name) const;
  TExprWord* AddConstant(std::unique_ptr<TExprWord> constant);

  // Owns constant words apart from the vocabulary.
  std::vector<std::unique_ptr<TExprWord>> owned_constants_;
  // Every node of the compiled expression (and of folded parts) lives here until cleared.
  std::vector<std::unique_ptr<TEvalNode>> nodes_;
  TEvalNode* first_node_ = nullptr;
  TEvalNode* last_node_ = nullptr;
  TResultBuffer result_;  // the final result
  // Reserves room for 30 words; it refuses a second word of the same name unless its
  // AllowDuplicates is set.
  TExpressList vocabulary_{30};
};

}  // namespace dbf
