// The person's agents: the entries of the agents collection. A runAgent step names an agent by a
// key, and the automation listing shows the model each agent step will use.
//
// The agents collection is the built-in one (kAgentsCollectionId) when it exists and is not in
// the Trash, else the first live collection in order whose trimmed name is "agents" in any ASCII
// case. Its known properties are found by fixed id first, then by name. Nothing here writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/agent_model.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::automations {

// Fixed ids of the agents collection's known properties (the Model id is kAgentModelPropertyId).
inline constexpr std::string_view kAgentKeyPropertyId = "e6f6b948-3e64-8e8e-8b31-fe8b3c38e379";
inline constexpr std::string_view kAgentSlugPropertyId = "e9155ffc-f810-87f9-9cc9-70e4d453e6f6";
inline constexpr std::string_view kAgentPersonaPropertyId = "39064b9b-c5e2-8b39-8d1d-acd5fb34052d";
inline constexpr std::string_view kAgentActivePropertyId = "1537a6fe-2c2f-8b1b-b940-afd8797664e2";
inline constexpr std::string_view kAgentPersonaSourcePropertyId = "2e2f9fd4-4bf7-8bdf-9172-4f4f5bd28100";
inline constexpr std::string_view kAgentFirstMessagePropertyId = "dd79ea4b-9629-8f1d-afc4-e70b1e1f46d1";
inline constexpr std::string_view kAgentInstructionsPropertyId = "d2a028f8-a4ef-82d9-8c32-ef0fb63188d7";

struct Agent {
  std::string entry_id;
  // The key form of its main key, then that of its Slug when it has one.
  std::vector<std::string> keys;
  bool operator==(const Agent&) const = default;
};

// Trimmed, lower-cased (full Unicode), every "-" as "_": "Daily-Coach " and "daily_coach" match.
std::string agent_key_form(std::string_view text);

// The agents collection, or none. The engine's write services find the same collection.
Result<std::optional<CollectionRow>> agents_collection(Connection& conn);

// The first agent (in the order the entry query gives) whose entry id is the trimmed key, or one
// of whose keys is the key form of `key`; none when there is no agents collection or no such
// agent.
Result<std::optional<Agent>> find_agent(Connection& conn, std::string_view key);

// The model an agent entry runs with: its own Model text, trimmed, when not blank (own), else
// the default chat model. None when there is no agents collection, or the entry is missing, in
// the Trash or of another collection.
Result<std::optional<AgentModel>> agent_model(Connection& conn, std::string_view entry_id);

}  // namespace tw::core::automations
