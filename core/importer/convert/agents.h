// v1 agents, personal instructions and persona versions become the built-in Agents collection:
// one entry per agent, the instructions folded into its entry, one child entry per persona
// version. Fills agent_index, through which the chats conversion finds a chat's agent.
#pragma once

#include <string>
#include <string_view>

#include "core/importer/convert/conversion_state.h"

namespace tw::importer {

// Reads "agents", "user_agent_personalities" and "persona_versions".
void convert_agents(const ConversionInputs& in, ConversionOutputs& out);

// The entry id of the agent a v1 agent key names; when no agent has the key and the Agents
// collection exists, a placeholder agent is made (and reused for the same normalised key).
// Empty when there is no Agents collection to hold one.
std::string agent_entry_for_key(const ConversionInputs& in, ConversionOutputs& out, std::string_view raw_key);

}  // namespace tw::importer
