/*
 * Runs convert_agents on small v1 tables and inspects the commands and entries left in the
 * ConversionState. The main test puts all three source tables into one run, because what matters
 * is how they meet: which row claims a key, which instructions win and which parent a persona
 * gets. Expected ids are recomputed with import_row_id rather than written out.
 */
#include "core/importer/convert/agents.h"

#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/row_ids.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::entry_of;
using test_support::values_of;

// Builds the property id independently of the converter's own helper, so a change to the id scheme
// shows up here.
std::string agent_prop(std::string_view name) { return import_row_id("property", "agents/" + std::string(name)); }

// The Markdown of every editDocument of one entry and property, in order.
std::vector<std::string> documents_of(const ConversionState& state, std::string_view entry, std::string_view name) {
  std::vector<std::string> out;
  for (const auto* d : commands_of<core::EditDocument>(state, Slot::Values)) {
    if (d->entry_id == entry && d->property_id == agent_prop(name)) {
      // std::get throws if the edit is of another kind, so an unexpected edit fails the test
      // instead of being skipped.
      out.push_back(std::get<core::ReplaceMarkdown>(d->edit).markdown);
    }
  }
  return out;
}

// One state serves as both input and output. Neither the collection nor an entry may appear when
// there are no source rows.
TEST(Agents, NoAgentTablesMakeNothing) {
  ConversionState state;
  convert_agents(state, state);
  EXPECT_TRUE(state.slot(Slot::Collections).empty());
  EXPECT_TRUE(state.entries.empty());
}

