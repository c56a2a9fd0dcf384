/*
 * Turns the arguments of the number tools into a checked collection, function, property, zone and
 * period, then helps to compute and word the answer. The result of read_aggregate_args feeds the
 * later steps: its ids and zone go into the unit query and the per-period totals, its names into
 * the computation lines. Periods take one of two paths, a range whose ends may be open or a window
 * of two whole days for an average per period. Failures travel back as results, and nothing is
 * kept between calls.
 */
#include "core/tools/read/number_args.h"

#include <fmt/format.h>

#include <cmath>

#include "core/json/message_text.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/read/read_answers.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {
namespace {

// Shared by the refusals of "per" and "empty", so both word the message and the hint alike.
EngineError only_with_average(std::string_view key) {
  return invalid_error(fmt::format("{} only goes with fn average_per_period.", key),
                       fmt::format("Leave {} out, or use fn average_per_period.", key));
}

// The day a text starts with: exactly "YYYY-MM-DD" in its first ten characters.
std::optional<Day> leading_day(const std::optional<std::string>& text) {
  // The length test keeps a short text from passing as a day: "2026-10-1" has nine characters and
  // gives none, while "2026-10-01T08:30" is cut to "2026-10-01".
  if (!text || text->size() < 10) return std::nullopt;
  return plain_day_text(std::string_view(*text).substr(0, 10));
}

// The "from" and "to" members of a period object that are JSON texts.
std::pair<std::optional<std::string>, std::optional<std::string>> period_ends(const ToolArgs& args,
                                                                             std::string_view key) {
  std::pair<std::optional<std::string>, std::optional<std::string>> out;
  // A missing key, a value that is no object and an object without text ends all come back as two
  // empty ends. An end of another type, such as a number, counts as absent too, so callers decide
  // what an absent end means.
  const json::Value* period = json_map_get(args.args, key);
  if (period == nullptr || !period->is_object()) return out;
  if (const json::Value* v = json_map_get(*period, "from"); v != nullptr && v->is_string()) out.first = v->as_string();
  if (const json::Value* v = json_map_get(*period, "to"); v != nullptr && v->is_string()) out.second = v->as_string();
  return out;
}

}  // namespace

Result<AggregateArgs> read_aggregate_args(ToolContext& ctx, const ToolArgs& args) {
  AggregateArgs a;
  auto collection = require_string_arg(args, "collection");
  if (!collection) return fail(std::move(collection.error()));
  auto resolved = resolve_collection(ctx, *collection);
  if (!resolved) return fail(std::move(resolved.error()));
  auto members = member_collection_ids(ctx, *resolved);
  if (!members) return fail(std::move(members.error()));
  a.member_ids = std::move(*members);
  // The resolved value holds one of two row types, and a null pointer here means a plain
  // collection. The pointer looks into `resolved`, which must stay alive and unmoved until the
  // property has been handled below.
  const auto* global = std::get_if<core::GlobalCollectionRow>(&*resolved);
  if (global != nullptr) {
    a.collection_id = global->id;
    a.collection_name = global->name;
  } else {
    const auto& plain = std::get<core::CollectionRow>(*resolved);
    a.collection_id = plain.id;
    a.collection_name = plain.name;
  }

  auto fn = require_string_arg(args, "fn");
  if (!fn) return fail(std::move(fn.error()));
  auto property = get_string_arg(args, "property");
  if (!property) return fail(std::move(property.error()));
  // This word is tested before the lookup of function names because it is a way of averaging
  // totals, not a kind of its own. The inner optional picks the total: with a property each period
  // is summed, without one its entries are counted.
  if (*fn == kAveragePerPeriod) {
    a.per_period = true;
    a.fn = *property ? pure::AggKind::Sum : pure::AggKind::Count;
  } else {
    auto kind = pure::agg_kind_from_name(*fn);
    // The schema's word list has been checked already; a word it lets through that names no
    // function is still refused rather than counted.
    if (!kind) {
      return fail(invalid_error(fmt::format("{}: \"fn\" cannot be \"{}\".", args.tool, json::shown_in_message(*fn)),
                                "Use one of: count, countValues, sum, average, median, min, max, first, last, "
                                "streak, days, average_per_period."));
    }
    a.fn = *kind;
  }

  // `property` is a result around an optional: one star asks whether the argument was given, two
  // stars reach its text.
  if (*property) {
    if (global != nullptr) {
      // A name no field of the global collection has goes to the engine as typed: it matches it
      // in each member collection.
      if (const core::GlobalField* f =
              find_by_id_or_name(std::span<const core::GlobalField>(global->settings.fields), **property)) {
        a.property_id = f->id;
        a.property_name = f->name;
      } else {
        a.property_id = **property;
        a.property_name = **property;
      }
    } else {
      // A plain collection has its property looked up through the catalogue, and a failed lookup
      // ends the reading, unlike the fallback for global collections above.
      auto cat = context_catalogue(ctx);
      if (!cat) return fail(std::move(cat.error()));
      auto prop = resolve_property(**cat, a.collection_id, **property);
      if (!prop) return fail(std::move(prop.error()));
      a.property_id = (*prop)->id;
      a.property_name = (*prop)->name;
    }
  }

  auto tz = get_string_arg(args, "tz");
  if (!tz) return fail(std::move(tz.error()));
  a.tz = std::move(*tz);
  return a;
}

