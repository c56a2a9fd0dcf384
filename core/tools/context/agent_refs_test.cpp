#include "core/tools/context/agent_refs.h"

#include <gtest/gtest.h>

#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::testing;

TEST(AgentRefs, ReducedNames) {
  EXPECT_EQ(reduced_name("Morning-Run"), "morningrun");
  EXPECT_EQ(reduced_name(" morning run "), "morningrun");
  EXPECT_EQ(reduced_name("ΣΟΦΊΑ ½²"), "σοφία½²");
  EXPECT_EQ(reduced_name("--"), "");
}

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
  EXPECT_EQ(resolve_agent_arg({{"a9", "!!", std::nullopt, std::nullopt}}, "--").value().id, "a9");
}

class AgentListTest : public SeededAccountTest {};

TEST_F(AgentListTest, LoadsTheEntriesOfTheAgentsCollection) {
  auto ctx = make_tool_context(engine(), twk_actor(), "session_search");
  EXPECT_TRUE(load_agent_refs(ctx).value().empty());
  ASSERT_TRUE(apply({
      R"({"op":"createCollection","id":"c-agents","name":"A-gents"})",
      R"({"op":"createProperty","id":"p-key","collectionId":"c-agents","name":"Key","kind":"text"})",
      R"({"op":"createProperty","id":"p-slug","collectionId":"c-agents","name":"slug","kind":"text"})",
      R"({"op":"createEntry","id":"ag-1","collectionId":"c-agents","title":"Coach"})",
      R"({"op":"setValue","entryId":"ag-1","propertyId":"p-key","value":{"text":"writer"}})",
      R"({"op":"setValue","entryId":"ag-1","propertyId":"p-slug","value":{"text":"coach"}})",
  }));
  drop_catalogue(ctx);
  auto agents = load_agent_refs(ctx).value();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0], (AgentRef{"ag-1", "Coach", "writer", std::nullopt}));
}

}  // namespace
}  // namespace tw::tools
