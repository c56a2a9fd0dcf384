/*
 * Decides whether a rule holds for a set of facts. A rule is either an expression text or an
 * object with the lists "all" and "any" and an expression "when"; eval_rule checks them in that
 * order and stops at the first that fails. Conditions and expressions find their facts through the
 * same key lookup, so a name means the same in both. A condition that cannot be judged is simply
 * false, whereas an expression that is blank, does not parse or fails to evaluate gives an error
 * text.
 */
#include "core/tarnwick-core/automations/rule.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "core/core-pure/formula/evaluator.h"
#include "core/core-pure/formula/parser.h"
#include "core/core-pure/formula/text_form.h"
#include "core/core-pure/view_filters_fold.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/document.h"

namespace tw::core::automations {
namespace {

// Folds A to Z and compares other bytes exactly, so "TITLE" equals "title", but "É" and "é"
// differ.
bool same_text_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

// A side of "gt", "gte", "lt" and "lte" as a number: booleans 1 or 0, numbers, texts read as
// decimals (white space only is 0); everything else is none.
std::optional<double> compared_number(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_bool()) return v->as_bool() ? 1.0 : 0.0;
  if (v->is_number()) return v->as_number();
  // An empty text is no number and makes the comparison fail, while a single space goes on and
  // counts as 0.
  if (!v->is_string() || v->as_string().empty()) return std::nullopt;
  std::string_view text = schema::trim_unicode_space(v->as_string());
  if (text.empty()) return 0.0;
  // from_chars does not accept a leading plus, so "+5" would be refused without this.
  if (text.front() == '+') text.remove_prefix(1);
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
  // The whole text must be used up: "12abc" stops after 12 and is no number. A value out of range
  // for a double is refused too.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Gives an empty text for an empty list and puts no separator at the ends. A list inside the list
// is joined with commas by value_text, whatever the separator here.
std::string joined_value_texts(const json::Array& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += value_text(items[i]);
  }
  return out;
}

// The pointer leads into env.facts and holds as long as that map is unchanged. A null pointer
// means there is no such fact, which is not the same as a fact that is null.
const json::Value* find_fact(const RuleEnv& env, std::string_view key) {
  const auto it = env.facts.find(resolve_fact_key(env, key));
  return it == env.facts.end() ? nullptr : &it->second;
}

// Turns the result of an expression into yes or no: null, 0 and empty text are false, a date is
// true, and a kind without a case of its own is false.
bool expression_truth(const pure::FormulaValue& v) {
  switch (v.kind()) {
    case pure::ValueKind::Null:
      return false;
    case pure::ValueKind::Number:
      return v.as_number() != 0;  // NaN is true
    case pure::ValueKind::Text:
      return !v.as_text().empty();
    case pure::ValueKind::Boolean:
      return v.as_boolean();
    case pure::ValueKind::Datetime:
      return true;
    case pure::ValueKind::Duration:
      return v.as_duration() != 0;
    default:
      return false;
  }
}

// References of an expression read the facts; there are no child summaries.
class FactsEnv final : public pure::FormulaEnv {
 public:
  explicit FactsEnv(const RuleEnv& env) : env_(env) {}

  // An unknown name gives null and not an error, so an expression may mention a fact that is not
  // set. Empty texts and empty lists become null as well, while 0 and false stay real values.
  std::optional<pure::ValueResult> resolve(std::string_view text) override {
    const json::Value* fact = find_fact(env_, text);
    if (!fact) return pure::FormulaValue::null();
    switch (fact->kind()) {
      case json::Value::Kind::Bool:
        return pure::FormulaValue::boolean(fact->as_bool());
      case json::Value::Kind::UInt:
      case json::Value::Kind::Int:
      case json::Value::Kind::Float: {
        const double x = fact->as_number();
        // Infinity and NaN are turned into null, so they do not enter the calculation as numbers.
        return std::isfinite(x) ? pure::FormulaValue::number(x) : pure::FormulaValue::null();
      }
      case json::Value::Kind::String:
        if (fact->as_string().empty()) return pure::FormulaValue::null();
        return pure::FormulaValue::text(fact->as_string());
      case json::Value::Kind::Array:
        if (fact->as_array().empty()) return pure::FormulaValue::null();
        return pure::FormulaValue::text(joined_value_texts(fact->as_array(), " "));
      case json::Value::Kind::Object:
        return pure::FormulaValue::json(*fact);
      default:
        return pure::FormulaValue::null();
    }
  }
  int64_t now_ms() override { return env_.now_ms; }
  pure::TimeZone time_zone() override { return env_.zone; }
  std::optional<pure::ValueResult> children_value(std::string_view) override { return std::nullopt; }

