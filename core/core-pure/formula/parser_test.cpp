/*
 * Checks the formula language from text to tree: the tokenizer's kinds, positions and payloads,
 * then the parser's precedence, messages and limits, then the tree's own operations. Trees are
 * compared through their fully parenthesised debug text, which makes grouping visible, and errors
 * by message and position together. Many cases sit exactly on a limit and one step past it, so a
 * change in how nesting or length is counted shows up here.
 */
#include "core/core-pure/formula/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core-pure/formula/token.h"

namespace tw::pure {
namespace {

// A refusal comes back as text too, so a failed comparison shows the parser's message in place of
// the expected tree.
std::string parsed(std::string_view formula) {
  auto expr = parse_formula(formula);
  if (!expr) return "error: " + expr.error().debug();
  return expr_debug(*expr);
}

ParseError parse_error(std::string_view formula) {
  auto expr = parse_formula(formula);
  // The streamed part is evaluated only when the expectation fails, so expr_debug does not touch
  // an absent tree.
  EXPECT_FALSE(expr.has_value()) << formula << " parsed as " << expr_debug(*expr);
  return expr ? ParseError{} : expr.error();
}

std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The positions can be counted off: the literal takes 0 to 2, the plus is at 4, the ten characters
// of `values.a_1` start at 6, and `<=` follows at 17. Eof stands at 31, one past the closing
// parenthesis.
TEST(Tokenizer, KindsPositionsAndPayloads) {
  auto tokens = tokenize_formula("\"é\" + values.a_1 <= max(2.5, x)");
  ASSERT_TRUE(tokens) << tokens.error().debug();
  std::vector<TokenKind> kinds;
  std::vector<size_t> positions;
  for (const Token& t : *tokens) {
    kinds.push_back(t.kind);
    positions.push_back(t.position);
  }
  EXPECT_EQ(kinds, (std::vector<TokenKind>{TokenKind::String, TokenKind::Plus, TokenKind::Ref, TokenKind::Le,
                                           TokenKind::Ident, TokenKind::LParen, TokenKind::Number, TokenKind::Comma,
                                           TokenKind::Ident, TokenKind::RParen, TokenKind::Eof}));
  // Character positions: the é is one character although it is two bytes.
  EXPECT_EQ(positions, (std::vector<size_t>{0, 4, 6, 17, 20, 23, 24, 27, 29, 30, 31}));
  EXPECT_EQ((*tokens)[0].text, "é");
  EXPECT_EQ((*tokens)[2].name_space, "values");
  EXPECT_EQ((*tokens)[2].text, "a_1");
  EXPECT_EQ((*tokens)[6].number, 2.5);
}

TEST(Tokenizer, EveryOperatorAndItsDisplayName) {
  auto tokens = tokenize_formula("( ) , + - * / % == != < <= > >=");
  ASSERT_TRUE(tokens);
  std::string names;
  // The list ends with Eof, hence the trailing "eof" in the expected text.
  for (const Token& t : *tokens) names += std::string(token_display_name(t.kind)) + " ";
  EXPECT_EQ(names, "( ) , + - * / % == != < <= > >= eof ");
  EXPECT_EQ(token_display_name(TokenKind::Number), "number");
  EXPECT_EQ(token_display_name(TokenKind::String), "string");
  EXPECT_EQ(token_display_name(TokenKind::Ident), "ident");
  EXPECT_EQ(token_display_name(TokenKind::Ref), "ref");
}

// Eof carries the length of the text, blanks included: 0 for the empty text and 4 for the four
// blanks. That is where the parser then reports the end of input.
TEST(Tokenizer, EmptyAndBlankTextsGiveOnlyEof) {
  for (std::string_view text : {"", " \t\r\n"}) {
    auto tokens = tokenize_formula(text);
    ASSERT_TRUE(tokens);
    ASSERT_EQ(tokens->size(), 1u);
    EXPECT_EQ(tokens->back().kind, TokenKind::Eof);
    EXPECT_EQ(tokens->back().position, text.size());
  }
}

// Only `\n` and `\t` change the character here; a backslash before q, a quote or another backslash
// simply yields that character. A raw line break inside a literal is accepted as it stands.
TEST(Tokenizer, StringEscapes) {
  struct Case {
    std::string_view formula;
    std::string text;
  } cases[] = {
      {R"("a\qb")", "aqb"},        {R"("say \"hi\"")", "say \"hi\""}, {R"("a\\b")", "a\\b"},
      {R"("a\nb\tc")", "a\nb\tc"}, {"\"two\nlines\"", "two\nlines"},  {R"("")", ""},
  };
  for (const auto& c : cases) {
    auto tokens = tokenize_formula(c.formula);
    ASSERT_TRUE(tokens) << c.formula;
    EXPECT_EQ((*tokens)[0].kind, TokenKind::String);
    EXPECT_EQ((*tokens)[0].text, c.text) << c.formula;
  }
}

// Leading zeros do not change the base or the value: 007 is 7. The twenty-digit case is larger
// than a signed 64-bit integer can hold, so it would fail if digits were gathered in one.
TEST(Tokenizer, NumbersAreDigitsWithAnOptionalFraction) {
  struct Case {
    std::string_view formula;
    double value;
  } cases[] = {{"0", 0}, {"007", 7}, {"1.5", 1.5}, {"12345678901234567890", 12345678901234567890.0}, {"0.1", 0.1}};
  for (const auto& c : cases) {
    auto tokens = tokenize_formula(c.formula);
    ASSERT_TRUE(tokens) << c.formula;
    EXPECT_EQ((*tokens)[0].number, c.value) << c.formula;
    // The number and Eof: the whole literal must be read as a single token.
    EXPECT_EQ(tokens->size(), 2u);
  }
  // Literals beyond the float range read as infinity, below its smallest step as zero.
  auto huge = tokenize_formula(repeat("9", 400));
  ASSERT_TRUE(huge);
  EXPECT_EQ((*huge)[0].number, std::numeric_limits<double>::infinity());
  auto tiny = tokenize_formula("0." + repeat("0", 400) + "1");
  ASSERT_TRUE(tiny);
  EXPECT_EQ((*tiny)[0].number, 0.0);
}

TEST(Tokenizer, MalformedUtf8CountsAsOneCharacter) {
  auto err = tokenize_formula("1 + \xff");
  ASSERT_FALSE(err);
  // The three bytes are the UTF-8 form of U+FFFD, the replacement character, which stands in for
  // the bad byte in the message.
  EXPECT_EQ(err.error(), (ParseError{"Unexpected character \"\xEF\xBF\xBD\"", 4}));
  auto in_literal = tokenize_formula("\"a\xff\" x");
  ASSERT_TRUE(in_literal);
  EXPECT_EQ((*in_literal)[0].text, "a\xEF\xBF\xBD");
  // The bad byte takes one position: quote 0, a 1, the byte 2, quote 3, blank 4, x 5.
  EXPECT_EQ((*in_literal)[1].position, 5u);
}

// Each expected tree shows the grouping the precedence ladder must give. `8 / 4 % 3 * 2` proves
// that the three operators share one level and group from the left, while `a() or b() and c()`
// proves that `and` binds tighter. `AND()` and `Round(...)` keep their case and parse as calls,
// because names are not looked up at this stage. Both reference forms end in the same ref node.
TEST(Parser, PrecedenceAndAssociativity) {
  struct Case {
    std::string_view formula;
    std::string tree;
  } cases[] = {
      {"1 + 2 * 3", "(1 + (2 * 3))"},
      {"1 - 2 - 3", "((1 - 2) - 3)"},
      {"8 / 4 % 3 * 2", "(((8 / 4) % 3) * 2)"},
      {"(1 + 2) * 3", "((1 + 2) * 3)"},
      {"a() or b() and c()", "(a() or (b() and c()))"},
      {"a() and b() or c()", "((a() and b()) or c())"},
      {"not a() == b()", "(not (a() == b()))"},
      {"not not true", "(not (not true))"},
      {"x() and not y()", "(x() and (not y()))"},
      {"1 < 2 < 3", "((1 < 2) < 3)"},
      {"1 + 2 == 3 != false", "(((1 + 2) == 3) != false)"},
      {"1 <= 2 >= 3 > 4", "(((1 <= 2) >= 3) > 4)"},
      {"- - 2", "(-(-2))"},
      {"-2 * 3", "((-2) * 3)"},
      {"2 * -3", "(2 * (-3))"},
      {"AND()", "AND()"},
      {"max()", "max()"},
      {"Round(1, \"a\", values.b)", "Round(1, \"a\", ref(\"b\"))"},
      {"values.a and values.b", "(ref(\"a\") and ref(\"b\"))"},
      {"values.sleep_score", "ref(\"sleep_score\")"},
      {"prop(\"Sleep score\")", "ref(\"Sleep score\")"},
      {"prop (\"x\" )", "ref(\"x\")"},
      {"true", "true"},
      {"\"a\" + 1.5", "(\"a\" + 1.5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.formula), c.tree) << c.formula;
}

// Covers tokenizer and parser refusals alike, since parse_formula passes both on in the same type.
// An unterminated literal is reported at its opening quote, even when the text ends in a
// backslash. For a key with spaces the message joins the words with single blanks and stops before
// an operator word: `values.a  b\tC or x` is quoted as `values.a b C`. A misplaced token is
// reported where it starts, and missing input at the end of the text.
TEST(Parser, Failures) {
  const std::string must_name =
      "`values` must name a property — write values.<key>, or prop(\"Some Name\") for a name with spaces";
  struct Case {
    std::string_view formula;
    std::string error;
    size_t position;
  } cases[] = {
      {"", "Unexpected end of input", 0},
      {"   ", "Unexpected end of input", 3},
      {"1 +", "Unexpected end of input", 3},
      {"\"abc", "Unterminated string literal", 0},
      {"1 + \"ab\\", "Unterminated string literal", 4},
      {"1.", "Unexpected character \".\"", 1},
      {".5", "Unexpected character \".\"", 0},
      {"1.5.2", "Unexpected character \".\"", 3},
      {"a = 1", "Unexpected character \"=\"", 2},
      {"!x", "Unexpected character \"!\"", 0},
      {"café", "Unexpected character \"é\"", 3},
      {"1 ; 2", "Unexpected character \";\"", 2},
      {"values. x", must_name, 0},
      {"1 + values", must_name, 4},
      {"foo.", "`foo` must name a property — write foo.<key>, or prop(\"Some Name\") for a name with spaces", 0},
      {"foo.bar", "Unknown namespace \"foo\" — expected one of: values", 0},
      {"values.Sleep",
       "values.Sleep is not a property key — keys are lowercase letters, digits and _ only; use prop(\"Sleep\") for "
       "a display name",
       0},
      {"1 + values.sleep score > 7",
       "values.sleep score is not a property key — keys have no spaces; use prop(\"sleep score\") to reference a "
       "name with spaces",
       4},
      {"values.a  b\tC or x",
       "values.a b C is not a property key — keys have no spaces; use prop(\"a b C\") to reference a name with "
       "spaces",
       0},
      {"prop(x)", "prop() requires a string literal argument", 5},
      {"prop()", "prop() requires a string literal argument", 5},
      {"prop(\"a\", 1)", "Expected \")\"", 8},
      {"prop", "Unexpected identifier \"prop\"", 0},
      {"(1 + 2", "Expected \")\"", 6},
      {"max(1 2)", "Expected \")\"", 6},
      {"max(1,)", "Unexpected token \")\"", 6},
      {"max(,1)", "Unexpected token \",\"", 4},
      {"1 + + 2", "Unexpected token \"+\"", 4},
      {"== 1", "Unexpected token \"==\"", 0},
      {"1 == not true", "Unexpected keyword \"not\"", 5},
      {"-not true", "Unexpected keyword \"not\"", 1},
      {"and", "Unexpected keyword \"and\"", 0},
      {"1 or or", "Unexpected keyword \"or\"", 5},
      {"null", "Unexpected identifier \"null\"", 0},
      {"x + 1", "Unexpected identifier \"x\"", 0},
      {"true(1)", "Unexpected token after expression", 4},
      {"1 2", "Unexpected token after expression", 2},
      {"(1))", "Unexpected token after expression", 3},
      // Positions count characters, not bytes.
      {"\"é\" + x y", "Unexpected identifier \"x\"", 6},
      {"\"é\" + 1 y", "Unexpected token after expression", 8},
      {"\"é\" + x() y", "Unexpected token after expression", 10},
  };
  for (const auto& c : cases) {
    // Message and position are compared as one value, so a correct message at the wrong place
    // fails as well.
    EXPECT_EQ(parse_error(c.formula), (ParseError{c.error, c.position})) << c.formula;
  }
}

// Pins the exact debug text, which other tests use when they compare refusals as strings.
TEST(Parser, ErrorDebugFormNamesTypeAndFields) {
  EXPECT_EQ(parse_error("1 +").debug(), "ParseError { error: \"Unexpected end of input\", position: 3 }");
  EXPECT_EQ(parse_error("\"a\" +").debug(), "ParseError { error: \"Unexpected end of input\", position: 5 }");
}

TEST(Parser, LengthLimitCountsBytes) {
  // "1+1+...+1" padded with blanks to exactly the limit.
  std::string at_limit = "1" + repeat(" ", kMaxFormulaBytes - 1);
  // Blanks count toward the length: the digit and 9999 blanks make exactly 10000 bytes, which is
  // still accepted.
  EXPECT_EQ(parsed(at_limit), "1");
  EXPECT_EQ(parse_error(at_limit + " "), (ParseError{"Formula is too long", 10000}));
  // Refused before tokenizing, so even a text that would not tokenize reports the length.
  EXPECT_EQ(parse_error(repeat("@", kMaxFormulaBytes + 1)), (ParseError{"Formula is too long", 10000}));
  // Bytes, not characters: 5001 two-byte characters in a literal are too long.
  EXPECT_EQ(parse_error("\"" + repeat("é", 5000) + "\"").error, "Formula is too long");
  // 4999 characters of two bytes are 9998 bytes, and the two quotes bring the text to exactly
  // 10000. One more character, as in the case above, makes 10002.
  EXPECT_TRUE(parse_formula("\"" + repeat("é", 4999) + "\""));
}

TEST(Parser, NestingLimitOfParentheses) {
  // The whole expression takes the first level, so 127 groups bring the counter to exactly 128.
  EXPECT_EQ(parsed(repeat("(", 127) + "1" + repeat(")", 127)), "1");
  // The 128th "(" opens a group whose first token (the 1) is where the limit is hit.
  EXPECT_EQ(parse_error(repeat("(", 128) + "1" + repeat(")", 128)), (ParseError{"Formula is nested too deeply", 128}));
  // Function arguments open a level too.
  EXPECT_EQ(parsed(repeat("f(", 127) + "1" + repeat(")", 127)).substr(0, 4), "f(f(");
  // Each `f(` is two characters long, so the first token after 128 of them is at position 256.
  EXPECT_EQ(parse_error(repeat("f(", 128) + "1" + repeat(")", 128)), (ParseError{"Formula is nested too deeply", 256}));
}

// Signs and `not` count one level each on top of the level of the whole expression, so again 127
// fit. The operator is stepped over before the limit is tested, which puts the error on the token
// after the last one: 128 for one-character signs and 512 for `not ` with its blank.
TEST(Parser, NestingLimitOfUnaryOperators) {
  EXPECT_EQ(parsed(repeat("-", 127) + "1").substr(0, 3), "(-(");
  EXPECT_EQ(parse_error(repeat("-", 128) + "1"), (ParseError{"Formula is nested too deeply", 128}));
  EXPECT_EQ(parsed(repeat("not ", 127) + "true").substr(0, 6), "(not (");
  EXPECT_EQ(parse_error(repeat("not ", 128) + "true"), (ParseError{"Formula is nested too deeply", 512}));
}

TEST(Parser, NestingLimitOfOperatorChains) {
  // A chain counts one per operator while it is being read: 127 additions at the top level
  // parse, 128 do not; inside one pair of parentheses the room is one smaller.
  EXPECT_TRUE(parse_formula("1" + repeat("+1", 127)));
  // The 128th plus is at position 255 and already passed when the limit is tested, so the error is
  // at the digit after it.
  EXPECT_EQ(parse_error("1" + repeat("+1", 128)), (ParseError{"Formula is nested too deeply", 256}));
  EXPECT_TRUE(parse_formula("(1" + repeat("+1", 126) + ")"));
  // The whole expression and the group take two levels, so 126 operators reach 128 and the 127th
  // would need 129.
  EXPECT_FALSE(parse_formula("(1" + repeat("+1", 127) + ")"));
  // A finished chain gives its count back: two chains side by side do not add up.
  EXPECT_TRUE(parse_formula("(1" + repeat("+1", 120) + ") * (1" + repeat("+1", 120) + ")"));
  // Each argument starts again from the level of the call: 2 levels plus 120 operators is 122,
  // well under the limit, while both chains added together would exceed it.
  EXPECT_TRUE(parse_formula("f(1" + repeat("*1", 120) + ", 1" + repeat("*1", 120) + ")"));
  // A chain inside the last operand of another adds to it; one inside the first operand is
  // finished before the outer chain starts.
  EXPECT_TRUE(parse_formula("1" + repeat("+1", 63) + repeat("*1", 64)));
  // The multiplications belong to the last operand of the additions, so both counts are open at
  // once: 1 + 63 + 64 is 128 and passes above, while 65 makes 129.
  EXPECT_FALSE(parse_formula("1" + repeat("+1", 63) + repeat("*1", 65)));
  // Here the multiplications form the first operand, and their count is given back before the
  // first plus is counted.
  EXPECT_TRUE(parse_formula("1" + repeat("*1", 120) + repeat("+1", 120)));
}

TEST(Parser, HostileDepthIsRefusedWithoutCrashing) {
  // Far past every limit: refused by length, never by the stack.
  for (std::string_view unit : {"(", "-", "not ", "f("}) {
    EXPECT_EQ(parse_error(repeat(unit, 100000) + "1").error, "Formula is too long") << unit;
  }
  // As deep as the length limit allows: refused by the nesting limit.
  for (std::string_view unit : {"(", "-", "not ", "f("}) {
    // The largest repeat count that still leaves a byte for the final digit: for `not ` it is
    // 2499, giving 9997 bytes. The parentheses are left unclosed, but the nesting limit is hit
    // long before the missing ")" could be noticed.
    size_t n = (kMaxFormulaBytes - 1) / unit.size();
    EXPECT_EQ(parse_error(repeat(unit, n) + "1").error, "Formula is nested too deeply") << unit;
  }
}

TEST(Parser, CollectReferencesInOrderWithoutRepeats) {
  auto expr =
      parse_formula("if(values.b > 1, prop(\"Sleep score\") + values.a, -values.b) or not values.c == prop(\"a\")");
  ASSERT_TRUE(expr) << expr.error().debug();
  // Starts with an entry to show that collect_references appends to the list and skips names
  // already in it. The `c` of the formula is therefore not added again, nor are the second `b` and
  // the `a` written as prop("a").
  std::vector<std::string> refs{"c"};
  collect_references(*expr, refs);
  EXPECT_EQ(refs, (std::vector<std::string>{"c", "b", "Sleep score", "a"}));
}

// Builds by hand a tree far deeper than the parser would accept, cycling through unary, binary and
// call nodes so that each kind is on the path. One stack frame or more per level could exhaust the
// stack, both while walking the tree and when `deep` is destroyed at the end of the test.
TEST(Syntax, DeepTreesAreDestroyedAndWalkedWithoutRecursion) {
  Expr deep = Expr::ref("x");
  for (int i = 0; i < 100000; ++i) {
    deep = (i % 3 == 0)   ? Expr::unary(UnaryOp::Negate, std::move(deep))
           : (i % 3 == 1) ? Expr::binary(BinaryOp::Add, std::move(deep), Expr::ref("y"))
                          : Expr::call("f", [&] {
                              std::vector<Expr> args;
                              // push_back can move the subtree in, whereas a braced initializer
                              // list would copy its elements.
                              args.push_back(std::move(deep));
                              return args;
                            }());
  }
  std::vector<std::string> refs;
  collect_references(deep, refs);
  // The innermost `x` comes first, and `y`, added at every third level, is listed once.
  EXPECT_EQ(refs, (std::vector<std::string>{"x", "y"}));
  // Moving a subtree over its own root keeps the subtree.
  Expr small = Expr::unary(UnaryOp::Not, Expr::boolean(true));
  // The source lies inside the node being overwritten, so the assignment must take the operand out
  // before it releases the old tree.
  small = std::move(*std::get<Expr::Unary>(small.node).operand);
  EXPECT_EQ(expr_debug(small), "true");
}

}  // namespace
}  // namespace tw::pure
