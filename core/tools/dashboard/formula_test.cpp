/*
 * Exercises the measure formula reader and its evaluator from the outside. A text goes through
 * parse_measure_formula, which gives either a formula or a fault message, and a parsed formula
 * then goes through evaluate_measure_formula with a lookup that supplies the value of each total.
 * The cases pin the exact wording and positions of the faults, the list of totals a formula reads,
 * the arithmetic, and the limit on nesting.
 */
#include "core/tools/dashboard/formula.h"

#include <gtest/gtest.h>

#include <map>

namespace tw::tools {
namespace {

// Folds both outcomes into one string, so a text that parses when it should not shows up as "ok"
// against the wanted message.
std::string fault_of(std::string_view text) {
  auto f = parse_measure_formula(text);
  return f ? std::string("ok") : f.error();
}

TEST(MeasureFormula, EveryFaultHasItsMessage) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Positions count from 1: the x of "count(x)" is at 7, and "sum(prop(" is faulted at 10, one
  // past its last character.
  const Case cases[] = {
      {R"(sum(prop("@calories")) *)", "the formula ends too early"},
      {"", "the formula ends too early"},
      {"count() -", "the formula ends too early"},
      {R"(Sum(prop("@x")))", "\"Sum\" at 1 is not a total (use sum, average, min, max or count)"},
      {R"(sum( prop("@x")))", "sum(...) takes prop(\"@id\")"},
      {R"(max(props("@x")))", "max(...) takes prop(\"@id\")"},
      {"count(x)", "expected \")\" at 7, found \"x\""},
      {"count(", "expected \")\" at the end"},
      {"count", "expected \"(\" at the end"},
      {R"(sum(prop("@")))", "sum(prop(...)) names no property"},
      {R"(sum(prop(" @@ ")))", "sum(prop(...)) names no property"},
      {"sum(prop(x))", "expected a quoted \"@id\" at 10"},
      {"sum(prop(", "expected a quoted \"@id\" at 10"},
      {R"(sum(prop("x)))", "a quote is not closed"},
      {"1 2", "\"2\" at 3 is not expected"},
      {"count() é", "\"é\" at 9 is not expected"},
      {"+count()", "\"+\" at 1 is not allowed here"},
      {"count() * )", "\")\" at 11 is not allowed here"},
      {"1.2.3 * count()", "\"1.2.3\" is not a number"},
      {". * count()", "\".\" is not a number"},
      {"2 * 3", "the formula reads no total (add sum(prop(\"@id\")) or count())"},
      {"(count()", "expected \")\" at the end"},
      {R"(sum(prop('@a'))", "expected \")\" at the end"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.text), c.want) << c.text;
}

TEST(MeasureFormula, SpacesAndQuotesThatReadCleanly) {
  for (std::string_view text : {R"(sum (prop ( "@calories" ) ) )", "count( )", "5. * .5 * 2.25 * 5 * count()",
                                R"(average(prop('x')) - -min(prop("y")))", "--count()"}) {
    EXPECT_EQ(fault_of(text), "ok") << text;
  }
}

TEST(MeasureFormula, TotalsAreDistinctInTheOrderWritten) {
  auto f = parse_measure_formula(R"(count() / (sum(prop('@kcal')) - sum(prop("kcal"))) + max(prop(" @b ")) + count())");
  ASSERT_TRUE(f) << f.error();
  // count() is written twice but listed once, at its first place. '@kcal' and "kcal" name the same
  // property, so the two sums also share one entry, and the spaces in " @b " are dropped.
  EXPECT_EQ(f->totals, (std::vector<FormulaTotal>{{"count", std::nullopt}, {"sum", "kcal"}, {"max", "b"}}));
  // Equal sums make a division by zero: no value.
  auto lookup = [](const FormulaTotal& t) -> std::optional<double> { return t.agg == "count" ? 3.0 : 5.0; };
  EXPECT_EQ(evaluate_measure_formula(*f, lookup), std::nullopt);
}

TEST(MeasureFormula, Computing) {
  const std::map<std::string, double> values = {{"protein", 30}, {"calories", 600}, {"zero", 0}};
  auto lookup = [&](const FormulaTotal& t) -> std::optional<double> {
    if (t.agg == "count") return 4.0;
    auto it = values.find(t.property_id.value_or(""));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string_view text;
    std::optional<double> want;
  };
  // With count() at 4, "count() - 1 - 1" is 2 only when read left to right; the other way it would
  // be 4. A missing total times 0 still has no value, a negated zero divides no better than zero,
  // and a number too large for a double parses but computes to nothing.
  const Case cases[] = {
      {R"(4 * sum(prop("@protein")) / sum(prop("@calories")) * 100)", 20.0},
      {"-2 * 3 + count()", -2.0},
      {"--3 * count()", 12.0},
      {"count() - 1 - 1", 2.0},
      {"count() / 2 / 2", 1.0},
      {R"(sum(prop("missing")) * 0)", std::nullopt},
      {R"(count() / sum(prop("zero")))", std::nullopt},
      {R"(count() / -sum(prop("zero")))", std::nullopt},
      {"99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "9999999999999999 * count()",
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto f = parse_measure_formula(c.text);
    // Rows that want no value must parse too, so the absence comes from the evaluation and not
    // from a fault.
    ASSERT_TRUE(f) << c.text << ": " << f.error();
    EXPECT_EQ(evaluate_measure_formula(*f, lookup), c.want) << c.text;
  }
}

TEST(MeasureFormula, NestingIsBoundedAndLongChainsDoNotRecurse) {
  EXPECT_EQ(fault_of(std::string(64, '(') + "count()" + std::string(64, ')')), "ok");
  EXPECT_EQ(fault_of(std::string(65, '(') + "count()" + std::string(65, ')')),
            "the formula nests more than 64 brackets deep");
  // The brackets are never closed, yet the depth is the fault reported: the limit stops the reader
  // before it reaches the end of the text.
  EXPECT_EQ(fault_of(std::string(100000, '(')), "the formula nests more than 64 brackets deep");
  EXPECT_EQ(fault_of(std::string(65, '-') + "count()"), "the formula nests more than 64 brackets deep");
  // Brackets and leading minus signs draw on the same allowance: 32 + 32 is exactly 64.
  EXPECT_EQ(fault_of(std::string(32, '(') + std::string(32, '-') + "count()" + std::string(32, ')')), "ok");
  std::string chain = "count()";
  // A chain of operators adds no nesting, so its length is not bounded by the limit: 1 + 100000
  // ones is 100001.
  for (int i = 0; i < 100000; ++i) chain += "+1";
  auto f = parse_measure_formula(chain);
  ASSERT_TRUE(f);
  EXPECT_EQ(evaluate_measure_formula(*f, [](const FormulaTotal&) { return std::optional<double>(1); }), 100001.0);
}

}  // namespace
}  // namespace tw::tools
