// The argument checks that the built-in functions share.
//
// Each implementation checks its arguments in order and stops at the first failure. A failure
// reads "{label} requires {what}, got {kind}": the label names the called function ("pct()"),
// optionally a parameter ("pct() whole") or a 1-based argument position ("clamp() argument 2"),
// and the kind name is the offending value's. The label is built from the name as the formula
// wrote it, so a call through `mean` names `mean`. Labels are only turned into text on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/core-pure/formula/formula_value.h"

namespace tw::pure {

struct ArgLabel {
  std::string_view name;        // the called name
  std::string_view param = {};  // when set: "{name}() {param}"
  std::size_t position = 0;     // when set (1-based): "{name}() argument {position}"

  // "{name}()", "{name}() {param}" or "{name}() argument {position}".
  std::string text() const;
};

// "{label} requires {what}, got {kind}", e.g. what = "a series".
std::string argument_kind_message(const ArgLabel& label, std::string_view what, std::string_view kind);

// The text of a text value ("{label} requires text, got {kind}"). The view borrows from `v`.
std::expected<std::string_view, std::string> check_text(const FormulaValue& v, const ArgLabel& label);
// "{label} requires a number, got {kind}".
std::expected<double, std::string> check_number(const FormulaValue& v, const ArgLabel& label);
// A number, or a duration's minutes ("{label} requires a number or duration, got {kind}").
std::expected<double, std::string> check_number_or_duration(const FormulaValue& v, const ArgLabel& label);
// UTC milliseconds ("{label} requires a datetime, got {kind}").
std::expected<int64_t, std::string> check_datetime(const FormulaValue& v, const ArgLabel& label);
// "{label} requires a boolean, got {kind}".
std::expected<bool, std::string> check_boolean(const FormulaValue& v, const ArgLabel& label);

}  // namespace tw::pure
