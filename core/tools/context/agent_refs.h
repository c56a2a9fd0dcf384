// The lookup of an agent argument among the agents list: by id, then by the reduced form of the
// agent's name, key or slug, then by a part of the name that only one agent has.
#pragma once

#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tools/agents/agent_refs.h"

namespace tw::tools {

// The agent an argument names, or notFound listing the agents' names.
Result<AgentRef> resolve_agent_arg(const std::vector<AgentRef>& agents, std::string_view argument);

}  // namespace tw::tools
