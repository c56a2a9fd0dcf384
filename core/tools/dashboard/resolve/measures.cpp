/*
 * A measure is first read into one of three forms, and measure_series then picks its way of
 * computing by that form. A plain measure is one bucketed query, a per-period average is computed
 * over the window and then gathered into buckets, and a formula runs one query per total and does
 * its arithmetic bucket by bucket. All three end as the same list of DayBucket, so callers need
 * not know which form they hold. View tiles take a separate path that reads no measure and only
 * counts entries.
 */
#include "core/tools/dashboard/resolve/measures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/json/codec.h"
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tools/dashboard/check/primitives.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/resolve/resolvers.h"

namespace tw::tools {
namespace {

// Searches the filters as lowercased JSON text instead of walking them, so a mention at any depth
// is found, in camel case or with an underscore.
bool view_follows_period(const core::View& view) {
  std::string text = json::to_json(view.filters);
  // The character goes through unsigned char because tolower is undefined for negative values,
  // which the bytes of non-ASCII text can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text.find("dashboardperiod") != std::string::npos || text.find("dashboard_period") != std::string::npos;
}

// The reference points into the resolved collection, which must outlive it and any view picked
// from it.
const std::vector<core::View>& saved_views(const ResolvedCollection& resolved) {
  if (const auto* c = std::get_if<core::CollectionRow>(&resolved)) return c->settings.views;
  return std::get<core::GlobalCollectionRow>(resolved).settings.views;
}

}  // namespace

std::vector<MeasureItem> source_items(const BlockSource& source, const std::optional<std::string>& property) {
  std::vector<MeasureItem> items;
  items.reserve(source.collection_ids.size());
  for (const std::string& c : source.collection_ids) items.push_back(MeasureItem{c, property});
  return items;
}

std::vector<MeasureItem> plain_source_items(const BlockSource& source, const PlainMeasure& m) {
  std::vector<MeasureItem> items;
  items.reserve(source.collection_ids.size());
  for (const std::string& c : source.collection_ids) items.push_back(MeasureItem{c, plain_property_for(m, c)});
  return items;
}

// With property_ids {"a": "p1"} and property_id "p2", collection a reads p1 and collection b reads
// p2. The result may still be empty when neither names a property.
std::optional<std::string> plain_property_for(const PlainMeasure& m, std::string_view collection) {
  if (m.property_ids && m.property_ids->is_object()) {
    if (const json::Value* p = m.property_ids->find(collection); p != nullptr && p->is_string()) return p->as_string();
  }
  return m.property_id;
}

Result<MeasureSpec> read_measure(const json::Value& measure) {
  const json::Value* agg_value = exact_key(measure, "agg");
  // A missing or non-text agg is read as count, so an empty measure object counts entries.
  const std::string agg = agg_value != nullptr && agg_value->is_string() ? agg_value->as_string() : "count";
  // Tested before the agg is looked at, so an expression is refused whatever agg stands beside it
  // instead of being silently ignored.
  if (lookup_key(measure, "expr") != nullptr) {
    return fail(invalid_error("resolve_block does not compute a per-entry expression (expr) yet.",
                              "Use property_id, average_per_period or a formula over totals, or read the chart in the app."));
  }
  const json::Value* pid = lookup_key(measure, "property_id");
  std::optional<std::string> property_id;
  if (pid != nullptr && pid->is_string()) property_id = pid->as_string();
  // The measure's own property_id is not used here: each total inside the formula carries its own
  // property.
  if (agg == "formula") {
    const json::Value* f = exact_key(measure, "formula");
    auto formula = parse_measure_formula(f != nullptr && f->is_string() ? std::string_view(f->as_string()) : "");
    if (!formula) return fail(unreadable_formula_error(formula.error()));
    return MeasureSpec{FormulaMeasure{std::move(*formula)}};
  }
  // Handled ahead of the general lookup so that the caller gets a message naming the alternatives
  // rather than being told it is not a measure.
  if (agg == "longest_streak") {
    return fail(invalid_error("resolve_block does not compute longest_streak yet.",
                              "Use streak or total_days, or read the chart in the app."));
  }
  if (agg == "average_per_period") {
    const json::Value* per = exact_key(measure, "per");
    const json::Value* empty = exact_key(measure, "empty");
    // Periods are days unless "per" says month or week, and empty periods count as zero only for
    // the exact text "zero".
    PerPeriodMeasure out{.property_id = property_id};
    if (per != nullptr && per->is_string()) {
      if (per->as_string() == "month") out.per = BucketSize::Month;
      if (per->as_string() == "week") out.per = BucketSize::Week;
    }
    out.empty_zero = empty != nullptr && empty->is_string() && empty->as_string() == "zero";
    return MeasureSpec{out};
  }
  auto kind = total_agg_kind(agg);
  if (!kind) return fail(invalid_error(fmt::format("\"{}\" is not a measure.", agg), "validate_dashboard lists the measures."));
  PlainMeasure out{.agg = *kind, .property_id = property_id, .property_ids = std::nullopt};
  // Copied without a type check; plain_property_for ignores it when it is not an object.
  if (const json::Value* ids = lookup_key(measure, "property_ids")) out.property_ids = *ids;
  return MeasureSpec{std::move(out)};
}

Result<std::vector<DayBucket>> measure_series(ToolContext& ctx, const BlockSource& source, const MeasureSpec& measure,
                                              BucketSize granularity, const DayWindow& window,
                                              const std::optional<std::string>& zone, Day today) {
  if (const auto* plain = std::get_if<PlainMeasure>(&measure)) {
    return bucket_totals(ctx, plain_source_items(source, *plain), plain->agg, source.filter, granularity, window, zone);
  }
  // Averages the periods first and groups them second. The same empty_zero, window and today go to
  // both steps, since both must agree on which periods count.
  if (const auto* per = std::get_if<PerPeriodMeasure>(&measure)) {
    auto average = average_per_period(ctx, source_items(source, per->property_id), source.filter, per->per,
                                      per->empty_zero, window, today, zone);
    if (!average) return fail(std::move(average.error()));
    auto means = bucket_period_averages(granularity, window, average->periods, per->empty_zero, today);
    if (!means) return fail(std::move(means.error()));
    std::vector<DayBucket> out;
    out.reserve(means->size());
    for (const BucketMean& m : *means) out.push_back(DayBucket{m.mean, m.first, m.count});
    return out;
  }
  // The remaining form. A new alternative in MeasureSpec needs its own branch above, or std::get
  // throws here.
  const MeasureFormula& formula = std::get<FormulaMeasure>(measure).formula;
  std::vector<std::vector<DayBucket>> lists;
  lists.reserve(formula.totals.size());
  // Lists are pushed in the order of formula.totals, and the lookup below relies on list k
  // belonging to total k.
  for (const FormulaTotal& total : formula.totals) {
    const pure::AggKind fn = total_agg_kind(total.agg).value_or(pure::AggKind::Count);
    auto list = bucket_totals(ctx, source_items(source, total.property_id), fn, source.filter, granularity, window, zone);
    if (!list) return fail(std::move(list.error()));
    lists.push_back(std::move(*list));
  }
  // Bucket days come from the window, not from the lists, so the result has one entry per start
  // even if the formula has no totals.
  auto starts = bucket_starts(granularity, window);
  if (!starts) return fail(std::move(starts.error()));
  std::vector<DayBucket> out;
  out.reserve(starts->size());
  for (size_t j = 0; j < starts->size(); ++j) {
    // The largest count is taken, not the sum, because the totals read the same source and filter
    // and a sum would count an entry more than once. Counts of 4 and 6 give 6.
    uint32_t entries = 0;
    for (const auto& list : lists) {
      if (j < list.size()) entries = std::max(entries, list[j].count);
    }
    auto value = evaluate_measure_formula(formula, [&](const FormulaTotal& t) -> std::optional<double> {
      for (size_t k = 0; k < formula.totals.size(); ++k) {
        // Equal totals share the first matching list. A list too short for this bucket gives no
        // value, and the formula decides what that means.
        if (formula.totals[k] == t) return j < lists[k].size() ? lists[k][j].value : std::nullopt;
      }
      return std::nullopt;
    });
    out.push_back(DayBucket{value, (*starts)[j], entries});
  }
  return out;
}

Result<json::Value> resolve_view_block(ToolContext& ctx, const json::Value& block, const BlockPeriod& period) {
  // A view tile takes its days from the dashboard period directly; no range of the block is read.
  auto window = check_window_years(period_window(period.step, period.anchor));
  if (!window) return fail(std::move(window.error()));
  const json::Value* text = lookup_key(block, "collection");
  // "collection" wins when it is a text; otherwise, even if present with another type,
  // "global_collection" is tried.
  if (text == nullptr || !text->is_string()) text = lookup_key(block, "global_collection");
  if (text == nullptr || !text->is_string()) {
    return fail(invalid_error("The view block names no collection.", R"(Give it "collection": a collection id.)"));
  }
  auto resolved = resolve_collection(ctx, text->as_string());
  if (!resolved) return fail(std::move(resolved.error()));
  // Points into resolved, which must stay in place until the answer is built. An unknown view id
  // is no error: the view answers null and follows is false.
  const core::View* chosen = nullptr;
  if (const json::Value* view = lookup_key(block, "view"); view != nullptr && view->is_string()) {
    for (const core::View& v : saved_views(*resolved)) {
      if (v.id == view->as_string()) {
        chosen = &v;
        break;
      }
    }
  }
  auto members = member_collection_ids(ctx, *resolved);
  if (!members) return fail(std::move(members.error()));
  std::vector<MeasureItem> items;
  for (const std::string& id : *members) items.push_back(MeasureItem{id, std::nullopt});
  // No filter is passed, so the number covers all entries of the member collections in the window,
  // whichever view is chosen.
  auto count = aggregate_total(ctx, items, pure::AggKind::Count, std::nullopt, *window, period.zone);
  if (!count) return fail(std::move(count.error()));
  const double n = count->value.value_or(0);
  const auto [id, name] = std::visit([](const auto& row) { return std::pair{row.id, row.name}; }, *resolved);
  json::Value out;
  out.set("collection", name);
  out.set("collection_id", id);
  // NaN, infinity and negatives become 0 before the cast, since converting them to an unsigned
  // integer is undefined.
  out.set("count", static_cast<uint64_t>(std::isfinite(n) && n > 0 ? std::trunc(n) : 0));
  out.set("follows", chosen != nullptr && view_follows_period(*chosen));
  out.set("kind", "view");
  out.set("view", chosen != nullptr ? id_name_json(chosen->id, chosen->name) : json::Value());
  out.set("window", window_json(*window));
  return out;
}

}  // namespace tw::tools
