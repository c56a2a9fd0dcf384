// Logic, math and text functions of the formula language: if, empty, round, floor, ceil, abs,
// clamp, pct, pctChange, ratio, concat and length.
//
// All are scalar and pure. `if` is the one lazy function: it evaluates its condition and then
// only the branch it takes, so the other branch can neither fail nor cost anything. The others
// get evaluated arguments, check them in order with the shared argument checks and stop at the
// first failure. Rounding functions keep the kind of their value (a duration stays a duration,
// in minutes); clamp and the ratio functions always give a number.
#include <cmath>
#include <limits>
#include <string>

#include "core/core-pure/formula/evaluator.h"
#include "core/core-pure/formula/function_families.h"
#include "core/core-pure/formula/registry_arguments.h"
#include "core/core-pure/formula/text_form.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

ValueResult function_fail(std::string message) { return std::unexpected(std::move(message)); }

// A number or a duration with the stored number replaced, keeping the kind.
FormulaValue same_kind(const FormulaValue& like, double x) {
  return like.is(ValueKind::Duration) ? FormulaValue::duration(x) : FormulaValue::number(x);
}

ValueResult if_impl(std::string_view, std::span<const Expr> args, FormulaEnv& env) {
  ValueResult condition = evaluate_formula(args[0], env);
  if (!condition) return condition;
  // No truthiness: only a boolean decides.
  auto taken = check_boolean(*condition, ArgLabel{"if"});
  if (!taken) return function_fail(std::move(taken.error()));
  return evaluate_formula(*taken ? args[1] : args[2], env);
}

ValueResult empty_impl(std::string_view, std::span<FormulaValue> args, FormulaEnv&) {
  if (args.empty()) return FormulaValue::null();
  const FormulaValue& v = args[0];
  switch (v.kind()) {
    case ValueKind::Null: return FormulaValue::boolean(true);
    case ValueKind::Number: return FormulaValue::boolean(std::isnan(v.as_number()));
    case ValueKind::Text: return FormulaValue::boolean(v.as_text().empty());
    default: return FormulaValue::boolean(false);
  }
}

ValueResult round_impl(std::string_view name, std::span<FormulaValue> args, FormulaEnv&) {
  double factor = 1;
  // Digits are tested before the value and not truncated: 1.5 digits scale by 10^1.5, and a
  // negative count rounds to tens, hundreds and so on.
  if (args.size() > 1) {
    auto digits = check_number(args[1], ArgLabel{name});
    if (!digits) return function_fail(std::move(digits.error()));
    factor = std::pow(10.0, *digits);
  }
  auto value = check_number_or_duration(args[0], ArgLabel{name});
  if (!value) return function_fail(std::move(value.error()));
  return same_kind(args[0], round_scaled(*value, factor));
}

template <double (*Op)(double)>
ValueResult unary_math_impl(std::string_view name, std::span<FormulaValue> args, FormulaEnv&) {
  auto value = check_number_or_duration(args[0], ArgLabel{name});
  if (!value) return function_fail(std::move(value.error()));
  return same_kind(args[0], Op(*value));
}

double floor_of(double x) { return std::floor(x); }
double ceil_of(double x) { return std::ceil(x); }
double abs_of(double x) { return std::fabs(x); }

ValueResult clamp_impl(std::string_view name, std::span<FormulaValue> args, FormulaEnv&) {
  double v[3];
  for (size_t i = 0; i < 3; ++i) {
    auto n = check_number_or_duration(args[i], ArgLabel{.name = name, .position = i + 1});
    if (!n) return function_fail(std::move(n.error()));
    v[i] = *n;
  }
  // fmax and fmin ignore a NaN operand; with the bounds reversed the upper one wins.
  return FormulaValue::number(std::fmin(std::fmax(v[0], v[1]), v[2]));
}

// The two numbers of pct, pctChange and ratio, first argument first.
struct Pair {
  double first;
  double second;
};
std::expected<Pair, std::string> number_pair(std::string_view name, std::span<FormulaValue> args,
                                             std::string_view first_param, std::string_view second_param) {
  auto a = check_number_or_duration(args[0], ArgLabel{name, first_param});
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = check_number_or_duration(args[1], ArgLabel{name, second_param});
  if (!b) return std::unexpected(std::move(b.error()));
  return Pair{*a, *b};
}

