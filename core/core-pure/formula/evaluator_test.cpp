/*
 * Checks the evaluator on parsed formulas and on hand-built trees: values, exact error messages,
 * and which properties were asked for. The operator, reference and call tests go through eval,
 * which parses a text and evaluates it with the table from test_functions over the properties of
 * sample_env. The eager functions in that table report what reached them, such as argument kinds
 * or the active count, so mistakes in order, naming or counting show in the result. The depth
 * tests build trees with negations and nested_ifs, mostly too deep to write as text, and check
 * that the active count returns to 0.
 */
#include "core/core-pure/formula/evaluator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/core-pure/formula/parser.h"
#include "core/core-pure/formula/registry_arguments.h"
#include "core/core-pure/formula/formula_test_support.h"

namespace tw::pure {
namespace {

using test_support::ErrorCase;
using test_support::MapEnv;
using test_support::shown;
using test_support::ValueCase;

// Test functions with the bounds of the built-in rows whose messages the language fixes.

// "name:kind,kind,..." of the evaluated arguments: shows what arrived, and under which name.
ValueResult kinds_of(std::string_view name, std::span<FormulaValue> args, FormulaEnv&) {
  // The name is the one written in the call, so one implementation can serve many rows and still
  // show which was called: max(1, "a") gives "max:number,text".
  std::string out = std::string(name) + ":";
  for (size_t i = 0; i < args.size(); ++i) out += (i > 0 ? "," : "") + std::string(kind_name(args[i]));
  return FormulaValue::text(out);
}

ValueResult now_impl(std::string_view, std::span<FormulaValue>, FormulaEnv& env) {
  return FormulaValue::datetime(env.now_ms());
}

// The node that makes this call is still active while the function runs, so a bare depth() gives
// 1, not 0.
ValueResult depth_impl(std::string_view, std::span<FormulaValue>, FormulaEnv&) {
  return FormulaValue::number(active_formula_evaluations());
}

// Indexing args without a check relies on the evaluator having enforced the row's count of exactly
// 3. The condition and the chosen branch go through the two-argument evaluate_formula, which keeps
// the test table and adds to the running depth.
ValueResult if_impl(std::string_view name, std::span<const Expr> args, FormulaEnv& env) {
  ValueResult condition = evaluate_formula(args[0], env);
  if (!condition) return condition;
  // The label puts the function's name in the message: if(1, 2, 3) fails with "if() requires a
  // boolean, got number".
  auto taken = check_boolean(*condition, ArgLabel{name});
  if (!taken) return std::unexpected(taken.error());
  return evaluate_formula(*taken ? args[1] : args[2], env);
}

// Evaluates its argument on a thread of its own.
ValueResult on_thread_impl(std::string_view, std::span<const Expr> args, FormulaEnv& env) {
  // Only a starting value, which the worker overwrites before join() returns.
  ValueResult result = std::unexpected(std::string("not run"));
  // The new thread starts with a count of 0 and no current table, so the argument is evaluated
  // with the built-in functions and not the test table. Joining before the return keeps the
  // captured references alive, and the waiting caller does not use env meanwhile.
  std::thread worker([&] { result = evaluate_formula(args[0], env); });
  worker.join();
  return result;
}

constexpr std::string_view kParams3[] = {"condition", "then", "otherwise"};
constexpr std::string_view kParamMore[] = {"value", "more?"};

// Rows without max_args take any number of arguments from min_args up. The bounds cover each
// wording of the count message: none, exactly one, exactly several, a range, and at least. "mean"
// has a row of its own besides naming "average" as its alias, and a call to it must still arrive
// as "mean".
const FormulaFunction kTestRows[] = {
    {.name = "if", .params = kParams3, .min_args = 3, .max_args = 3, .implementation = LazyImpl{&if_impl}},
    {.name = "now", .min_args = 0, .max_args = 0, .implementation = EagerImpl{&now_impl}},
    {.name = "round", .min_args = 1, .max_args = 2, .implementation = EagerImpl{&kinds_of}},
    {.name = "max", .params = kParamMore, .min_args = 1, .implementation = EagerImpl{&kinds_of}},
    {.name = "empty", .min_args = 0, .max_args = 1, .implementation = EagerImpl{&kinds_of}},
    {.name = "one", .min_args = 1, .max_args = 1, .implementation = EagerImpl{&kinds_of}},
    {.name = "pair", .min_args = 2, .max_args = 2, .implementation = EagerImpl{&kinds_of}},
    {.name = "atLeastTwo", .min_args = 2, .implementation = EagerImpl{&kinds_of}},
    {.name = "concat", .min_args = 0, .implementation = EagerImpl{&kinds_of}},
    {.name = "average", .min_args = 1, .max_args = 2, .implementation = EagerImpl{&kinds_of}},
    {.name = "mean", .min_args = 1, .max_args = 2, .alias = "average", .implementation = EagerImpl{&kinds_of}},
    {.name = "depth", .min_args = 0, .max_args = 0, .implementation = EagerImpl{&depth_impl}},
    {.name = "onThread", .min_args = 1, .max_args = 1, .implementation = LazyImpl{&on_thread_impl}},
};

// Built once and kept for the whole run. The table is given pointers into kTestRows, which has
// static storage and so outlives it.
const FunctionTable& test_functions() {
  static const FunctionTable table([] {
    std::vector<const FormulaFunction*> rows;
    for (const FormulaFunction& row : kTestRows) rows.push_back(&row);
    return rows;
  }());
  return table;
}

// A parse error becomes an ordinary failure with its own prefix, so a mistyped formula in a table
// cannot pass for an evaluator error. The tree is local and is gone once the result is returned.
ValueResult eval(std::string_view formula, MapEnv& env) {
  auto expr = parse_formula(formula);
  if (!expr) return std::unexpected("parse error: " + expr.error().debug());
  return evaluate_formula(*expr, env, test_functions());
}

// Two of the entries are there for their effect on errors: "refused" holds a failed result, so the
// name is known but reading it fails, and "s" is a series, which cannot be compared with another
// series. t1 and t2 lie 90,000 ms apart, which is 1.5 minutes as a duration.
MapEnv sample_env() {
  MapEnv env;
  env.values.emplace("d", FormulaValue::duration(30));
  env.values.emplace("nothing", FormulaValue::null());
  env.values.emplace("s", FormulaValue::series({1.0, std::nullopt}));
  env.values.emplace("t1", FormulaValue::datetime(1'000'000));
  env.values.emplace("t2", FormulaValue::datetime(1'090'000));
  env.values.emplace("Sleep score", FormulaValue::number(82));
  env.values.emplace("refused", std::unexpected(std::string("A default value can't reference other properties")));
  return env;
}

TEST(Evaluator, OperatorsThroughFormulas) {
  // Several rows fix how operators group. 10 - 4 - 3 is 3 from the left, but would be 9 from the
  // right. `not 1 == 2` works only because == binds tighter; `not 1` alone is an error. A duration
  // of 30 is less than 45 yet not equal to the number 30, and a series differs from a number
  // without failing. "B" sorts before "a", so text order does not ignore case.
  const ValueCase cases[] = {
      {"1 + 2 * 3", FormulaValue::number(7)},
      {"(1 + 2) * 3", FormulaValue::number(9)},
      {"10 - 4 - 3", FormulaValue::number(3)},
      {"-7 % 3", FormulaValue::number(-1)},
      {"7.5 % 2", FormulaValue::number(1.5)},
      {"- - 2", FormulaValue::number(2)},
      {"1 == \"1\"", FormulaValue::boolean(false)},
      {"2 == 2.0", FormulaValue::boolean(true)},
      {"values.nothing == values.nothing", FormulaValue::boolean(true)},
      {"values.nothing != 0", FormulaValue::boolean(true)},
      {"values.d < 45", FormulaValue::boolean(true)},
      {"values.d == 30", FormulaValue::boolean(false)},
      {"-(values.d)", FormulaValue::duration(-30)},
      {"values.d * 2 / 4", FormulaValue::duration(15)},
      {"values.t2 - values.t1", FormulaValue::duration(1.5)},
      {"values.t1 + values.d - values.t1", FormulaValue::duration(30)},
      {"false < true", FormulaValue::boolean(true)},
      {"\"B\" < \"a\"", FormulaValue::boolean(true)},
      {"\"a\" + 1", FormulaValue::text("a1")},
      {"1 + \"a\"", FormulaValue::text("1a")},
      {"\"x\" + values.nothing", FormulaValue::text("x")},
      {"1 + 2 == 3 and not (2 < 1)", FormulaValue::boolean(true)},
      {"not 1 == 2", FormulaValue::boolean(true)},
      {"1 < 2 == true", FormulaValue::boolean(true)},
      {"values.s != 1", FormulaValue::boolean(true)},
      {"prop(\"Sleep score\") >= 80", FormulaValue::boolean(true)},
      {"false or true", FormulaValue::boolean(true)},
      {"true and false", FormulaValue::boolean(false)},
  };
  for (const auto& c : cases) {
    MapEnv env = sample_env();
    ValueResult r = eval(c.formula, env);
    ASSERT_TRUE(r) << c.formula << ": " << r.error();
    EXPECT_TRUE(r->same_as(c.expected)) << c.formula << " gave " << shown(r);
  }
}

TEST(Evaluator, OperatorFailuresPassUnchanged) {
  // A null equals null in the table above, but ordering two nulls with < is an error. For `and`
  // and `or`, `1 and false` fails on its left side even though the right would settle it, and
  // `true and 1` fails on the right because the left did not decide. In the last row a right-first
  // evaluation would report the comparison of number and text instead.
  const ErrorCase cases[] = {
      {"5 / 0", "Division by zero"},
      {"5 % 0", "Division by zero"},
      {"1 < \"2\"", "Cannot compare number and text with \"<\""},
      {"values.nothing < values.nothing", "Cannot compare null values with \"<\""},
      {"values.nothing + 1", "Cannot add null and number"},
      {"\"a\" - 1", "Cannot subtract number from text"},
      {"values.s == values.s", "Cannot compare series values — reduce with a seriesXxx() function"},
      {"values.s != values.s", "Cannot compare series values — reduce with a seriesXxx() function"},
      {"-\"a\"", "Cannot negate text"},
      {"-(1 == 1)", "Cannot negate boolean"},
      {"not 1", "\"not\" requires a boolean, got number"},
      {"not values.nothing", "\"not\" requires a boolean, got null"},
      {"1 or true", "\"or\" requires a boolean, got number"},
      {"false or 1", "\"or\" requires a boolean, got number"},
      {"true and 1", "\"and\" requires a boolean, got number"},
      {"1 and false", "\"and\" requires a boolean, got number"},
      // The left operand's failure comes first.
      {"(1 / 0) + (1 < \"a\")", "Division by zero"},
  };
  for (const auto& c : cases) {
    MapEnv env = sample_env();
    EXPECT_EQ(shown(eval(c.formula, env)), "error: " + c.error) << c.formula;
  }
}

// Tells the three outcomes of a lookup apart: a name the environment lacks, a name whose value is
// itself a failure, and a value. The name in the message is the bare property name, whether
// written as values.x or prop("x").
TEST(Evaluator, References) {
  MapEnv env = sample_env();
  EXPECT_EQ(shown(eval("values.missing", env)), "error: Unknown property \"missing\"");
  EXPECT_EQ(shown(eval("prop(\"No Such\") + 1", env)), "error: Unknown property \"No Such\"");
  // An environment's own failure arrives unchanged.
  EXPECT_EQ(shown(eval("values.refused", env)), "error: A default value can't reference other properties");
  // A left failure stops before the right operand is asked for.
  env.asked.clear();
  EXPECT_FALSE(eval("values.missing + values.d", env));
  // env.asked lists the names looked up, in order. "d" is absent, so the right operand was not
  // just ignored but never requested.
  EXPECT_EQ(env.asked, (std::vector<std::string>{"missing"}));
}

// Results alone cannot prove that the right side was skipped, so the right sides are things that
// would fail: a division by zero and a property that does not exist.
TEST(Evaluator, AndOrShortCircuit) {
  MapEnv env = sample_env();
  EXPECT_TRUE(eval("true or values.missing", env)->same_as(FormulaValue::boolean(true)));
  EXPECT_TRUE(eval("false and (1/0 == 1)", env)->same_as(FormulaValue::boolean(false)));
  EXPECT_TRUE(eval("false and values.missing", env)->same_as(FormulaValue::boolean(false)));
  // Checked after all three formulas, since the list builds up over calls with the same env.
  EXPECT_TRUE(env.asked.empty());
  // When the left side does not decide, the right side is evaluated and checked.
  EXPECT_EQ(shown(eval("false or values.missing", env)), "error: Unknown property \"missing\"");
}

TEST(Evaluator, CallsFindFunctionsByExactName) {
  // Names are case-sensitive, and an unknown name is reported before its arguments run: nope(1 /
  // 0) does not say "Division by zero". The max row has two failing arguments, and the second
  // would leave "missing" in env.asked.
  const ErrorCase cases[] = {
      {"Round(1)", "Unknown function \"Round\""},
      {"IF(true, 1, 2)", "Unknown function \"IF\""},
      {"nope(1 / 0)", "Unknown function \"nope\""},
      {"now(1)", "now() takes no arguments"},
      {"round()", "round() requires 1 or 2 arguments"},
      {"round(1, 2, 3)", "round() requires 1 or 2 arguments"},
      {"empty(1, 2)", "empty() requires 0 or 1 arguments"},
      {"if(true, 1)", "if() requires exactly 3 arguments"},
      {"one()", "one() requires exactly 1 argument"},
      {"pair(1)", "pair() requires exactly 2 arguments"},
      {"max()", "max() requires at least 1 argument"},
      {"atLeastTwo(1)", "atLeastTwo() requires at least 2 arguments"},
      // The count is checked before any argument is evaluated.
      {"now(1 / 0)", "now() takes no arguments"},
      // Eager arguments run left to right; the first failure ends the call.
      {"max(1 / 0, values.missing)", "Division by zero"},
      {"if(1, 2, 3)", "if() requires a boolean, got number"},
  };
  for (const auto& c : cases) {
    MapEnv env = sample_env();
    EXPECT_EQ(shown(eval(c.formula, env)), "error: " + c.error) << c.formula;
    // Holds for every row: each call fails before any property is looked up.
    EXPECT_TRUE(env.asked.empty()) << c.formula;
  }
}

TEST(Evaluator, CallsPassNameAndArguments) {
  // The max row covers five kinds in a single call and checks their order. The datetime expected
  // from now() is the fixed clock of the test environment.
  const ValueCase cases[] = {
      {"max(1, \"a\", true, values.d, values.nothing)", FormulaValue::text("max:number,text,boolean,duration,null")},
      {"concat()", FormulaValue::text("concat:")},
      {"empty()", FormulaValue::text("empty:")},
      {"mean(1)", FormulaValue::text("mean:number")},
      {"average(1)", FormulaValue::text("average:number")},
      {"now()", FormulaValue::datetime(1'700'000'000'000)},
      // The untaken branch of a lazy function never runs.
      {"if(true, 1, 1 / 0)", FormulaValue::number(1)},
      {"if(false, values.missing, 2)", FormulaValue::number(2)},
      {"if(1 < 2, \"yes\", values.missing)", FormulaValue::text("yes")},
  };
  for (const auto& c : cases) {
    MapEnv env = sample_env();
    ValueResult r = eval(c.formula, env);
    ASSERT_TRUE(r) << c.formula << ": " << r.error();
    EXPECT_TRUE(r->same_as(c.expected)) << c.formula << " gave " << shown(r);
    // Only the max row reads properties; the if rows name values.missing in a branch that must
    // stay untouched.
    EXPECT_TRUE(env.asked.empty() || c.formula.starts_with("max")) << c.formula;
  }
}

// Uses the overload without a table while no evaluation is active, so the lookup goes to
// builtin_functions().
TEST(Evaluator, BuiltInTableIsTheDefault) {
  // Nothing but the evaluator's own lookup: an unregistered name is an unknown function.
  MapEnv env;
  auto expr = parse_formula("noSuchFunction(1)");
  ASSERT_TRUE(expr);
  EXPECT_EQ(shown(evaluate_formula(*expr, env)), "error: Unknown function \"noSuchFunction\"");
}

// A chain of n negations over the leaf, built from the inside out, so evaluating it needs n levels
// plus those of the leaf. An odd n flips the sign of a number.
Expr negations(int n, Expr leaf) {
  for (int i = 0; i < n; ++i) leaf = Expr::unary(UnaryOp::Negate, std::move(leaf));
  return leaf;
}

// The leaf sits in the taken branch each time, so every level re-enters the evaluator through
// if_impl. The literal condition needs one level below its if as well.
Expr nested_ifs(int n, Expr leaf) {
  for (int i = 0; i < n; ++i) {
    std::vector<Expr> args;
    args.push_back(Expr::boolean(true));
    args.push_back(std::move(leaf));
    args.push_back(Expr::number(0));
    leaf = Expr::call("if", std::move(args));
  }
  return leaf;
}

TEST(Evaluator, DepthLimitAtAndPastTheLimit) {
  MapEnv env;
  const std::string too_deep = "error: Formula is nested too deeply";
  // 255 negations over a literal: 256 evaluations active at the deepest point.
  EXPECT_EQ(shown(evaluate_formula(negations(255, Expr::number(1)), env, test_functions())),
            shown(FormulaValue::number(-1)));
  EXPECT_EQ(active_formula_evaluations(), 0);
  // The literal would be the 257th active evaluation.
  EXPECT_EQ(shown(evaluate_formula(negations(256, Expr::number(1)), env, test_functions())), too_deep);
  EXPECT_EQ(active_formula_evaluations(), 0);
  // The counter sees every active node.
  EXPECT_EQ(shown(evaluate_formula(negations(9, Expr::call("depth", {})), env, test_functions())),
            shown(FormulaValue::number(-10)));
  // Lazy functions re-enter the evaluator and count against the same limit.
  EXPECT_TRUE(evaluate_formula(nested_ifs(255, Expr::number(7)), env, test_functions()));
  // Here the innermost if is the 256th evaluation, so its literal condition is already refused,
  // before the leaf is reached.
  EXPECT_EQ(shown(evaluate_formula(nested_ifs(256, Expr::number(7)), env, test_functions())), too_deep);
  EXPECT_EQ(active_formula_evaluations(), 0);
  // Mixes both ways of going deeper: 100 calls, 156 negations and the literal make 257, though
  // neither part alone would pass the limit.
  EXPECT_EQ(shown(evaluate_formula(nested_ifs(100, negations(156, Expr::number(1))), env, test_functions())), too_deep);
  EXPECT_EQ(active_formula_evaluations(), 0);
}

TEST(Evaluator, ParsedFormulaDeeperThanTheEvaluationLimit) {
  // Groups that each hold a chain of 110 additions in their first operand: every chain is
  // finished before the next opens, so the parser accepts it, but the tree is 1101 deep.
  std::string formula = std::string(10, '(') + "1";
  // Each round adds 110 to the depth on the left side, so ten rounds over the first literal give
  // 10 * 110 + 1 = 1101 levels, well over the 256 the evaluator allows.
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 110; ++j) formula += "+1";
    formula += ")";
  }
  auto expr = parse_formula(formula);
  ASSERT_TRUE(expr) << expr.error().debug();
  MapEnv env;
  EXPECT_EQ(shown(evaluate_formula(*expr, env)), "error: Formula is nested too deeply");
  EXPECT_EQ(active_formula_evaluations(), 0);
}

