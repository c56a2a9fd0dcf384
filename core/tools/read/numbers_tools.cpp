/*
 * Answers the aggregate, trend and compare tools. Each handler first reads the shared arguments
 * into AggregateArgs, because the where filter, the dates and the field lookups need its member
 * ids and time zone. It then takes one of two paths: an ordinary fn becomes a single engine query
 * whose typed answer is turned into JSON, while average_per_period is worked out here from
 * per-period totals. Steps return a Result, and the first failure ends the call with its error, so
 * the order of the steps decides which error a caller sees when several arguments are wrong.
 * Nothing is kept between calls.
 */
#include "core/tools/read/numbers_tools.h"

#include <fmt/format.h>

#include <cmath>

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/read/history_trend_rows.h"
#include "core/tools/read/number_args.h"
#include "core/tools/read/read_answers.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/values/conditions.h"

namespace tw::tools {
namespace {

// A missing text becomes an explicit null, so the member is always in the answer and a reader need
// not test for its presence.
json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// The members every number answer starts with.
json::Object answer_head(const AggregateArgs& a, const std::optional<std::string>& unit) {
  // per_period has to be tested before fn is named: for average_per_period the answer must carry
  // that name and not the name of the aggregate kind held in a.fn. Callers append their own
  // members to the returned object.
  return json::Object{
      {"collection", a.collection_name},
      {"collection_id", a.collection_id},
      {"fn", a.per_period ? json::Value(kAveragePerPeriod) : json::Value(pure::agg_kind_name(a.fn))},
      {"property", text_or_null(a.property_name)},
      {"property_id", text_or_null(a.property_id)},
      {"unit", text_or_null(unit)},
  };
}

// Called only on the average_per_period paths, so the presence of empty and per also tells a
// reader which path produced the answer.
void add_period_options(json::Object& o, const PeriodOptions& options) {
  o.emplace_back("empty", period_empty_word(options));
  o.emplace_back("per", bucket_size_name(options.per));
}

// Two layers of absence: an error means the conditions could not be read, while a successful empty
// optional means that no where was given and nothing is filtered. Needs a finished AggregateArgs,
// since property names are looked up among its member ids and dates read in its zone.
Result<std::optional<core::Filter>> read_where(ToolContext& ctx, const ToolArgs& args, const AggregateArgs& a) {
  const json::Value* where = json_map_get(args.args, "where");
  if (where == nullptr) return std::optional<core::Filter>();
  return parse_where_arg(ctx, a.member_ids, where, std::nullopt, a.tz);
}

// The answer is a variant over the query kinds, so callers must check that it holds the
// alternative they asked for before using it.
Result<core::QueryAnswer> ask(ToolContext& ctx, core::Query query) {
  return core::host_query(ctx.engine(), ctx.caller, query);
}

// change = b - a, and its percent of |a| unless a is 0; both none when either value is missing.
std::pair<std::optional<double>, std::optional<double>> change_of(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return {};
  const double change = *b - *a;
  std::optional<double> percent;
  // Dividing by the absolute value keeps the sign of the percent equal to the sign of the change.
  // From a = -10 to b = -5 the change is 5 and the percent 5 / 10 * 100 = 50; dividing by a itself
  // would give -50, a fall where the value rose.
  if (*a != 0) percent = change / std::fabs(*a) * 100.0;
  return {change, percent};
}

ToolAnswer aggregate_per_period(ToolContext& ctx, const ToolArgs& args, const AggregateArgs& a,
                                const PeriodOptions& options, const std::optional<core::Filter>& filter) {
  // This path always answers with an empty groups list, so group_by is refused openly instead of
  // being dropped without a word.
  if (json_map_has(args.args, "group_by")) {
    return fail(invalid_error("average_per_period takes no group_by.",
                              "Leave group_by out, or call it once per group with where."));
  }
  auto from = get_string_arg(args, "from");
  if (!from) return fail(std::move(from.error()));
  auto to = get_string_arg(args, "to");
  if (!to) return fail(std::move(to.error()));
  // The ends are still optional here, because the schema does not require them for aggregate. This
  // step turns them into days or fails, and everything below relies on having both.
  auto days = check_period_days(*from, *to, "from and to");
  if (!days) return fail(std::move(days.error()));
  auto result = per_period_totals(ctx, a, options, filter, *days);
  if (!result) return fail(std::move(result.error()));
  auto unit = property_unit(ctx, a);
  if (!unit) return fail(std::move(unit.error()));
  // The totals work on calendar days, while the description and the computation line need a range
  // of instants, so the same days are converted in the caller's zone.
  auto range = window_ms_range(*days, a.tz);
  if (!range) return fail(std::move(range.error()));
  json::Object o = answer_head(a, *unit);
  add_period_options(o, options);
  o.emplace_back("computation", per_period_computation_line(a, options, *result, *unit, *range));
  o.emplace_back("count", json::Value(static_cast<uint64_t>(result->entries)));
  // Kept although always empty, so the answer has the same groups member as an ordinary aggregate.
  o.emplace_back("groups", json::Array{});
  o.emplace_back("periods", json::Value(static_cast<uint64_t>(result->counted)));
  o.emplace_back("range", describe_range(*range, a.tz));
  o.emplace_back("value", number_json(result->value));
  return json::Value(std::move(o));
}

}  // namespace

ToolAnswer aggregate_tool(ToolContext& ctx, const ToolArgs& args) {
  auto a = read_aggregate_args(ctx, args);
  if (!a) return fail(std::move(a.error()));
  auto filter = read_where(ctx, args, *a);
  if (!filter) return fail(std::move(filter.error()));
  auto options = read_period_options(args);
  if (!options) return fail(std::move(options.error()));
  // The first star opens the Result, the second the optional inside it. The optional is set only
  // for average_per_period, and from here on the function deals with ordinary functions alone.
  if (*options) return aggregate_per_period(ctx, args, *a, **options, *filter);

  auto range = read_date_range_args(args, a->tz);
  if (!range) return fail(std::move(range.error()));
  auto group_text = get_string_arg(args, "group_by");
  if (!group_text) return fail(std::move(group_text.error()));
  std::optional<std::string> group_by;
  if (*group_text) {
    // "@collection" and the other built-in keys go to the engine as typed.
    if (group_text->value().starts_with("@")) {
      group_by = **group_text;
    } else {
      // A name such as "Tags" is looked up among the collection's members and replaced by its
      // field key, because the engine query takes the key and not the typed name. An unknown name
      // ends the call here, before any query runs.
      auto field = resolve_field_ref(ctx, a->member_ids, **group_text);
      if (!field) return fail(std::move(field.error()));
      group_by = field->field();
    }
  }

  auto answer = ask(ctx, core::AggregateQuery{.collection = a->collection_id,
                                              .property = a->property_id,
                                              .fn = a->fn,
                                              .filter = *filter,
                                              .range = *range,
                                              .group_by = group_by,
                                              .tz = a->tz});
  if (!answer) return fail(std::move(answer.error()));
  // agg points into answer, so answer must stay alive and unchanged until the JSON below is built.
  // get_if gives null on another alternative, which becomes an error instead of an exception.
  const auto* agg = std::get_if<core::AggregateAnswer>(&*answer);
  if (agg == nullptr) return fail(unexpected_answer_error("aggregate", *answer));

  json::Array groups;
  groups.reserve(agg->groups.size());
  for (const pure::AggGroup& g : agg->groups) groups.push_back(aggregate_group_json(g));
  json::Object o = answer_head(*a, agg->unit);
  o.emplace_back("computation", computation_line(*a, agg->result, agg->unit, *range));
  o.emplace_back("count", json::Value(agg->result.count));
  o.emplace_back("groups", std::move(groups));
  o.emplace_back("range", describe_range(*range, a->tz));
  o.emplace_back("value", number_json(agg->result.value));
  return json::Value(std::move(o));
}

ToolAnswer trend_tool(ToolContext& ctx, const ToolArgs& args) {
  auto a = read_aggregate_args(ctx, args);
  if (!a) return fail(std::move(a.error()));
  auto from = get_string_arg(args, "from");
  if (!from) return fail(std::move(from.error()));
  auto to = get_string_arg(args, "to");
  if (!to) return fail(std::move(to.error()));
  // Both are required by the schema; read alone, an absent end stays open.
  auto read_range = parse_date_range_args(*from, *to, a->tz);
  if (!read_range) return fail(std::move(read_range.error()));
  // With neither end given there is no range, and a default DateRange stands in for it. The same
  // value goes to the engine and into the answer's range, so the two agree.
  const pure::DateRange requested = read_range->value_or(pure::DateRange{});
  auto granularity_text = get_string_arg(args, "granularity");
  if (!granularity_text) return fail(std::move(granularity_text.error()));
  // There are two fallbacks: an absent argument reads as "month", and a name the lookup does not
  // know also ends up as Month.
  const core::Granularity granularity =
      pure::trend_unit_from_name(granularity_text->value_or("month")).value_or(core::Granularity::Month);
  auto filter = read_where(ctx, args, *a);
  if (!filter) return fail(std::move(filter.error()));
  auto options = read_period_options(args);
  if (!options) return fail(std::move(options.error()));

  if (!*options) {
    auto answer = ask(ctx, core::TrendQuery{.collection = a->collection_id,
                                            .property = a->property_id,
                                            .fn = a->fn,
                                            .granularity = granularity,
                                            .range = requested,
                                            .filter = *filter,
                                            .tz = a->tz});
    if (!answer) return fail(std::move(answer.error()));
    const auto* trend = std::get_if<core::TrendAnswer>(&*answer);
    if (trend == nullptr) return fail(unexpected_answer_error("trend", *answer));
    json::Array points;
    points.reserve(trend->points.size());
    for (const pure::TrendPoint& p : trend->points) points.push_back(trend_point_json(p, a->tz));
    json::Object o = answer_head(*a, trend->unit);
    o.emplace_back("direction", trend->direction);
    o.emplace_back("granularity", pure::trend_unit_name(granularity));
    o.emplace_back("points", std::move(points));
    o.emplace_back("range", describe_range(requested, a->tz));
    o.emplace_back("slope", number_json(trend->slope));
    return json::Value(std::move(o));
  }

  const PeriodOptions& opts = **options;
  // Has to come before the mapping to BucketSize below, whose last branch takes everything that is
  // neither day nor week as month. Without this refusal a request for years would be answered with
  // month points.
  if (granularity == core::Granularity::Year) {
    return fail(invalid_error("average_per_period goes per day, week or month, not per year.",
                              "Use granularity day, week or month."));
  }
  auto days = check_period_days(*from, *to, "from and to");
  if (!days) return fail(std::move(days.error()));
  // Read once and handed to both the totals and the buckets. Two separate reads could fall on
  // either side of midnight and disagree about which day is the last.
  const Day today = today_in_zone(a->tz);
  auto totals = per_period_totals_until(ctx, *a, opts, *filter, *days, today);
  if (!totals) return fail(std::move(totals.error()));
  const BucketSize size = granularity == core::Granularity::Day    ? BucketSize::Day
                          : granularity == core::Granularity::Week ? BucketSize::Week
                                                                   : BucketSize::Month;
  // Two sizes are at work: opts.per is the width of the totals already computed, and size is the
  // width of a point. With per day and granularity month, day totals are averaged into one point
  // per month.
  auto buckets = bucket_period_averages(size, *days, totals->periods, opts.zero, today);
  if (!buckets) return fail(std::move(buckets.error()));
  auto unit = property_unit(ctx, *a);
  if (!unit) return fail(std::move(unit.error()));
  auto range = window_ms_range(*days, a->tz);
  if (!range) return fail(std::move(range.error()));
  json::Array points;
  points.reserve(buckets->size());
  for (const BucketMean& b : *buckets) {
    const std::string first = pure::date_text(b.first);
    points.push_back(json::Object{{"count", json::Value(static_cast<uint64_t>(b.count))},
                                  {"label", first},
                                  {"start", first},
                                  {"value", number_json(b.mean)}});
  }
  json::Object o = answer_head(*a, *unit);
  add_period_options(o, opts);
  // direction and slope come from the engine's trend answer, which this path does not ask for.
  // They are sent as null so that both paths give the same members.
  o.emplace_back("direction", nullptr);
  o.emplace_back("granularity", bucket_size_name(size));
  o.emplace_back("points", std::move(points));
  o.emplace_back("range", describe_range(*range, a->tz));
  o.emplace_back("slope", nullptr);
  return json::Value(std::move(o));
}

ToolAnswer compare_tool(ToolContext& ctx, const ToolArgs& args) {
  auto a = read_aggregate_args(ctx, args);
  if (!a) return fail(std::move(a.error()));
  // Both periods are read as instant ranges before the paths split. The engine query takes them
  // directly, and the other path still uses them to describe each side.
  auto period_a = read_period_arg(args, "a", a->tz);
  if (!period_a) return fail(std::move(period_a.error()));
  auto period_b = read_period_arg(args, "b", a->tz);
  if (!period_b) return fail(std::move(period_b.error()));
  auto filter = read_where(ctx, args, *a);
  if (!filter) return fail(std::move(filter.error()));
  auto options = read_period_options(args);
  if (!options) return fail(std::move(options.error()));

  if (!*options) {
    auto answer = ask(ctx, core::CompareQuery{.collection = a->collection_id,
                                              .property = a->property_id,
                                              .fn = a->fn,
                                              .a = *period_a,
                                              .b = *period_b,
                                              .filter = *filter,
                                              .tz = a->tz});
    if (!answer) return fail(std::move(answer.error()));
    const auto* cmp = std::get_if<core::CompareAnswer>(&*answer);
    if (cmp == nullptr) return fail(unexpected_answer_error("compare", *answer));
    // Captures by reference, including cmp, which points into answer, so it may only be used
    // inside this block.
    auto period_json = [&](const pure::AggValue& v, const pure::DateRange& range) {
      return json::Value(json::Object{{"computation", computation_line(*a, v, cmp->unit, range)},
                                      {"count", json::Value(v.count)},
                                      {"range", describe_range(range, a->tz)},
                                      {"value", number_json(v.value)}});
    };
    json::Object o = answer_head(*a, cmp->unit);
    o.emplace_back("a", period_json(cmp->a, *period_a));
    o.emplace_back("b", period_json(cmp->b, *period_b));
    o.emplace_back("change", number_json(cmp->change));
    o.emplace_back("change_percent", number_json(cmp->change_percent));
    return json::Value(std::move(o));
  }

  const PeriodOptions& opts = **options;
  // The same arguments are read a second time, now as calendar days, because per-period totals are
  // counted over days and not over instants.
  auto days_a = read_period_days_arg(args, "a");
  if (!days_a) return fail(std::move(days_a.error()));
  auto days_b = read_period_days_arg(args, "b");
  if (!days_b) return fail(std::move(days_b.error()));
  // One value serves both sides, so a and b are measured against the same current day even if
  // midnight passes between the two computations.
  const Day today = today_in_zone(a->tz);
  auto totals_a = per_period_totals_until(ctx, *a, opts, *filter, *days_a, today);
  if (!totals_a) return fail(std::move(totals_a.error()));
  auto totals_b = per_period_totals_until(ctx, *a, opts, *filter, *days_b, today);
  if (!totals_b) return fail(std::move(totals_b.error()));
  auto unit = property_unit(ctx, *a);
  if (!unit) return fail(std::move(unit.error()));
  auto period_json = [&](const PeriodAverage& r, const pure::DateRange& range) {
    return json::Value(json::Object{{"computation", per_period_computation_line(*a, opts, r, *unit, range)},
                                    {"count", json::Value(static_cast<uint64_t>(r.entries))},
                                    {"periods", json::Value(static_cast<uint64_t>(r.counted))},
                                    {"range", describe_range(range, a->tz)},
                                    {"value", number_json(r.value)}});
  };
  // No engine comparison exists on this path, so the difference is taken here from the two
  // averages. With 40 for a and 50 for b the change is 10 and the percent 25. With 0 for a the
  // change is still given, but the percent is none.
  auto [change, percent] = change_of(totals_a->value, totals_b->value);
  json::Object o = answer_head(*a, *unit);
  add_period_options(o, opts);
  o.emplace_back("a", period_json(*totals_a, *period_a));
  o.emplace_back("b", period_json(*totals_b, *period_b));
  o.emplace_back("change", number_json(change));
  o.emplace_back("change_percent", number_json(percent));
  return json::Value(std::move(o));
}

}  // namespace tw::tools
