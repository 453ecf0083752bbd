/*
 * Turns expression text into a chain of evaluation nodes and runs that chain. Compile passes the
 * text through Tokenize (words looked up in the sorted vocabulary, literals made into owned
 * constants), CheckTokens (bracket balance, sign and NOT runs, adjacency errors), BuildTree,
 * ResolveOverloads, optional FoldConstants and finally LinkNode. LinkNode threads the nodes in
 * post-order through Next, so RunCompiled evaluates children before parents and the root writes
 * into result_. Nodes live in nodes_ and constants in owned_constants_; raw pointers to both stay
 * valid until ReleaseNodes or ClearCompiled. Binding or unbinding a variable rewrites the linked
 * chain in place, so a compiled expression follows the new word.
 */
#include "expr/expr_parser.h"

#include <charconv>
#include <cmath>
#include <cctype>
#include <cstring>
#include <optional>

#include "engine/messages.h"

namespace dbf {

namespace {

// Deeper nesting than this is refused before any recursive stage could exhaust the stack.
constexpr int kMaxNesting = 256;

// Names are ASCII only: a letter or underscore, then letters, digits or underscores; any other
// byte falls to the one-character branch of Tokenize.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Uses the vocabulary's own key comparison, so two words count as one name exactly when the sorted
// list files them under the same key; overloads of one name therefore sit next to each other.
bool SameName(std::string_view a, std::string_view b) { return TExpressList::CompareKeys(a, b) == 0; }

// Every parse error leaves through here as an EParserException carrying the formatted message with
// up to two inserted texts.
[[noreturn]] void Fail(Msg id, const std::string& a = {}, const std::string& b = {}) {
  throw EParserException(FormatMessage(id, a, b));
}

}  // namespace

TCustomExpressionParser::TCustomExpressionParser() = default;

TCustomExpressionParser::~TCustomExpressionParser() { ReleaseNodes(); }

// The vocabulary stays sorted by key so Lookup can search it and overloads of one name stay
// adjacent.
void TCustomExpressionParser::AddWord(std::unique_ptr<TExprWord> word) { vocabulary_.InsertSorted(word); }

// The parser keeps the constant; the returned pointer stays valid until ClearCompiled or
// destruction, even when the vector grows, since only the owning pointers move.
TExprWord* TCustomExpressionParser::AddConstant(std::unique_ptr<TExprWord> constant) {
  owned_constants_.push_back(std::move(constant));
  return owned_constants_.back().get();
}

// Same ownership rule as constants, but released by ReleaseNodes, which Compile also calls on
// failure.
TEvalNode* TCustomExpressionParser::NewNode() {
  nodes_.push_back(std::make_unique<TEvalNode>());
  return nodes_.back().get();
}

void TCustomExpressionParser::ReleaseNodes() {
  nodes_.clear();
  first_node_ = last_node_ = nullptr;
}

// Null when the name is absent; each caller decides whether that is an error.
TExprWord* TCustomExpressionParser::Lookup(std::string_view name) const {
  int index;
  return vocabulary_.FindKey(name, index) ? vocabulary_[index] : nullptr;
}

// LinkNode appends each node after its children, so the last node of the chain is the root and its
// word's kind is the expression's kind; vkUnknown when nothing is compiled.
TValueKind TCustomExpressionParser::ResultKind() const {
  if (!first_node_ || !last_node_ || !last_node_->Word) return vkUnknown;
  return last_node_->Word->ValueKind();
}

void TCustomExpressionParser::ClearCompiled() {
  ReleaseNodes();
  // Constants belong to the expression that made them; kept until the parser died, a parser
  // that prepares text after text (a filter typed anew) would grow without end.
  owned_constants_.clear();
}

// Empty text returns at once and leaves any earlier chain in place.
void TCustomExpressionParser::Compile(std::string_view text) {
  if (text.empty()) return;
  try {
    TokenList list = Tokenize(text);
    CheckTokens(list);
    // A text of blanks, or NOTs that cancel out, holds no operand.
    if (list.empty()) Fail(Msg::OperandMissing);
    TEvalNode* root = BuildTree(std::move(list));
    first_node_ = nullptr;
    // Overloads are chosen before folding, since folding runs subtrees and needs each node's final
    // word and evaluator.
    ResolveOverloads(root);
    if (FoldingEnabled) root = FoldConstants(root);
    // Folding may have linked and run subtrees of its own; the chain is reset and result_'s writer
    // count zeroed so the root, linked last, is the node that rewinds result_ on each run.
    first_node_ = last_node_ = nullptr;
    result_.Writers = 0;
    LinkNode(root, &result_);
  } catch (...) {
    // Nodes are freed on any failure, conversion errors included; constants made so far stay until
    // ClearCompiled.
    ReleaseNodes();
    throw;
  }
}

// Nodes run in chain order, children before parents; a node that is the first writer into its
// buffer rewinds it first, so results of the previous run do not pile up.
void TCustomExpressionParser::RunCompiled() {
  for (TEvalNode* n = first_node_; n; n = n->Next) {
    if (n->ResetResult) n->Result->Rewind();
    n->Evaluator(n);
  }
}

// --- tokenising ---

TCustomExpressionParser::TokenList TCustomExpressionParser::Tokenize(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  // Bytes up to 32 (controls and blank) are trimmed from both ends first; inside, only spaces are
  // skipped between tokens, and other control bytes become one-character tokens that later trim to
  // nothing.
  TokenList list;
  const size_t n = text.size();
  size_t pos = 0;
  auto digits = [&] {
    while (pos < n && IsDigit(text[pos])) ++pos;
  };
  // Only a lower-case e starts an exponent, with an optional sign: 2.5e-3 reads as one token,
  // 2.5E-3 does not.
  auto exponent = [&] {
    if (pos < n && text[pos] == 'e') {
      ++pos;
      if (pos < n && (text[pos] == '+' || text[pos] == '-')) ++pos;
      digits();
    }
  };
  // dBase's dotted words: .AND., .OR., .NOT. and the logical constants .T. and .F. A point
  // followed by a letter begins nothing else the language reads, so every expression that
  // reads without them keeps its meaning.
  auto dotted = [&](size_t at) -> std::string {
    if (text[at] != '.') return {};
    for (const char* word : {"AND", "OR", "NOT", "T", "F"}) {
      const size_t length = std::strlen(word);
      // The closing point must lie inside the text: for .AND. at 0 the word has length 3 and its
      // closing point is at 4, so n must exceed 4. Letters match in any case, so .and. reads like
      // .AND.
      if (at + length + 1 >= n || text[at + length + 1] != '.') continue;
      bool same = true;
      for (size_t i = 0; i < length; ++i) same &= char(std::toupper(static_cast<unsigned char>(text[at + 1 + i]))) == word[i];
      if (same) return word;
    }
    return {};
  };
  while (pos < n) {
    while (pos < n && text[pos] == ' ') ++pos;
    if (pos >= n) break;
    const size_t start = pos;
    const char c = text[pos];
    bool is_constant = false;
    if (const std::string word = dotted(pos); !word.empty()) {
      // Both points are skipped with the word, so .OR. advances four bytes. .T. and .F. become
      // boolean constants; the others are looked up as AND, OR and NOT.
      pos += word.size() + 2;
      if (word == "T" || word == "F") list.push_back(AddConstant(std::make_unique<TBooleanConstant>("", word == "T")));
      else list.push_back(Lookup(word));
      continue;
    }
    // A hex prefix followed by a hex digit starts a number; the token is later read whole as a
    // base-16 integer.
    if (c == HexPrefix && pos + 1 < n && IsHexDigit(text[pos + 1])) {
      ++pos;
      while (pos < n && IsHexDigit(text[pos])) ++pos;
      if (pos < n && text[pos] == DecimalPoint) {
        ++pos;
        digits();
      }
      exponent();
      is_constant = true;
    } else if (c == HexPrefix) {
      ++pos;
      while (pos < n && IsNameChar(text[pos])) ++pos;
    } else if (c == DecimalPoint) {
      ++pos;
      digits();
      exponent();
      is_constant = true;
    } else if (c == '\'' || c == '"') {
      // A string runs to the next quote of the same kind, so "it's" holds an apostrophe; an
      // unclosed string runs to the end of the text. The quotes stay in the token.
      size_t close = text.find(c, pos + 1);
      pos = close == std::string_view::npos ? n : close + 1;
      is_constant = true;
    } else if (IsNameStart(c)) {
      ++pos;
      while (pos < n && IsNameChar(text[pos])) ++pos;
    } else if (IsDigit(c)) {
      digits();
      if (pos < n && text[pos] == DecimalPoint) {
        ++pos;
        digits();
      }
      exponent();
      is_constant = true;
    } else if (c == '<' || c == '>' || c == '=') {
      ++pos;
      if (pos < n && (text[pos] == '<' || text[pos] == '=' || text[pos] == '>')) ++pos;
    } else if (c == '&' || c == '|') {
      ++pos;
      if (pos < n && text[pos] == c) ++pos;
    } else if (c == ':' || c == '!') {
      ++pos;
      if (pos < n && text[pos] == '=') ++pos;
    } else if (c == '+' || c == '-') {
      ++pos;
      // A doubled sign is one token only if the vocabulary has ++ or --; otherwise -- becomes two
      // minus tokens that CheckTokens folds into one sign.
      if (pos < n && text[pos] == c && Lookup(std::string(2, c))) ++pos;
    } else {
      ++pos;
    }
    std::string_view token = text.substr(start, pos - start);
    while (!token.empty() && static_cast<unsigned char>(token.front()) <= 32) token.remove_prefix(1);
    while (!token.empty() && static_cast<unsigned char>(token.back()) <= 32) token.remove_suffix(1);
    // Tokens are trimmed again, so a tab or other control byte read as a token of its own yields
    // nothing and is skipped.
    if (token.empty()) continue;
    if (is_constant) {
      // The digits after the prefix must read whole as an unsigned 32-bit value; the bits are then
      // taken as int32_t, so FFFFFFFF gives -1 and a value past 32 bits is a conversion error.
      if (token[0] == HexPrefix) {
        uint32_t value = 0;
        auto [p, ec] = std::from_chars(token.data() + 1, token.data() + token.size(), value, 16);
        if (ec != std::errc() || p != token.data() + token.size())
          throw plat::EConvertError(FormatMessage(Msg::NotAValid, "$" + std::string(token.substr(1)), "integer value"));
        list.push_back(AddConstant(std::make_unique<TIntegerConstant>(int32_t(value))));
      } else if (token[0] == '\'' || token[0] == '"') {
        // The token still has its quotes when handed to the string constant.
        list.push_back(AddConstant(std::make_unique<TStringConstant>(token)));
      } else if (token.find(DecimalPoint) != std::string_view::npos) {
        std::string number(token);
        number[number.find(DecimalPoint)] = '.';
        list.push_back(AddConstant(std::make_unique<TFloatConstant>(number)));
      } else {
        // Other number tokens must read whole as int32_t; 2147483648 already fails with a
        // conversion error.
        int32_t value = 0;
        auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (ec != std::errc() || p != token.data() + token.size())
          throw plat::EConvertError(FormatMessage(Msg::NotAValid, std::string(token), "integer value"));
        list.push_back(AddConstant(std::make_unique<TIntegerConstant>(value)));
      }
      continue;
    }
    TExprWord* word = Lookup(token);
    if (!word) {
      // An unknown name gets one chance to be added by ResolveUnknownName, which a derived parser
      // overrides, before it is an error.
      ResolveUnknownName(token);
      word = Lookup(token);
    }
    if (!word) Fail(Msg::UnknownVariable, std::string(token));
    list.push_back(word);
  }
  return list;
}

// --- checks ---

void TCustomExpressionParser::CheckTokens(TokenList& list) {
  // Depth counts open minus close brackets; the balance must be zero at the end and the deepest
  // level at most kMaxNesting.
  int depth = 0, deepest = 0;
  for (TExprWord* w : list) {
    if (w->ValueKind() == vkLeftBracket) deepest = std::max(deepest, ++depth);
    else if (w->ValueKind() == vkRightBracket) --depth;
  }
  if (depth != 0) Fail(Msg::UnequalBrackets);
  if (deepest > kMaxNesting) Fail(Msg::NestedTooDeeply);
  auto is_operator = [](const TExprWord* w) { return w->IsCallable() && w->IsOperatorWord(); };
  auto kind = [&](size_t i) { return list[i]->ValueKind(); };
  for (size_t i = 0; i < list.size(); ++i) {
    // A token stands where an operand is expected at the start, after a comma or left bracket, or
    // after a two-operand operator; a sign there is unary. In 3 - -2 the second minus follows the
    // binary one.
    auto operand_position = [&](size_t k) {
      if (k == 0) return true;
      const TExprWord* before = list[k - 1];
      return before->ValueKind() == vkComma || before->ValueKind() == vkLeftBracket ||
             (is_operator(before) && before->MaxFunctionArg() == 2);
    };
    const std::string& name = list[i]->Name();
    // A run of signs in operand position collapses to one: each minus flips the sign, so in - + -
    // x the first token becomes +@ and in - - - x it becomes -@, when the vocabulary has that
    // word.
    if ((name == "+" || name == "-") && operand_position(i)) {
      int sign = name == "-" ? -1 : 1;
      size_t end = i + 1;
      while (end < list.size() && (list[end]->Name() == "+" || list[end]->Name() == "-") && operand_position(end)) {
        if (list[end]->Name() == "-") sign = -sign;
        ++end;
      }
      list.erase(list.begin() + long(i) + 1, list.begin() + long(end));
      if (TExprWord* w = Lookup(sign < 0 ? "-@" : "+@")) list[i] = w;
    }
    // A run of nots where an operand may start keeps one not when odd and none when even: not not
    // not x keeps one, not not x leaves x. If the run ended the list, nothing is left to check.
    if (list[i]->Name() == "not" && (i == 0 || list[i - 1]->ValueKind() == vkLeftBracket || is_operator(list[i - 1]))) {
      size_t end = i;
      while (end < list.size() && list[end]->Name() == "not") ++end;
      const size_t count = end - i;
      list.erase(list.begin() + long(i) + (count % 2), list.begin() + long(end));
      if (i >= list.size()) break;
    }
    const bool last = i + 1 >= list.size();
    // Two value words in a row, such as two names or two numbers with nothing between, lack an
    // operator.
    if (!last && list[i]->IsValueWord() && list[i + 1]->IsValueWord())
      Fail(Msg::MissingOperatorBetween, list[i]->Name(), list[i + 1]->Name());
    if (kind(i) == vkLeftBracket && (last || kind(i + 1) == vkRightBracket)) Fail(Msg::EmptyBrackets);
    if (!last && kind(i) == vkRightBracket && kind(i + 1) == vkLeftBracket) Fail(Msg::MissingOperatorBrackets);
    if (!last && kind(i) == vkRightBracket && list[i + 1]->IsValueWord())
      Fail(Msg::MissingOperatorAfterBracket);
    if (i > 0 && kind(i) == vkLeftBracket && list[i - 1]->IsValueWord())
      Fail(Msg::MissingOperatorBeforeBracket);
    // A power with an integer constant exponent switches to the ^@ word when the vocabulary has
    // one.
    if (!last && list[i]->Name() == "^" && dynamic_cast<TIntegerConstant*>(list[i + 1]))
      if (TExprWord* w = Lookup("^@")) list[i] = w;
  }
}

// --- tree building ---

namespace {

// Returns the first callable word from `from` that is not inside brackets opened within the
// scanned span, or the list size if there is none; in f(a+b)*c scanned from the bracket, the +
// inside is skipped and * is found.
size_t NextCallable(const std::vector<TExprWord*>& list, size_t from) {
  int depth = 0;
  for (size_t i = from; i < list.size(); ++i) {
    if (list[i]->IsCallable() && depth <= 0) return i;
    if (list[i]->ValueKind() == vkLeftBracket) ++depth;
    else if (list[i]->ValueKind() == vkRightBracket) --depth;
  }
  return list.size();
}

// Drops a bracket pair only when the first token's bracket closes at the last token, repeating for
// ((a)); (a)+(b) stays as it is because its first bracket closes early.
void StripOuterBrackets(std::vector<TExprWord*>& list) {
  while (list.size() >= 2 && list.front()->ValueKind() == vkLeftBracket) {
    int depth = 0;
    size_t match = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->ValueKind() == vkLeftBracket) ++depth;
      else if (list[i]->ValueKind() == vkRightBracket && --depth == 0) {
        match = i;
        break;
      }
    }
    if (match != list.size() - 1) return;
    list.pop_back();
    list.erase(list.begin());
  }
}

}  // namespace

