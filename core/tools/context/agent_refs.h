// The agents as the chat tools name them: the entries of the Agents collection, found by the
// reduced form of its name, and the lookup of an agent argument by id, then by reduced name,
// key or slug, then by a part of the name that only one agent has.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

struct AgentRef {
  std::string id;
  std::string name;
  std::optional<std::string> key;   // the text value of the field named "Key"
  std::optional<std::string> slug;  // the text value of the field named "Slug"
  bool operator==(const AgentRef&) const = default;
};

// Letters (any script) and digits only, each lower-cased on its own: "Morning-Run" and
// "morning run" both give "morningrun".
std::string reduced_name(std::string_view text);

// Every entry of the first collection out of the Trash whose reduced name is "agents", page
// after page; none when there is no such collection.
Result<std::vector<AgentRef>> load_agent_refs(ToolContext& ctx);

// The agent an argument names, or notFound listing the agents' names.
Result<AgentRef> resolve_agent_arg(const std::vector<AgentRef>& agents, std::string_view argument);

}  // namespace tw::tools
