// Column reductions, sub-entries and point-list functions of the formula language; the list is
// in function_families.h.
//
// A reduction decides by its first argument: a children value reduces one named property of
// the sub-entries (children_reductions.h), a JSON point list reduces the numbers its points
// carry, and anything else is read as a series (min and max also take separate numbers or
// durations). distance() and duration() total the legs and recorded times of a point list.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "core/core-pure/children_reductions.h"
#include "core/core-pure/formula/function_families.h"
#include "core/core-pure/formula/point_list.h"
#include "core/core-pure/formula/registry_arguments.h"
#include "core/core-pure/formula/statistics.h"

namespace tw::pure {
namespace {

using Args = std::span<FormulaValue>;

// The rows at the end bind each formula name to a plain function. The reductions share one
// template, reduce_column, instantiated per ReduceOp, which hands the arguments to the reducer for
// children, for JSON or for everything else. The name passed along only serves error messages, so
// average, mean and avg share one instantiation. A failure travels as a finished message in the
// error side of ValueResult, while a result that does not exist is a null value. Every row sets
// min_args to 1, and the functions rely on it when they read args[0] unchecked. No state is kept
// between calls.
std::unexpected<std::string> column_fail(std::string message) { return std::unexpected(std::move(message)); }

FormulaValue number_or_null(std::optional<double> x) { return x ? FormulaValue::number(*x) : FormulaValue::null(); }

// Turns a collection name into a children value through the environment, the only function here
// that uses it.
ValueResult children_fn(std::string_view name, Args args, FormulaEnv& env) {
  auto collection = check_text(args[0], {name});
  if (!collection) return column_fail(std::move(collection.error()));
  // There are two layers of failure: an empty optional means the environment has no child data at
  // all and gets its message here, while an error inside it, such as an unknown collection, is
  // passed on unchanged.
  std::optional<ValueResult> value = env.children_value(*collection);
  if (!value) return column_fail("children() is only available for an entry with child data");
  return std::move(*value);
}

// Checks the arguments and leaves the arithmetic to reduce_children. The property is required for
// every reduction but count, which can count the sub-entries themselves.
ValueResult reduce_children_value(std::string_view name, ReduceOp op, Args args) {
  // min and max are registered without an upper limit, so max(children("Exercises"), "Reps", 1)
  // gets this far and has to be refused here.
  if (args.size() > 2) return column_fail(fmt::format("{}() takes children and one property reference", name));
  std::optional<std::string_view> property;
  if (args.size() == 2) {
    auto text = check_text(args[1], {name});
    if (!text) return column_fail(std::move(text.error()));
    property = *text;
  } else if (op != ReduceOp::Count) {
    return column_fail(fmt::format("{}() requires a child property name", name));
  }
  ReduceResult result = reduce_children(*args[0].as_children(), op, property);
  if (!result) return column_fail(std::move(result.error()));
  // An empty result that is not an error becomes null.
  return number_or_null(*result);
}

// Gathers the numbers of all segments into one list, in order, and reduces that. Segment borders
// therefore do not matter here, unlike in distance() and duration().
ValueResult reduce_point_list(std::string_view name, ReduceOp op, Args args) {
  if (args.size() > 2) return column_fail(fmt::format("{}() takes a list and one field name", name));
  std::optional<std::string_view> field;
  if (args.size() == 2) {
    auto text = check_text(args[1], {name});
    if (!text) return column_fail(std::move(text.error()));
    field = *text;
  }
  // The optional is empty when the JSON is not a point list, as with {"a": 1}. An object holding a
  // "segments" array is accepted as one.
  std::optional<PointList> segments = point_segments(args[0].as_json());
  if (!segments) return column_fail(fmt::format("{}() requires a list, got json", name));
  // Plain count looks at points, not numbers: [1, 2, "x"] counts 3 although sum reads only 1 and
  // 2. It has to come before the loop below, which drops points without a number.
  if (op == ReduceOp::Count && !field) {
    size_t points = 0;
    for (const PointSegment& segment : *segments) points += segment.size();
    return FormulaValue::number(static_cast<double>(points));
  }
  std::vector<double> numbers;
  for (const PointSegment& segment : *segments) {
    for (const tw::json::Value& point : segment) {
      // A point without a number under the field is skipped. For [{"reps": 5}, {"reps": 7,
      // "value": 1}, {"value": 3}] the field "reps" gives 5 and 7, and no field gives 1 and 3.
      if (auto x = point_number(point, field.value_or(kPointValueField))) numbers.push_back(*x);
    }
  }
  // With a field, count tells how many points carry a number there. It must precede the empty
  // check, so that no match counts as 0 and not as null.
  if (op == ReduceOp::Count) return FormulaValue::number(static_cast<double>(numbers.size()));
  // From here on reduce_numbers gets at least one number.
  if (numbers.empty()) return FormulaValue::null();
  return FormulaValue::number(reduce_numbers(op, numbers));
}

// min/max of separate values: all numbers or all durations; a NaN is passed over (it is only the
// result when nothing else is there).
ValueResult extreme_of_values(std::string_view name, bool lowest, Args args) {
  // all_of is true for an empty span, so this relies on at least one argument being present. A
  // null argument matches neither kind, which makes min(1, null) an error and not 1.
  const bool numbers = std::all_of(args.begin(), args.end(), [](const FormulaValue& v) { return v.is(ValueKind::Number); });
  const bool durations =
      !numbers && std::all_of(args.begin(), args.end(), [](const FormulaValue& v) { return v.is(ValueKind::Duration); });
  if (!numbers && !durations) return column_fail(fmt::format("{}() arguments must all be numbers or all be durations", name));
  // Both kinds are compared as plain doubles; the return at the end puts the kind back.
  auto of = [numbers](const FormulaValue& v) { return numbers ? v.as_number() : v.as_duration(); };
  // The first value is taken even when it is NaN. With (NaN, 2) the loop then replaces it by 2,
  // and with (2, NaN) it skips the second value, so both orders give 2.
  double best = of(args[0]);
  for (const FormulaValue& v : args.subspan(1)) {
    const double x = of(v);
    if (std::isnan(x)) continue;
    // Every comparison with NaN is false, so without the isnan test a leading NaN would never be
    // replaced.
    if (std::isnan(best) || (lowest ? x < best : x > best)) best = x;
  }
  return numbers ? FormulaValue::number(best) : FormulaValue::duration(best);
}

// Handles what is neither children nor JSON: a series, null, separate numbers or durations, and
// arguments of a wrong kind, which end in an error.
ValueResult reduce_other(std::string_view name, ReduceOp op, Args args) {
  switch (op) {
    case ReduceOp::Sum:
    case ReduceOp::Average:
    case ReduceOp::Count: {
      // The rows allow a second argument for the property of children or a list, so sum(series,
      // series) passes the registered limits and is stopped here.
      if (args.size() != 1) return column_fail(fmt::format("{}() accepts one series or children and a property", name));
      auto samples = series_samples(args[0], {name});
      if (!samples) return column_fail(std::move(samples.error()));
      // A null argument arrives as an empty optional. Its count is 0, while its sum and average
      // are null.
      if (!*samples) return op == ReduceOp::Count ? FormulaValue::number(0) : FormulaValue::null();
      // Gaps are dropped before counting, so {1, gap, 2} has count 2 and average 1.5. A series of
      // gaps alone leaves an empty list, whose sum is null.
      const NumberList numbers = column_numbers(**samples);
      if (op == ReduceOp::Count) return FormulaValue::number(static_cast<double>(numbers.size()));
      return number_or_null(op == ReduceOp::Sum ? stat_sum(numbers) : stat_mean(numbers));
    }
    case ReduceOp::First:
    case ReduceOp::Last: {
      // The kind is tested here and not through series_samples, so that the message can also name
      // children and lists as accepted input.
      if (args.size() != 1 || !(args[0].is_null() || args[0].is(ValueKind::Series))) {
        return column_fail(fmt::format("{}() requires children, a series or a list", name));
      }
      if (args[0].is_null()) return FormulaValue::null();
      const NumberList numbers = column_numbers(args[0].as_series());
      // front() and back() need a non-empty list, and a series of gaps alone gives an empty one.
      if (numbers.empty()) return FormulaValue::null();
      return FormulaValue::number(op == ReduceOp::First ? numbers.front() : numbers.back());
    }
    case ReduceOp::Min:
    case ReduceOp::Max: {
      // Only a series on its own is reduced. A series next to another value, or a lone null, goes
      // on to extreme_of_values and is refused there, so min(null) is an error where sum(null) is
      // null.
      if (args.size() == 1 && args[0].is(ValueKind::Series)) {
        const NumberList numbers = column_numbers(args[0].as_series());
        if (numbers.empty()) return FormulaValue::null();
        return FormulaValue::number(reduce_numbers(op, numbers));
      }
      return extreme_of_values(name, op == ReduceOp::Min, args);
    }
  }
  // Each case above returns by itself, so this is reached only by an operation without a case.
  return FormulaValue::null();
}

// The operation is a template argument so that each instantiation has the same signature as
// children_fn and its address can stand in a constant row.
template <ReduceOp Op>
ValueResult reduce_column(std::string_view name, Args args, FormulaEnv&) {
  if (args[0].is(ValueKind::Children)) return reduce_children_value(name, Op, args);
  if (args[0].is(ValueKind::Json)) return reduce_point_list(name, Op, args);
  return reduce_other(name, Op, args);
}

ValueResult distance_fn(std::string_view name, Args args, FormulaEnv&) {
  const FormulaValue& points = args[0];
  // Null is answered before the kind is checked, so an entry without a route gives null and not an
  // error.
  if (points.is_null()) return FormulaValue::null();
  if (!points.is(ValueKind::Json)) {
    return column_fail(fmt::format("{}() requires a list of points, got {}", name, kind_name(points)));
  }
  // The optional is empty only for JSON that is not read as a list of points; a single point has
  // no legs and gives 0.
  std::optional<double> km = track_distance_km(points.as_json());
  if (!km) return column_fail(fmt::format("{}() requires a list of points, got json", name));
  return FormulaValue::number(*km);
}

ValueResult duration_fn(std::string_view name, Args args, FormulaEnv&) {
  FormulaValue& points = args[0];
  if (points.is_null()) return FormulaValue::null();
  // A value that already is a duration is its own answer. It is moved out of the argument, which
  // must not be read afterwards.
  if (points.is(ValueKind::Duration)) return std::move(points);
  if (!points.is(ValueKind::Json)) {
    return column_fail(fmt::format("{}() requires a list of timed points, got {}", name, kind_name(points)));
  }
  // Times are in milliseconds and the result in minutes: runs of 0 to 600000 and 4200000 to
  // 4800000 give 10 + 10 = 20, without the hour between them.
  std::optional<double> minutes = recorded_minutes(points.as_json());
  if (!minutes) return column_fail(fmt::format("{}() requires a list of timed points, got json", name));
  return FormulaValue::duration(*minutes);
}

constexpr std::string_view kCollection[] = {"collection"};
// A trailing question mark marks a parameter that the call may leave out, in line with min_args
// being 1.
constexpr std::string_view kValuesProperty[] = {"values", "property?"};
// Here the optional name stands for any number of further values, since min and max have no
// max_args.
constexpr std::string_view kColumnValueMore[] = {"value", "more?"};
constexpr std::string_view kPoints[] = {"points"};

// A row's limits are checked before its function runs, but they hold for every kind of first
// argument. Limits that depend on the kind, such as two arguments for max over children, are
// checked in the reducers. An alias row repeats the implementation of the name it points to.
constexpr FormulaFunction kColumnFunctions[] = {
    {.name = "min",
     .category = "Math",
     .params = kColumnValueMore,
     .returns = "number or duration",
     .contexts = kEntryAndColumn,
     .description = "The lowest of its numbers or durations, or the lowest number of one series",
     .example = "min(prop(\"Resting HR\"), 60)",
     .min_args = 1,
     .max_args = std::nullopt,
     .implementation = EagerImpl{&reduce_column<ReduceOp::Min>}},
    {.name = "max",
     .category = "Math",
     .params = kColumnValueMore,
     .returns = "number or duration",
     .contexts = kEntryAndColumn,
     .description = "The highest of its numbers or durations, or the highest number of one series",
     .example = "max(prop(\"Steps\"), 10000)",
     .min_args = 1,
     .max_args = std::nullopt,
     .implementation = EagerImpl{&reduce_column<ReduceOp::Max>}},
    {.name = "average",
     .category = "Descriptive",
     .params = kValuesProperty,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The mean of a series, of a list's numbers, or of one property of sub-entries, ignoring gaps",
     .example = "average(children(\"Sets\"), \"Weight\")",
     .min_args = 1,
     .max_args = 2,
     .implementation = EagerImpl{&reduce_column<ReduceOp::Average>}},
    {.name = "mean",
     .category = "Descriptive",
     .params = kValuesProperty,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "Another name for average()",
     .example = "mean(prop(\"Steps\"))",
     .min_args = 1,
     .max_args = 2,
     .alias = "average",
     .implementation = EagerImpl{&reduce_column<ReduceOp::Average>}},
    {.name = "avg",
     .category = "Descriptive",
     .params = kValuesProperty,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "Another name for average()",
     .example = "avg(prop(\"Steps\"))",
     .min_args = 1,
     .max_args = 2,
     .alias = "average",
     .implementation = EagerImpl{&reduce_column<ReduceOp::Average>}},
    {.name = "children",
     .category = "Sub-entries",
     .params = kCollection,
     .returns = "children",
     .contexts = kEntryOnly,
     .description = "Direct sub-entries of one collection; reduce with sum, average, min, max, first, last or count",
     .example = "count(children(\"Exercises\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&children_fn}},
    {.name = "first",
     .category = "Sub-entries",
     .params = kValuesProperty,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The first number of a series, of a list, or of one property of sub-entries, skipping gaps",
     .example = "first(children(\"Sets\"), \"Weight\")",
     .min_args = 1,
     .max_args = 2,
     .implementation = EagerImpl{&reduce_column<ReduceOp::First>}},
    {.name = "last",
     .category = "Sub-entries",
     .params = kValuesProperty,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The last number of a series, of a list, or of one property of sub-entries, skipping gaps",
     .example = "last(children(\"Sets\"), \"Weight\")",
     .min_args = 1,
     .max_args = 2,
     .implementation = EagerImpl{&reduce_column<ReduceOp::Last>}},
    {.name = "sum",
     .category = "Descriptive",
     .params = kValuesProperty,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The total of a series, of a list's numbers, or of one property of sub-entries, ignoring gaps",
     .example = "sum(children(\"Exercises\"), \"Repetitions\")",
     .min_args = 1,
     .max_args = 2,
     .implementation = EagerImpl{&reduce_column<ReduceOp::Sum>}},
    {.name = "count",
     .category = "Descriptive",
     .params = kValuesProperty,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "How many numbers a series or list holds, or how many sub-entries there are",
     .example = "count(children(\"Exercises\"))",
     .min_args = 1,
     .max_args = 2,
     .implementation = EagerImpl{&reduce_column<ReduceOp::Count>}},
    {.name = "distance",
     .category = "Lists",
     .params = kPoints,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The length in kilometres of a recorded route, without the jumps between its segments",
     .example = "distance(prop(\"Route\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&distance_fn}},
    {.name = "duration",
     .category = "Lists",
     .params = kPoints,
     .returns = "duration",
     .contexts = kEntryAndColumn,
     .description = "The recorded time of a list of timed points, without the pauses between its segments",
     .example = "duration(prop(\"Route\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&duration_fn}},
};

}  // namespace

// The span points into a constant array with static storage, so it stays valid for the whole run.
std::span<const FormulaFunction> column_functions() { return kColumnFunctions; }

}  // namespace tw::pure