// Each pass of the loop makes one node for the next operator at this level, with the node of the
// previous pass as its left operand, so operators of equal precedence group from the left: a - b -
// c builds (a - b) - c.
TEvalNode* TCustomExpressionParser::BuildTree(TokenList list) {
  TEvalNode* result = nullptr;
  size_t start = 0;
  auto sub = [&](size_t from, size_t to) { return TokenList(list.begin() + long(from), list.begin() + long(to)); };
  for (;;) {
    TEvalNode* node = NewNode();
    int arg = 0;
    if (result) {
      node->Children[0] = result;
      arg = 1;
    }
    result = node;
    StripOuterBrackets(list);
    // A single token with no left operand is a leaf; a value word passes its value pointer and,
    // for fixed-length text, its length pointer to the evaluator.
    if (list.size() == 1 && arg == 0) {
      TExprWord* w = list[0];
      node->Word = w;
      node->Evaluator = w->Evaluator();
      if (w->IsValueWord()) {
        node->ArgData[0] = w->ValueRef();
        if (w->FixedTextLength() >= 0) node->ArgData[1] = reinterpret_cast<char*>(w->FixedLengthRef());
      } else if (!w->IsCallable() || !w->IsOperatorWord()) {
        // A lone function name, comma or bracket is no operand; a lone operator lacks its operands.
        Fail(Msg::OperandMissing);
      }
      return result;
    }
    // With no operator or function left at this level there is nothing to join the operands.
    const size_t p0 = NextCallable(list, start);
    if (p0 >= list.size() || !list[p0]->IsCallable()) Fail(Msg::OperandMissing);
    TExprWord* w = list[p0];
    node->Word = w;
    node->Evaluator = w->Evaluator();
    size_t p = p0;
    if (!w->IsOperatorWord()) {
      // A function call stands alone: nothing may come before it without an operator.
      if (arg > 0 || p > start)
        Fail(Msg::MissingOperatorBetween, p > start ? list[p - 1]->Name() : std::string(")"), w->Name());
      if (p + 1 >= list.size() || list[p + 1]->ValueKind() != vkLeftBracket) Fail(Msg::OperandMissing);
      // The arguments are split on commas at bracket depth one and each built as its own tree;
      // afterwards p stands at the function's closing bracket.
      int depth = 1;
      size_t arg_start = p + 2;
      size_t i = p + 2;
      for (; i < list.size(); ++i) {
        const TValueKind k = list[i]->ValueKind();
        if (k == vkLeftBracket) {
          ++depth;
        } else if (k == vkRightBracket) {
          if (--depth == 0) break;
        } else if (k == vkComma && depth == 1) {
          if (i == arg_start) Fail(Msg::MissingArgument);
          if (arg >= kMaxArgs) Fail(Msg::TooManyArguments);
          node->Children[arg++] = BuildTree(sub(arg_start, i));
          arg_start = i + 1;
        }
      }
      if (i == arg_start) Fail(Msg::MissingArgument);
      if (arg >= kMaxArgs) Fail(Msg::TooManyArguments);
      node->Children[arg++] = BuildTree(sub(arg_start, i));
      p = i;
    } else if (p > start) {
      node->Children[arg++] = BuildTree(sub(start, p));
    }
    // The right operand runs up to the next operator that does not bind tighter, a lower
    // Precedence value binding tighter. In a + b * c the * is passed over and b * c becomes the
    // right operand of +; in a * b + c the span stops at +, and the next pass makes + with a * b
    // on its left.
    size_t q = p;
    do {
      q = NextCallable(list, q + 1);
    } while (q < list.size() && list[q]->Precedence() < w->Precedence());
    // Tokens between a function's closing bracket and the next operator mean a missing operator;
    // for an operator they are its next operand.
    if (q > p + 1) {
      if (!w->IsOperatorWord()) Fail(Msg::MissingOperatorAfterBracket);
      if (arg >= kMaxArgs) Fail(Msg::TooManyArguments);
      node->Children[arg] = BuildTree(sub(p + 1, q));
    }
    // After this operator's span the next callable must be an operator, which the next pass makes
    // the new root.
    start = q;
    if (q >= list.size()) return result;
    if (!list[q]->IsOperatorWord())
      Fail(Msg::MissingOperatorBetween, ")", list[q]->Name());
  }
}