 private:
  // Held by reference, so the RuleEnv must outlive this object; eval_expression keeps it for a
  // single evaluation.
  const RuleEnv& env_;
};

// A missing or empty list, or a value that is no list, sets no demand and counts as held.
bool all_hold(const json::Value* list, const RuleEnv& env) {
  if (!list || !list->is_array()) return true;
  for (const json::Value& c : list->as_array()) {
    if (!eval_condition(c, env)) return false;
  }
  return true;
}

// An empty list counts as held here too, unlike the usual "any" of nothing; otherwise a rule with
// "any": [] could not be met.
bool any_holds(const json::Value* list, const RuleEnv& env) {
  if (!list || !list->is_array() || list->as_array().empty()) return true;
  for (const json::Value& c : list->as_array()) {
    if (eval_condition(c, env)) return true;
  }
  return false;
}

}  // namespace

// The common text form in which values are compared. Texts carry no quotes, so the number 5 and
// the text "5" look the same, and [1,[2,3]] becomes "1,2,3".
std::string value_text(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Bool:
      return value.as_bool() ? "true" : "false";
    case json::Value::Kind::UInt:
    case json::Value::Kind::Int:
    case json::Value::Kind::Float:
      return pure::number_text(value.as_number());
    case json::Value::Kind::String:
      return value.as_string();
    case json::Value::Kind::Array:
      return joined_value_texts(value.as_array(), ",");
    case json::Value::Kind::Object:
      return "[object Object]";
    case json::Value::Kind::Raw: {
      // Expands a copy because the value is const. If it is still raw afterwards it is given as
      // "null"; calling value_text again on it would not end.
      json::Value expanded = value;
      json::expand_raw(expanded);
      return expanded.is_raw() ? std::string("null") : value_text(expanded);
    }
    default:
      return "null";
  }
}

// A missing or null fact equals nothing, not even the text "null". A list fact matches if one of
// its items does: ["a","b"] equals "b".
bool values_equal(const json::Value* fact, const json::Value& value) {
  if (!fact || fact->is_null()) return false;
  const std::string wanted = value_text(value);
  if (fact->is_array()) {
    for (const json::Value& item : fact->as_array()) {
      if (value_text(item) == wanted) return true;
    }
    return false;
  }
  return value_text(*fact) == wanted;
}

// Goes from the most exact match to the loosest: a fact key, a property id, the title, then a
// property name. The order matters, since a property named like another one's id must not take its
// place.
std::string resolve_fact_key(const RuleEnv& env, std::string_view key) {
  std::string_view k = key;
  if (k.starts_with('@') && k != kTitleFactKey) k.remove_prefix(1);
  if (env.facts.contains(k)) return std::string(k);
  // A property without a value has no fact, but its id is still returned as it is, so the lookup
  // ends in "no fact" and does not go on to the names.
  for (const PropertyRow& p : env.properties) {
    if (p.id == k) return std::string(k);
  }
  if (key == kTitleFactKey || same_text_ascii_nocase(k, "title")) return std::string(kTitleFactKey);
  const std::string_view trimmed = schema::trim_unicode_space(key);
  // The first property in the list wins when two names are alike.
  for (const PropertyRow& p : env.properties) {
    if (same_text_ascii_nocase(schema::trim_unicode_space(p.name), trimmed)) return p.id;
  }
  // Nothing matched; the key goes back without its leading '@' and the fact lookup then finds
  // nothing.
  return std::string(k);
}

