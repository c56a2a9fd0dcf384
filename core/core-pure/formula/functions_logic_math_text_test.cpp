/*
 * Runs formula texts through parsing and evaluation and compares the outcome with a table of
 * expected values or exact error messages, for the logic, math and text functions. The tests hand
 * their tables to two shared loops, one for rows that must give a value and one for rows that must
 * fail. Both loops evaluate each row against a newly built set of sample properties, which
 * formulas read as values.name. A few checks stand outside the loops: which properties a formula
 * asked for, a result known only to a tolerance, and the documentation fields found through the
 * registry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/core-pure/formula/evaluator.h"
#include "core/core-pure/formula/parser.h"
#include "core/core-pure/formula/registry.h"
#include "core/core-pure/formula/formula_test_support.h"

namespace tw::pure {
namespace {

using test_support::ErrorCase;
using test_support::MapEnv;
using test_support::shown;
using test_support::ValueCase;

// The rows that expect NaN depend on same_as counting two NaNs as the same; a plain == would
// reject them.
constexpr double kLogicNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLogicInf = std::numeric_limits<double>::infinity();

// The keys are what the formulas name after "values.". There is no "missing" key, and the rows
// using values.missing rely on that: they fail if the reference is ever evaluated. Adding such a
// key would make those rows prove nothing.
MapEnv logic_sample_env() {
  MapEnv env;
  env.values.emplace("nothing", FormulaValue::null());
  env.values.emplace("nan", FormulaValue::number(kLogicNaN));
  env.values.emplace("inf", FormulaValue::number(kLogicInf));
  env.values.emplace("huge", FormulaValue::number(1e300));
  // The fraction keeps the rounding functions apart: 90.4 gives 90 with round and floor but 91
  // with ceil.
  env.values.emplace("d", FormulaValue::duration(90.4));
  env.values.emplace("d90", FormulaValue::duration(90));
  // A NaN of duration kind, not number kind. empty() tests for NaN only under ValueKind::Number,
  // so this value is not empty.
  env.values.emplace("nan_minutes", FormulaValue::duration(kLogicNaN));
  env.values.emplace("s", FormulaValue::series({1.0, std::nullopt}));
  env.values.emplace("no_samples", FormulaValue::series({}));
  env.values.emplace("j", FormulaValue::json(tw::json::Value(tw::json::Array{1, "x"})));
  // A JSON value holding null still has the JSON kind, not ValueKind::Null, so empty() gives false
  // for it.
  env.values.emplace("json_null", FormulaValue::json(tw::json::Value()));
  env.values.emplace("kids", FormulaValue::children(nullptr));
  // Four bytes: a letter, 0xFF, which never occurs in UTF-8, and the first two bytes of a
  // three-byte character with the third absent. length() steps over each of the three bad bytes
  // singly, so the total is 1 + 3 = 4.
  env.values.emplace("bad_utf8", FormulaValue::text(std::string("a\xff\xe2\x82", 4)));
  return env;
}

// The prefix keeps a syntax error apart from an evaluation error, so a mistyped formula cannot
// match a row that expects a function's message. The caller passes the environment in because one
// test reads its record of requests afterwards.
ValueResult logic_eval(std::string_view formula, MapEnv& env) {
  auto expr = parse_formula(formula);
  if (!expr) return std::unexpected("parse error: " + expr.error().debug());
  return evaluate_formula(*expr, env);
}

// Stops at the first row that fails to evaluate, since there is then no value to compare, but
// carries on after a wrong value. ASSERT_TRUE leaves only this helper; the calling test goes on
// with its next statement.
void expect_values(std::span<const ValueCase> cases) {
  for (const auto& c : cases) {
    MapEnv env = logic_sample_env();
    ValueResult r = logic_eval(c.formula, env);
    ASSERT_TRUE(r) << c.formula << ": " << r.error();
    EXPECT_TRUE(r->same_as(c.expected)) << c.formula << " gave " << shown(r) << ", expected " << shown(c.expected);
  }
}

// Compares the whole message, not a part of it. A formula that unexpectedly succeeds needs no
// separate check, because shown takes either outcome and its text then differs from the expected
// error.
void expect_errors(std::span<const ErrorCase> cases) {
  for (const auto& c : cases) {
    MapEnv env = logic_sample_env();
    EXPECT_EQ(shown(logic_eval(c.formula, env)), "error: " + c.error) << c.formula;
  }
}

// In the first three rows the untaken branch would fail if evaluated, by division by zero or an
// unknown property. The last row shows that the taken value passes through with its kind, here a
// duration.
TEST(LogicFunctions, IfTakesOneBranch) {
  const ValueCase cases[] = {
      {"if(true, 1, 1 / 0)", FormulaValue::number(1)},
      {"if(false, values.missing, 2)", FormulaValue::number(2)},
      {"if(1 < 2, \"yes\", values.missing)", FormulaValue::text("yes")},
      {"if(empty(values.nothing), values.d, 0)", FormulaValue::duration(90.4)},
  };
  expect_values(cases);

  // The untaken branch is never looked at, not even its references.
  MapEnv env = logic_sample_env();
  ASSERT_TRUE(logic_eval("if(true, values.d, values.nothing)", env));
  // The list holds the names requested during evaluation. The condition is a literal and asks for
  // nothing, so "d" alone proves that the third argument was not touched.
  EXPECT_EQ(env.asked, (std::vector<std::string>{"d"}));
}

// The row with two arguments expects no "parse error: " prefix, so the count is refused during
// evaluation and not by the parser. if_impl has no count check of its own and indexes its
// arguments directly.
TEST(LogicFunctions, IfFailures) {
  const ErrorCase cases[] = {
      // No truthiness: numbers, texts and null do not decide.
      {"if(1, 2, 3)", "if() requires a boolean, got number"},
      {"if(values.nothing, 2, 3)", "if() requires a boolean, got null"},
      {"if(\"true\", 2, 3)", "if() requires a boolean, got text"},
      // Failures of the condition and of the taken branch come through unchanged.
      {"if(1 / 0 == 1, 2, 3)", "Division by zero"},
      {"if(false, 1, values.missing)", "Unknown property \"missing\""},
      {"if(true, 1)", "if() requires exactly 3 arguments"},
  };
  expect_errors(cases);
}

// Only null, a NaN number and a zero-length text are empty; other kinds take the default case,
// even a series with no samples. A single space is a character, as nothing is trimmed. With no
// argument the result is null, which is why empty(empty()) is true.
TEST(LogicFunctions, Empty) {
  const ValueCase cases[] = {
      {"empty()", FormulaValue::null()},
      {"empty(values.nothing)", FormulaValue::boolean(true)},
      {"empty(\"\")", FormulaValue::boolean(true)},
      {"empty(values.nan)", FormulaValue::boolean(true)},
      {"empty(\" \")", FormulaValue::boolean(false)},
      {"empty(0)", FormulaValue::boolean(false)},
      {"empty(false)", FormulaValue::boolean(false)},
      {"empty(values.nan_minutes)", FormulaValue::boolean(false)},
      {"empty(values.j)", FormulaValue::boolean(false)},
      {"empty(values.json_null)", FormulaValue::boolean(false)},
      {"empty(values.no_samples)", FormulaValue::boolean(false)},
      {"empty(values.kids)", FormulaValue::boolean(false)},
      {"empty(empty())", FormulaValue::boolean(true)},
  };
  expect_values(cases);
  // The temporary vector lives until the call returns, so the span made from it stays valid inside
  // the helper.
  expect_errors(std::vector<ErrorCase>{{"empty(1, 2)", "empty() requires 0 or 1 arguments"}});
}

// Halves go up: -2.5 has floor -3 and a remainder of 0.5, so it becomes -2. 1250 with -2 digits
// scales by 0.01 to 12.5, becomes 13 and is divided back to 1300. With 400 digits the factor is
// infinite, and 0 times infinity is NaN, so round_scaled returns the original 0. Infinity with
// -400 digits stays infinite because a non-finite value is returned before the zero factor is
// tested.
TEST(MathFunctions, Round) {
  const ValueCase cases[] = {
      {"round(2.5)", FormulaValue::number(3)},
      {"round(-2.5)", FormulaValue::number(-2)},
      {"round(-0.5)", FormulaValue::number(0)},
      {"round(2.4999)", FormulaValue::number(2)},
      {"round(1234, -2)", FormulaValue::number(1200)},
      {"round(1250, -2)", FormulaValue::number(1300)},
      // 1.005 × 100 is just below 100.5 in binary floating point.
      {"round(1.005, 2)", FormulaValue::number(1)},
      {"round(0.125, 2)", FormulaValue::number(0.13)},
      {"round(3.14159, 2)", FormulaValue::number(3.14)},
      {"round(values.d)", FormulaValue::duration(90)},
      {"round(-(values.d))", FormulaValue::duration(-90)},
      {"round(values.d90, -1)", FormulaValue::duration(90)},
      {"round(values.nan)", FormulaValue::number(kLogicNaN)},
      {"round(values.inf, 2)", FormulaValue::number(kLogicInf)},
      {"round(1.5, values.nan)", FormulaValue::number(kLogicNaN)},
      // More digits than a float can scale by leave the value as it is, instead of turning it
      // into Infinity or NaN; fewer than it can scale by round everything to 0.
      {"round(values.huge, 10)", FormulaValue::number(1e300)},
      {"round(-values.huge, 10)", FormulaValue::number(-1e300)},
      {"round(1.5, 400)", FormulaValue::number(1.5)},
      {"round(0, 400)", FormulaValue::number(0)},
      {"round(1234, -400)", FormulaValue::number(0)},
      {"round(values.inf, -400)", FormulaValue::number(kLogicInf)},
  };
  expect_values(cases);

  // Digits are not truncated: 1.9 digits scale by 10^1.9, which 1 or 2 digits would not give.
  MapEnv env = logic_sample_env();
  // 10^1.9 is about 79.43, so 1.26 scales to about 100.08, rounds to 100 and comes back as about
  // 1.2589. One digit would give 1.3 and two would give 1.26. The tolerance absorbs floating-point
  // error.
  ValueResult fractional = logic_eval("round(1.26, 1.9)", env);
  ASSERT_TRUE(fractional && fractional->is(ValueKind::Number));
  EXPECT_NEAR(fractional->as_number(), 100 / std::pow(10.0, 1.9), 1e-12);
}

// In the second row both arguments are wrong, and the message about the duration shows which was
// checked first. The third row has a valid digit count, so the check of the value is reached.
TEST(MathFunctions, RoundFailures) {
  const ErrorCase cases[] = {
      // Digits are tested first, with the number check: a duration is refused there.
      {"round(1, \"2\")", "round() requires a number, got text"},
      {"round(\"x\", values.d)", "round() requires a number, got duration"},
      {"round(\"x\", 2)", "round() requires a number or duration, got text"},
      {"round(values.nothing)", "round() requires a number or duration, got null"},
      {"round()", "round() requires 1 or 2 arguments"},
  };
  expect_errors(cases);
}

// The negative rows tell floor from truncation toward zero: floor(-2.5) is -3, while ceil(-2.5) is
// -2. Durations stay durations, also after a unary minus.
TEST(MathFunctions, FloorCeilAbs) {
  const ValueCase cases[] = {
      {"floor(2.7)", FormulaValue::number(2)},
      {"floor(-2.5)", FormulaValue::number(-3)},
      {"ceil(2.1)", FormulaValue::number(3)},
      {"ceil(-2.5)", FormulaValue::number(-2)},
      {"abs(-3.5)", FormulaValue::number(3.5)},
      {"abs(4)", FormulaValue::number(4)},
      {"floor(values.d)", FormulaValue::duration(90)},
      {"ceil(values.d)", FormulaValue::duration(91)},
      {"abs(-(values.d))", FormulaValue::duration(90.4)},
      {"floor(values.inf)", FormulaValue::number(kLogicInf)},
  };
  expect_values(cases);
  const ErrorCase errors[] = {
      {"floor(\"1\")", "floor() requires a number or duration, got text"},
      {"ceil(true)", "ceil() requires a number or duration, got boolean"},
      {"abs(values.nothing)", "abs() requires a number or duration, got null"},
      {"abs(values.s)", "abs() requires a number or duration, got series"},
      {"floor(1, 2)", "floor() requires exactly 1 argument"},
  };
  expect_errors(errors);
}

// The value is raised to the lower bound first and then cut to the upper. For clamp(5, 10, 1) that
// is 5 to 10 to 1; for clamp(5, NaN, 3) the maximum keeps 5 and the minimum gives 3.
TEST(MathFunctions, Clamp) {
  const ValueCase cases[] = {
      {"clamp(5, 1, 10)", FormulaValue::number(5)},
      {"clamp(-5, 1, 10)", FormulaValue::number(1)},
      {"clamp(50, 1, 10)", FormulaValue::number(10)},
      // Bounds reversed: the upper bound wins.
      {"clamp(5, 10, 1)", FormulaValue::number(1)},
      // Always a number, also for durations.
      {"clamp(values.d, 0, 60)", FormulaValue::number(60)},
      {"clamp(values.d, values.d90, 100)", FormulaValue::number(90.4)},
      // A NaN operand is ignored by the maximum and the minimum.
      {"clamp(values.nan, 1, 10)", FormulaValue::number(1)},
      {"clamp(5, values.nan, 3)", FormulaValue::number(3)},
      {"clamp(5, 1, values.nan)", FormulaValue::number(5)},
  };
  expect_values(cases);
  // The first row has two bad arguments but names only argument 1, since the loop returns at the
  // first failure. Positions in messages count from 1.
  const ErrorCase errors[] = {
      {"clamp(\"a\", \"b\", 1)", "clamp() argument 1 requires a number or duration, got text"},
      {"clamp(1, values.nothing, 2)", "clamp() argument 2 requires a number or duration, got null"},
      {"clamp(1, 2, true)", "clamp() argument 3 requires a number or duration, got boolean"},
      {"clamp(1, 2)", "clamp() requires exactly 3 arguments"},
  };
  expect_errors(errors);
}

// pctChange(2030, 1600) is 430 / 1600 * 100 = 26.875. Durations enter as their minutes, so 90
// minutes against 360 is 25 percent.
TEST(MathFunctions, Ratios) {
  const ValueCase cases[] = {
      {"pct(1, 4)", FormulaValue::number(25)},
      {"pct(values.d90, 360)", FormulaValue::number(25)},
      {"pctChange(2030, 1600)", FormulaValue::number(26.875)},
      {"pctChange(50, 100)", FormulaValue::number(-50)},
      {"ratio(values.d90, 30)", FormulaValue::number(3)},
      {"ratio(values.d90, values.d90)", FormulaValue::number(1)},
      // A NaN divisor is not zero.
      {"pct(1, values.nan)", FormulaValue::number(kLogicNaN)},
      {"ratio(1, values.nan)", FormulaValue::number(kLogicNaN)},
  };
  expect_values(cases);
  // Both arguments are type-checked before the divisor is compared with zero, so pct("a", 0)
  // reports the text and not the division. These messages name the parameter, where clamp gives a
  // position.
  const ErrorCase errors[] = {
      {"pct(1, 0)", "pct(): division by zero — the whole is 0"},
      {"pct(1, -0)", "pct(): division by zero — the whole is 0"},
      {"pctChange(5, 0)", "pctChange(): previous total is zero; percentage undefined"},
      {"ratio(1, 0)", "ratio(): division by zero — the divisor is 0"},
      {"ratio(1, -0)", "ratio(): division by zero — the divisor is 0"},
      {"pct(\"a\", 0)", "pct() part requires a number or duration, got text"},
      {"pct(1, \"b\")", "pct() whole requires a number or duration, got text"},
      {"pctChange(values.nothing, true)", "pctChange() new requires a number or duration, got null"},
      {"pctChange(1, true)", "pctChange() old requires a number or duration, got boolean"},
      {"ratio(values.s, 1)", "ratio() a requires a number or duration, got series"},
      {"ratio(1, values.j)", "ratio() b requires a number or duration, got json"},
      {"ratio(1)", "ratio() requires exactly 2 arguments"},
  };
  expect_errors(errors);
}

// The long expected text is made of nothing for null, then x, 1.5, 90 for the duration in minutes,
// and the JSON array, all run together without separators.
TEST(TextFunctions, Concat) {
  const ValueCase cases[] = {
      {"concat(\"a\", 1, true)", FormulaValue::text("a1true")},
      {"concat()", FormulaValue::text("")},
      {"concat(values.nothing, \"x\", 1.5, values.d90, values.j)", FormulaValue::text("x1.590[1,\"x\"]")},
      {"concat(\"a\", \"b\", \"c\", \"d\", \"e\", \"f\")", FormulaValue::text("abcdef")},
  };
  expect_values(cases);
  // These messages carry no "concat()" prefix because concat_impl passes on the failure of
  // append_text_form unchanged. In the second row both arguments are refused and the first one
  // decides the message.
  const ErrorCase errors[] = {
      {"concat(\"a\", values.s)", "A series has no text form — reduce it with a seriesXxx() function"},
      {"concat(values.kids, values.s)", "Children must be reduced with sum, avg, min, max or count"},
  };
  expect_errors(errors);
}

// Code units are counted, not visible characters: é is 1 as a single code point but 2 as a letter
// plus combining accent. Byte count does not matter either, as € takes three bytes and counts 1.
TEST(TextFunctions, LengthCountsUtf16Units) {
  const ValueCase cases[] = {
      {"length(\"\")", FormulaValue::number(0)},
      {"length(\"abc\")", FormulaValue::number(3)},
      {"length(\"\xF0\x9F\x98\x80\")", FormulaValue::number(2)},  // one emoji, U+1F600
      {"length(\"\xC3\xA9\")", FormulaValue::number(1)},          // é as one code point
      {"length(\"e\xCC\x81\")", FormulaValue::number(2)},         // e and a combining accent
      {"length(\"\xE2\x82\xAC\")", FormulaValue::number(1)},      // €, three bytes
      // Each malformed byte counts as one replacement character.
      {"length(values.bad_utf8)", FormulaValue::number(4)},
  };
  expect_values(cases);
  // Null is refused like any other non-text value; it does not count as a text of length 0.
  const ErrorCase errors[] = {
      {"length(5)", "length() requires text, got number"},
      {"length(values.nothing)", "length() requires text, got null"},
      {"length()", "length() requires exactly 1 argument"},
  };
  expect_errors(errors);
}

// The rows are looked up by name in the registry, so the test also fails if they are not
// registered. The literals repeat the table's wording exactly, and a change to one of these texts
// must be made in both places.
TEST(LogicMathTextRows, DocumentationOfTheQuotedRows) {
  const FormulaFunction* if_row = find_formula_function("if");
  ASSERT_NE(if_row, nullptr);
  EXPECT_EQ(if_row->category, "Logic");
  EXPECT_EQ(if_row->returns, "any");
  EXPECT_EQ(if_row->description,
            "Picks one of two values depending on a condition; the untaken branch is never evaluated");
  EXPECT_EQ(if_row->example, "if(prop(\"Steps\") > 10000, \"Great day\", \"Keep going\")");

  const FormulaFunction* round_row = find_formula_function("round");
  ASSERT_NE(round_row, nullptr);
  EXPECT_EQ(round_row->category, "Math");
  EXPECT_EQ(round_row->returns, "number or duration");
  // Copied into a vector because std::span has no equality operator. The trailing "?" belongs to
  // the parameter name in the table and goes with the optional second argument.
  EXPECT_EQ(std::vector<std::string_view>(round_row->params.begin(), round_row->params.end()),
            (std::vector<std::string_view>{"value", "digits?"}));
  EXPECT_EQ(round_row->description,
            "Rounds a number (or a duration, in minutes) to the given number of decimal digits (0 by default)");
  EXPECT_EQ(round_row->example, "round(prop(\"Sleep score\"), 1)");

  const FormulaFunction* empty_row = find_formula_function("empty");
  ASSERT_NE(empty_row, nullptr);
  EXPECT_EQ(empty_row->returns, "boolean, or the empty value with no argument");
  const FormulaFunction* concat_row = find_formula_function("concat");
  ASSERT_NE(concat_row, nullptr);
  EXPECT_EQ(concat_row->returns, "text");
  EXPECT_EQ(concat_row->category, "Text");
  // No maximum means any number of arguments, which the six-argument concat row relies on.
  EXPECT_FALSE(concat_row->max_args.has_value());
}

}  // namespace
}  // namespace tw::pure
