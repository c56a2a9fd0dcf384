/*
 * Checks how the agents collection, an agent's keys and an agent's model are found, against rows
 * seeded straight into the database. The fixture's helpers seed collections, properties, entries
 * and values, and its two lookup helpers ask through engine().read and unwrap the answer. Tests
 * mix seeds and lookups, so each lookup sees just the rows seeded so far, and one added row can be
 * shown to change the answer. Seeds therefore can't be moved past the expectations around them.
 */
#include "core/tarnwick-core/automations/agents.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tarnwick-core/automations/agents_test_support.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/write/command_checks.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core::automations {
namespace {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;

class AgentsTest : public case_test::CaseTest {
 protected:
  // EXPECT_TRUE is used because ASSERT_TRUE can't return from a function with a value. A failed
  // read marks the test as failed and then reads as "no collection", so a test that expects none
  // still can't pass on an error.
  std::optional<CollectionRow> found_collection() {
    auto r = engine().read([](Connection& c) { return agents_collection(c); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  }
  // Flattens two layers: the outer Result is the read, the inner optional is the agent. Both a
  // failed read and no match give nullopt, but a failed read has already failed the test.
  std::optional<std::string> agent_id(std::string_view key) {
    auto r = engine().read([&](Connection& c) { return find_agent(c, key); });
    EXPECT_TRUE(r) << r.error().text();
    if (!r || !*r) return std::nullopt;
    return (*r)->entry_id;
  }
  // The order key decides which of several collections named "agents" is taken, so callers pass it
  // explicitly. A non-null deleted_at puts the row in the Trash; the first test takes it out again
  // by setting the column to NULL.
  void add_collection(std::string id, std::string name, std::string order_key, bool trashed = false) {
    CollectionRow row = collection_row(std::move(id), std::move(name));
    row.order_key = std::move(order_key);
    if (trashed) row.deleted_at = 1;
    seed_collection(row);
  }
  void text_value(std::string_view entry, std::string_view property, std::string text) {
    agents_test::seed_text_value(*this, entry, property, std::move(text));
  }
  void document(std::string_view entry, std::string_view property, std::string markdown) {
    agents_test::seed_document(*this, entry, property, std::move(markdown));
  }
  // The built-in agents collection with its Key, Slug, First message, Persona, Instructions and
  // Model properties.
  void agents_with_properties() {
    // The properties carry their fixed ids, so these tests take the lookup by id; the lookup by
    // name has its own test. The Active and Persona source properties are not seeded, so agents
    // must be found without them.
    add_collection(std::string(kAgentsCollectionId), "Agents", "a0");
    const std::string c(kAgentsCollectionId);
    seed_property(property_row(std::string(kAgentKeyPropertyId), c, "Key", PropertyKind::Text));
    seed_property(property_row(std::string(kAgentSlugPropertyId), c, "Slug", PropertyKind::Text));
    seed_property(property_row(std::string(kAgentFirstMessagePropertyId), c, "First message", PropertyKind::Text));
    seed_property(property_row(std::string(kAgentPersonaPropertyId), c, "Persona", PropertyKind::Text));
    seed_property(property_row(std::string(kAgentInstructionsPropertyId), c, "Instructions", PropertyKind::Document));
    seed_property(property_row(std::string(kAgentModelPropertyId), c, "Model", PropertyKind::Text));
  }
};

TEST_F(AgentsTest, TheCollectionByItsNameWithoutTheBuiltInOne) {
  EXPECT_FALSE(found_collection());
  add_collection("c-mine", "My agents", "a0");
  EXPECT_FALSE(found_collection()) << "a longer name is another collection";
  add_collection("c-late", "agents", "a5");
  // Seeded after "c-late" but with the lower order key, a2 against a5, so the expected winner
  // shows that the order key counts and not the order of insertion. The spaces and capitals also
  // check the trimming and the ASCII case folding.
  add_collection("c-early", "  AGENTS ", "a2");
  ASSERT_TRUE(found_collection());
  EXPECT_EQ(found_collection()->id, "c-early") << "the earlier in order wins";

  // The write path's guards find the same collection.
  auto by_services = engine().read([](Connection& c) { return default_write_services().find_agents_collection(c); });
  ASSERT_TRUE(by_services && *by_services);
  EXPECT_EQ((*by_services)->id, "c-early");

  add_collection(std::string(kAgentsCollectionId), "Helpers", "a9", /*trashed=*/true);
  EXPECT_EQ(found_collection()->id, "c-early") << "the built-in one in the Trash is passed over";
  // Once restored, the built-in collection is named "Helpers" and sorts last (a9 after a2 and a5),
  // so nothing but its id can make it win.
  seed([](Connection& c) { ASSERT_TRUE(c.execute_batch("UPDATE collection SET deleted_at = NULL WHERE name = 'Helpers'")); });
  EXPECT_EQ(found_collection()->id, kAgentsCollectionId) << "the built-in one wins whatever its name";
}

TEST_F(AgentsTest, KeysOfAnAgent) {
  agents_with_properties();
  const std::string c(kAgentsCollectionId);
  seed_entry(entry_row("e-coach", c, "Daily coach"));
  text_value("e-coach", kAgentKeyPropertyId, "Coach");
  text_value("e-coach", kAgentSlugPropertyId, "morning-coach");
  // The two "e-coach" forms match by entry id, after trimming alone: their key form would be
  // "e_coach", which is neither of the entry's keys. The others match by key form, so
  // "Morning-Coach" becomes "morning_coach", the same as the form of the slug "morning-coach".
  for (std::string_view key : {"coach", " COACH ", "e-coach", " e-coach", "morning_coach", "Morning-Coach"}) {
    EXPECT_EQ(agent_id(key), std::optional<std::string>("e-coach")) << key;
  }
  // Keys are compared whole; sharing the beginning "coach" is not enough.
  EXPECT_EQ(agent_id("coach2"), std::nullopt);
  EXPECT_EQ(agent_key_form(" Daily-Coach "), "daily_coach");
  // Letters outside ASCII are lowered too, É to é and Σ to σ, while the hyphen still becomes an
  // underscore.
  EXPECT_EQ(agent_key_form("ÉTÉ-Σ"), "été_σ");
}

// An entry whose Key says no more than its title needs something else to count as an agent. Each
// half of the test first expects no match and then adds one piece of content, a First message or
// an Instructions document, that turns the same entry into an agent.
TEST_F(AgentsTest, AKeyThatOnlyRepeatsTheTitleIsNoAgent) {
  agents_with_properties();
  const std::string c(kAgentsCollectionId);
  seed_entry(entry_row("e-plain", c, "Coach"));
  text_value("e-plain", kAgentKeyPropertyId, "Coach");
  EXPECT_EQ(agent_id("coach"), std::nullopt);
  text_value("e-plain", kAgentFirstMessagePropertyId, "Hello!");
  EXPECT_EQ(agent_id("coach"), std::optional<std::string>("e-plain"));

  seed_entry(entry_row("e-doc", c, "Guide"));
  text_value("e-doc", kAgentKeyPropertyId, "Guide");
  EXPECT_EQ(agent_id("guide"), std::nullopt);
  // Instructions live in a document row and not in a value row, so the lookup has to consult
  // documents as well before it rejects the entry.
  document("e-doc", kAgentInstructionsPropertyId, "Be kind.");
  EXPECT_EQ(agent_id("guide"), std::optional<std::string>("e-doc"));
}

TEST_F(AgentsTest, EntriesWithoutAKey) {
  agents_with_properties();
  const std::string c(kAgentsCollectionId);
  const std::string id = "0192f3a4-5b6c-7d8e-9f01-23456789abcd";
  seed_entry(entry_row(id, c, "Helper"));
  // Without a Key the agent answers to "agent_" and the first twelve hex digits of its id with the
  // dashes left out: 0192f3a4-5b6c-... gives agent_0192f3a45b6c.
  EXPECT_EQ(agent_id("agent_0192f3a45b6c"), std::optional<std::string>(id));
  // The derived key goes through the same key form as a typed one, so capitals and a hyphen make
  // no difference.
  EXPECT_EQ(agent_id("AGENT-0192F3A45B6C"), std::optional<std::string>(id));

  // The ids below differ from the first in their second group, which falls within the twelve
  // digits, so each entry would have a derived key of its own and a match could not come from
  // "Helper".
  seed_entry(entry_row("0192f3a4-0000-7d8e-9f01-23456789abcd", c, "Child", id));
  EXPECT_EQ(agent_id("agent_0192f3a40000"), std::nullopt) << "a child of another entry is no agent";
  seed_entry(entry_row("0192f3a4-1111-7d8e-9f01-23456789abcd", c, "A persona"));
  text_value("0192f3a4-1111-7d8e-9f01-23456789abcd", kAgentPersonaPropertyId, "p");
  EXPECT_EQ(agent_id("agent_0192f3a41111"), std::nullopt) << "a persona is no agent";
  seed_entry(entry_row("0192f3a4-2222-7d8e-9f01-23456789abcd", c, "Persona by document"));
  // Persona is seeded as a Text property, yet here its content is a document row. Either way of
  // storing it makes the entry a persona.
  document("0192f3a4-2222-7d8e-9f01-23456789abcd", kAgentPersonaPropertyId, "p");
  EXPECT_EQ(agent_id("agent_0192f3a42222"), std::nullopt);
  // A trashed entry is not looked at.
  EntryRow gone = entry_row("0192f3a4-3333-7d8e-9f01-23456789abcd", c, "Gone");
  gone.deleted_at = 5;
  seed_entry(gone);
  EXPECT_EQ(agent_id("agent_0192f3a43333"), std::nullopt);
}

TEST_F(AgentsTest, PropertiesByNameWhenTheFixedIdsAreMissing) {
  add_collection("c-agents", "Agents", "a0");
  seed_property(property_row("p-key", "c-agents", "Key", PropertyKind::Text));
  // The name is matched after trimming and without regard to case, as " MODEL " must still be
  // found as the Model property.
  seed_property(property_row("p-model", "c-agents", " MODEL ", PropertyKind::Text));
  seed_entry(entry_row("e1", "c-agents", "Writer"));
  text_value("e1", "p-key", "scribe");
  EXPECT_EQ(agent_id("Scribe"), std::optional<std::string>("e1"));
  text_value("e1", "p-model", " gpt-x ");
  auto model = engine().read([](Connection& c) { return agent_model(c, "e1"); });
  ASSERT_TRUE(model && *model) << (model ? "none" : model.error().text());
  // The stored " gpt-x " comes back trimmed, and own is true because the entry has a model text of
  // its own.
  EXPECT_EQ(**model, (AgentModel{"gpt-x", true}));
}

TEST_F(AgentsTest, TheModelOfAnAgent) {
  agents_with_properties();
  const std::string c(kAgentsCollectionId);
  seed_entry(entry_row("e1", c, "Coach"));
  // Two spaces trim to nothing, so a stored value row alone does not make the model the entry's
  // own.
  text_value("e1", kAgentModelPropertyId, "  ");
  auto model = engine().read([](Connection& conn) { return agent_model(conn, "e1"); });
  ASSERT_TRUE(model && *model);
  EXPECT_FALSE((*model)->own) << "a blank model is the default";

  add_collection("c-other", "Other", "b0");
  seed_entry(entry_row("e-elsewhere", "c-other", "Coach"));
  // An entry of another collection and an id with no row both give a successful read with nothing
  // inside. The first assertion checks that the Result is no error, the second that its optional
  // is empty.
  for (std::string_view id : {"e-elsewhere", "missing"}) {
    auto none = engine().read([&](Connection& conn) { return agent_model(conn, id); });
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << id;
  }
}

}  // namespace
}  // namespace tw::core::automations
