/*
 * Checks the rule functions against tables that pair a JSON text with the expected answer. The
 * fixture holds one set of facts and properties and lends them out as a RuleEnv with a fixed time
 * in UTC; its two tests parse each row's text and hand it to eval_condition or eval_rule. Two
 * further tests need no facts: one covers the text form and equality of values, the other the
 * order of condition keys. Rows do not depend on each other, so they can be added or moved freely.
 */
#include "core/tarnwick-core/automations/rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/automations/automation_test_support.h"

namespace tw::core::automations {
namespace {

// Sets the id and the name alone, the two things a key is matched against when it is resolved.
PropertyRow rule_property(std::string id, std::string name) {
  PropertyRow p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

class AutomationRules : public ::testing::Test {
 protected:
  // Look-alike facts sit side by side to tell the kinds apart: 5 and the text "5", true and
  // "true", empty text and blanks, an empty list and a null. GoogleTest builds a new fixture for
  // each test, so changes do not carry over.
  EntryFacts facts_ = {
      {"@title", json::Value("Call Ana")},
      {"num5", json::Value(5)},
      {"num0", json::Value(0)},
      {"text5", json::Value("5")},
      {"texttrue", json::Value("true")},
      {"box", json::Value(true)},
      {"tags", json::Value(json::Array{json::Value("t1"), json::Value("t2")})},
      {"emptylist", json::Value(json::Array{})},
      {"emptytext", json::Value("")},
      {"padded", json::Value(" 12 ")},
      {"blanks", json::Value("  ")},
      {"status", json::Value("Done")},
      {"nul", json::Value()},
      {"obj", automation_json(R"({"a":1})")},
  };
  // The padded name " Status " makes the lookup trim before it compares. "p-miss" is a known
  // property without a fact, so its id and the name "Missing" both lead to the absent-fact case.
  std::vector<PropertyRow> properties_ = {rule_property("status", " Status "), rule_property("p-miss", "Missing"),
                                          rule_property("prio", "Priority")};
  // The result refers to facts_ and properties_ without copying them, so it must not outlive the
  // fixture. The fixed time keeps now() the same from run to run.
  RuleEnv env() const { return RuleEnv{facts_, properties_, 1'700'000'000'000, pure::TimeZone::utc()}; }

  bool condition(std::string_view text) { return eval_condition(automation_json(text), env()); }
};

TEST_F(AutomationRules, ConditionOperators) {
  struct Case {
    std::string_view condition;
    bool holds;
  };
  // For eq, 5, "5" and 5.0 share the text "5", while "done" differs from "Done". A list is
  // compared element by element, so "t1,t2" fails, but contains sees "t1 t2" joined by a space and
  // ignores case. When ordering, " 12 " counts as 12, blanks as 0 and true as 1; empty text, a
  // list, or a missing or null value gives false. A "tag" member is taken before "value", even
  // when it is null.
  const std::vector<Case> cases = {
      {R"({"key": "num0", "op": "present"})", true},
      {R"({"key": "emptytext", "op": "present"})", false},
      {R"({"key": "emptylist", "op": "present"})", false},
      {R"({"key": "p-miss", "op": "present"})", false},
      {R"({"key": "nul", "op": "present"})", false},
      {R"({"key": "obj", "op": "present"})", true},
      {R"({"key": "p-miss", "op": "empty"})", true},
      {R"({"key": "emptylist", "op": "empty"})", true},
      {R"({"key": "num0", "op": "empty"})", false},
      {R"({"key": "box", "op": "empty"})", false},
      {R"({"key": "num5", "op": "eq", "value": 5})", true},
      {R"({"key": "text5", "op": "eq", "value": 5})", true},
      {R"({"key": "num5", "op": "eq", "value": "5"})", true},
      {R"({"key": "num5", "op": "eq", "value": 5.0})", true},
      {R"({"key": "box", "op": "eq", "value": true})", true},
      {R"({"key": "texttrue", "op": "eq", "value": true})", true},
      {R"({"key": "status", "op": "eq", "value": "done"})", false},
      {R"({"key": "tags", "op": "eq", "tag": "t2"})", true},
      {R"({"key": "tags", "op": "eq", "tag": "t1,t2"})", false},
      {R"({"key": "tags", "op": "contains", "value": "T2"})", true},
      {R"({"key": "tags", "op": "contains", "value": "t1 t"})", true},
      {R"({"key": "status", "op": "contains", "value": ""})", true},
      {R"({"key": "p-miss", "op": "contains", "value": ""})", true},
      {R"({"key": "status", "op": "contains", "value": 5})", false},
      {R"({"key": "padded", "op": "gt", "value": "10"})", true},
      {R"({"key": "emptytext", "op": "gt", "value": -1})", false},
      {R"({"key": "blanks", "op": "gt", "value": -1})", true},
      {R"({"key": "blanks", "op": "lte", "value": 0})", true},
      {R"({"key": "box", "op": "gte", "value": 1})", true},
      {R"({"key": "num5", "op": "lt", "value": "5.5"})", true},
      {R"({"key": "status", "op": "lt", "value": 5})", false},
      {R"({"key": "tags", "op": "gt", "value": 0})", false},
      {R"({"key": "p-miss", "op": "neq", "value": "x"})", true},
      {R"({"key": "status", "op": "neq", "value": "Done"})", false},
      {R"({"key": "num5", "op": "gt"})", false},
      {R"({"key": "num5", "op": "gt", "value": null})", false},
      {R"({"key": "num5", "op": "eq", "tag": null, "value": 5})", false},
      {R"({"key": "num5", "op": "is", "value": 5})", false},
      {R"({"key": "num5", "value": 5})", false},
      {R"({"key": 5, "op": "present"})", false},
      // Keys by name, "@" before an id, and the title.
      {R"({"key": "status", "op": "eq", "value": "Done"})", true},
      {R"({"key": "STATUS", "op": "eq", "value": "Done"})", true},
      {R"({"key": "@status", "op": "eq", "value": "Done"})", true},
      {R"({"key": "title", "op": "contains", "value": "ana"})", true},
      {R"({"key": "@TITLE", "op": "eq", "value": "Call Ana"})", true},
  };
  // EXPECT_EQ lets the loop go on after a failure, and the streamed text names the failing row.
  for (const Case& c : cases) EXPECT_EQ(condition(c.condition), c.holds) << c.condition;
}

TEST_F(AutomationRules, RulesAndExpressions) {
  struct Case {
    // Empty stands for a null pointer; the text "null" instead gives a pointer to a JSON null.
    std::optional<std::string_view> rule;
    std::expected<bool, std::string> want;
  };
  // The raw strings use the delimiter x because texts such as now()" contain the pair )" that
  // would end a plain one. A JSON false holds since it is no rule, whereas an expression is judged
  // by its value: 5 - 5 gives 0 and fails, the quoted text "0" is not empty and holds.
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {"null", true},
      {"true", true},
      {"false", true},
      {"3", true},
      {"[]", true},
      {R"x({"all": [], "any": []})x", true},
      {R"x({"any": "x"})x", true},
      {R"x({"all": "x", "when": 5})x", true},
      {R"x({"all": [{"key": "num5", "op": "eq", "value": 5}, {"key": "num5", "op": "eq", "value": 6}]})x", false},
      {R"x({"any": [{"key": "num5", "op": "eq", "value": 6}, {"key": "num5", "op": "eq", "value": 5}]})x", true},
      {R"x({"any": [{"key": "num5", "op": "eq", "value": 6}]})x", false},
      // An expression error only shows when all and any held.
      {R"x({"all": [{"key": "num5", "op": "eq", "value": 6}], "when": "("})x", false},
      {R"x({"all": [], "when": "values.num5 > 3"})x", true},
      {R"x("")x", std::unexpected(std::string("the expression is empty"))},
      {R"x("   ")x", std::unexpected(std::string("the expression is empty"))},
      {R"x("0")x", false},
      {R"x("\"0\"")x", true},
      {R"x("\"\"")x", false},
      {R"x("values.num5 - 5")x", false},
      {R"x("now()")x", true},
      {R"x("prop(\"Status\") == \"Done\"")x", true},
      {R"x("values.status == \"Done\"")x", true},
      {R"x("prop(\"Missing\")")x", false},
      {R"x("values.tags == \"t1 t2\"")x", true},
      {R"x("values.obj")x", false},
      {R"x("prop(\"title\")")x", true},
  };
  for (const Case& c : cases) {
    // Named so that the pointer passed to eval_rule stays valid through the call; a row without a
    // rule leaves it unused.
    const json::Value rule = c.rule ? automation_json(*c.rule) : json::Value();
    EXPECT_EQ(eval_rule(c.rule ? &rule : nullptr, env()), c.want) << c.rule.value_or("-");
  }
  // Pins the full error text: inner quotes come out escaped, and the position counts from 0.
  EXPECT_EQ(eval_expression("x", env()),
            std::unexpected(std::string(R"(ParseError { error: "Unexpected identifier \"x\"", position: 0 })")));
  const auto parse_error = eval_expression("(", env());
  // Tests whether a value is present, not whether it is true, and stops the test before error() is
  // called on a result that has none.
  ASSERT_FALSE(parse_error);
  EXPECT_TRUE(parse_error.error().starts_with("ParseError { error: \"")) << parse_error.error();
  EXPECT_TRUE(parse_error.error().ends_with(" }")) << parse_error.error();
}

TEST(AutomationValueTexts, TextFormsAndEquality) {
  struct Case {
    std::string_view value;
    std::string_view text;
  };
  // The shortest number text drops the fraction of 5.0 and writes 1e21 with a plus sign. A nested
  // list is joined the same way, so it ends up flat.
  const std::vector<Case> cases = {
      {"true", "true"},          {"false", "false"}, {"5", "5"},         {"5.0", "5"},
      {"-0.5", "-0.5"},          {"1e21", "1e+21"},  {"\"x y\"", "x y"}, {"[1, \"a\", [true]]", "1,a,true"},
      {"{\"a\": 1}", "[object Object]"}, {"null", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(automation_json(c.value)), c.text) << c.value;

  const json::Value tags = automation_json(R"(["t1", "t2"])");
  EXPECT_TRUE(values_equal(&tags, json::Value("t1")));
  EXPECT_FALSE(values_equal(nullptr, json::Value("null")));
  // The text form of this fact is "null", so comparing texts alone would find a match; the null
  // check has to come first.
  const json::Value null_fact;
  EXPECT_FALSE(values_equal(&null_fact, json::Value("null")));
}

TEST(AutomationConditionKeys, AllThenAny) {
  // "any" stands first in the text, yet a and b from "all" must lead. The condition with a number
  // as key and the one without a key add nothing.
  const json::Value rule = automation_json(
      R"({"any": [{"key": "c"}, {"key": 5}], "all": [{"key": "a"}, {"op": "eq"}, {"key": "b"}], "when": "x"})");
  EXPECT_EQ(condition_keys(&rule), (std::vector<std::string>{"a", "b", "c"}));
  const json::Value text = automation_json(R"("a > 1")");
  EXPECT_TRUE(condition_keys(&text).empty());
  EXPECT_TRUE(condition_keys(nullptr).empty());
}

}  // namespace
}  // namespace tw::core::automations