Result<std::optional<PeriodOptions>> read_period_options(const ToolArgs& args) {
  auto fn = require_string_arg(args, "fn");
  if (!fn) return fail(std::move(fn.error()));
  // With any other function the mere presence of "per" or "empty" is refused, so an option that
  // would have no effect is not silently dropped. The empty optional returned after that is a
  // success meaning "no per-period options", distinct from a failure.
  if (*fn != kAveragePerPeriod) {
    if (json_map_has(args.args, "per")) return fail(only_with_average("per"));
    if (json_map_has(args.args, "empty")) return fail(only_with_average("empty"));
    return std::optional<PeriodOptions>();
  }
  PeriodOptions options;
  auto per = get_string_arg(args, "per");
  if (!per) return fail(std::move(per.error()));
  // An absent "per" equals neither word, so the default of a day stays.
  if (*per == "week") options.per = BucketSize::Week;
  if (*per == "month") options.per = BucketSize::Month;
  auto empty = get_string_arg(args, "empty");
  if (!empty) return fail(std::move(empty.error()));
  options.zero = *empty == "zero";
  return std::optional<PeriodOptions>(options);
}

Result<DayWindow> check_period_days(const std::optional<std::string>& from, const std::optional<std::string>& to,
                                    std::string_view label) {
  auto first = leading_day(from);
  auto last = leading_day(to);
  // One missing or unreadable end is enough to refuse, since periods cannot be counted in an open
  // range.
  if (!first || !last) {
    return fail(invalid_error(fmt::format("average_per_period needs {} as two days, from on or before to.", label),
                              "Pass from and to as YYYY-MM-DD: the periods are counted between them."));
  }
  return from_to_window(*first, *last, fmt::format("average_per_period's {}", label));
}

Result<pure::DateRange> read_period_arg(const ToolArgs& args, std::string_view key,
                                        const std::optional<std::string>& tz) {
  auto [from, to] = period_ends(args, key);
  // One end is enough here; only a period with neither is refused.
  if (!from && !to) {
    return fail(invalid_error(fmt::format("Period \"{}\" has no from or to.", key),
                              fmt::format(R"(Pass "{}": {{"from": "2026-10-01", "to": "2026-10-31"}}.)", key)));
  }
  auto range = parse_date_range_args(from, to, tz);
  if (!range) return fail(std::move(range.error()));
  // A successful parse may still hold no range, which becomes a default DateRange.
  return range->value_or(pure::DateRange{});
}

Result<DayWindow> read_period_days_arg(const ToolArgs& args, std::string_view key) {
  auto [from, to] = period_ends(args, key);
  // The key ends up in the error text, so a fault under "a" reads "average_per_period needs period
  // a as two days".
  return check_period_days(from, to, fmt::format("period {}", key));
}

Result<std::optional<std::string>> property_unit(ToolContext& ctx, const AggregateArgs& a) {
  // Without a property there is no unit to ask for, so a plain count costs no engine call.
  if (!a.property_id) return std::optional<std::string>();
  // A range of one millisecond at the epoch holds no entry: the engine names the unit without
  // combining anything.
  core::AggregateQuery q{.collection = a.collection_id,
                         .property = a.property_id,
                         .fn = pure::AggKind::Sum,
                         .filter = std::nullopt,
                         .range = pure::DateRange{0, 1},
                         .group_by = std::nullopt,
                         .tz = a.tz};
  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{std::move(q)});
  if (!answer) return fail(std::move(answer.error()));
  const auto* agg = std::get_if<core::AggregateAnswer>(&*answer);
  // An answer of another kind is treated as having no unit, not as an error.
  if (agg == nullptr) return std::optional<std::string>();
  return agg->unit;
}

