/*
 * Finds pairs of scheduled automations where the entry made by one would satisfy the day check of
 * the other, and words a warning for both. Each eligible automation is first reduced to a
 * candidate: its weekdays and one plan per createEntry step, holding the tags the step looks for
 * and the tags it makes. Candidates of the same collection are then compared pair by pair, first
 * by shared days and then by tags. Collection rows and properties sit in a cache that lives for
 * one call, and the first failed read ends the whole check.
 */
#include "core/tarnwick-core/automations/clash.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/core-pure/view_filters_fold.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/actions.h"
#include "core/tarnwick-core/automations/create_entry.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/automations/presets.h"
#include "core/tarnwick-core/automations/step_commands.h"
#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core::automations {
namespace {

// A collection as the check needs it, read once per call.
struct ClashCollection {
  CollectionRow row;
  std::vector<PropertyRow> properties;  // live, in order
};

using CollectionCache = std::map<std::string, std::optional<ClashCollection>, std::less<>>;

// Gives null for a collection that is missing or deleted. That answer is cached too, as an empty
// optional, so the same id is not read again; a failed read is returned and not cached.
Result<const ClashCollection*> clash_collection(Connection& conn, CollectionCache& cache, const std::string& id) {
  auto it = cache.find(id);
  if (it == cache.end()) {
    std::optional<ClashCollection> loaded;
    auto row = read_collection_row(conn, id);
    if (!row) return fail(std::move(row.error()));
    if (*row && !(*row)->deleted_at) {
      auto properties = list_collection_properties(conn, id);
      if (!properties) return fail(std::move(properties.error()));
      loaded = ClashCollection{std::move(**row), std::move(*properties)};
    }
    it = cache.emplace(id, std::move(loaded)).first;
  }
  // The pointer leads into a map node, which stays in place when later collections are added, so
  // callers may hold it as long as the cache lives.
  return it->second ? &*it->second : nullptr;
}

// A schedule that is not weekly counts as running every day. Weekly days are numbered from 1 for
// Monday, so days 1 and 3 give bits 0 and 2, the value 5. Numbers outside 1 to 7 are dropped,
// which also keeps the shift in range.
DaySet schedule_days(const Schedule& schedule) {
  const auto* weekly = std::get_if<WeeklySchedule>(&schedule);
  if (weekly == nullptr) return kAllDays;
  DaySet days = 0;
  for (int d : weekly->days) {
    if (d >= 1 && d <= 7) days |= static_cast<DaySet>(1u << (d - 1));
  }
  return days;
}

// The tags the merged values give, by tags property.
Result<TagMap> tags_of_values(Connection& conn, const std::vector<PropertyRow>& properties, const ValueMap& values) {
  TagMap tags;
  for (const auto& [key, value] : values) {
    auto property = std::find_if(properties.begin(), properties.end(), [&](const PropertyRow& p) { return p.id == key; });
    if (property == properties.end() || property->kind != PropertyKind::Tags) continue;
    std::set<std::string> ids;
    for (const std::string& label : value_texts(value)) {
      auto id = tag_id_for_label(conn, key, label);
      if (!id) return fail(std::move(id.error()));
      ids.insert(std::move(*id));
    }
    // A property without labels is left out. Kept as an empty set, it would become a condition
    // that `covered` refuses whenever the other entry lacks that property.
    if (!ids.empty()) tags.emplace(key, std::move(ids));
  }
  return tags;
}

// The plan of one createEntry step; none when its preset no longer exists.
Result<std::optional<CreationPlan>> creation_plan(Connection& conn, const ClashCollection& collection,
                                                  const json::Value& step) {
  std::optional<Preset> preset;
  if (const json::Value* id = get_either_key(step, "preset", "preset_id"); id != nullptr && id->is_string()) {
    preset = find_preset(collection.row.settings.presets, id->as_string());
    // An empty plan makes the caller leave out this step alone; the automation's other steps still
    // count.
    if (!preset) return std::optional<CreationPlan>();
  }
  ValueMap values;
  // Preset values go in first so that the step's own values replace them key by key.
  if (preset) values.insert(preset->values.begin(), preset->values.end());
  if (const json::Value* own = step.find("values"); own != nullptr && own->is_object()) {
    for (const auto& [key, value] : own->as_object()) values.insert_or_assign(key, value);
  }
  auto tags = tags_of_values(conn, collection.properties, values);
  if (!tags) return fail(std::move(tags.error()));

  CreationPlan plan;
  const json::Value* unless = get_either_key(step, "unlessExists", "unless_exists");
  plan.guarded = !(unless != nullptr && unless->is_bool() && !unless->as_bool());
  // Copied before the move below and before the category tag is added, so the conditions hold only
  // tags from the merged values.
  if (plan.guarded) plan.conditions = *tags;
  plan.made = std::move(*tags);
  // An entry made from a preset also carries the preset's name as its category tag. The tag goes
  // into `made` only. A category key among the values, even with an empty value, prevents it.
  if (preset) {
    const PropertyRow* category = find_category_property(collection.properties);
    if (category != nullptr && !values.contains(category->id)) {
      auto id = tag_id_for_label(conn, category->id, preset->name);
      if (!id) return fail(std::move(id.error()));
      plan.made[category->id] = {std::move(*id)};
    }
  }
  return std::optional<CreationPlan>(std::move(plan));
}

// Every tag the conditions look for is among the tags made, property by property.
bool covered(const TagMap& conditions, const TagMap& made) {
  // With no conditions the loop does not run and the answer is true: a check that looks for no
  // tags is met by whatever entry the other makes. Otherwise, looking for {a} is met by {a, b},
  // but looking for {a, b} is not met by {a}.
  for (const auto& [property, wanted] : conditions) {
    auto it = made.find(property);
    if (it == made.end()) return false;
    // std::includes needs both ranges sorted in the same order, which std::set provides.
    if (!std::includes(it->second.begin(), it->second.end(), wanted.begin(), wanted.end())) return false;
  }
  return true;
}

// One direction is enough, since a single check that finds the other's entry already makes a step
// skip. Two steps without a day check never clash.
bool plans_clash(const ClashCandidate& p, const ClashCandidate& q) {
  for (const CreationPlan& a : p.plans) {
    for (const CreationPlan& b : q.plans) {
      if ((a.guarded && covered(a.conditions, b.made)) || (b.guarded && covered(b.conditions, a.made))) return true;
    }
  }
  return false;
}

// The article follows the first letter, not the sound, and only ASCII vowels count: "an Ideas
// entry", "a Books entry". Trimming serves that test alone; the name is printed as stored.
std::string entry_text(std::string_view collection_name) {
  const std::string_view trimmed = schema::trim_unicode_space(collection_name);
  const bool vowel = !trimmed.empty() && std::string_view("aeiouAEIOU").find(trimmed.front()) != std::string_view::npos;
  return fmt::format("{} {} entry", vowel ? "an" : "a", collection_name);
}

// All seven bits can also mean that the time zones differ and the real overlap is unknown. "each
// day" is therefore kept for candidates in one zone or both running daily; the rest get "on the
// same days".
std::string days_text(DaySet shared, const ClashCandidate& p, const ClashCandidate& q) {
  if (shared == kAllDays) {
    const bool each = p.timezone == q.timezone || (p.days == kAllDays && q.days == kAllDays);
    return each ? "each day" : "on the same days";
  }
  const std::vector<std::string> names = weekday_plurals(shared);
  std::string out = "on ";
  for (size_t i = 0; i < names.size(); ++i) {
    // Three names become "on Mondays, Wednesdays and Fridays". The caller skips pairs with no
    // shared day, so there is at least one name.
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> weekday_plurals(DaySet days) {
  static constexpr std::string_view kPlurals[] = {"Mondays", "Tuesdays", "Wednesdays", "Thursdays",
                                                  "Fridays", "Saturdays", "Sundays"};
  std::vector<std::string> out;
  for (int d = 0; d < 7; ++d) {
    if (days & (1u << d)) out.emplace_back(kPlurals[d]);
  }
  return out;
}

Result<std::string> tag_id_for_label(Connection& conn, std::string_view tags_property_id, std::string_view label) {
  auto found = find_property_tag(conn, tags_property_id, label);
  if (!found) return fail(std::move(found.error()));
  if (*found) return std::move(**found);
  // " Gym " and "gym" both become "label:gym", so two steps can be compared on a tag that does not
  // exist yet.
  return "label:" + pure::lower_text(schema::trim_unicode_space(label));
}

Result<ClashMap> find_automation_clashes(Connection& conn, std::span<const Automation> automations) {
  CollectionCache collections;
  std::vector<ClashCandidate> candidates;
  for (const Automation& a : automations) {
    const auto* scheduled = std::get_if<ScheduleTrigger>(&a.trigger);
    if (!a.enabled || !a.collection_id || scheduled == nullptr || !scheduled->schedule) continue;
    auto collection = clash_collection(conn, collections, *a.collection_id);
    if (!collection) return fail(std::move(collection.error()));
    if (*collection == nullptr) continue;

    // The steps are collected first because building a plan can fail, and a return inside the
    // visitor would leave only the lambda.
    std::vector<const json::Value*> steps;
    visit_steps(a.then, [&](const json::Value& step) {
      if (step_op(step) == std::optional<std::string>("createEntry")) steps.push_back(&step);
    });
    ClashCandidate candidate{a.key, a.name, *a.collection_id, (*collection)->row.name, a.timezone, {},
                             schedule_days(*scheduled->schedule)};
    for (const json::Value* step : steps) {
      auto plan = creation_plan(conn, **collection, *step);
      if (!plan) return fail(std::move(plan.error()));
      if (*plan) candidate.plans.push_back(std::move(**plan));
    }
    if (!candidate.plans.empty()) candidates.push_back(std::move(candidate));
  }

  ClashMap clashes;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // Starting at i + 1 meets each pair once; both warnings are added in that one visit.
    for (size_t j = i + 1; j < candidates.size(); ++j) {
      const ClashCandidate& p = candidates[i];
      const ClashCandidate& q = candidates[j];
      if (p.collection_id != q.collection_id || p.key == q.key) continue;
      // In one zone, Monday and Wednesday (5) against Wednesday and Friday (20) share 4,
      // Wednesday. Across zones the same weekday covers different hours, so the bits cannot be
      // compared and all days are taken as shared.
      const DaySet shared = p.timezone == q.timezone ? static_cast<DaySet>(p.days & q.days) : kAllDays;
      if (shared == 0 || !plans_clash(p, q)) continue;
      const std::string what = entry_text(p.collection_name);
      const std::string when = days_text(shared, p, q);
      auto message = [&](std::string_view other) {
        return fmt::format("Clashes with \"{}\": both make {} {}; only one runs.", other, what, when);
      };
      // Each side's warning carries the key and name of the other. operator[] creates the list on
      // the first clash, so an automation without one stays out of the map.
      clashes[p.key].push_back(AutomationClash{q.key, q.name, message(q.name)});
      clashes[q.key].push_back(AutomationClash{p.key, p.name, message(p.name)});
    }
  }
  return clashes;
}

json::Value automation_clash_value(const AutomationClash& clash) {
  return json::Object{{"key", clash.key}, {"message", clash.message}, {"name", clash.name}};
}

}  // namespace tw::core::automations
