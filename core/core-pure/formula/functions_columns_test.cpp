// Column reductions, children() and the point-list functions, called through formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "core/core-pure/children_reductions.h"
#include "core/core-pure/formula/evaluator.h"
#include "core/core-pure/formula/parser.h"
#include "core/core-pure/formula/text_form.h"
#include "core/json/tree.h"
#include "core/core-pure/formula/formula_test_support.h"

namespace tw::pure {
namespace {

using test_support::json_of;

// Formulas are run from tables of text and expected outcome. run() parses a formula, evaluates it
// against a fresh ColumnsEnv and writes the outcome as one short string, so values, nulls and
// errors are compared in the same way. ColumnsEnv supplies the named fixtures through resolve()
// and one table of sub-entries through children_value(). Error messages are compared in full, so a
// change of wording in the functions has to be made here too.
constexpr SeriesCell columns_gap = std::nullopt;

// A filled numeric cell for the children table; a missing cell is written as std::nullopt instead.
std::optional<ValueData> number(double x) {
  ValueData v;
  v.num = x;
  return v;
}

// A checkbox cell. An explicit false and a missing cell are both used below, because the two must
// count alike in an average.
std::optional<ValueData> columns_checked(bool b) {
  ValueData v;
  v.boolean = b;
  return v;
}

// An environment with fixed contents. Formulas read a fixture as values.name, while the keys put()
// stores are the bare names.
class ColumnsEnv : public FormulaEnv {
 public:
  explicit ColumnsEnv(bool with_children) : with_children_(with_children) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    put("nothing", FormulaValue::null());
    put("nan", FormulaValue::number(nan));
    put("d30", FormulaValue::duration(30));
    put("d90", FormulaValue::duration(90));
    // The three series differ in where their gaps lie: between numbers, before the first number,
    // and everywhere, the last to show that no numbers give null.
    put("s", FormulaValue::series({1.0, columns_gap, 2.0}));
    put("late", FormulaValue::series({columns_gap, columns_gap, 4.0, 5.0}));
    put("gaps", FormulaValue::series({columns_gap, columns_gap}));
    // The text "x" is a point without a number: it counts in count(), which gives 3, but not in
    // the average, (1 + 2) / 2 = 1.5.
    put("j", FormulaValue::json(json_of(R"([1, 2, "x"])")));
    put("jempty", FormulaValue::json(json_of("[]")));
    put("jobj", FormulaValue::json(json_of(R"({"a": 1})")));
    // The second point carries both fields, so a reduction that reads the wrong one gives another
    // average: 6 for "reps", 2 for the default field.
    put("reps", FormulaValue::json(json_of(R"([{"reps": 5}, {"reps": 7, "value": 1}, {"value": 3}])")));
    put("one", FormulaValue::json(json_of(R"([{"lat": 0, "lon": 0}])")));
    put("degree", FormulaValue::json(json_of(R"([{"lat": 0, "lon": 0}, {"lat": 91, "lon": 0}, {"lat": 1, "lon": 0}])")));
    // The gap between the segments is 49 degrees of latitude, so counting it by mistake would
    // change the result far beyond the tolerance.
    put("segs", FormulaValue::json(json_of(R"({"segments": [[{"lat": 0, "lon": 0}, {"lat": 1, "lon": 0}],
                                                            [{"lat": 50, "lon": 0}, {"lat": 51, "lon": 0}]]})")));
    // The last time lies before the one ahead of it. The expected duration is 1 minute, so the
    // step back is not subtracted.
    put("timed", FormulaValue::json(json_of(R"([{"t": 0}, {"t": 60000}, {"t": 30000}])")));
    // Two runs of 10 minutes with an hour between them: 20 is expected, where first to last time
    // would give 80.
    put("tworuns", FormulaValue::json(json_of(R"([[{"t": 0}, {"t": 600000}], [{"t": 4200000}, {"t": 4800000}]])")));

    auto table = std::make_shared<ChildrenTable>();
    // Each column below has one cell per id, in this order, which is what first and last go by.
    table->entry_ids = {"a", "b", "c"};
    // The missing cell is treated by kind: Reps skips it, (5 + 3) / 2 = 4, while Done takes it as
    // unchecked, 1 / 3.
    table->columns = {
        {"Reps", "reps", PropertyKind::Number, {number(5), std::nullopt, number(3)}},
        {"Done", "done", PropertyKind::Checkbox, {columns_checked(true), columns_checked(false), std::nullopt}}};
    exercises_ = FormulaValue::children(std::move(table));
  }