// The rows are chosen to collide: a1 and a2 share a slug, u1 names a1 by that slug in capitals, u2
// names a2 by its row id, and p1 and p2 share a key that no agent has.
TEST(Agents, AgentsPersonalInstructionsAndPersonas) {
  V1Copy v1 = test_support::v1_of({
      {"agents",
       {
           {"a1", R"({"display_name":"","agent_key":"Travel-Planner","slug":"trips","sort_order":" 2.5 ",)"
                  R"("system_prompt":"A","is_builtin":false,"default_background_attachment_id":"pic",)"
                  R"("accent_color":"#123","deleted_at":"2024-01-01"})"},
           {"a2", R"({"display_name":"Second","slug":"trips","sort_order":"word","system_prompt":"Same"})"},
           {"a3", R"({"sort_order":-100000000001})"},
       }},
      {"user_agent_personalities",
       {
           {"u1", R"({"agent_key":"TRIPS","system_prompt":"B","is_default":true})"},
           {"u2", R"({"agent_key":"a2","system_prompt":"Same","is_default":false})"},
           {"u3", R"({"system_prompt":"C"})"},
           {"u4", R"({"agent_key":"","system_prompt":"D"})"},
       }},
      {"persona_versions",
       {
           {"p1", R"({"agent_key":"ghost","created_at":"2024-03-05T23:30:00Z","body":"Be kind","active":"true"})"},
           {"p2", R"({"agent_key":"ghost","active":true,"source":"user"})"},
           {"p3", R"({"agent_key":"travel planner","created_at":"2024-03-06"})"},
       }},
  });
  ConversionState state;
  state.v1 = &v1;
  // Has to win over a1's own deleted_at of 2024-01-01.
  state.options.deletion_time = 77;
  convert_agents(state, state);

  const std::string agents = import_row_id("collection", "agents");
  ASSERT_EQ(commands_of<core::CreateCollection>(state, Slot::Collections).size(), 1u);
  EXPECT_EQ(commands_of<core::CreateCollection>(state, Slot::Collections)[0]->id, agents);
  EXPECT_EQ(commands_of<core::CreateProperty>(state, Slot::Properties).size(), 17u);

  const auto* a1 = entry_of(state, "a1");
  // a1 has an empty display name, so its agent key is the title.
  EXPECT_EQ(a1->title, "Travel-Planner");
  // " 2.5 " is read as 3, and 100000000000 + 3 gives the key. For a3, -100000000001 would fall
  // below zero and is held at twelve zeros; a2's "word" gives no key.
  EXPECT_EQ(a1->order_key, "100000000003");
  EXPECT_EQ(a1->deleted_at, 77);
  EXPECT_EQ(entry_of(state, "a2")->order_key, std::nullopt);
  EXPECT_EQ(entry_of(state, "a3")->order_key, "000000000000");
  EXPECT_EQ(entry_of(state, "a3")->title, "");

  // The slug "trips" stays with the first agent; u1 folds into it.
  EXPECT_EQ(state.agent_index.at("trips"), "a1");
  // "Travel-Planner" is indexed in lower case with the hyphen turned into an underscore.
  EXPECT_EQ(state.agent_index.at("travel_planner"), "a1");
  // u1's "B" replaces a1's own "A", which moves to Original instructions.
  EXPECT_EQ(documents_of(state, "a1", "Instructions"), std::vector<std::string>{"B"});
  EXPECT_EQ(documents_of(state, "a1", "Original instructions"), std::vector<std::string>{"A"});
  EXPECT_EQ(documents_of(state, "a2", "Instructions"), std::vector<std::string>{"Same"});
  // u2 repeats the text a2 already has, so there is nothing to preserve.
  EXPECT_TRUE(documents_of(state, "a2", "Original instructions").empty());
  EXPECT_EQ(values_of(state, "a1", agent_prop("Default")).size(), 1u);
  // A false is_default leaves no value, whereas the false is_builtin of a1 below is stored.
  EXPECT_TRUE(values_of(state, "a2", agent_prop("Default")).empty());
  EXPECT_EQ(values_of(state, "a1", agent_prop("Built in"))[0].boolean, false);

  // u3 and u4 have no key: one new entry, order key of position 1000, Key empty.
  const auto* u3 = entry_of(state, "u3");
  // Stops here if the entry is missing, before the pointer is used.
  ASSERT_NE(u3, nullptr);
  EXPECT_EQ(u3->order_key, "100000001000");
  // u4 finds the entry u3 made for the empty key, so its "D" replaces "C" there and no second
  // entry appears.
  EXPECT_EQ(entry_of(state, "u4"), nullptr);
  EXPECT_EQ(values_of(state, "u3", agent_prop("Key"))[0].text, "");
  EXPECT_EQ(documents_of(state, "u3", "Instructions"), std::vector<std::string>{"D"});
  EXPECT_EQ(documents_of(state, "u3", "Original instructions"), std::vector<std::string>{"C"});

  // Persona versions of an unknown key share one made agent.
  const std::string ghost = import_row_id("agent", "ghost");
  EXPECT_EQ(entry_of(state, "p1")->parent_id, ghost);
  EXPECT_EQ(entry_of(state, "p2")->parent_id, ghost);
  EXPECT_EQ(entry_of(state, "p1")->title, "Persona 2024-03-05");
  // p2 has no created_at and falls back to time 0.
  EXPECT_EQ(entry_of(state, "p2")->title, "Persona 1970-01-01");
  EXPECT_EQ(entry_of(state, ghost)->title, "ghost");
  // p1 gives "true" as a text, which is not accepted as a flag; p2 has a real boolean.
  EXPECT_TRUE(values_of(state, "p1", agent_prop("Active")).empty());
  EXPECT_EQ(values_of(state, "p2", agent_prop("Active"))[0].boolean, true);
  EXPECT_EQ(values_of(state, "p2", agent_prop("Persona source"))[0].text, "user");
  EXPECT_EQ(documents_of(state, "p1", "Persona"), std::vector<std::string>{"Be kind"});
  // "travel planner" normalises to "travel planner", not "travel_planner": a new agent.
  EXPECT_EQ(entry_of(state, "p3")->parent_id, import_row_id("agent", "travel planner"));

  // Counts across all entries, so a background picture linked twice or to a wrong entry as well
  // would be noticed.
  size_t file_members = 0;
  for (const auto* m : commands_of<core::AddMember>(state, Slot::Values)) {
    if (m->kind == core::MemberKind::File && m->member_id == "pic") ++file_members;
  }
  EXPECT_EQ(file_members, 1u);
  // Rows folded into another entry need a fate too: u4 made no entry of its own but is still
  // recorded as converted.
  EXPECT_EQ(*find_row_fate(state.tally, "agents", "a2"), RowFate::converted("agent → an entry in Agents (decision 74)"));
  EXPECT_EQ(*find_row_fate(state.tally, "user_agent_personalities", "u4"),
            RowFate::converted("personal instructions → the agent entry's Instructions"));
  EXPECT_EQ(*find_row_fate(state.tally, "persona_versions", "p3"),
            RowFate::converted("persona version → a child entry of its agent"));
}

}  // namespace
}  // namespace tw::importer
