/*
 * Runs the lookup over one small list, writing each expected result as an id or as message and fix
 * joined by " | ", so hits and misses share a table.
 */
#include "core/tools/context/agent_refs.h"

#include <gtest/gtest.h>


namespace tw::tools {
namespace {

TEST(AgentRefs, ResolvesByIdNameKeySlugThenAUniquePart) {
  std::vector<AgentRef> agents = {
      {"a1", "Coach", "writer", std::nullopt},
      {"a2", "Morning-Run", std::nullopt, "dawn"},
      {"a3", "Cook", std::nullopt, std::nullopt},
  };
  struct Case {
    std::string argument;
    std::string want;  // the agent's id, or the error's message and fix
  };
  // "ook" is found in Cook alone, while "co" is in both Coach and Cook and so names neither.
  std::vector<Case> cases = {
      {" a2 ", "a2"},
      {" Coach ", "a1"},
      {"WRITER", "a1"},
      {"morning run", "a2"},
      {"Dawn", "a2"},
      {"ook", "a3"},
      {"co", "No agent named \"co\". | Use one of: Coach, Morning-Run, Cook."},
      {"--", "No agent named \"--\". | Use one of: Coach, Morning-Run, Cook."},
  };
  for (const auto& c : cases) {
    auto r = resolve_agent_arg(agents, c.argument);
    EXPECT_EQ(r ? r->id : r.error().message + " | " + r.error().fix, c.want) << c.argument;
  }
  auto none = resolve_agent_arg({}, "Coach");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::NotFound);
  EXPECT_EQ(none.error().fix, "There are no agents yet; leave agent out.");
  // "--" and "!!" reduce to the same text, so the whole-name pass matches before the guard on
  // empty text is reached.
  EXPECT_EQ(resolve_agent_arg({{"a9", "!!", std::nullopt, std::nullopt}}, "--").value().id, "a9");
}

}  // namespace
}  // namespace tw::tools
