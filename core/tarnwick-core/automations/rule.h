// Rules of automations: the `if` of an automation, of a step and of a choose case, judged against
// the facts of one entry. A rule is absent or null (holds), an expression text of the formula
// language, an object of `all` / `any` conditions and a `when` expression, or any other value
// (holds). Conditions compare one fact with one value by an operator; facts and values meet in
// one text form (`value_text`). Pure over the facts.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/json/value.h"
#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::core::automations {

// What a rule is judged with: the entry's facts, the collection's properties (to resolve keys by
// name), the time of the run and the zone for the date functions. Borrowed for the call.
struct RuleEnv {
  const EntryFacts& facts;
  std::span<const PropertyRow> properties;
  int64_t now_ms = 0;
  pure::TimeZone zone;
};

// Whether the rule holds (null pointer: no rule), or the error text of its expression.
std::expected<bool, std::string> eval_rule(const json::Value* rule, const RuleEnv& env);
// One condition {key, op, value}; never fails.
bool eval_condition(const json::Value& condition, const RuleEnv& env);
// The truth of an expression's value, or "the expression is empty", the parse error text
// ("ParseError { error: \"...\", position: N }") or the evaluation's message.
std::expected<bool, std::string> eval_expression(std::string_view text, const RuleEnv& env);

// "true", "false", numbers in their shortest text, texts as they are, lists joined with ",",
// objects "[object Object]", null "null".
std::string value_text(const json::Value& value);
// False for an absent or null fact; a list fact matches when one element does; otherwise the two
// value texts are equal.
bool values_equal(const json::Value* fact, const json::Value& value);

// The `key` texts of the conditions under `all`, then `any`, of an object rule.
std::vector<std::string> condition_keys(const json::Value* rule);

// The key of the facts map that a condition key or an expression reference names: a leading "@"
// dropped (but for "@title"); a fact key or property id as it is; "title" in any case is
// "@title"; else the id of the first property whose trimmed name equals the trimmed key ignoring
// ASCII case; else the key itself.
std::string resolve_fact_key(const RuleEnv& env, std::string_view key);

// The condition operators, in the order messages list them.
inline constexpr std::string_view kConditionOps[] = {"eq", "neq", "contains", "gt", "gte",
                                                     "lt", "lte", "empty", "present"};

}  // namespace tw::core::automations
