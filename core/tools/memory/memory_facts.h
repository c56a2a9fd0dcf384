// A remembered fact as the memory tools read it from an entry of the Memory collection: the
// title is the fact, the collection's properties carry whether it rides every prompt, where it
// was learned (and its key), its category, state and sensitivity. Also the checks on a list of
// facts (by state, by key, by normal form), the always-in-view character sums, the commands
// that set a single-choice tags property, and the guard that stops all memory work while the
// person has memory switched off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/memory/memory_collection.h"

namespace tw::tools {

// One option of a tags property of a fact.
struct FactTagRef {
  std::string property_id;
  std::string property_name;
  std::string tag_name;
  std::string tag_id;
  bool operator==(const FactTagRef&) const = default;
};

struct MemoryFact {
  std::string id{};
  std::string content{};
  std::vector<std::string> replaced_by{};
  std::vector<FactTagRef> tag_refs{};
  std::optional<std::string> key{};
  std::optional<std::string> category{};
  std::optional<std::string> state{};  // none counts as "active"
  std::optional<std::string> sensitivity{};
  std::optional<std::string> agent_scope{};
  json::Value learned_from{};
  int64_t created_at = 0;
  int64_t updated_at = 0;
  bool always_in_view = false;
  bool operator==(const MemoryFact&) const = default;
};

inline constexpr uint32_t kMemoryBudgetChars = 4000;

// The fact an entry holds. A field is taken for a table property by the property id the
// collection gives it, else by the table's exact name.
MemoryFact memory_fact_from_entry(const core::EntryView& entry, const MemoryPropertyIds& ids = {});
// Whether the title, trimmed, is "about me" in any ASCII case: that entry is no fact.
bool is_about_me_entry(const core::EntryView& entry);
// Every fact of the collection, oldest first, 500 a page.
Result<std::vector<MemoryFact>> load_memory_facts(ToolContext& ctx, std::string_view collection_id,
                                                  const MemoryPropertyIds& ids = {});

std::string_view fact_state(const MemoryFact& fact);
json::Value fact_json(const MemoryFact& fact);
std::vector<MemoryFact> keep_facts_in_state(std::vector<MemoryFact> facts, std::string_view state);
const MemoryFact* find_active_fact_by_content(const std::vector<MemoryFact>& facts, std::string_view text);
// The first fact with the key that is not rejected.
const MemoryFact* find_fact_by_key(const std::vector<MemoryFact>& facts, std::string_view key);
// Characters (scalar values) of the active, always-in-view facts, leaving out `except`.
uint64_t always_in_view_chars(const std::vector<MemoryFact>& facts);
uint64_t always_in_view_chars_except(const std::vector<MemoryFact>& facts, std::optional<std::string_view> except);

// The id of a table property, or the internal error naming it.
Result<std::string> memory_property_id(const MemoryPropertyIds& ids, std::string_view name);

// The commands that make `option` the one option of a tags property of the entry: an option id
// another fact already uses, else a tag of that name, else a new tag; the entry's other options
// of the property removed; nothing when it has the option already.
Result<std::vector<core::Command>> single_tag_commands(ToolContext& ctx, const std::vector<MemoryFact>& facts,
                                                       std::string_view entry_id, std::string_view property_id,
                                                       std::string_view option, const MemoryFact* current);

// Refused while the person has memory switched off; the host's error when the AI setup cannot
// be read.
Result<void> memory_switch_guard(ToolContext& ctx);

}  // namespace tw::tools
