// The working state of one call of the restore planner, shared by its sections (catalogue rows,
// entries and their contents, attachments, settings and chats). Each section maps the current
// rows once and walks the folder's rows once, in the folder's order. Keys are views into the two
// snapshots, which outlive the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/folder/restore/planner.h"
#include "core/tarnwick-core/commands/three_state.h"

namespace tw::folder::restore_plan {

struct PlannerState {
  const core::AccountSnapshot& current;
  const core::AccountSnapshot& folder;
  const std::unordered_set<std::string>& excluded;
  schema::ActorKind actor;
  RestorePlan plan;

  std::unordered_set<std::string_view> planned_collections;
  std::unordered_set<std::string_view> seen_properties;

  std::vector<const core::EntryRow*> planned_entries;
  std::unordered_set<std::string_view> planned_entry_ids;
  std::unordered_set<std::string_view> added;
  std::unordered_set<std::string_view> touched;
  // True when the folder may overwrite the entry's values and documents without comparing clocks.
  std::unordered_map<std::string_view, bool> entry_freedom;

  std::unordered_set<std::string_view> known_chats;

  // Only the importer brings the folder's own creation and change times along; everyone else
  // gets the time of the restore from the write path.
  bool keeps_times() const { return actor == schema::ActorKind::Import; }
  template <class T>
  std::optional<T> kept_time(T value) const {
    return keeps_times() ? std::optional<T>(value) : std::nullopt;
  }
  void emit(core::Command command) { plan.commands.push_back(std::move(command)); }
};

// Rows by their key, the Trash included.
template <class Row, class KeyOf>
std::unordered_map<std::string_view, const Row*> rows_by_key(const std::vector<Row>& rows, KeyOf key_of) {
  std::unordered_map<std::string_view, const Row*> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.emplace(key_of(row), &row);
  return out;
}
template <class Row>
std::unordered_map<std::string_view, const Row*> rows_by_id(const std::vector<Row>& rows) {
  return rows_by_key(rows, [](const Row& r) -> std::string_view { return r.id; });
}

// A field that may be empty, as an update carries it: left out when both sides agree, cleared
// when only the current row has a value, set to the folder's value otherwise.
template <class T>
core::ThreeState<T> changed_optional(const std::optional<T>& current, const std::optional<T>& folder) {
  if (current == folder) return {};
  if (!folder) return core::ThreeState<T>::cleared();
  return core::ThreeState<T>(*folder);
}

// A field that is never cleared: carried only when it differs.
template <class T>
std::optional<T> changed_plain(const T& current, const T& folder) {
  if (current == folder) return std::nullopt;
  return folder;
}

// Clocks compare as byte strings; a proper prefix is smaller.
inline bool clock_greater(std::string_view folder_hlc, std::string_view current_hlc) {
  return folder_hlc.compare(current_hlc) > 0;
}

// Two keys joined by a colon, as values and documents are matched.
std::string pair_key(std::string_view entry_id, std::string_view property_id);

void plan_tags(PlannerState& s);
void plan_collections(PlannerState& s);
void plan_properties(PlannerState& s);
void plan_global_collections(PlannerState& s);
void plan_attachments(PlannerState& s);
void plan_entries(PlannerState& s);
void plan_entry_contents(PlannerState& s);  // values, members, documents, then the per-collection counts
void plan_settings(PlannerState& s);
void plan_chats(PlannerState& s);
void plan_messages(PlannerState& s);

}  // namespace tw::folder::restore_plan
