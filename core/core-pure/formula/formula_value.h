// FormulaValue: the one value type of the formula language, and its operators.
//
// Every literal, reference, function result and operator result is a FormulaValue of one of
// nine kinds; every failure is a short message text carried as a value (ValueResult), never an
// exception. Durations are minutes (a float), datetimes UTC milliseconds. Copying a value copies
// text, JSON and series cells deeply and shares the children table.
//
// The operators are pure. Comparisons and arithmetic on numbers, booleans, datetimes and
// durations do not allocate; only text joining and failures do.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.h"

namespace tw::pure {

// The nine kinds, in declaration order; the order indexes the kind-name table.
enum class ValueKind : uint8_t { Null, Number, Text, Boolean, Datetime, Duration, Series, Json, Children };

// One sample of a series: a gap (nothing) or a float. NaN and infinities are kept as given;
// the statistics treat them like gaps.
using SeriesCell = std::optional<double>;
// A column of numeric samples with gaps, one cell per row.
using Series = std::vector<SeriesCell>;

// The sub-entries that `children()` found, with their per-property columns. Defined with the
// children reductions; values only hold and share it.
struct ChildrenTable;
using ChildrenHandle = std::shared_ptr<const ChildrenTable>;

class FormulaValue {
 public:
  // The null value.
  FormulaValue() = default;

  static FormulaValue null() { return FormulaValue(); }
  static FormulaValue number(double x) { return FormulaValue(Payload(std::in_place_index<1>, x)); }
  static FormulaValue text(std::string s) { return FormulaValue(Payload(std::in_place_index<2>, std::move(s))); }
  static FormulaValue text(std::string_view s) { return text(std::string(s)); }
  static FormulaValue text(const char* s) { return text(std::string(s)); }
  static FormulaValue boolean(bool b) { return FormulaValue(Payload(std::in_place_index<3>, b)); }
  // UTC milliseconds since 1970-01-01.
  static FormulaValue datetime(int64_t ms) { return FormulaValue(Payload(std::in_place_index<4>, DatetimeMs{ms})); }
  // Minutes; fractions and negative values allowed.
  static FormulaValue duration(double minutes) {
    return FormulaValue(Payload(std::in_place_index<5>, DurationMinutes{minutes}));
  }
  static FormulaValue series(Series cells) { return FormulaValue(Payload(std::in_place_index<6>, std::move(cells))); }
  static FormulaValue json(tw::json::Value v) { return FormulaValue(Payload(std::in_place_index<7>, std::move(v))); }
  static FormulaValue children(ChildrenHandle table) {
    return FormulaValue(Payload(std::in_place_index<8>, std::move(table)));
  }

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
  bool is(ValueKind k) const { return kind() == k; }
  bool is_null() const { return kind() == ValueKind::Null; }

  // Accessors: each requires the matching kind.
  double as_number() const { return std::get<1>(v_); }
  const std::string& as_text() const { return std::get<2>(v_); }
  std::string& as_text() { return std::get<2>(v_); }
  bool as_boolean() const { return std::get<3>(v_); }
  int64_t as_datetime() const { return std::get<4>(v_).ms; }
  double as_duration() const { return std::get<5>(v_).minutes; }
  const Series& as_series() const { return std::get<6>(v_); }
  Series& as_series() { return std::get<6>(v_); }
  const tw::json::Value& as_json() const { return std::get<7>(v_); }
  tw::json::Value& as_json() { return std::get<7>(v_); }
  const ChildrenHandle& as_children() const { return std::get<8>(v_); }

  // Exact sameness of kind and payload (NaN equals NaN, -0 differs from 0; children by
  // handle). For tests and caches; the language's own `==` is `values_equal`.
  bool same_as(const FormulaValue& other) const;

 private:
  struct DatetimeMs {
    int64_t ms;
  };
  struct DurationMinutes {
    double minutes;
  };
  using Payload = std::variant<std::monostate, double, std::string, bool, DatetimeMs, DurationMinutes, Series,
                               tw::json::Value, ChildrenHandle>;
  explicit FormulaValue(Payload p) : v_(std::move(p)) {}

  Payload v_;
};

// A value, or the failure message that ends the evaluation.
using ValueResult = std::expected<FormulaValue, std::string>;
// A boolean, or a failure message.
using BoolResult = std::expected<bool, std::string>;

// "null", "number", "text", "boolean", "datetime", "duration", "series", "json", "children".
std::string_view kind_name(ValueKind kind);
inline std::string_view kind_name(const FormulaValue& v) { return kind_name(v.kind()); }

// The four ordering operators of compare_values.
enum class CompareOp : uint8_t { Less, LessEqual, Greater, GreaterEqual };
// "<", "<=", ">", ">=".
std::string_view compare_op_text(CompareOp op);

// `==`. Different kinds are simply unequal; series and children cannot be compared. `!=` is the
// negation, with the same failures.
BoolResult values_equal(const FormulaValue& a, const FormulaValue& b);
// `<`, `<=`, `>`, `>=`. A number facing a duration compares with the duration's minutes.
BoolResult compare_values(CompareOp op, const FormulaValue& a, const FormulaValue& b);

// Arithmetic. Operands are taken by value so that text joins can reuse the left text's buffer;
// pass temporaries or std::move.
ValueResult add_values(FormulaValue a, FormulaValue b);
ValueResult subtract_values(FormulaValue a, FormulaValue b);
ValueResult multiply_values(FormulaValue a, FormulaValue b);
ValueResult divide_values(FormulaValue a, FormulaValue b);
ValueResult remainder_values(FormulaValue a, FormulaValue b);

// Unary minus: numbers and durations flip their sign (the sign bit, so -0 and NaN too); other
// kinds fail with "Cannot negate {kind}".
ValueResult negate_value(FormulaValue v);

// The test that `not`, `and` and `or` apply to an operand: only a boolean passes. `label` is the
// operator's name between double quotes, e.g. "\"not\"".
BoolResult expect_boolean(const FormulaValue& v, std::string_view label);

// Text order: the texts as UTF-16 code units compared as unsigned numbers, a prefix first.
std::strong_ordering compare_utf16(std::string_view a, std::string_view b);

// Milliseconds of a datetime moved by a duration: truncated toward zero, NaN as 0, values
// beyond the signed 64-bit range saturated to its nearest end.
int64_t saturating_ms(double ms);

// gtest's printer.
void PrintTo(const FormulaValue& v, std::ostream* os);

}  // namespace tw::pure
