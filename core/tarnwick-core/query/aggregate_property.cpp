/*
 * Decides which property an aggregating function computes on, or fails with a message and a
 * suggested fix. The checks run in order and the first that settles the matter ends the call: no
 * property given, a field of the global collection, the lookup among the loaded rows, the privacy
 * gate, then the property's kind. The gate stands before the kind switch, so a closed property is
 * refused before a message can tell its kind.
 */
#include "core/tarnwick-core/query/aggregate_property.h"

#include <fmt/format.h>

#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/read_lookups.h"
#include "core/tarnwick-core/write/command_checks.h"

namespace tw::core {
namespace {

// "Count", "CountValues", ... as messages name the functions.
std::string function_name(AggFn fn) {
  std::string name(pure::agg_kind_name(fn));
  // Shifts a lowercase ASCII first letter to uppercase, so count becomes Count; an empty name has
  // no first character and stays empty.
  if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

EngineError invalid_aggregate(std::string message, std::string fix) {
  return EngineError::make(ErrorCode::Invalid, std::move(message), std::move(fix));
}

}  // namespace

Result<CheckedProperty> check_aggregate_property(const ReadRows& rows, const Actor& caller,
                                                 const std::vector<std::string>& collection_ids, bool global,
                                                 const std::optional<std::string>& property, AggFn fn) {
  if (!property) {
    // These three can do without a property; any other function fails just below.
    if (fn == AggFn::Count || fn == AggFn::Streak || fn == AggFn::Days) return CheckedProperty{};
    return fail(invalid_aggregate(fmt::format("{} needs a property.", function_name(fn)),
                        "Pass property (a number property id or name), or use fn count."));
  }
  // Matches by id alone and returns no unit; a field's name falls through to the lookup below.
  if (global && rows.global_scope) {
    for (const ScopeField& f : rows.global_scope->fields) {
      if (f.id == *property) return CheckedProperty{f.id, std::nullopt};
    }
  }
  const LoadedProperty* found = find_property(rows, collection_ids, *property);
  if (found == nullptr)
    return fail(invalid_aggregate(fmt::format("No property \"{}\" in this collection.", *property),
                        "Use a property id or name from describe_collection, or leave property out for count."));
  const PropertyRow& p = found->stored;
  if (p.config.no_ai && (acts_for_ai(caller) || in_automation())) {
    const CollectionRow* c = rows.collection(p.collection_id);
    // An AI caller inside an automation is still named by its own actor kind; only other callers
    // are called an automation.
    const std::string who = in_automation() && !acts_for_ai(caller) ? std::string("an automation")
                                                                     : std::string(actor_kind_name(caller.kind));
    return fail(noai_property_refusal(who, p, c != nullptr ? c->name : std::string(), "read"));
  }
  switch (p.kind) {
    case PropertyKind::Number:
    case PropertyKind::Checkbox:
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler: return CheckedProperty{p.id, p.config.unit};
    case PropertyKind::Formula:
      // A formula is judged by its output: Text and Date are refused, other outputs pass with the
      // configured unit.
      if (p.config.output == FormulaOutput::Text || p.config.output == FormulaOutput::Date)
        return fail(invalid_aggregate(fmt::format("Property \"{}\" is a formula that returns {}; aggregate works on numbers.",
                                        p.name, p.config.output == FormulaOutput::Text ? "Text" : "Date"),
                            "Use fn count (no property), or pick a number property or a number formula."));
      return CheckedProperty{p.id, p.config.unit};
    default:
      return fail(invalid_aggregate(
          fmt::format("Property \"{}\" is a {} property; aggregate works on numbers, stopwatches and checkboxes.",
                      p.name, wire_name(p.kind)),
          "Use fn count (no property), or pick a number property."));
  }
}

}  // namespace tw::core
