/*
 * Matches in three passes, strict to loose, so an exact id beats a name and a whole name beats a
 * fragment of one. In the first two passes the earliest agent in the list wins. The last pass
 * counts its hits instead and refuses a tie, since list order is no reason to choose.
 */
#include "core/tools/context/agent_refs.h"

#include <fmt/format.h>

#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

Result<AgentRef> resolve_agent_arg(const std::vector<AgentRef>& agents, std::string_view argument) {
  std::string_view trimmed = schema::trim_unicode_space(argument);
  for (const auto& a : agents) {
    if (a.id == trimmed) return a;
  }
  std::string wanted = reduced_name(argument);
  for (const auto& a : agents) {
    if (reduced_name(a.name) == wanted || (a.key && reduced_name(*a.key) == wanted) ||
        (a.slug && reduced_name(*a.slug) == wanted)) {
      return a;
    }
  }
  // An empty text is found inside every name, so without this test "--" would pick the agent of a
  // one-agent list.
  if (!wanted.empty()) {
    const AgentRef* only = nullptr;
    size_t hits = 0;
    for (const auto& a : agents) {
      if (reduced_name(a.name).find(wanted) != std::string::npos) {
        only = &a;
        ++hits;
      }
    }
    if (hits == 1) return *only;
  }
  std::string names;
  for (const auto& a : agents) {
    if (!names.empty()) names += ", ";
    names += a.name;
  }
  std::string fix = agents.empty() ? "There are no agents yet; leave agent out." : fmt::format("Use one of: {}.", names);
  return fail(tool_error(ErrorCode::NotFound, fmt::format("No agent named \"{}\".", json::shown_in_message(argument)),
                         std::move(fix)));
}

}  // namespace tw::tools