// --- overloads, folding, linking ---

void TCustomExpressionParser::ResolveOverloads(TEvalNode* node) {
  // A node resolves once: trying the next overload of its parent asks it again, and a chain
  // of operators would otherwise be resolved again for every overload of every level.
  if (node->Resolved) return;
  // Each child is resolved before its kind is checked against the letter of this word's argument
  // signature at that position; a mismatch, too few arguments, or a filled slot past
  // MaxFunctionArg marks the word unfit.
  for (;;) {
    TExprWord* w = node->Word;
    const std::string signature = w->ArgSignature();
    std::optional<Msg> error;
    int i = 0;
    while (i < w->MaxFunctionArg() && node->Children[i] && !error) {
      ResolveOverloads(node->Children[i]);
      if (node->Children[i]->Word->ValueKind() != KindOfLetter(signature[size_t(i)]))
        error = Msg::ArgumentTypeMismatch;
      ++i;
    }
    if (!error && i < w->RequiredFunctionArg()) error = Msg::TooFewArguments;
    if (!error && w->MaxFunctionArg() < kMaxArgs && node->Children[w->MaxFunctionArg()])
      error = Msg::TooManyArguments;
    if (!error) {
      node->Resolved = true;
      return;
    }
    // An unfit word gives way to the next vocabulary entry of the same name and the loop retries;
    // the error of the last overload tried is the one raised.
    const int index = vocabulary_.IndexOfItem(w);
    if (index >= 0 && index + 1 < vocabulary_.Count() && SameName(vocabulary_[index + 1]->Name(), w->Name())) {
      node->Word = vocabulary_[index + 1];
      node->Evaluator = node->Word->Evaluator();
      continue;
    }
    Fail(*error);
  }
}

