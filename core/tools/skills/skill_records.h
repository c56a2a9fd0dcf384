// The person's skills (how to do a job), procedures (how their system works) and guidelines
// (standards): ordinary entries of one collection, the Skills collection. This file finds that
// collection in the call's catalogue, reads its entries into skill records, and gives the
// usable skills in the one order the brief's skills index and the hook after tool calls share.
//
// Nothing is cached between calls: every load reads the collection afresh, at most
// kSkillPageLimit pages of kSkillPageSize entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

struct ToolCatalogue;

// The fixed id the built-in Skills collection is made with.
inline constexpr std::string_view kSkillsCollectionFixedId = "3ade0b75-1f7a-8e46-98b5-1b36dbcc5b6b";
inline constexpr uint32_t kSkillPageSize = 500;
inline constexpr size_t kSkillPageLimit = 20;

// One skill as read from its entry. A field counts for a property when its name, lower-cased,
// equals the property's name lower-cased; of two such fields the later wins.
struct SkillInfo {
  std::string id;                         // the entry id
  std::string title;                      // the entry title
  std::string kind = "Skill";             // "Kind": first tag's name; "Skill" when none or empty
  std::string description;                // "Description" when a text: the "Use when…" line
  std::string instructions;               // "Instructions" when a text: the body handed to an AI
  std::vector<std::string> applies_to;    // "Applies to": the text items of its list (collection ids)
  std::optional<std::string> system_key;  // "System key" when a text
  double uses = 0;                        // "Uses" when a number
  int64_t updated_at = 0;                 // the entry's updated time, UTC ms
  bool pinned = false;                    // "Pinned" when true or false
  bool enabled = true;                    // "Enabled" when true or false
  bool slash_command = false;             // "Slash command" when true or false
  bool operator==(const SkillInfo&) const = default;
};

// The Skills collection of the catalogue: the one with the fixed id, else the first named
// "skills" in any ASCII case; never one in the Trash. Null when there is none. The pointer
// lives as long as the catalogue.
const core::CollectionRow* find_skills_collection(const ToolCatalogue& catalogue);

// The skill an entry (read with its fields) holds.
SkillInfo skill_from_entry(const core::EntryView& entry);

// Every entry of the collection, read in detail page by page through the host, at most
// `max_pages` pages of kSkillPageSize. A failed query is the error (what was gathered is
// dropped); an answer of another kind ends the reading with what was gathered.
Result<std::vector<core::EntryView>> read_collection_entries(ToolContext& ctx, std::string_view collection_id,
                                                             size_t max_pages = kSkillPageLimit);

// Every skill of the Skills collection, in answer order; empty when there is no such
// collection. The catalogue's or the entries query's failure is the error.
Result<std::vector<SkillInfo>> load_skills(ToolContext& ctx);

// The skills that are enabled and are not slash commands: pinned first, then more uses, then
// newer; skills equal on all three keep their order.
std::vector<SkillInfo> usable_skills(std::vector<SkillInfo> skills);

}  // namespace tw::tools
