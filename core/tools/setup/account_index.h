// The setup road's whole-account read: one snapshot of the account as the caller may see it,
// arranged once per make_setup or install_setup call so that every later lookup is by key. Out of
// it come the Skills entries and the automations a pack can carry.
//
// The index is a copy: nothing here writes, and it is dropped when the call answers. Rows "by
// order key" compare their order-key texts byte by byte (a prefix first), stably, so rows with
// equal keys keep the snapshot's order.
#pragma once

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/query/account_snapshot.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

struct AccountIndex {
  std::vector<core::CollectionRow> collections;  // not in the Trash, by order key
  // Collection id to its properties not in the Trash, by order key.
  std::unordered_map<std::string, std::vector<core::PropertyRow>> properties;
  std::vector<core::EntryRow> entries;  // not in the Trash, in the snapshot's order
  // The maps below are keyed by entry_property_key(entry id, property id) and hold the values,
  // documents and members of the Skills collection's entries only: no other entry is read by
  // value, and hashing every value of a large account costs more than reading it.
  std::unordered_map<std::string, core::ValueRow> values;
  std::unordered_map<std::string, std::string> documents;  // Markdown
  std::unordered_map<std::string, std::vector<core::ValueMemberRow>> members;  // by order key
  // Property id to the tag ids of its options, by order key.
  std::unordered_map<std::string, std::vector<std::string>> tag_options;
  std::unordered_map<std::string, core::TagRow> tags;  // every tag, those in the Trash included
  std::vector<core::SettingRow> settings;              // in the snapshot's order
};

// The key of the per-(entry, property) maps.
std::string entry_property_key(std::string_view entry_id, std::string_view property_id);

// The account through host_snapshot for the call's caller; the snapshot's error unchanged.
Result<AccountIndex> read_account_index(ToolContext& ctx);
// The arrangement alone, for a snapshot already taken.
AccountIndex account_index_from_snapshot(core::AccountSnapshot snapshot);

// Lookups; empty spans and null pointers when the index has nothing there.
std::span<const core::PropertyRow> properties_of(const AccountIndex& index, std::string_view collection_id);
const core::CollectionRow* collection_by_id(const AccountIndex& index, std::string_view collection_id);
const core::ValueRow* value_of(const AccountIndex& index, std::string_view entry_id, std::string_view property_id);
const std::string* document_of(const AccountIndex& index, std::string_view entry_id, std::string_view property_id);
std::span<const core::ValueMemberRow> members_of(const AccountIndex& index, std::string_view entry_id,
                                                 std::string_view property_id);
std::span<const std::string> tag_options_of(const AccountIndex& index, std::string_view property_id);

// The collection with the fixed Skills id, else the first (by order key) whose name trimmed and
// lower-cased is "skills", else null.
const core::CollectionRow* find_skills_collection(const AccountIndex& index);
// The first property of the collection (by order key) whose name compares equal to `name`
// (trimmed, lower-cased), or null.
const core::PropertyRow* find_property_by_name(const AccountIndex& index, std::string_view collection_id,
                                               std::string_view name);

// Lower-case forms first, byte by byte (a prefix first); equal ones by the texts themselves. So
// Plan, plan, Plans.
std::strong_ordering compare_names(std::string_view a, std::string_view b);

// One entry of the Skills collection as a pack carries it.
struct SkillEntry {
  std::string id;
  std::string title;  // "Untitled" for an empty title
  std::optional<std::string> icon;
  std::string kind = "Skill";  // "Skill", "Procedure" or "Guideline"
  std::string description;
  std::string instructions;  // the Instructions document's Markdown, else its text value
  std::vector<std::string> applies_to;  // collection ids
  bool operator==(const SkillEntry&) const = default;
};

// The live entries of the Skills collection, sorted by title with compare_names (stable); empty
// without a Skills collection.
std::vector<SkillEntry> read_skills(const AccountIndex& index);

inline constexpr std::string_view kAutomationKeyPrefix = "Automations/";

// One automation as kept in a setting "Automations/<name>".
struct AutomationRecord {
  std::string key;   // the whole setting key
  std::string id;    // the record's "id"
  std::string name;  // the record's non-empty "name", else the key after "Automations/"
  json::Value record;
  bool operator==(const AutomationRecord&) const = default;
};

// The settings under "Automations/" whose document is an object with a text "id" and no
// "deletedAt" (or a null one), sorted by name with compare_names (stable).
std::vector<AutomationRecord> read_automations(const AccountIndex& index);

}  // namespace tw::tools
