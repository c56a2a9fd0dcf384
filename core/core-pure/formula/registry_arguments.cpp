/*
 * Checks the kind of an evaluated argument and returns its plain value, or an error text that
 * names the argument. Each check tests the kind before it reads the value and converts nothing, so
 * a numeric text is not a number. Refusals all go through argument_kind_message, which puts the
 * label in front.
 */
#include "core/core-pure/formula/registry_arguments.h"

#include <fmt/format.h>

namespace tw::pure {
namespace {

std::unexpected<std::string> refuse(const ArgLabel& label, std::string_view what, const FormulaValue& v) {
  return std::unexpected(argument_kind_message(label, what, kind_name(v)));
}

}  // namespace

std::string ArgLabel::text() const {
  // Position 0 means none is given; otherwise it wins over the parameter name, as in "lag()
  // argument 2".
  if (position != 0) return fmt::format("{}() argument {}", name, position);
  if (!param.empty()) return fmt::format("{}() {}", name, param);
  return fmt::format("{}()", name);
}

std::string argument_kind_message(const ArgLabel& label, std::string_view what, std::string_view kind) {
  return fmt::format("{} requires {}, got {}", label.text(), what, kind);
}

std::expected<std::string_view, std::string> check_text(const FormulaValue& v, const ArgLabel& label) {
  // The view borrows the text, so it must not outlive the value.
  if (v.is(ValueKind::Text)) return std::string_view(v.as_text());
  return refuse(label, "text", v);
}

std::expected<double, std::string> check_number(const FormulaValue& v, const ArgLabel& label) {
  if (v.is(ValueKind::Number)) return v.as_number();
  return refuse(label, "a number", v);
}

std::expected<double, std::string> check_number_or_duration(const FormulaValue& v, const ArgLabel& label) {
  if (v.is(ValueKind::Number)) return v.as_number();
  // The result no longer tells which of the two kinds it came from.
  if (v.is(ValueKind::Duration)) return v.as_duration();
  return refuse(label, "a number or duration", v);
}

std::expected<int64_t, std::string> check_datetime(const FormulaValue& v, const ArgLabel& label) {
  if (v.is(ValueKind::Datetime)) return v.as_datetime();
  return refuse(label, "a datetime", v);
}

std::expected<bool, std::string> check_boolean(const FormulaValue& v, const ArgLabel& label) {
  if (v.is(ValueKind::Boolean)) return v.as_boolean();
  return refuse(label, "a boolean", v);
}

}  // namespace tw::pure
