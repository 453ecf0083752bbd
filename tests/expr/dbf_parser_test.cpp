/*
 * Tests the expression parser against the ExprTable fixture. Prepare compiles text into a list of
 * evaluation nodes, or marks a bare field as PlainField. EvaluateRecord runs the compiled
 * expression over one record's bytes, and ResultText, ResultKind and ResultWidth describe the
 * result. Evaluate wraps that path and turns any thrown exception into an error Outcome, so the
 * value and error tables share one loop. Later tests check the shape of the node list, recovery
 * after a failed Prepare, messages for malformed or very deep text, timing on long expressions,
 * and number comparisons made directly on a field's bytes.
 */
#include "expr/dbf_parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "engine/messages.h"
#include "expr_table.h"

using namespace dbf;

namespace {

// One evaluation's result. When Prepare throws, kind and width keep their defaults and text holds
// the message.
struct Outcome {
  std::string text;     // result as text, or the error message
  bool error = false;
  TValueKind kind = vkUnknown;
  int32_t width = 0;
};

Outcome Evaluate(testutil::ExprTable& t, const std::string& expression, int record) {
  // Each call builds a new parser, so no compiled state carries over from one case to the next.
  TDbfParser parser(t.file.get());
  Outcome o;
  try {
    parser.Prepare(expression);
    o.kind = parser.ResultKind();
    o.width = parser.ResultWidth();
    o.text = parser.ResultText(parser.EvaluateRecord(t.records[size_t(record)].data()));
  } catch (const std::exception& e) {
    o.error = true;
    o.text = e.what();
  }
  return o;
}

}  // namespace