Result<PeriodAverage> per_period_totals_until(ToolContext& ctx, const AggregateArgs& a, const PeriodOptions& options,
                                              const std::optional<core::Filter>& filter, const DayWindow& days,
                                              Day today) {
  // The measure is a single item under the collection's own id; the member ids are not passed on.
  std::vector<MeasureItem> items{{a.collection_id, a.property_id}};
  return average_per_period(ctx, items, filter, options.per, options.zero, days, today, a.tz);
}

Result<PeriodAverage> per_period_totals(ToolContext& ctx, const AggregateArgs& a, const PeriodOptions& options,
                                        const std::optional<core::Filter>& filter, const DayWindow& days) {
  // Today is taken in the zone of the arguments on each call. A caller comparing several periods
  // can fix the day through per_period_totals_until, so that midnight passing between calls does
  // not change it.
  return per_period_totals_until(ctx, a, options, filter, days, today_in_zone(a.tz));
}

// Gives back the words that "empty" stands for in the arguments, so an answer can repeat the
// option in effect.
std::string_view period_empty_word(const PeriodOptions& options) { return options.zero ? "zero" : "skip"; }

std::string number_text(std::optional<double> value, const std::optional<std::string>& unit) {
  if (!value) return "no value";
  std::string text;
  const double v = *value;
  // The finite test is needed because truncating infinity gives infinity again, which would pass
  // for a whole number.
  if (std::isfinite(v) && std::trunc(v) == v) {
    // Negative zero compares equal to 0 and is replaced, as it would otherwise print as "-0".
    text = fmt::format("{:.0f}", v == 0 ? 0.0 : v);
  } else {
    text = fmt::format("{:.2f}", v);
    // Only a text with a point is trimmed, so "inf" stays whole. The point also stops the loop
    // before the integer part: 99.999 becomes "100.00", then "100." and finally "100", not "1".
    if (text.find('.') != std::string::npos) {
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
    }
    // A small negative value can round to nothing: -0.001 goes from "-0.00" to "-0" and is shown
    // as "0".
    if (text == "-0") text = "0";
  }
  if (unit) return fmt::format("{} {}", text, *unit);
  return text;
}

std::string computation_line(const AggregateArgs& a, const pure::AggValue& value, const std::optional<std::string>& unit,
                             const std::optional<pure::DateRange>& range) {
  // Without a property the function's name stands alone, as in "count".
  std::string what = a.property_name ? fmt::format("{} of {}", pure::agg_kind_name(a.fn), *a.property_name)
                                     : std::string(pure::agg_kind_name(a.fn));
  return fmt::format("{} · {} entries · {} · {} · {}", number_text(value.value, unit), value.count,
                     a.collection_name, describe_range(range, a.tz), what);
}

std::string per_period_computation_line(const AggregateArgs& a, const PeriodOptions& options,
                                        const PeriodAverage& result, const std::optional<std::string>& unit,
                                        const std::optional<pure::DateRange>& range) {
  const std::string_view per = bucket_size_name(options.per);
  // The plural follows the number of periods counted, giving "over 1 week" but "over 4 weeks".
  std::string how = fmt::format("average per {} over {} {}{} ({})", per, result.counted, per,
                                result.counted == 1 ? "" : "s",
                                options.zero ? "empty ones as 0" : "empty ones skipped");
  // "Sum" and "count" can be fixed words because read_aggregate_args ties them to whether a
  // property was given.
  std::string what = a.property_name ? fmt::format("{} of the sum of {}", how, *a.property_name)
                                     : fmt::format("{} of the count", how);
  // The entries shown are those behind all the totals; the number of periods that divides them
  // appears in the last part.
  return fmt::format("{} · {} entries · {} · {} · {}", number_text(result.value, unit), result.entries,
                     a.collection_name, describe_range(range, a.tz), what);
}

}  // namespace tw::tools
