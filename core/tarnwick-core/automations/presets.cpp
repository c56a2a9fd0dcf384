/*
 * Builds entries from a preset or from plain values by filling an EntrySpec and handing it to
 * create_entry. For a preset the main entry comes first, because its id becomes the parent of the
 * sub-items; then the preset may learn its category tag, and then the children are made in order.
 * One running count over all children drives both the seeded ids and the order keys. An error from
 * reading or creating ends the work at once, while a child collection that is missing or in the
 * Trash is merely reported.
 */
#include "core/tarnwick-core/automations/presets.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/automations/scheduled_update.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core::automations {
namespace {

// A sub-item's collection gets at most this many entries from one child of a preset.
constexpr uint32_t kMostSubItemsPerChild = 20;

// The preset asks for a running stopwatch.
bool starts_timer(const std::optional<json::Value>& behavior) {
  // Only the boolean true counts, so a missing behaviour, one that is no object, or a "timer" such
  // as 1 or "true" starts nothing.
  if (!behavior || !behavior->is_object()) return false;
  const json::Value* timer = behavior->find("timer");
  return timer != nullptr && timer->is_bool() && timer->as_bool();
}

// The first use of a preset made the collection's category tag: the preset's values learn it, so
// the next use sets the same tag without looking it up again. The collection is read again (its
// Trash state is not looked at) and the preset found by id; a preset that already names a
// category, or is no longer there, is left alone.
Result<void> teach_category(OpenWrite& write, CommandCounter& counter, const std::string& collection_id,
                            const std::string& preset_id, const std::string& tag_id) {
  // The caller's collection row may be older than what this write has done so far, and the whole
  // settings object is written back below. Starting from a fresh row keeps newer changes from
  // being overwritten.
  auto collection = read_collection_row(write.conn(), collection_id);
  if (!collection) return fail(std::move(collection.error()));
  if (!*collection) return {};
  auto properties = list_collection_properties(write.conn(), collection_id);
  if (!properties) return fail(std::move(properties.error()));
  const PropertyRow* category = find_category_property(*properties);
  if (category == nullptr) return {};
  CollectionSettings settings = (*collection)->settings;
  auto preset = std::find_if(settings.presets.begin(), settings.presets.end(),
                             [&](const Preset& p) { return p.id == preset_id; });
  // The first test must come first: it guards the use of the iterator in the second.
  if (preset == settings.presets.end() || preset->values.contains(category->id)) return {};
  preset->values.emplace(category->id, json::Value(tag_id));
  UpdateCollection update;
  update.id = collection_id;
  update.settings = std::move(settings);
  return run_step_command(write, counter, Command(std::move(update)));
}

}  // namespace

// Leading zeros make the text order equal the number order up to 999999: "000009" sorts before
// "000010", while "9" would sort after "10". Six is the least width, so a larger number simply
// gets longer.
std::string sub_item_order_key(size_t n) { return fmt::format("{:06}", n); }