// Zero means equal to zero, so -0 is refused too; a NaN divisor is not zero and gives NaN.
ValueResult pct_impl(std::string_view name, std::span<FormulaValue> args, FormulaEnv&) {
  auto p = number_pair(name, args, "part", "whole");
  if (!p) return function_fail(std::move(p.error()));
  if (p->second == 0) return function_fail("pct(): division by zero — the whole is 0");
  return FormulaValue::number(p->first / p->second * 100);
}

ValueResult pct_change_impl(std::string_view name, std::span<FormulaValue> args, FormulaEnv&) {
  auto p = number_pair(name, args, "new", "old");
  if (!p) return function_fail(std::move(p.error()));
  if (p->second == 0) return function_fail("pctChange(): previous total is zero; percentage undefined");
  return FormulaValue::number((p->first - p->second) / p->second * 100);
}

ValueResult ratio_impl(std::string_view name, std::span<FormulaValue> args, FormulaEnv&) {
  auto p = number_pair(name, args, "a", "b");
  if (!p) return function_fail(std::move(p.error()));
  if (p->second == 0) return function_fail("ratio(): division by zero — the divisor is 0");
  return FormulaValue::number(p->first / p->second);
}

ValueResult concat_impl(std::string_view, std::span<FormulaValue> args, FormulaEnv&) {
  std::string out;
  for (const FormulaValue& v : args) {
    if (auto r = append_text_form(out, v); !r) return function_fail(std::move(r.error()));
  }
  return FormulaValue::text(std::move(out));
}

// The length in UTF-16 code units: 2 for a character above U+FFFF, else 1. A byte that does not
// begin a well-formed character counts 1, as the replacement character it would become.
size_t utf16_length(std::string_view text) {
  size_t units = 0;
  while (!text.empty()) {
    if (auto c = schema::decode_utf8(text)) {
      units += *c > 0xFFFF ? 2 : 1;
    } else {
      text.remove_prefix(1);
      units += 1;
    }
  }
  return units;
}

ValueResult length_impl(std::string_view name, std::span<FormulaValue> args, FormulaEnv&) {
  auto text = check_text(args[0], ArgLabel{name});
  if (!text) return function_fail(std::move(text.error()));
  return FormulaValue::number(static_cast<double>(utf16_length(*text)));
}

constexpr std::string_view kIfParams[] = {"condition", "then", "otherwise"};
constexpr std::string_view kEmptyParams[] = {"value?"};
constexpr std::string_view kRoundParams[] = {"value", "digits?"};
constexpr std::string_view kValueParam[] = {"value"};
constexpr std::string_view kClampParams[] = {"value", "min", "max"};
constexpr std::string_view kPctParams[] = {"part", "whole"};
constexpr std::string_view kPctChangeParams[] = {"new", "old"};
constexpr std::string_view kRatioParams[] = {"a", "b"};
constexpr std::string_view kConcatParams[] = {"text?"};
constexpr std::string_view kLengthParams[] = {"text"};