TEST(DbfParser, Values) {
  testutil::ExprTable t;
  // width is the declared result width, not the text length: STR(N) gives "42" with width 1,
  // STR(N, 5) pads with zeros to "00042", and STR(P, 8, 2) pads with spaces. STR(123456, 4) keeps
  // the last four digits, and STR(N, 1) on -7 gives "*". Integer sums wrap, so 2147483647 + 1 is
  // -2147483648. NAME = 'abc' holds both for "ABC" padded with blanks and for "  abc".
  struct Case {
    int record;
    const char* expression;
    const char* value;
    TValueKind kind;
    int32_t width;
  } cases[] = {
      // plain fields and strings
      {0, "NAME", "ABC                 ", vkString, 20},
      {0, "NAME + 'X'", "ABC                 X", vkString, 21},
      {0, "SHORT + NAME + SHORT", "ABCDEFABC                 ABCDEF", vkString, 32},
      {0, "((NAME))", "ABC                 ", vkString, 20},
      {0, "DTOS(BORN)", "20200301", vkString, 8},
      {1, "DTOS(BORN)", "18991230", vkString, 8},
      {0, "BORN", "2020-03-01 00:00:00", vkDateTime, 8},
      // STR of integers and floats
      {0, "STR(N)", "42", vkString, 1},
      {0, "STR(N, 5)", "00042", vkString, 5},
      {2, "STR(N)", "-7", vkString, 1},
      {2, "STR(N, 4)", "-007", vkString, 4},
      {0, "STR(N, 5, 2)", "00042.00", vkString, 8},
      {0, "STR(123456, 4)", "3456", vkString, 4},
      {0, "STR(S)", "-5", vkString, 1},
      {0, "STR(S, 3)", "-05", vkString, 3},
      {0, "STR(P, 8, 2)", "    3.14", vkString, 8},
      {1, "STR(P, 6, 1)", "   2.3", vkString, 6},
      {2, "STR(P)", "3", vkString, 1},
      {0, "STR(2.675, 6, 2)", "  2.67", vkString, 6},  // 2.67499999999999982 on 18 digits
      {0, "STR(0.125, 6, 2)", "  0.13", vkString, 6},
      // Decimals past 20: digits beyond the 18th significant one are 0.
      {0, "STR(1.5, 30, 25)", "   1.5000000000000000000000000", vkString, 30},
      {0, "STR(0.1, 30, 25)", "   0.1000000000000000060000000", vkString, 30},
      {0, "STR(N, 4, 35)", "0042.00000000000000000000000000000000000", vkString, 40},
      // comparisons
      {0, "NAME = 'abc'", "T", vkBoolean, 1},
      {1, "NAME = 'abc'", "T", vkBoolean, 1},
      {0, "NAME < 'abd'", "T", vkBoolean, 1},
      {0, "'ab' < 'abc'", "T", vkBoolean, 1},
      {2, "UPPER(NAME) = '\xC9T\xC9'", "F", vkBoolean, 1},
      {1, "N = 5", "T", vkBoolean, 1},
      {0, "L = 5", "T", vkBoolean, 1},
      {0, "P = 3.14", "T", vkBoolean, 1},
      {0, "P >= 3", "T", vkBoolean, 1},
      {0, "N > P", "T", vkBoolean, 1},
      {1, "L = 9000000000.0", "T", vkBoolean, 1},
      {0, "OK AND NOT (N = 5)", "T", vkBoolean, 1},
      {1, "OK OR N = 5", "T", vkBoolean, 1},
      {1, "NOT NOT N = 5", "T", vkBoolean, 1},
      {1, "NOT NOT NOT N = 5", "F", vkBoolean, 1},
      {1, "N = 5 OR N = 6 AND NAME = 'zzz'", "T", vkBoolean, 1},
      {1, "(N = 5 OR N = 6) AND NAME = 'zzz'", "F", vkBoolean, 1},
      {0, "NAME = 'ABC' AND N = 42", "T", vkBoolean, 1},
      {0, "n = 42 and OK", "T", vkBoolean, 1},
      // sums
      {1, "L + L", "18000000000", vkLargeInt, 8},
      {1, "L + 1", "9000000001", vkLargeInt, 8},
      {0, "N + 1", "43", vkInteger, 4},
      {0, "P + 1", "4.140000000000001", vkFloat, 8},
      {0, "2147483647 + 1", "-2147483648", vkInteger, 4},
      // functions and constants
      {0, "SUBSTR(SHORT, 3, 5)", "", vkString, 0},
      {0, "SUBSTR('ABCDEF', 2, 3)", "BCD", vkString, 3},
      {0, "SUBSTR('ABC', 0, 1)", "", vkString, 0},
      {2, "SUBSTR('ABC', 1, N)", "", vkString, 0},
      {0, "UPPER(\"'x'\")", "'X'", vkString, 3},
      {0, "LOWER('AbC') + LOWERCASE('D') + UPPERCASE('e')", "abcdE", vkString, 5},
      {0, "'a' + 'b'", "ab", vkString, 2},
      {0, "'abc", "'abc", vkString, 4},
      {0, "1.5e3", "1500", vkFloat, 8},
      {0, "$1F", "31", vkInteger, 4},
      {0, ".5", "0.5", vkFloat, 8},
      {0, "STR(5.5) = NAME", "F", vkBoolean, 1},
      {0, "STR(100000000000000000000.0)", "1.0000000000000000", vkString, 18},
      {0, "STR(100000000000000000000.0, 25)", "  1.00000000000000000e+20", vkString, 25},
      {2, "STR(N, 1)", "*", vkString, 1},
      {0, "STR(N, 0)", "", vkString, 0},
      // dBase's dotted words, as the same words as AND, OR, NOT and the logical constants
      {0, "N = 42 .OR. N = 5", "T", vkBoolean, 1},
      {1, "N = 42 .or. N = 5", "T", vkBoolean, 1},
      {2, "N = 42 .OR. N = 5", "F", vkBoolean, 1},
      {0, ".NOT. N = 42 .AND. .T.", "F", vkBoolean, 1},
      {1, ".not. N = 42 .and. .t.", "T", vkBoolean, 1},
      {0, ".F.", "F", vkBoolean, 1},
      {0, ".T. .AND. OK", "T", vkBoolean, 1},
      {0, "N > .5 .AND. P < 3.5", "T", vkBoolean, 1},  // a point before a digit is still a number
  };
  // Each case runs on its own record, and text, kind and width must all match.
  for (const auto& c : cases) {
    Outcome o = Evaluate(t, c.expression, c.record);
    EXPECT_FALSE(o.error) << c.expression << ": " << o.text;
    EXPECT_EQ(o.text, c.value) << c.expression;
    EXPECT_EQ(int(o.kind), int(c.kind)) << c.expression;
    EXPECT_EQ(o.width, c.width) << c.expression;
  }
}

