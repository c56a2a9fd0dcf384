/*
 * Checks the readers of filter operands with tables of JSON texts and expected results. Each row
 * is parsed into a json::Value and handed to one reader; the row's own text is attached to the
 * expectation, so a failure names the row that broke. Null pointers have no JSON spelling and are
 * tested after the tables.
 */
#include "core/core-pure/view_filters_values.h"

#include <gtest/gtest.h>

#include "core/json/tree.h"
#include "core/json/write.h"

namespace tw::pure {
namespace {

json::Value parse(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  // EXPECT_TRUE does not stop the test, so a text that fails to parse goes on as a null value
  // instead of dereferencing a missing tree.
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// Flattens the bounds into one string so a table row can hold them. An absent end is "-", and a
// string end keeps its JSON quotes, which tells "x" from a bare number.
std::string bounds_text(const std::optional<RangeBounds>& b) {
  if (!b) return "not a range";
  auto end = [](const std::optional<json::Value>& v) { return v ? json::to_text(*v) : std::string("-"); };
  return end(b->lower) + " " + end(b->upper);
}

TEST(FilterRangeBounds, ObjectsAndArraysOnly) {
  const struct {
    std::string_view value;
    std::string_view bounds;
  } cases[] = {
      {R"({"from": 5})", "5 -"},
      {R"({"from": 5, "to": "x"})", R"(5 "x")"},
      {R"({"from": null, "to": 10})", "- 10"},
      {R"({})", "- -"},
      {R"([null, 10])", "- 10"},
      {R"([1])", "1 -"},
      {R"([1, 2, 3])", "1 2"},
      {R"([])", "- -"},
      {R"(7)", "not a range"},
      {R"("2025-01-01")", "not a range"},
      {R"(null)", "not a range"},
  };
  for (const auto& c : cases) EXPECT_EQ(bounds_text(filter_range_bounds(parse(c.value))), c.bounds) << c.value;
}

TEST(FilterTexts, ListsOfNonEmptyTexts) {
  const struct {
    std::string_view value;
    std::vector<std::string> texts;
  } cases[] = {
      {R"("a")", {"a"}},
      {R"("")", {}},
      {R"(null)", {}},
      {R"(["a", null, "", 5, true, {"k": [1, 2]}, "b"])", {"a", "5", "true", R"({"k":[1,2]})", "b"}},
      {R"([])", {}},
      {R"(5)", {"5"}},
      {R"(2.5)", {"2.5"}},
      {R"(false)", {"false"}},
      {R"({"a": 1})", {R"({"a":1})"}},
  };
  for (const auto& c : cases) {
    const json::Value v = parse(c.value);
    EXPECT_EQ(filter_texts(&v), c.texts) << c.value;
  }
  EXPECT_TRUE(filter_texts(nullptr).empty());
}

// The long texts leave the double range by their digits alone. In "0." with 400 zeros and a 1, the
// first significant digit is at magnitude -401, which is not above 0, so it reads as zero. "1e999"
// has magnitude 0, above -999, so it becomes infinity and is refused.
TEST(FilterNumber, NumbersAndNumericTexts) {
  const struct {
    std::string value;
    std::optional<double> number;
  } cases[] = {
      {"3", 3},           {"-3", -3},           {"2.5", 2.5},          {R"(" 2.5 ")", 2.5},
      {R"("+4")", 4},     {R"("-1e3")", -1000}, {R"(".5")", 0.5},      {R"("5.")", 5},
      {R"("abc")", {}},   {R"("")", {}},        {R"("1.5x")", {}},     {R"("0x10")", {}},
      {R"("inf")", {}},   {R"("NaN")", {}},     {R"("1e999")", {}},    {R"("1e-999")", 0},
      {R"("--1")", {}},   {R"("+-1")", {}},     {R"("1 2")", {}},      {"true", {}},
      {"null", {}},       {"[1]", {}},          {"18446744073709551615", 18446744073709551615.0},
      {R"("0.)" + std::string(400, '0') + R"(1")", 0},
      {R"(")" + std::string(400, '9') + R"(")", {}},
      {R"(")" + std::string(400, '9') + R"(e-390")", 1e10},
  };
  for (const auto& c : cases) {
    const json::Value v = parse(c.value);
    EXPECT_EQ(filter_number(&v), c.number) << c.value;
  }
  EXPECT_EQ(filter_number(nullptr), std::nullopt);
}

// Only the word "false" and the empty string are false among strings, so "no" and "0" are true.
// The number -0.0 is false because it compares equal to 0.
TEST(FilterTruthy, Table) {
  const struct {
    std::string_view value;
    bool truth;
  } cases[] = {
      {"null", false},     {"false", false},     {"true", true},     {"0", false},    {"-0.0", false},
      {"1", true},         {"0.5", true},        {R"("")", false},   {R"("false")", false},
      {R"("FALSE")", false}, {R"("fAlSe")", false}, {R"("no")", true}, {R"("0")", true},
      {R"("yes")", true},  {"[]", true},         {"{}", true},
  };
  for (const auto& c : cases) {
    const json::Value v = parse(c.value);
    EXPECT_EQ(filter_truthy(&v), c.truth) << c.value;
  }
  EXPECT_FALSE(filter_truthy(nullptr));
}

TEST(FilterText, OperandAsText) {
  EXPECT_EQ(filter_text(nullptr), "");
  const json::Value null_value;
  EXPECT_EQ(filter_text(&null_value), "");
  const json::Value five(5);
  EXPECT_EQ(filter_text(&five), "5");
  const json::Value flag(true);
  EXPECT_EQ(filter_text(&flag), "true");
  const json::Value list = parse(R"([1, "a"])");
  EXPECT_EQ(filter_text(&list), R"([1,"a"])");
}

}  // namespace
}  // namespace tw::pure
