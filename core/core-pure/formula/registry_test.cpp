/*
 * These tests check the table of built-in formula functions and the argument checks that the
 * built-ins share. The first two compare the registered rows with the fixed name order and hold
 * each row to its own parameter list, texts and alias. Lookup is tested with names that are nearly
 * right, and the arity test builds its own rows, so it depends on no registered function. The last
 * test pins the exact failure texts and then the values returned on success.
 */
#include "core/core-pure/formula/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/core-pure/formula/registry_arguments.h"

namespace tw::pure {
namespace {

// A trailing question mark in the parameter's name marks it optional; the rows test counts the
// names without one to get the expected min_args.
bool optional_param(std::string_view p) { return p.ends_with("?"); }

TEST(Registry, FixedOrderNamesTheBuiltIns) {
  auto order = builtin_function_order();
  EXPECT_EQ(order.size(), 59u);
  // A set drops repeats, so an equal size shows that no name is listed twice.
  EXPECT_EQ(std::set<std::string_view>(order.begin(), order.end()).size(), 59u);
  EXPECT_EQ(order.front(), "if");
  EXPECT_EQ(order.back(), "coalesce");
}

// Holds for whichever families are built so far, and catches a family's mistakes: names outside
// the language, names given twice, bounds that disagree with the parameters.
TEST(Registry, RowsAreUniqueOrderedAndConsistent) {
  static const std::set<std::string_view> kCategories = {"Logic",      "Math",        "Date & time", "Text",
                                                         "Series",     "Descriptive", "Sub-entries", "Lists",
                                                         "Relational", "Sequence",    "Shaping"};
  auto order = builtin_function_order();
  auto rows = builtin_functions().rows();
  size_t last_index = 0;
  std::set<std::string_view> seen;
  for (const FormulaFunction* row : rows) {
    SCOPED_TRACE(std::string(row->name));
    size_t index = static_cast<size_t>(std::find(order.begin(), order.end(), row->name) - order.begin());
    // An unknown name makes std::find return the end, so its index equals order.size(). The
    // assertion then ends the whole test, and later rows go unchecked.
    ASSERT_LT(index, order.size()) << "not a built-in name";
    EXPECT_TRUE(seen.insert(row->name).second) << "registered twice";
    // Names may be missing between two rows, but the rows must not go backwards. A repeated name
    // has an equal index and passes here; the insert above catches it.
    EXPECT_GE(index, last_index);
    last_index = index;
    EXPECT_EQ(find_formula_function(row->name), row);

    EXPECT_TRUE(kCategories.contains(row->category));
    EXPECT_FALSE(row->returns.empty());
    EXPECT_FALSE(row->contexts.empty());
    EXPECT_FALSE(row->description.empty());
    EXPECT_NE(row->example.find(std::string(row->name) + "("), std::string_view::npos);
    size_t required = static_cast<size_t>(
        std::count_if(row->params.begin(), row->params.end(), [](std::string_view p) { return !optional_param(p); }));
    EXPECT_EQ(row->min_args, required);
    // A bounded row lists one parameter for each argument it accepts. An unbounded row must end in
    // a repeating parameter, so the list has to be non-empty before back() is read.
    if (row->max_args) {
      EXPECT_EQ(*row->max_args, row->params.size());
    } else {
      ASSERT_FALSE(row->params.empty());
      EXPECT_TRUE(row->params.back() == "more?" || row->params.back() == "text?");
    }
    if (row->alias) {
      const FormulaFunction* target = find_formula_function(*row->alias);
      // An alias may name a function that is not registered, and is then skipped. Otherwise both
      // rows must share one implementation; std::get throws if either is lazy.
      if (target != nullptr) {
        EXPECT_EQ(std::get<EagerImpl>(target->implementation).call, std::get<EagerImpl>(row->implementation).call);
      }
    }
    // Only `if` is lazy.
    EXPECT_EQ(std::holds_alternative<LazyImpl>(row->implementation), row->name == "if");
  }
}

// Lookup neither folds case nor trims spaces, and a name it does not find gives null.
TEST(Registry, LookupIsExactAndCaseSensitive) {
  EXPECT_EQ(find_formula_function("IF"), nullptr);
  EXPECT_EQ(find_formula_function("Round"), nullptr);
  EXPECT_EQ(find_formula_function("round "), nullptr);
  EXPECT_EQ(find_formula_function(""), nullptr);
}

TEST(Registry, ArityMessages) {
  struct Case {
    uint32_t min;
    std::optional<uint32_t> max;
    std::string message;
  } cases[] = {
      {0, 0, "f() takes no arguments"},
      {1, 1, "f() requires exactly 1 argument"},
      {3, 3, "f() requires exactly 3 arguments"},
      {1, 2, "f() requires 1 or 2 arguments"},
      {0, 1, "f() requires 0 or 1 arguments"},
      {1, std::nullopt, "f() requires at least 1 argument"},
      {2, std::nullopt, "f() requires at least 2 arguments"},
  };
  for (const auto& c : cases) {
    FormulaFunction row{.name = "f", .min_args = c.min, .max_args = c.max, .implementation = EagerImpl{nullptr}};
    EXPECT_EQ(arity_message(row), c.message);
    EXPECT_TRUE(arity_accepts(row, c.min));
    // The minimum is unsigned, so subtracting 1 from 0 would wrap round to the largest value.
    if (c.min > 0) {
      EXPECT_FALSE(arity_accepts(row, c.min - 1));
    }
    // In this table min + 5 lies beyond each maximum, so only the rows without a maximum may
    // accept it.
    EXPECT_EQ(arity_accepts(row, c.min + 5), !c.max.has_value());
  }
}

TEST(RegistryArguments, LabelsAndMessages) {
  EXPECT_EQ(ArgLabel{"length"}.text(), "length()");
  EXPECT_EQ((ArgLabel{"pct", "whole"}.text()), "pct() whole");
  EXPECT_EQ((ArgLabel{.name = "clamp", .position = 2}.text()), "clamp() argument 2");

  EXPECT_EQ(check_text(FormulaValue::number(1), {"length"}).error(), "length() requires text, got number");
  EXPECT_EQ(check_number(FormulaValue::text("2"), {"round"}).error(), "round() requires a number, got text");
  EXPECT_EQ(check_number(FormulaValue::duration(2), {"round"}).error(), "round() requires a number, got duration");
  EXPECT_EQ(check_number_or_duration(FormulaValue::null(), {"pct", "part"}).error(),
            "pct() part requires a number or duration, got null");
  EXPECT_EQ(check_datetime(FormulaValue::number(0), {"dateAdd"}).error(), "dateAdd() requires a datetime, got number");
  EXPECT_EQ(check_boolean(FormulaValue::null(), {"if"}).error(), "if() requires a boolean, got null");
  EXPECT_EQ(argument_kind_message({"lag", "offset"}, "a series", "json"), "lag() offset requires a series, got json");

  // The view borrows from a temporary value, which lives until the end of the full expression and
  // so outlasts the comparison.
  EXPECT_EQ(*check_text(FormulaValue::text("ab"), {"x"}), "ab");
  EXPECT_EQ(*check_number(FormulaValue::number(2.5), {"x"}), 2.5);
  EXPECT_EQ(*check_number_or_duration(FormulaValue::duration(90), {"x"}), 90);
  EXPECT_EQ(*check_datetime(FormulaValue::datetime(-5), {"x"}), -5);
  // The result holds false, which is a success and not a failed check; that is why it is
  // dereferenced and not tested.
  EXPECT_EQ(*check_boolean(FormulaValue::boolean(false), {"x"}), false);
}

}  // namespace
}  // namespace tw::pure
