/*
 * Tests the parts the parser's vocabulary is built from: the TFunction factories and their
 * argument counts, the sorted TExpressList that holds words, the constant words, and
 * TResultBuffer's growth. A signature gives one letter per argument and allows at most six. A
 * required count of -1 makes every argument required, as "SII" shows.
 */
#include "expr/expr_word.h"

#include <gtest/gtest.h>

#include "engine/messages.h"

using namespace dbf;

TEST(ExprWord, SignatureOfAtMostSixLetters) {
  EXPECT_NO_THROW(TFunction::Function("F6", nullptr, vkString, -1, "SSSSSS", ""));
  try {
    TFunction::Function("F7", nullptr, vkString, -1, "SSSSSSS", "");
    FAIL();
  } catch (const EParserException& e) {
    EXPECT_STREQ(e.what(), "Too many arguments");
  }
  // STR requires 1 of its 3 arguments, so STR(N), STR(N, 5) and STR(N, 5, 2) all compile.
  auto f = TFunction::Function("STR", nullptr, vkString, 1, "FII", "");
  EXPECT_EQ(f->RequiredFunctionArg(), 1);
  EXPECT_EQ(f->MaxFunctionArg(), 3);
  EXPECT_EQ(TFunction::Function("X", nullptr, vkString, -1, "SII", "")->RequiredFunctionArg(), 3);
  EXPECT_EQ(TFunction::Operator("+", "SS", vkString, nullptr, 40)->RequiredFunctionArg(), 2);
}

TEST(ExprWord, VocabularyOrderAndOverloads) {
  TExpressList list;
  // With AllowDuplicates both "+" overloads go in; FindKey lands on the FF one, and the SS one
  // follows it.
  list.AllowDuplicates = true;
  std::unique_ptr<TExprWord> ss = TFunction::Operator("+", "SS", vkString, nullptr, 40);
  std::unique_ptr<TExprWord> ff = TFunction::Operator("+", "FF", vkFloat, nullptr, 40);
  std::unique_ptr<TExprWord> upper = TFunction::Function("UPPER", nullptr, vkString, 1, "S", "");
  const TExprWord* ss_word = ss.get();
  const TExprWord* ff_word = ff.get();
  ASSERT_TRUE(list.InsertSorted(ss));
  ASSERT_TRUE(list.InsertSorted(ff));
  ASSERT_TRUE(list.InsertSorted(upper));
  int index;
  ASSERT_TRUE(list.FindKey("+", index));
  EXPECT_EQ(list[index], ff_word);
  EXPECT_EQ(list[index + 1], ss_word);
  EXPECT_EQ(list.IndexOfItem(ss_word), index + 1);
  // Lookup ignores case but needs the whole name: "Upper" finds "upper", while "upp" finds
  // nothing.
  ASSERT_TRUE(list.FindKey("Upper", index));
  EXPECT_EQ(list[index]->Name(), "upper");
  EXPECT_FALSE(list.FindKey("upp", index));

  // Without duplicates, two equal constants clash. InsertSorted refuses the second one and leaves
  // it with the caller, while InsertReplacing puts it in and hands back the word it removed.
  TExpressList unique;
  std::unique_ptr<TExprWord> a = std::make_unique<TIntegerConstant>(1);
  std::unique_ptr<TExprWord> b = std::make_unique<TIntegerConstant>(1);
  EXPECT_TRUE(unique.InsertSorted(a));
  EXPECT_FALSE(unique.InsertSorted(b));
  EXPECT_NE(b, nullptr);  // refused: the caller keeps it
  EXPECT_EQ(unique.Count(), 1);
  auto removed = unique.InsertReplacing(b);
  EXPECT_NE(removed, nullptr);
  EXPECT_EQ(unique.Count(), 1);
}

TEST(ExprWord, Constants) {
  struct Case {
    const char* token;
    const char* value;
  } cases[] = {{"'abc'", "abc"}, {"\"x\"", "x"}, {"'abc", "'abc"}, {"'", ""}, {"'a\"", "'a\""}};
  // A token that lacks its closing quote, or is closed by the other kind of quote, is kept whole,
  // quote included.
  for (const auto& c : cases) EXPECT_EQ(TStringConstant(c.token).TextValue(), c.value) << c.token;
  EXPECT_EQ(TStringConstant("'ABC'").Name(), "'abc'");
  EXPECT_EQ(TIntegerConstant(7).Name(), "7");
  // Empty text reads as 0.0.
  EXPECT_EQ(TFloatConstant("").Value(), 0.0);
  EXPECT_EQ(TFloatConstant("1.5e3").Value(), 1500.0);
}

TEST(ExprWord, BuffersGrowInStepsOf32) {
  struct Case {
    int32_t append;
    int32_t capacity;
  } cases[] = {{28, 32}, {29, 64}, {60, 96}, {0, 32}};
  for (const auto& c : cases) {
    const char* reader = nullptr;
    // The buffer gets the address of reader and keeps it pointing at its bytes.
    TResultBuffer buffer(&reader);
    std::string text(size_t(c.append), 'x');
    buffer.AppendText(text.data(), size_t(c.append));
    EXPECT_EQ(buffer.Capacity(), size_t(c.capacity)) << c.append;
    EXPECT_EQ(buffer.Used(), size_t(c.append));
    EXPECT_EQ(*buffer.Position(), '\0');
    EXPECT_EQ(reader, buffer.Start());  // the reader follows the bytes when they move
  }
}
