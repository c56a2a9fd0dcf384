/*
 * Checks how a name is reduced for comparison and which collection row is then picked when a
 * trashed match and a near miss come first.
 */
#include "core/tools/agents/agent_refs.h"

#include <gtest/gtest.h>

namespace tw::tools {
namespace {

TEST(ReducedName, KeepsLettersAndDigitsLowerCased) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Morning-Run", "morningrun"}, {"morning run", "morningrun"}, {"A-gents", "agents"},
      {"AGENTS", "agents"},          {"ΟΔΟΣ", "οδοσ"},              {"x² ½", "x²½"},
      {"__--!!", ""},                {"Ünïcode_1", "ünïcode1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(reduced_name(in), want) << in;
}

TEST(ReducedName, FindsTheFirstAgentsCollectionOutOfTheTrash) {
  std::vector<core::CollectionRow> rows(3);
  rows[0].id = "gone";
  rows[0].name = "Agents";
  rows[0].deleted_at = 5;
  rows[1].id = "other";
  rows[1].name = "Agent";
  rows[2].id = "home";
  rows[2].name = "a gents";
  // The first row has the right name but a deletion time, and "Agent" reduces to "agent", so only
  // "a gents" is left to match.
  ASSERT_NE(find_agents_collection(rows), nullptr);
  EXPECT_EQ(find_agents_collection(rows)->id, "home");
  rows.pop_back();
  EXPECT_EQ(find_agents_collection(rows), nullptr);
}

}  // namespace
}  // namespace tw::tools
