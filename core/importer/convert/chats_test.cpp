/*
 * Runs the chat conversion on small v1 tables written as JSON and checks the commands, notes and
 * row fates it leaves in the state. The first two tests look at chats, with and without an agents
 * table. The last one compares the whole message slot as JSON text, so the order of commands and
 * fields counts as much as their values. Where agents matter, convert_agents has to run first on
 * the same state, since the chat conversion builds on what it leaves there.
 */
#include "core/importer/convert/chats.h"

#include <gtest/gtest.h>

#include "core/importer/convert/agents.h"
#include "core/importer/convert/command_builders.h"
#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/row_ids.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::note_count;

// Turns the whole slot into text, including the commands that set row times, so a missing, extra
// or misplaced command shows up in the comparison.
std::vector<std::string> message_texts(const ConversionState& state) {
  std::vector<std::string> out;
  for (const auto& c : state.slot(Slot::Messages)) out.push_back(core::command_to_json(c));
  return out;
}

// "Travel-Planner" and " travel_planner " are one agent despite case, separators and blanks, and
// "COACH" finds the existing "coach". So two chats share a single placeholder and a third uses the
// real entry.
TEST(Chats, UnknownAgentsGetOnePlaceholderReusedByTheNextChat) {
  V1Copy v1 = test_support::v1_of({
      {"agents", {{"a1", R"({"agent_key":"coach"})"}}},
      {"chat_sessions",
       {
           {"c1", R"({"agent_key":"Travel-Planner","created_at":"2024-01-01","remembers":false,"title":"Trip"})"},
           {"c2", R"({"agent_key":" travel_planner ","created_at":"2024-01-02","remembers":"false"})"},
           {"c3", R"({"agent_key":"COACH","created_at":"2024-01-03","deleted_at":"2024-02-01","summary":""})"},
           {"c4", R"({"agent_key":"","continued_from_session_id":"c1"})"},
       }},
  });
  ConversionState state;
  // The state keeps a pointer, so the v1 copy must outlive the conversions.
  state.v1 = &v1;
  convert_agents(state, state);
  convert_chats(state, state);
  auto chats = commands_of<core::CreateChat>(state, Slot::Chats);
  // Asserted, not just expected, because the lines below index into the list.
  ASSERT_EQ(chats.size(), 4u);
  // The placeholder's id is derived from the key as the first chat spells it, so the test can
  // compute it on its own.
  const std::string placeholder = import_row_id("agent", "Travel-Planner");
  // Ordered by created time: c4 has none and comes first.
  EXPECT_EQ(chats[0]->id, "c4");
  // An empty key asks for no agent and makes no placeholder.
  EXPECT_EQ(chats[0]->agent_entry_id, std::nullopt);
  EXPECT_EQ(chats[0]->continued_from, "c1");
  EXPECT_EQ(chats[1]->agent_entry_id, placeholder);
  EXPECT_TRUE(chats[1]->incognito);
  EXPECT_EQ(chats[2]->agent_entry_id, placeholder);
  // This row holds the text "false", not the boolean.
  EXPECT_FALSE(chats[2]->incognito);
  EXPECT_EQ(chats[3]->agent_entry_id, "a1");
  // Midnight UTC on 2024-02-01, in milliseconds.
  EXPECT_EQ(chats[3]->deleted_at, 1706745600000);
  EXPECT_EQ(chats[3]->summary, std::nullopt);
  // Two chats use the placeholder, yet it is noted once, when it is made.
  EXPECT_EQ(note_count(state, "placeholderAgentForUnknownKey"), 1u);
  const auto* made = test_support::entry_of(state, placeholder);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->title, "Travel-Planner");
  EXPECT_EQ(test_support::values_of(state, placeholder, import_row_id("property", "agents/Key"))[0].text, "Travel-Planner");
  for (const char* id : {"c1", "c2", "c3", "c4"}) {
    EXPECT_EQ(*find_row_fate(state.tally, "chat_sessions", id), RowFate::imported());
  }
}

// There is no agents table and convert_agents does not run, so a placeholder has no collection to
// live in. The chat is still converted, and a note records the lost agent.
TEST(Chats, WithoutAnAgentsCollectionAChatHasNoAgent) {
  V1Copy v1 = test_support::v1_of({{"chat_sessions", {{"c1", R"({"agent_key":"who"})"}}}});
  ConversionState state;
  state.v1 = &v1;
  convert_chats(state, state);
  EXPECT_EQ(commands_of<core::CreateChat>(state, Slot::Chats)[0]->agent_entry_id, std::nullopt);
  EXPECT_EQ(note_count(state, "chatWithUnknownAgentNoAgentsCollection"), 1u);
  EXPECT_TRUE(state.entries.empty());
}