// Gives false for a missing key, an unknown operator and a missing or null value. "present" and
// "empty" are handled first because they need no value.
bool eval_condition(const json::Value& condition, const RuleEnv& env) {
  const json::Value* key = condition.find("key");
  if (!key || !key->is_string()) return false;
  const json::Value* op_value = condition.find("op");
  const std::string_view op = op_value && op_value->is_string() ? std::string_view(op_value->as_string()) : "";
  const json::Value* fact = find_fact(env, key->as_string());

  if (op == "present") {
    if (!fact || fact->is_null()) return false;
    if (fact->is_string()) return !fact->as_string().empty();
    if (fact->is_array()) return !fact->as_array().empty();
    return true;
  }
  // Mirrors "present" case by case, so exactly one of the two holds for a given fact; 0 and false
  // count as present.
  if (op == "empty") {
    if (!fact || fact->is_null()) return true;
    if (fact->is_string()) return fact->as_string().empty();
    if (fact->is_array()) return fact->as_array().empty();
    return false;
  }
  const json::Value* value = step_value(condition);
  if (!value || value->is_null()) return false;
  if (op == "eq") return values_equal(fact, *value);
  // A missing fact equals nothing, so "neq" holds for it. With a list fact it holds only if no
  // item matches.
  if (op == "neq") return !values_equal(fact, *value);
  if (op == "gt" || op == "gte" || op == "lt" || op == "lte") {
    const std::optional<double> a = compared_number(fact), b = compared_number(value);
    // Texts such as "inf" and "nan" do parse as numbers and are turned away here. If one side is
    // no number all four operators are false, so a false "gt" does not mean that "lte" holds.
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) return false;
    if (op == "gt") return *a > *b;
    if (op == "gte") return *a >= *b;
    if (op == "lt") return *a < *b;
    return *a <= *b;
  }
  if (op == "contains") {
    if (!value->is_string()) return false;
    std::string haystack;
    if (fact && fact->is_array()) {
      // The items are searched as one text, so a match may run across two of them: ["red","blue"]
      // contains "d b".
      haystack = joined_value_texts(fact->as_array(), " ");
    } else if (fact && !fact->is_null()) {
      haystack = value_text(*fact);
    }
    // Both sides are lowered, so case does not matter. A missing fact is searched as empty text,
    // in which just an empty value is found.
    return pure::lower_text(haystack).find(pure::lower_text(value->as_string())) != std::string::npos;
  }
  return false;
}

// A blank text is refused before parsing, so it has a plain message of its own.
std::expected<bool, std::string> eval_expression(std::string_view text, const RuleEnv& env) {
  if (schema::trim_unicode_space(text).empty()) return std::unexpected(std::string("the expression is empty"));
  auto parsed = pure::parse_formula(text);
  if (!parsed) return std::unexpected(parsed.error().debug());
  FactsEnv facts(env);
  const pure::ValueResult value = pure::evaluate_formula(*parsed, facts);
  if (!value) return std::unexpected(value.error());
  return expression_truth(*value);
}

// No rule, or one that is neither text nor object, holds. The expression in "when" is read last,
// so a mistake in it comes to light only when the conditions before it hold.
std::expected<bool, std::string> eval_rule(const json::Value* rule, const RuleEnv& env) {
  if (!rule) return true;
  if (rule->is_string()) return eval_expression(rule->as_string(), env);
  if (!rule->is_object()) return true;
  if (!all_hold(rule->find("all"), env)) return false;
  if (!any_holds(rule->find("any"), env)) return false;
  const json::Value* when = rule->find("when");
  if (when && when->is_string()) return eval_expression(when->as_string(), env);
  return true;
}

// Gives the keys as they are written, not resolved to facts, with repeats kept and those of "all"
// before those of "any". Names used inside an expression are not among them.
std::vector<std::string> condition_keys(const json::Value* rule) {
  std::vector<std::string> keys;
  if (!rule || !rule->is_object()) return keys;
  for (std::string_view part : {"all", "any"}) {
    const json::Value* list = rule->find(part);
    if (!list || !list->is_array()) continue;
    for (const json::Value& c : list->as_array()) {
      const json::Value* key = c.find("key");
      if (key && key->is_string()) keys.push_back(key->as_string());
    }
  }
  return keys;
}

}  // namespace tw::core::automations
