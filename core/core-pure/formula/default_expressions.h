// Default-value expressions: dynamic defaults of properties and the titles of presets.
//
// A property's "default" setting may hold {"expr": text} instead of a fixed value; the formula is
// evaluated when a new entry gets its starting values, before the entry exists, so its
// environment offers the clock and the zone but no properties and no sub-entries. The result is
// fitted to the property's kind (or to text for a preset's title) or refused with a message.
// Every failure is a message text for the caller, who prefixes it with the property's name or
// with "Title". Pure: nothing is read or stored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/core-pure/formula/formula_env.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"
#include "core/json/value.h"

namespace tw::pure {

// The environment of a default value: the context's clock and zone; every reference fails,
// since the entry does not exist yet, and there are no sub-entries.
class DefaultExprEnv final : public FormulaEnv {
 public:
  explicit DefaultExprEnv(const TimeContext& context) : context_(context) {}

  std::optional<ValueResult> resolve(std::string_view text) override;
  int64_t now_ms() override { return context_.now_ms; }
  TimeZone time_zone() override { return context_.zone; }
  std::optional<ValueResult> children_value(std::string_view) override { return std::nullopt; }

 private:
  TimeContext context_;
};

// What a default expression is evaluated for: a date with a time of day, a date only (an
// all-day date), or text (a preset's title). For kinds other than date the first two are alike.
enum class DefaultTarget : uint8_t { DateTime, DateOnly, Text };

struct DefaultText {
  std::string text;
  bool operator==(const DefaultText&) const = default;
};
struct DefaultNumber {
  double number = 0;
  bool operator==(const DefaultNumber&) const = default;
};
struct DefaultCheckbox {
  bool checked = false;
  bool operator==(const DefaultCheckbox&) const = default;
};
// UTC milliseconds; an all-day date lies at 00:00 UTC of its day.
struct DefaultDate {
  int64_t ms = 0;
  bool all_day = false;
  bool operator==(const DefaultDate&) const = default;
};
using DynamicDefault = std::variant<DefaultText, DefaultNumber, DefaultCheckbox, DefaultDate>;

// Nothing (no default value), a value, or the failure message.
using DefaultExprResult = std::expected<std::optional<DynamicDefault>, std::string>;

// The expression of a dynamic default setting, as stored (untrimmed): the setting is dynamic
// exactly when it is an object whose "expr" is a text that is not blank. Nothing for any other
// setting, which the caller treats as a fixed value.
std::optional<std::string> default_expr_text(const tw::json::Value& setting);

// Checks and evaluates a default expression for a target and a property kind in a context.
// Kinds other than text, document, number, checkbox and date take no dynamic default unless the
// target is text.
DefaultExprResult check_default_expr(std::string_view expression, DefaultTarget target, PropertyKind kind,
                                     const TimeContext& context);

}  // namespace tw::pure