// HasVariable holds -1 while the node has not been asked, else 0 or 1.
bool TCustomExpressionParser::HasVariable(TEvalNode* node) const {
  // Asked of every node of a subtree while folding: the answer is kept in the node.
  if (node->HasVariable >= 0) return node->HasVariable != 0;
  bool found = node->Word->IsVariableWord();
  for (int i = 0; !found && i < node->Word->MaxFunctionArg() && i < kMaxArgs; ++i)
    if (node->Children[i] && HasVariable(node->Children[i])) found = true;
  node->HasVariable = found ? 1 : 0;
  return found;
}

// A subtree with no variable whose result is boolean, float or text is run once now and replaced
// by one constant node; integer subtrees and bare values stay as they are.
TEvalNode* TCustomExpressionParser::FoldConstants(TEvalNode* node) {
  if (HasVariable(node)) {
    for (int i = 0; i < node->Word->MaxFunctionArg() && i < kMaxArgs; ++i)
      if (node->Children[i]) node->Children[i] = FoldConstants(node->Children[i]);
    return node;
  }
  if (node->Word->IsValueWord()) return node;
  const TValueKind kind = node->Word->ValueKind();
  if (kind != vkBoolean && kind != vkFloat && kind != vkString) return node;
  // The subtree is linked alone into result_ and run through the normal chain, so folding uses the
  // same evaluators as a real run.
  first_node_ = last_node_ = nullptr;
  result_.Writers = 0;
  LinkNode(node, &result_);
  RunCompiled();
  const char* result = result_.Start();
  std::unique_ptr<TExprWord> constant;
  if (kind == vkBoolean) {
    constant = std::make_unique<TBooleanConstant>("", uint8_t(result[0]));
  } else if (kind == vkFloat) {
    double value;
    std::memcpy(&value, result, 8);
    // A float result that is infinite or not a number is refused as an overflow; the chain is
    // reset first so it no longer points into the tree being folded.
    if (!std::isfinite(value)) {
      first_node_ = last_node_ = nullptr;
      Fail(Msg::ConstantOverflow);
    }
    constant = std::make_unique<TFloatConstant>("", reinterpret_cast<const uint8_t*>(result));
  } else {
    constant = TStringConstant::OfValue(result);
  }
  // The old subtree's nodes stay in nodes_ until ReleaseNodes; only the folded node is linked
  // later.
  TExprWord* word = AddConstant(std::move(constant));
  TEvalNode* folded = NewNode();
  folded->Word = word;
  folded->Evaluator = word->Evaluator();
  folded->ArgData[0] = word->ValueRef();
  first_node_ = last_node_ = nullptr;
  return folded;
}