TEST(DbfParser, Errors) {
  testutil::ExprTable t;
  // The fixture has a field named STR as well as the function, which gives the last message when
  // STR stands alone. Every case runs on record 0, and its message must match exactly.
  struct Case {
    const char* expression;
    const char* message;
  } cases[] = {
      {"()", "Empty brackets ()"},
      {"(NAME)(SHORT)", "Missing operator between )("},
      {"NAME SHORT", "Missing operator between 'name' and 'short'"},
      {"NAME = (", "Unequal brackets"},
      {"NAME = 'a')", "Unequal brackets"},
      {"N +", "Argument type mismatch"},
      {"N + + 1", "Argument type mismatch"},
      {"NAME +", "Function or operand has too few arguments"},
      {"OK AND", "Function or operand has too few arguments"},
      {"UPPER(NAME, SHORT)", "Function or operand has too many arguments"},
      {"SUBSTR(NAME, 1)", "Function or operand has too few arguments"},
      {"UPPER(N)", "Argument type mismatch"},
      {"STR(1, 2, 3, 4, 5, 6, 7)", "Function or operand has too many arguments"},
      {"(NAME) SHORT", "Missing operator between ) and constant/variable"},
      {"NAME (SHORT)", "Missing operator between constant/variable and ("},
      {"NAME, SHORT", "Operand/function missing"},
      {"UPPER NAME", "Operand/function missing"},
      {"UPPER", "Operand/function missing"},
      {"NOT NOT", "Operand/function missing"},
      {"   ", "Operand/function missing"},
      {"NOT NOT NOT NOT", "Operand/function missing"},
      {"STR(N,)", "Missing argument"},
      {"STR(,N)", "Missing argument"},
      {"NAME UPPER(SHORT)", "Missing operator between 'name' and 'upper'"},
      {"UPPER(NAME) UPPER(SHORT)", "Missing operator between ')' and 'upper'"},
      {"1.0e308 + 1.0e308", "Floating point overflow in constant expression"},
      {"1e5", "'1e5' is not a valid integer value"},
      {"99999999999", "'99999999999' is not a valid integer value"},
      {"3 - 1", "Index based on unknown field \"-\"."},
      {"N - 1", "Index based on unknown field \"-\"."},
      {"XYZ", "Index based on unknown field \"XYZ\"."},
      {"MEMO", "Field \"MEMO\" is an invalid field type to base index on."},
      {"LONGTEXT", "Index result for \"LONGTEXT\" too long, >100 characters (120)."},
      {"STR", "Cannot replace variable/function MaxFunctionArg doesn't match"},
  };
  for (const auto& c : cases) {
    Outcome o = Evaluate(t, c.expression, 0);
    EXPECT_TRUE(o.error) << c.expression;
    EXPECT_EQ(o.text, c.message) << c.expression;
  }
}

TEST(DbfParser, ConcatenationAndFoldingShapeTheEvaluationList) {
  testutil::ExprTable t;
  TDbfParser parser(t.file.get());
  // Counts the compiled nodes by following Next from FirstNode.
  auto count = [&] {
    int n = 0;
    for (TEvalNode* node = parser.FirstNode(); node; node = node->Next) ++n;
    return n;
  };
  parser.Prepare("NAME + 'x' + SHORT");
  EXPECT_EQ(count(), 3);  // three appends into one buffer, no concatenation node
  parser.Prepare("'a' + 'b' + UPPER('c')");
  // Concatenation made only of constants, UPPER included, folds into a single node.
  EXPECT_EQ(count(), 1);
  parser.Prepare("N = 5 AND 1 = 1");
  EXPECT_EQ(count(), 5);  // N, 5, =, folded constant, AND
  parser.Prepare("NAME");
  // A bare field needs no nodes: EvaluateRecord hands back a pointer one byte into the record
  // itself, with no copy.
  EXPECT_TRUE(parser.PlainField());
  EXPECT_EQ(parser.EvaluateRecord(t.records[0].data()), reinterpret_cast<const char*>(t.records[0].data()) + 1);
  // Empty text is accepted and leaves no result kind and no stored expression text.
  parser.Prepare("");
  EXPECT_EQ(parser.ResultKind(), vkUnknown);
  EXPECT_EQ(parser.ExpressionText(), "");
}

