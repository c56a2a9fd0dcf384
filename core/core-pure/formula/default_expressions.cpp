/*
 * Turns a default-value formula into a typed starting value or an error message.
 * check_default_expr first refuses property kinds that take no dynamic default, then trims, parses
 * and evaluates the text against a DefaultExprEnv, and finally fits the result to the target and
 * kind through text_default, date_default or its own switch. The first failing step ends the run
 * and its message becomes the result. default_expr_text stands before this path and tells whether
 * a stored setting holds an expression.
 */
#include "core/core-pure/formula/default_expressions.h"

#include <fmt/format.h>

#include <utility>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/evaluator.h"
#include "core/core-pure/formula/parser.h"
#include "core/core-pure/formula/text_form.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// The stored name of a property kind, as messages show it.
std::string_view property_kind_text(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Text: return "text";
    case PropertyKind::Document: return "document";
    case PropertyKind::Grid: return "grid";
    case PropertyKind::Number: return "number";
    case PropertyKind::Checkbox: return "checkbox";
    case PropertyKind::Date: return "date";
    case PropertyKind::Tags: return "tags";
    case PropertyKind::Relation: return "relation";
    case PropertyKind::Media: return "media";
    case PropertyKind::Json: return "json";
    case PropertyKind::Stopwatch: return "stopwatch";
    case PropertyKind::Scaler: return "scaler";
    case PropertyKind::Formula: return "formula";
    case PropertyKind::Children: return "children";
  }
  // Reached for a value outside the listed cases; with no default label, compiler switch warnings
  // can point out a kind missing above.
  return "unknown";
}

// Must stay in step with the switch in check_default_expr: a kind admitted here without a case
// there would be treated as a date.
bool takes_dynamic_default(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Text:
    case PropertyKind::Document:
    case PropertyKind::Number:
    case PropertyKind::Checkbox:
    case PropertyKind::Date: return true;
    default: return false;
  }
}

// A result as text: a datetime at the very start of its local day reads as that day's date, so
// `today()` gives "2024-06-19" rather than a clock time of midnight.
DefaultExprResult text_default(const FormulaValue& value, const TimeZone& zone) {
  switch (value.kind()) {
    case ValueKind::Text: return DefaultText{value.as_text()};
    case ValueKind::Datetime: {
      const int64_t ms = value.as_datetime();
      // Comparing with the day's start instead of 00:00 also covers days whose midnight is
      // skipped: in America/Santiago 2024-09-08 starts at 01:00, and that instant still reads as
      // "2024-09-08".
      if (ms == local_day_start(ms, zone)) return DefaultText{date_text(to_civil_date(ms, zone))};
      return DefaultText{display_text(value, zone)};
    }
    case ValueKind::Series: return fail("A series has no text form — reduce it with a seriesXxx() function");
    default: return DefaultText{display_text(value, zone)};
  }
}

DefaultExprResult date_default(const FormulaValue& value, DefaultTarget target, const TimeZone& zone) {
  if (target == DefaultTarget::DateOnly) {
    if (value.is(ValueKind::Text)) {
      // Only a strict date passes, so "2024-2-29" drops through to the error below.
      if (std::optional<CivilDate> day = parse_date_only(value.as_text())) {
        return DefaultDate{start_of_day_ms(*day, TimeZone::utc()), true};
      }
    } else if (value.is(ValueKind::Datetime)) {
      // The calendar day is taken in the context's zone and then placed at UTC midnight. With an
      // offset of +2 hours, 1700000000000 (22:13 UTC on 14 November 2023) becomes 2023-11-15 at
      // 00:00 UTC.
      return DefaultDate{start_of_day_ms(to_civil_date(value.as_datetime(), zone), TimeZone::utc()), true};
    }
    return fail(fmt::format("A date default needs a datetime result, got {}", kind_name(value)));
  }
  // The instant is kept unchanged, and text is refused here even if it reads as a date.
  if (value.is(ValueKind::Datetime)) return DefaultDate{value.as_datetime(), false};
  return fail(fmt::format("A datetime default needs a datetime result, got {}", kind_name(value)));
}

}  // namespace

std::optional<ValueResult> DefaultExprEnv::resolve(std::string_view text) {
  // An engaged optional holding an error, so the reference yields this message and not an empty
  // answer.
  return ValueResult(std::unexpected(fmt::format(
      "A default value can't reference other properties — the entry doesn't exist yet (prop(\"{}\"))", text)));
}

std::optional<std::string> default_expr_text(const tw::json::Value& setting) {
  if (!setting.is_object()) return std::nullopt;
  const tw::json::Value* expr = setting.find("expr");
  if (expr == nullptr || !expr->is_string()) return std::nullopt;
  // Trimming serves only the blank test; check_default_expr trims again before parsing.
  if (schema::trim_unicode_space(expr->as_string()).empty()) return std::nullopt;
  return expr->as_string();
}

DefaultExprResult check_default_expr(std::string_view expression, DefaultTarget target, PropertyKind kind,
                                     const TimeContext& context) {
  // A text target skips this check, since any kind's result is then written as text.
  if (target != DefaultTarget::Text && !takes_dynamic_default(kind)) {
    return fail(fmt::format("Dynamic defaults aren't supported on {} properties", property_kind_text(kind)));
  }
  const std::string_view trimmed = schema::trim_unicode_space(expression);
  if (trimmed.empty()) return fail("Empty default expression");
  auto parsed = parse_formula(trimmed);
  if (!parsed) return fail(std::move(parsed.error().error));

  DefaultExprEnv env(context);
  ValueResult result = evaluate_formula(*parsed, env);
  if (!result) return fail(std::move(result.error()));
  const FormulaValue& value = *result;
  // Null is a success without a default. Tested before the fitting below, where a null for a
  // number property would be refused as the wrong kind.
  if (value.is_null()) return std::nullopt;

  // For text and document properties the target plays no part, so DateOnly gives text as well.
  if (target == DefaultTarget::Text || kind == PropertyKind::Text || kind == PropertyKind::Document) {
    return text_default(value, context.zone);
  }
  switch (kind) {
    case PropertyKind::Number:
      if (value.is(ValueKind::Number)) return DefaultNumber{value.as_number()};
      if (value.is(ValueKind::Duration)) return DefaultNumber{value.as_duration()};
      return fail(fmt::format("A number default needs a number result, got {}", kind_name(value)));
    case PropertyKind::Checkbox:
      if (value.is(ValueKind::Boolean)) return DefaultCheckbox{value.as_boolean()};
      return fail(fmt::format("A checkbox default needs a boolean result, got {}", kind_name(value)));
    default:  // date: the only kind left after the kind check
      return date_default(value, target, context.zone);
  }
}

}  // namespace tw::pure