void TCustomExpressionParser::LinkNode(TEvalNode* node, TResultBuffer* buffer) {
  // A node with no evaluator writes nothing itself; its children are linked straight into the
  // buffer it was given.
  if (!node->Evaluator) {
    for (int i = 0; i < kMaxArgs && node->Children[i]; ++i) LinkNode(node->Children[i], buffer);
    return;
  }
  // Only the first node linked to a buffer rewinds it on each run; later writers into the same
  // buffer append after it.
  node->ResetResult = buffer->Writers++ == 0;
  // The children run first and write into buffers of this node's own.
  for (int i = 0; i < kMaxArgs && node->Children[i]; ++i) {
    node->ArgKinds[i] = node->Children[i]->Word->ValueKind();
    // Each child writes into a buffer of its own whose storage is the parent's ArgData slot, where
    // the parent's evaluator finds its argument.
    node->ArgBuffer[i] = std::make_unique<TResultBuffer>(&node->ArgData[i]);
    LinkNode(node->Children[i], node->ArgBuffer[i].get());
  }
  node->Result = buffer;
  node->Next = nullptr;
  // Appending the node after all its children keeps the post-order RunCompiled relies on.
  if (!first_node_) first_node_ = node;
  else last_node_->Next = node;
  last_node_ = node;
}