// The trees are temporaries, so building and destroying them must cope with this depth too, not
// only evaluating them.
TEST(Evaluator, HostileDepthFailsWithoutCrashing) {
  MapEnv env;
  EXPECT_EQ(shown(evaluate_formula(negations(100'000, Expr::number(1)), env, test_functions())),
            "error: Formula is nested too deeply");
  EXPECT_EQ(shown(evaluate_formula(nested_ifs(10'000, Expr::number(1)), env, test_functions())),
            "error: Formula is nested too deeply");
  EXPECT_EQ(active_formula_evaluations(), 0);
}

TEST(Evaluator, DepthIsCountedPerThread) {
  MapEnv env;
  // 200 levels here, then 200 more on another thread: neither thread passes the limit.
  Expr inner = negations(199, Expr::number(1));
  std::vector<Expr> args;
  args.push_back(std::move(inner));
  // This thread holds 200 negations and the onThread call, 201 in all, while the worker reaches
  // 199 negations and a literal, 200 in all. Each is under 256, but a count shared between threads
  // would reach 401 and fail.
  Expr split = negations(200, Expr::call("onThread", std::move(args)));
  EXPECT_TRUE(evaluate_formula(split, env, test_functions()));
  // The same depth on one thread is refused.
  EXPECT_EQ(shown(evaluate_formula(negations(400, Expr::number(1)), env, test_functions())),
            "error: Formula is nested too deeply");
}

}  // namespace
}  // namespace tw::pure