  // An unknown name gives an empty optional. A known one is passed on as a copy, so a function
  // that moves its argument away, as duration() does, leaves the fixture whole.
  std::optional<ValueResult> resolve(std::string_view text) override {
    auto it = values_.find(text);
    if (it == values_.end()) return std::nullopt;
    return ValueResult(it->second);
  }
  // A constant clock keeps the environment the same on every run; no formula here depends on the
  // time.
  int64_t now_ms() override { return 0; }
  TimeZone time_zone() override { return TimeZone::utc(); }
  // Covers the three answers children() has to tell apart: no child data at all, a known
  // collection, and an error for an unknown one.
  std::optional<ValueResult> children_value(std::string_view name) override {
    if (!with_children_) return std::nullopt;
    if (name == "Exercises") return ValueResult(exercises_);
    return ValueResult(std::unexpect, "Unknown collection \"" + std::string(name) + "\"");
  }

 private:
  void put(std::string name, FormulaValue v) { values_.emplace(std::move(name), std::move(v)); }

  bool with_children_;
  // The transparent comparator lets find() take a string_view without building a string first.
  std::map<std::string, FormulaValue, std::less<>> values_;
  FormulaValue exercises_;
};

// "null", "number 3", "duration 20", "! message", or the kind name of other values.
std::string run(std::string_view formula, bool with_children = true) {
  auto tree = parse_formula(formula);
  // The prefix differs from the "! " of evaluation errors, so a mistyped formula in a table cannot
  // pass for an expected error.
  if (!tree) return "parse error: " + tree.error().error;
  // Every call builds its own environment, so no case can affect a later one.
  ColumnsEnv env(with_children);
  ValueResult v = evaluate_formula(*tree, env);
  if (!v) return "! " + v.error();
  switch (v->kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Number: return "number " + number_text(v->as_number());
    case ValueKind::Duration: return "duration " + number_text(v->as_duration());
    // Kinds without a text form here are checked by name only, as in the first row of the Children
    // test.
    default: return std::string(kind_name(*v));
  }
}

// Covers the rule that only count works without a property, that min refuses a checkbox which sum
// accepts, and that property names are case-sensitive. The last row shows that a children value is
// no operand for arithmetic.
TEST(ColumnFunctions, Children) {
  struct Case {
    std::string formula;
    std::string expected;
  } cases[] = {
      {"children(\"Exercises\")", "children"},
      {"count(children(\"Exercises\"))", "number 3"},
      {"count(children(\"Exercises\"), \"anything\")", "number 3"},
      {"sum(children(\"Exercises\"))", "! sum() requires a child property name"},
      {"avg(children(\"Exercises\"))", "! avg() requires a child property name"},
      {"sum(children(\"Exercises\"), \"Reps\")", "number 8"},
      {"average(children(\"Exercises\"), \"Reps\")", "number 4"},
      {"mean(children(\"Exercises\"), \"Done\")", "number 0.3333333333333333"},
      {"sum(children(\"Exercises\"), \"Done\")", "number 1"},
      {"min(children(\"Exercises\"), \"Reps\")", "number 3"},
      {"max(children(\"Exercises\"), \"Reps\")", "number 5"},
      {"first(children(\"Exercises\"), \"Reps\")", "number 5"},
      {"last(children(\"Exercises\"), \"Reps\")", "number 3"},
      {"min(children(\"Exercises\"), \"Done\")", "! Property 'Done' must be a Number"},
      {"sum(children(\"Exercises\"), \"REPS\")", "! Unknown property 'REPS'. Did you mean 'Reps'?"},
      {"max(children(\"Exercises\"), \"Reps\", 1)", "! max() takes children and one property reference"},
      {"sum(children(\"Exercises\"), 1)", "! sum() requires text, got number"},
      {"children(1)", "! children() requires text, got number"},
      {"children(\"Nope\")", "! Unknown collection \"Nope\""},
      {"children(\"a\", \"b\")", "! children() requires exactly 1 argument"},
      {"children(\"Exercises\") + 1", "! Cannot add children and number"},
  };
  // The formula is added to the failure message, since all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(run(c.formula), c.expected) << c.formula;
  // This needs its own call because the table runs with child data present.
  EXPECT_EQ(run("count(children(\"Exercises\"))", false),
            "! children() is only available for an entry with child data");
}

// The two rows with three arguments fail in different places: sum is stopped by its registered
// maximum of 2, while max has no maximum and is stopped by the list reduction. An empty list
// counts 0 but sums to null.
TEST(ColumnFunctions, JsonLists) {
  struct Case {
    std::string formula;
    std::string expected;
  } cases[] = {
      {"sum(values.j)", "number 3"},
      {"count(values.j)", "number 3"},
      {"average(values.j)", "number 1.5"},
      {"first(values.j)", "number 1"},
      {"last(values.j)", "number 2"},
      {"min(values.j)", "number 1"},
      {"max(values.j)", "number 2"},
      {"sum(values.jempty)", "null"},
      {"count(values.jempty)", "number 0"},
      {"average(values.reps, \"reps\")", "number 6"},
      {"average(values.reps)", "number 2"},
      {"count(values.reps, \"reps\")", "number 2"},
      {"count(values.reps)", "number 3"},
      {"max(values.j, \"a\", \"b\")", "! max() takes a list and one field name"},
      {"sum(values.j, \"a\", \"b\")", "! sum() requires 1 or 2 arguments"},
      {"sum(values.j, 2)", "! sum() requires text, got number"},
      {"sum(values.jobj)", "! sum() requires a list, got json"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.formula), c.expected) << c.formula;
}

// Holds the differences between the reductions for missing input: null counts 0, sums to null, and
// is an error among the values of min. The NaN rows put it first, last and alone, as only the lone
// one may be the result.
TEST(ColumnFunctions, SeriesAndValues) {
  struct Case {
    std::string formula;
    std::string expected;
  } cases[] = {
      {"sum(values.s)", "number 3"},
      {"average(values.s)", "number 1.5"},
      {"sum(values.nothing)", "null"},
      {"sum(values.gaps)", "null"},
      {"sum(\"x\")", "! sum() requires a series, got text"},
      {"sum(values.s, values.s)", "! sum() accepts one series or children and a property"},
      {"count(values.s, values.s)", "! count() accepts one series or children and a property"},
      {"count(values.nothing)", "number 0"},
      {"count(values.s)", "number 2"},
      {"count(3)", "! count() requires a series, got number"},
      {"first(values.late)", "number 4"},
      {"last(values.late)", "number 5"},
      {"first(values.gaps)", "null"},
      {"first(values.nothing)", "null"},
      {"first(3)", "! first() requires children, a series or a list"},
      {"last(values.s, values.s)", "! last() requires children, a series or a list"},
      {"min(3, 1, 2)", "number 1"},
      {"max(3, 1, 2)", "number 3"},
      {"max(values.d30, values.d90)", "duration 90"},
      {"min(values.d30, values.d90)", "duration 30"},
      {"min(1, values.d30)", "! min() arguments must all be numbers or all be durations"},
      {"min(1, values.nothing)", "! min() arguments must all be numbers or all be durations"},
      {"max(values.s, 1)", "! max() arguments must all be numbers or all be durations"},
      {"min(values.gaps)", "null"},
      {"min(values.s)", "number 1"},
      {"max(values.s)", "number 2"},
      {"min(values.nan, 2)", "number 2"},
      {"max(2, values.nan)", "number 2"},
      {"min(values.nan)", "number NaN"},
      {"min(7)", "number 7"},
      {"min()", "! min() requires at least 1 argument"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.formula), c.expected) << c.formula;
}

// The exact results stand in the table; the distances that need a tolerance follow it.
TEST(ColumnFunctions, DistanceAndDuration) {
  struct Case {
    std::string formula;
    std::string expected;
  } cases[] = {
      {"distance(values.one)", "number 0"},
      {"distance(values.nothing)", "null"},
      {"distance(3)", "! distance() requires a list of points, got number"},
      {"distance(values.jobj)", "! distance() requires a list of points, got json"},
      {"duration(values.timed)", "duration 1"},
      {"duration(values.tworuns)", "duration 20"},
      {"duration(values.d30)", "duration 30"},
      {"duration(values.nothing)", "null"},
      {"duration(\"x\")", "! duration() requires a list of timed points, got text"},
      {"duration(values.jobj)", "! duration() requires a list of timed points, got json"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.formula), c.expected) << c.formula;

  // Reads the distance back from the text that run() gives, where "number " takes up the first 7
  // characters.
  auto km = [](std::string_view formula) {
    std::string text = run(formula);
    EXPECT_TRUE(text.starts_with("number ")) << text;
    return std::stod(text.substr(7));
  };
  // One degree of latitude, the point at latitude 91 skipped.
  EXPECT_NEAR(km("distance(values.degree)"), 111.19, 0.01);
  // Two legs of a degree each; the jump between the segments does not count.
  EXPECT_NEAR(km("distance(values.segs)"), 2 * 111.19, 0.02);
}

}  // namespace
}  // namespace tw::pure