constexpr FormulaFunction kLogicMathTextFunctions[] = {
    {.name = "if",
     .category = "Logic",
     .params = kIfParams,
     .returns = "any",
     .contexts = kEntryAndColumn,
     .description = "Picks one of two values depending on a condition; the untaken branch is never evaluated",
     .example = R"(if(prop("Steps") > 10000, "Great day", "Keep going"))",
     .min_args = 3,
     .max_args = 3,
     .implementation = LazyImpl{&if_impl}},
    {.name = "round",
     .category = "Math",
     .params = kRoundParams,
     .returns = "number or duration",
     .contexts = kEntryAndColumn,
     .description =
         "Rounds a number (or a duration, in minutes) to the given number of decimal digits (0 by default)",
     .example = R"(round(prop("Sleep score"), 1))",
     .min_args = 1,
     .max_args = 2,
     .implementation = EagerImpl{&round_impl}},
    {.name = "floor",
     .category = "Math",
     .params = kValueParam,
     .returns = "number or duration",
     .contexts = kEntryAndColumn,
     .description = "Rounds a number (or a duration, in minutes) down to the whole number at or below it",
     .example = R"(floor(prop("Weight")))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&unary_math_impl<&floor_of>}},
    {.name = "ceil",
     .category = "Math",
     .params = kValueParam,
     .returns = "number or duration",
     .contexts = kEntryAndColumn,
     .description = "Rounds a number (or a duration, in minutes) up to the whole number at or above it",
     .example = R"(ceil(prop("Distance")))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&unary_math_impl<&ceil_of>}},
    {.name = "abs",
     .category = "Math",
     .params = kValueParam,
     .returns = "number or duration",
     .contexts = kEntryAndColumn,
     .description = "The absolute value of a number (or a duration, in minutes)",
     .example = R"(abs(prop("Balance")))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&unary_math_impl<&abs_of>}},
    {.name = "clamp",
     .category = "Math",
     .params = kClampParams,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "Limits a number (or a duration, in minutes) to the range from min to max, as a number",
     .example = R"(clamp(prop("Mood"), 1, 10))",
     .min_args = 3,
     .max_args = 3,
     .implementation = EagerImpl{&clamp_impl}},
    {.name = "pct",
     .category = "Math",
     .params = kPctParams,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The part as a percentage of the whole; fails when the whole is 0",
     .example = R"(pct(prop("Done"), prop("Planned")))",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&pct_impl}},
    {.name = "pctChange",
     .category = "Math",
     .params = kPctChangeParams,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The change from old to new as a percentage of old; fails when old is 0",
     .example = R"(pctChange(prop("This week"), prop("Last week")))",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&pct_change_impl}},
    {.name = "ratio",
     .category = "Math",
     .params = kRatioParams,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The first value divided by the second; fails when the second is 0",
     .example = R"(ratio(prop("Distance"), prop("Moving time")))",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&ratio_impl}},
    {.name = "empty",
     .category = "Logic",
     .params = kEmptyParams,
     .returns = "boolean, or the empty value with no argument",
     .contexts = kEntryAndColumn,
     .description =
         "True when the value is empty (missing, an empty text or a NaN number); with no argument, the empty value "
         "itself",
     .example = R"(empty(prop("Notes")))",
     .min_args = 0,
     .max_args = 1,
     .implementation = EagerImpl{&empty_impl}},
    {.name = "concat",
     .category = "Text",
     .params = kConcatParams,
     .returns = "text",
     .contexts = kEntryAndColumn,
     .description = "Joins the text forms of its arguments, in order and with no separator",
     .example = R"(concat(prop("Steps"), " steps"))",
     .min_args = 0,
     .max_args = std::nullopt,
     .implementation = EagerImpl{&concat_impl}},
    {.name = "length",
     .category = "Text",
     .params = kLengthParams,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The length of a text in UTF-16 code units; most emoji count 2",
     .example = R"(length(prop("Notes")))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&length_impl}},
};

}  // namespace

// `value` rounded to a multiple of 1 / factor, exact halves toward positive infinity (2.5 gives
// 3, -2.5 gives -2). The scaling happens in floating point, so 1.005 at factor 100 is 100.49999…
// and rounds down.
double round_scaled(double value, double factor) {
  if (std::isnan(factor)) return factor;
  if (!std::isfinite(value)) return value;
  // Digits beyond what a float can scale by: a power of ten so small that it is 0 puts every
  // value nearer 0 than any other multiple; one so large that it, or the scaled value, is
  // infinite asks for more digits than the value has, so it stays. Scaling through infinity
  // would give Infinity or NaN here.
  if (factor == 0) return 0.0;
  const double x = value * factor;
  if (!std::isfinite(x)) return value;
  const double f = std::floor(x);
  return (x - f >= 0.5 ? f + 1 : f) / factor;
}

std::span<const FormulaFunction> logic_math_text_functions() { return kLogicMathTextFunctions; }

}  // namespace tw::pure
