/*
 * Checks both guards as plain functions on rows built in memory, with no engine or database. The
 * first test goes through the kinds of caller, with the automation flag on and off; the other two
 * pin the refusal's message, fix and permission ask. These texts are compared word for word, so a
 * change of wording in the guards has to be made here too.
 */
#include "core/tarnwick-core/privacy/agent_model_guards.h"

#include <gtest/gtest.h>

namespace tw::core {
namespace {

using schema::ActorKind;

// The id "a1" comes back in the permission key "agent-model:a1" and at the end of the link.
EntryRow agent(std::string title) {
  EntryRow e;
  e.id = "a1";
  e.title = std::move(title);
  return e;
}

CollectionRow agents(std::string name) {
  CollectionRow c;
  c.id = "c9";
  c.name = std::move(name);
  return c;
}

TEST(AgentModelGuards, OnlyThePersonAndTheImporterOutsideAutomations) {
  const Actor user = Actor::user("d");
  const Actor import = Actor::make(ActorKind::Import, "", "d");
  EXPECT_TRUE(check_agent_entry_model_change(user, false, agent("Writer"), "Model"));
  EXPECT_TRUE(check_agents_collection_model_change(import, false, agents("Agents"), "x"));
  // The same person who passes above is refused once the flag is true, so a running automation
  // outweighs the kind of caller.
  EXPECT_FALSE(check_agent_entry_model_change(user, true, agent("Writer"), "Model"));
  for (ActorKind kind : {ActorKind::Ai, ActorKind::Twk, ActorKind::Mcp, ActorKind::Folder, ActorKind::Automation}) {
    EXPECT_FALSE(check_agent_entry_model_change(Actor::make(kind, "p", "d"), false, agent("Writer"), "Model"));
  }
}

TEST(AgentModelGuards, EntryRefusalNamesTheAgentAndItsSettings) {
  // The title is padded on purpose: "  Writer " has to come out as "Writer" in the message and in
  // the label.
  auto r =
      check_agent_entry_model_change(Actor::make(ActorKind::Mcp, "Claude", "d"), false, agent("  Writer "), "Effort");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Refused);
  EXPECT_EQ(r.error().message,
            "An agent's Model and Effort are the person's choice; mcp cannot change Effort of \"Writer\".");
  EXPECT_EQ(r.error().fix,
            "Leave it out. The person sets it in the agent's settings (open it: tarnwick://entry/a1, then Model).");
  EXPECT_EQ(*r.error().permission, (PermissionAsk{"agent-model:a1", "Model and Effort of \"Writer\"",
                                                  "The agent's settings", "tarnwick://entry/a1"}));

  // A title of spaces leaves nothing to quote, so the texts say "this agent" instead. The caller
  // is the person, yet the message blames an automation because the flag is true.
  auto blank = check_agent_entry_model_change(Actor::user("d"), true, agent(" "), "Model");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message,
            "An agent's Model and Effort are the person's choice; an automation cannot change Model of this agent.");
  EXPECT_EQ(blank.error().permission->label, "Model and Effort of this agent");
}

TEST(AgentModelGuards, CollectionRefusalNamesTheAgentsCollection) {
  // The last argument goes into the message unchanged, inner quotes included, while the link is
  // built from the row's id.
  auto r = check_agents_collection_model_change(Actor::make(ActorKind::Ai, "tarnwick", "d"), false, agents(""),
                                                "which collection holds your agents (\"Bots\")");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "An agent's Model and Effort are the person's choice; ai cannot change which collection holds your agents "
            "(\"Bots\").");
  EXPECT_EQ(r.error().fix,
            "Leave it out. The person sets it in the agent's settings (open it: tarnwick://collections/c9, then "
            "Model).");
  EXPECT_EQ(*r.error().permission, (PermissionAsk{"agent-model:c9", "Model and Effort of your agents (Agents)",
                                                  "The Agents collection", "tarnwick://collections/c9"}));
}

}  // namespace
}  // namespace tw::core