// The five messages cover typed parts with usage (m1), images with an unknown turn (m2),
// references and deletion (m3), content that is an array (m4) and a chat that does not exist (m5).
TEST(Chats, MessagesTheirPartsAndUsage) {
  V1Copy v1 = test_support::v1_of({
      {"chat_sessions", {{"c1", "{}"}}},
      {"ai_turns",
       {{"t1", R"({"model":"m","input_tokens":"12.5","output_tokens":3,"actual_cost":"n/a","estimated_cost":0.02,)"
               R"("status":"done"})"}}},
      {"chat_messages",
       {
           {"m1", R"({"session_id":"c1","role":"assistant","created_at":"2024-01-01",)"
                  R"("content":{"text":"Hi","plan":[1],"zeta":true,"choices":{"prompt":"Pick"}},"turn_id":"t1"})"},
           {"m2", R"({"session_id":"c1","created_at":"2024-01-02","content":{"images":[)"
                  R"({"attachmentId":"x","thumb":"T1","width":640.0,"height":-5,"mime":"image/png","alt":"a"},)"
                  R"({"attachmentId":"x","thumb":"T2"}]},"turn_id":"gone","ai_action_id":"act"})"},
           {"m3", R"({"session_id":"c1","created_at":"2024-01-03","role":"tool","deleted_at":"2024-02-01",)"
                  R"("metadata":"{\"context_refs\":[{\"id\":\"e1\"},{\"kind\":\"\",\"label\":\"L\"}],\"other\":1}"})"},
           {"m4", R"({"session_id":"c1","created_at":"2024-01-04","role":"user","content":[1,"a"]})"},
           {"m5", R"({"session_id":"nope"})"},
       }},
  });
  ConversionState state;
  state.v1 = &v1;
  convert_chats(state, state);
  // In m1 the input tokens 12.5 round to 13 and the cost falls back to the estimate. In m2 the
  // width 640.0 is no integer, so the part has null and the extra keeps the number, while -5
  // passes as a height. Both m2 images share the id "x", so "T2" stands in the extra. The deletion
  // of m3 follows directly after its append, and m5 leaves no command.
  EXPECT_EQ(message_texts(state),
            (std::vector<std::string>{
                R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"assistant","parts":[)"
                R"({"type":"text","text":"Hi"},{"type":"choices","prompt":"Pick","options":[]},{"type":"plan","plan":[1]}],)"
                R"("meta":{"turnId":"t1","model":"m","inputTokens":13,"outputTokens":3,"costUsd":0.02,"status":"done",)"
                R"("extra":{"content.zeta":true}},"createdAt":1704067200000})",
                R"({"op":"appendMessage","id":"m2","chatId":"c1","role":"system","parts":[)"
                R"({"type":"file","attachmentId":"x","mime":"image/png","width":null,"height":-5},)"
                R"({"type":"file","attachmentId":"x","mime":null,"width":null,"height":null}],)"
                R"("meta":{"extra":{"aiActionId":"act","content.images.alt":"a","content.images.width":640.0,)"
                R"("imageThumbs":{"x":"T2"},"v1TurnId":"gone"}},)"
                R"("createdAt":1704153600000})",
                R"({"op":"appendMessage","id":"m3","chatId":"c1","role":"tool","parts":[)"
                R"({"type":"text","text":""},{"type":"ref","kind":"entry","id":"e1","label":null},)"
                R"({"type":"ref","kind":"","id":"","label":"L"}],"meta":{"extra":{"metadata.other":1}},)"
                R"("createdAt":1704240000000})",
                R"({"op":"setRowTimes","table":"chatMessage","id":"m3","deletedAt":1706745600000})",
                R"({"op":"appendMessage","id":"m4","chatId":"c1","role":"user","parts":[{"type":"text","text":"[1,\"a\"]"}],)"
                R"("createdAt":1704326400000})",
            }));
  // Counts each thumbnail met, although both were stored under the same attachment id.
  EXPECT_EQ(note_count(state, "chatImageThumbnailKeptInMeta"), 2u);
  EXPECT_EQ(note_count(state, "messageTurnMissingKeptInExtra"), 1u);
  // The dropped message still has a fate, with its reason.
  EXPECT_EQ(*find_row_fate(state.tally, "chat_messages", "m5"), RowFate::dropped("chat missing"));
  EXPECT_EQ(*find_row_fate(state.tally, "chat_messages", "m1"), RowFate::imported());
}

}  // namespace
}  // namespace tw::importer