std::optional<Preset> find_preset(const std::vector<Preset>& presets, std::string_view id) {
  for (const Preset& p : presets) {
    if (p.id == id) return p;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> create_from_preset(OpenWrite& write, CommandCounter& counter,
                                                    const CollectionRow& collection, const Preset& preset,
                                                    const EntryDate& date, const pure::TimeZone& zone,
                                                    const ValueMap& values, const std::optional<std::string>& title,
                                                    const EntrySeed* seed) {
  // The entry's start serves as the time for working out titles and values, not the clock, so a
  // late run gives the same result as one on time.
  const pure::TimeContext env{date.start, zone};
  // Starts from a copy of the preset's values; insert_or_assign then lets the step's values
  // replace them, where a plain insert would keep the preset's.
  ValueMap merged = preset.values;
  for (const auto& [key, value] : values) merged.insert_or_assign(key, value);

  EntrySpec spec;
  // A title given by the step wins, even over a title among the values; the preset's name is
  // handed on as the fallback. Title and icon must be worked out before merged is moved into the
  // spec below.
  spec.title = title ? title : entry_title(merged, preset.name, env);
  spec.icon = entry_icon(merged, preset.icon);
  if (seed) spec.id = seeded_entry_id(*seed);
  spec.category_name = preset.name;
  spec.collection_id = collection.id;
  spec.values = std::move(merged);
  spec.blocks = preset.blocks;
  // Set when the preset brings children of its own, so that they are not added on top of the
  // default ones.
  spec.skip_default_children = !preset.children.empty();
  spec.start_timer = starts_timer(preset.behavior);
  auto made = create_entry(write, counter, spec, date, env);
  if (!made) return fail(std::move(made.error()));

  // Passing the category name above made create_entry set the tag; its id comes back here to be
  // stored in the preset.
  if (made->category_tag) {
    // Teaching never fails the creation: whatever goes wrong is rolled back to its own savepoint
    // and dropped, the savepoint's own statements included.
    (void)in_step_savepoint(write, [&] { return teach_category(write, counter, collection.id, preset.id, *made->category_tag); });
  }

  std::vector<std::string> missing;
  // Counts the sub-items made so far over all children. Skipped collections do not raise it, so
  // they leave no gap in the ids or the order keys.
  size_t made_before = 0;
  for (const PresetChild& child : preset.children) {
    auto child_collection = read_collection_row(write.conn(), child.collection_id);
    if (!child_collection) return fail(std::move(child_collection.error()));
    if (!*child_collection || (*child_collection)->deleted_at) {
      // Keeps the list free of repeats while holding the order of first meeting; a linear search
      // does for so short a list.
      if (std::find(missing.begin(), missing.end(), child.collection_id) == missing.end()) {
        missing.push_back(child.collection_id);
      }
      continue;
    }
    // A preset id that is not found is treated like none given: the sub-item is still made, from
    // the child's own values alone.
    const std::optional<Preset> child_preset =
        child.preset_id ? find_preset((*child_collection)->settings.presets, *child.preset_id) : std::nullopt;
    // A child without a count gives one sub-item, a count of 0 is raised to 1, and 50 is cut to
    // 20.
    const uint32_t count = child.count ? std::clamp(*child.count, uint32_t{1}, kMostSubItemsPerChild) : 1;
    for (uint32_t i = 0; i < count; ++i) {
      // Built anew in each round, since the map is moved into the spec at the end of it.
      ValueMap child_values = child_preset ? child_preset->values : ValueMap{};
      for (const auto& [key, value] : child.values) child_values.insert_or_assign(key, value);
      EntrySpec sub;
      sub.title = entry_title(child_values, child_preset ? std::optional(child_preset->name) : std::nullopt, env);
      sub.icon = entry_icon(child_values, child_preset ? child_preset->icon : std::nullopt);
      // The seeded id counts from 0 and the order key from 1: the first sub-item has index 0 and
      // key "000001". After a first child with 20 sub-items, the next one has index 20 and key
      // "000021".
      if (seed) sub.id = seeded_child_id(*seed, made_before);
      sub.order_key = sub_item_order_key(made_before + 1);
      if (child_preset) sub.category_name = child_preset->name;
      sub.collection_id = child.collection_id;
      sub.parent_id = made->entry_id;
      sub.values = std::move(child_values);
      if (child_preset) sub.blocks = child_preset->blocks;
      sub.start_timer = child_preset && starts_timer(child_preset->behavior);
      auto child_made = create_entry(write, counter, sub, date, env);
      if (!child_made) return fail(std::move(child_made.error()));
      ++made_before;
    }
  }
  return missing;
}

// Sets no category name, blocks or timer, so the entry gets what the values say and nothing from a
// preset. The values are not changed; without a title from the step, one is looked for among them.
Result<std::string> create_from_values(OpenWrite& write, CommandCounter& counter, const CollectionRow& collection,
                                       const ValueMap& values, const EntryDate& date, const pure::TimeZone& zone,
                                       const std::optional<std::string>& title, const EntrySeed* seed) {
  const pure::TimeContext env{date.start, zone};
  EntrySpec spec;
  if (seed) spec.id = seeded_entry_id(*seed);
  spec.title = title ? title : entry_title(values, std::nullopt, env);
  spec.icon = entry_icon(values, std::nullopt);
  spec.collection_id = collection.id;
  spec.values = values;
  auto made = create_entry(write, counter, spec, date, env);
  if (!made) return fail(std::move(made.error()));
  return std::move(made->entry_id);
}

}  // namespace tw::core::automations