TEST(DbfParser, FailedPrepareLeavesNothingCompiled) {
  testutil::ExprTable t;
  TDbfParser parser(t.file.get());
  parser.Prepare("N = 5");
  EXPECT_THROW(parser.Prepare("N = 5 AND"), EParserException);
  // The throw also drops the earlier "N = 5", so nothing compiled is left behind.
  EXPECT_EQ(parser.FirstNode(), nullptr);
  EXPECT_EQ(parser.ExpressionText(), "");
  parser.Prepare("N = 42");
  // N is 42 in record 0, so the first result byte is 1, meaning true.
  EXPECT_EQ(*parser.EvaluateRecord(t.records[0].data()), 1);
}

// Malformed text ends in one of the parser's messages, or compiles to something that runs;
// either way the parser is whole afterwards.
TEST(DbfParser, MalformedTextEndsInAKnownMessage) {
  testutil::ExprTable t;
  TDbfParser parser(t.file.get());
  // Messages are matched as prefixes with rfind(k, 0), so messages that quote the offending text
  // still match. The lone "'" covers messages that start with a quoted token, such as "'1e5' is
  // not a valid integer value".
  const char* known[] = {"Empty brackets ()", "Expression nested too deeply", "Floating point overflow in constant expression",
                         "Function or operand has too many arguments", "Function or operand has too few arguments",
                         "Missing argument", "Missing operator between", "Operand/function missing", "Unequal brackets",
                         "Unknown variable '", "Argument type mismatch", "Too many arguments", "Index based on unknown field",
                         "Field \"", "'", "Cannot replace variable/function MaxFunctionArg doesn't match"};
  // What a text gives: "ok" when it compiled and ran, else the message.
  auto outcome = [&](const std::string& text) -> std::string {
    std::string result = "ok";
    try {
      parser.Prepare(text);
      // Evaluate only when something compiled: empty text leaves neither nodes nor a plain field.
      if (parser.FirstNode() || parser.PlainField()) parser.EvaluateRecord(t.records[0].data());
    } catch (const plat::Exception& e) {
      result = e.what();
      bool listed = false;
      for (const char* k : known) listed |= result.rfind(k, 0) == 0;
      EXPECT_TRUE(listed) << "an unknown message for '" << text.substr(0, 60) << "': " << result;
    }
    // Whatever happened, the parser prepares and runs the next text.
    parser.Prepare("N = 42");
    EXPECT_EQ(*parser.EvaluateRecord(t.records[0].data()), 1);
    return result;
  };
  // 10000 brackets on each side go past the nesting limit, and so do 10000 nested sums.
  EXPECT_EQ(outcome(std::string(10000, '(') + "N" + std::string(10000, ')')), "Expression nested too deeply");
  std::string deep = "N";
  for (int i = 0; i < 10000; ++i) deep = "(" + deep + " + 1)";
  EXPECT_EQ(outcome(deep), "Expression nested too deeply");
  // 5000 letters read as one unknown field name.
  EXPECT_EQ(outcome(std::string(5000, 'A')).rfind("Index based on unknown field", 0), 0u);
  EXPECT_EQ(outcome("N +"), "Argument type mismatch");
  EXPECT_EQ(outcome("N N"), "Missing operator between 'n' and 'n'");
  // These texts need only compile or end in a listed message; their outcome is not fixed.
  outcome(std::string(3000, '\''));
  outcome("NOT " + std::string(20000, ' '));
  outcome(std::string("N\x01\x02\xFF = 5"));
  const char* pieces[] = {"NAME", "N", "P", "L", "OK", "BORN", "'a'", "\"b", "1", "2.5", "$1F", "+", "=", "<", ">=",
                          "AND", "OR", "NOT", "(", ")", ",", "STR", "SUBSTR", "UPPER", "DTOS", "-", "*", "\x80", " "};
  // A fixed seed makes every run build the same 3000 texts.
  std::mt19937 rng(7);
  int compiled = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Each text has 1 to 12 pieces, and a space follows a piece only half the time, so words
    // sometimes run together.
    const int n = 1 + int(rng() % 12);
    for (int k = 0; k < n; ++k) text += std::string(pieces[rng() % std::size(pieces)]) + (rng() % 2 ? " " : "");
    compiled += outcome(text) == "ok";
  }
  // Both ways are taken: the pieces make sound expressions too.
  EXPECT_GT(compiled, 100);
  EXPECT_LT(compiled, 2900);
}