// --- variables ---

void TCustomExpressionParser::SwapWord(TExprWord* old_word, TExprWord* new_word) {
  // Only words with the same argument count can replace each other, since nodes already hold that
  // many children.
  if (old_word->MaxFunctionArg() != new_word->MaxFunctionArg())
    throw plat::Exception(MessageText(Msg::CannotReplaceWord));
  // Every linked node of the old word takes the new word and evaluator, and any argument slot
  // pointing at the old word's value now points at the new one; slot 0, where a leaf keeps its
  // value pointer, is always checked. Nodes outside the chain are left alone.
  for (TEvalNode* n = first_node_; n; n = n->Next) {
    if (n->Word != old_word) continue;
    n->Word = new_word;
    n->Evaluator = new_word->Evaluator();
    if (char* ref = old_word->ValueRef())
      for (int i = 0; i < std::max(1, old_word->MaxFunctionArg()) && i < kMaxArgs; ++i)
        if (n->ArgData[i] == ref) n->ArgData[i] = new_word->ValueRef();
  }
}

// A variable whose name is already in the vocabulary takes its place: the compiled chain moves to
// the new word before the old one is freed, so no node is left pointing at a freed word.
void TCustomExpressionParser::BindVariable(std::unique_ptr<TExprWord> variable) {
  int index;
  if (vocabulary_.FindKey(variable->Name(), index)) {
    SwapWord(vocabulary_[index], variable.get());
    vocabulary_.FreeAt(index);
  }
  vocabulary_.InsertSorted(variable);
}

