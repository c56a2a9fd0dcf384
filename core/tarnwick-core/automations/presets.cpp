#include "core/tarnwick-core/automations/presets.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core::automations {
namespace {

// A sub-item's collection gets at most this many entries from one child of a preset.
constexpr uint32_t kMostSubItemsPerChild = 20;

// The preset asks for a running stopwatch.
bool starts_timer(const std::optional<json::Value>& behavior) {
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
  if (preset == settings.presets.end() || preset->values.contains(category->id)) return {};
  preset->values.emplace(category->id, json::Value(tag_id));
  UpdateCollection update;
  update.id = collection_id;
  update.settings = std::move(settings);
  return run_step_command(write, counter, Command(std::move(update)));
}

// What the write gathered that the one updateCollection command of teaching can add to: put back
// when its savepoint is rolled back, so that no line, row or pending work of it is left behind.
struct TeachingMark {
  size_t all_rows = 0;
  size_t main_parts = 0;
  size_t problems = 0;
  std::optional<int64_t> first_seq;
  int64_t last_seq = 0;
  int64_t locked_lines = 0;
  bool wrote_locked = false;
  uint64_t shape_changes = 0;
  std::set<std::string> touched_entries;
  std::set<std::string> access_changed_collections;
};

Result<void> in_teaching_savepoint(OpenWrite& write, const std::function<Result<void>()>& body) {
  Connection& conn = write.conn();
  if (auto r = conn.execute_batch("SAVEPOINT tw_automation"); !r) return fail(map_sqlite_error(r.error()));
  Writer& w = write.writer;
  TeachingMark mark{w.all_rows.size(), w.main_parts.size(), write.problems.size(), w.first_seq, w.last_seq,
                    w.locked_lines,    w.wrote_locked,      w.shape_changes,         w.touched_entries,
                    w.access_changed_collections};
  Result<void> out = body();
  if (out) {
    if (auto r = conn.execute_batch("RELEASE tw_automation"); !r) return fail(map_sqlite_error(r.error()));
    return out;
  }
  auto back = conn.execute_batch("ROLLBACK TO tw_automation; RELEASE tw_automation");
  if (w.all_rows.size() > mark.all_rows) w.all_rows.resize(mark.all_rows);
  if (w.main_parts.size() > mark.main_parts) w.main_parts.resize(mark.main_parts);
  if (write.problems.size() > mark.problems) write.problems.resize(mark.problems);
  w.first_seq = mark.first_seq;
  w.last_seq = mark.last_seq;
  w.locked_lines = mark.locked_lines;
  w.wrote_locked = mark.wrote_locked;
  // The count only grows, so reads of collections kept from inside the savepoint are not trusted.
  if (w.shape_changes != mark.shape_changes) ++w.shape_changes;
  w.touched_entries = std::move(mark.touched_entries);
  w.access_changed_collections = std::move(mark.access_changed_collections);
  w.rows.clear();
  w.inverses.clear();
  w.row_sides.clear();
  w.inverse_sides.clear();
  if (!back) return fail(map_sqlite_error(back.error()));
  return out;
}

}  // namespace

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
  const pure::TimeContext env{date.start, zone};
  ValueMap merged = preset.values;
  for (const auto& [key, value] : values) merged.insert_or_assign(key, value);

  EntrySpec spec;
  spec.title = title ? title : entry_title(merged, preset.name, env);
  spec.icon = entry_icon(merged, preset.icon);
  if (seed) spec.id = seeded_entry_id(*seed);
  spec.category_name = preset.name;
  spec.collection_id = collection.id;
  spec.values = std::move(merged);
  spec.blocks = preset.blocks;
  spec.skip_default_children = !preset.children.empty();
  spec.start_timer = starts_timer(preset.behavior);
  auto made = create_entry(write, counter, spec, date, env);
  if (!made) return fail(std::move(made.error()));

  if (made->category_tag) {
    // Teaching never fails the creation: whatever goes wrong is rolled back to its own savepoint
    // and dropped, the savepoint's own statements included.
    (void)in_teaching_savepoint(write, [&] { return teach_category(write, counter, collection.id, preset.id, *made->category_tag); });
  }

  std::vector<std::string> missing;
  size_t made_before = 0;
  for (const PresetChild& child : preset.children) {
    auto child_collection = read_collection_row(write.conn(), child.collection_id);
    if (!child_collection) return fail(std::move(child_collection.error()));
    if (!*child_collection || (*child_collection)->deleted_at) {
      if (std::find(missing.begin(), missing.end(), child.collection_id) == missing.end()) {
        missing.push_back(child.collection_id);
      }
      continue;
    }
    const std::optional<Preset> child_preset =
        child.preset_id ? find_preset((*child_collection)->settings.presets, *child.preset_id) : std::nullopt;
    const uint32_t count = child.count ? std::clamp(*child.count, uint32_t{1}, kMostSubItemsPerChild) : 1;
    for (uint32_t i = 0; i < count; ++i) {
      ValueMap child_values = child_preset ? child_preset->values : ValueMap{};
      for (const auto& [key, value] : child.values) child_values.insert_or_assign(key, value);
      EntrySpec sub;
      sub.title = entry_title(child_values, child_preset ? std::optional(child_preset->name) : std::nullopt, env);
      sub.icon = entry_icon(child_values, child_preset ? child_preset->icon : std::nullopt);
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
