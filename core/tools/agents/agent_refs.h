// The agents as the tools name them: the entries of the Agents collection, each with its title
// and its "Key" and "Slug" texts. The Agents collection is found by its reduced name, so
// "AGENTS" and "A-gents" are it too.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/model/rows.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

struct AgentRef {
  std::string id;
  std::string name;
  std::optional<std::string> key;
  std::optional<std::string> slug;
  bool operator==(const AgentRef&) const = default;
};

// Letters and digits only, each lower-cased on its own (a capital sigma always gives σ):
// "Morning-Run" and "morning run" both give "morningrun".
std::string reduced_name(std::string_view text);

// The Agents collection among `collections`: the first not in the Trash whose reduced name is
// "agents"; none when there is none.
const core::CollectionRow* find_agents_collection(std::span<const core::CollectionRow> collections);

// Every entry of that collection, page by page, as the caller may read them; an empty list when
// there is no Agents collection.
Result<std::vector<AgentRef>> load_agent_refs(ToolContext& ctx, std::span<const core::CollectionRow> collections);

}  // namespace tw::tools