void TCustomExpressionParser::UnbindWord(std::string_view name, std::unique_ptr<TExprWord> replacement) {
  // Without a replacement the word cannot go while an expression is compiled, since linked nodes
  // may still refer to it; with one, the chain moves over first as in BindVariable.
  if (!replacement && first_node_)
    throw plat::Exception(MessageText(Msg::CannotUndefineWord));
  int index;
  if (vocabulary_.FindKey(name, index)) {
    if (replacement) SwapWord(vocabulary_[index], replacement.get());
    vocabulary_.FreeAt(index);
  }
  if (replacement) vocabulary_.InsertSorted(replacement);
}

// Each binder wraps the caller's storage in a variable word of the matching kind and binds it
// under the given name, replacing any word of that name.
void TCustomExpressionParser::BindIntegerVariable(std::string_view name, int32_t* value) {
  BindVariable(std::make_unique<TIntegerVariable>(name, value));
}
void TCustomExpressionParser::BindLargeIntVariable(std::string_view name, int64_t* value) {
  BindVariable(std::make_unique<TLargeIntVariable>(name, value));
}
void TCustomExpressionParser::BindDateTimeVariable(std::string_view name, double* value) {
  BindVariable(std::make_unique<TDateTimeVariable>(name, value));
}
void TCustomExpressionParser::BindBooleanVariable(std::string_view name, uint8_t* value) {
  BindVariable(std::make_unique<TBooleanVariable>(name, value));
}
void TCustomExpressionParser::BindFloatVariable(std::string_view name, double* value) {
  BindVariable(std::make_unique<TFloatVariable>(name, value));
}
// Text is bound through a pointer to the caller's text pointer, together with a fixed length.
void TCustomExpressionParser::BindFixedStringVariable(std::string_view name, char** text, int32_t fixed_length) {
  BindVariable(std::make_unique<TStringVariable>(name, text, fixed_length));
}

}  // namespace dbf