// Regression: preparing grew with the square of the number of terms (4000 terms took 1.75 s)
// as every level resolved its operands again for each overload it tried.
TEST(DbfParser, RegressionLongExpressionsPrepareInLinearTime) {
  testutil::ExprTable t;
  TDbfParser parser(t.file.get());
  // Both expressions have 10000 terms: a sum of N and a chain of ANDed comparisons.
  std::string sum = "N", all = "N > 1";
  for (int i = 1; i < 10000; ++i) {
    sum += " + N";
    all += " AND N > 1";
  }
  const auto start = std::chrono::steady_clock::now();
  parser.Prepare(sum);
  int32_t value = 0;
  std::memcpy(&value, parser.EvaluateRecord(t.records[0].data()), 4);
  // N is 42 in record 0, so 10000 terms add up to 420000, which still fits the 4-byte integer
  // result.
  EXPECT_EQ(value, 42 * 10000);
  parser.Prepare(all);
  EXPECT_EQ(*parser.EvaluateRecord(t.records[0].data()), 1);
  // Well under a second even under the sanitizers; the square took 12 s.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
}

// A numeric field compared with a number is decided on the field's bytes when they hold a
// plain decimal; every answer must be the general reading's, which "(P + 0)" forces.
TEST(DbfParser, NumberComparisonsOnTheBytesAnswerAsTheGeneralReading) {
  testutil::ExprTable t;
  struct Field {
    const char* name;
    std::vector<const char*> contents;  // exactly the field's width
  } fields[] = {
      {"P",
       {"    3.14", "   -2.50", "    2.50", "    2.5 ", "        ", "   +2.50", "  ++2.50", "   -0.00", "   2.500",
        "  1.5e2 ", "  ***   ", "12345.67", "-9999.99", "    0.10", "     .50", "    7.  ", "   0002.", " 2 .50  ",
        "-       ", "  -   3 ", "  - 2.50", "   2-.50", "    -.50", "  --2.50", " -12.50 ", "1 2.50  ", "   1 .50",
        "   12,50", "   12.5x", "\xB2" "  12.50", "   12.5\xB2", "   /2.50", "   :2.50", "  1 2.50"}},
      {"N", {"   42", "  -7 ", "    0", "     ", "99999", "-9999", "  4.5", "  - 7", "-   7", "   -0", " 1 2 ", "4    ",
             "  +7 ", " 0007", "  1 2"}},
      {"L", {"  9000000000", "-99999999999", "999999999999", "           1"}},
  };
  // (The language writes no negative numbers.)
  const char* numbers[] = {"2.5",      "2.25", "2.49", "0.1", "0",   "10.505",     "1000.0",          "3",
                           "42",       "7",    "12345.67", "99999999", "100000000000000000000.0", "0.05", "4.5", "9000000000.0", "999999999999.0",
                           "99999999999.5"};
  const char* ops[] = {"=", "<", ">", "<=", ">="};
  for (const Field& field : fields) {
    // Offset and width come from the field definition, so each content can be written over a copy
    // of record 0.
    const TDbfFieldDef* def = t.file->FindFieldDef(field.name);
    ASSERT_NE(def, nullptr);
    for (const char* content : field.contents) {
      // Each content must fill the field exactly, as stored bytes would.
      ASSERT_EQ(std::strlen(content), size_t(def->Size())) << content;
      std::vector<uint8_t> record = t.records[0];
      std::memcpy(record.data() + def->Offset, content, size_t(def->Size()));
      // Each content gets its own new record, so the fixture's three records stay as they were; at
      // is the index of the new one.
      t.records.push_back(record);
      const int at = int(t.records.size()) - 1;
      for (const char* op : ops)
        for (const char* number : numbers) {
          const std::string name = field.name, general = "(" + name + " + 0)";
          // Both orders are checked, field op number and number op field, each against the same
          // text with the field replaced by its "+ 0" form.
          for (const auto& [direct, reference] :
               {std::pair{name + " " + op + " " + number, general + " " + op + " " + number},
                std::pair{std::string(number) + " " + op + " " + name, std::string(number) + " " + op + " " + general}}) {
            const Outcome got = Evaluate(t, direct, at), want = Evaluate(t, reference, at);
            // Only the reference must evaluate; if the direct form throws, its message will not
            // equal the reference's value and the case fails.
            ASSERT_FALSE(want.error) << reference << ": " << want.text;
            EXPECT_EQ(got.text, want.text) << direct << " on '" << content << "'";
          }
        }
    }
  }
}
