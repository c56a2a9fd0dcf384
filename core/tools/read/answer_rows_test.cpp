/*
 * Pins the exact JSON text of the answer rows, so a change in key order, in null against left-out
 * members or in number format fails a test. The tests fill records by hand, pass them to a writer
 * and compare the result of json::to_text with a literal. Small builders supply property rows and
 * chats with few members set, and the tables of cases carry a label that is printed on failure.
 * The chat tests share one start time and one zone, from which their expected local times follow.
 */
#include "core/tools/read/answer_rows.h"

#include <gtest/gtest.h>

#include <unordered_map>

#include "core/json/write.h"
#include "core/tarnwick-core/catalogue/collection_colours.h"
#include "core/tarnwick-core/vector/chat_search.h"
#include "core/tools/agents/agent_refs.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {
namespace {

// Sets just the members these tests depend on; the rest of the row keeps its defaults.
core::PropertyRow property_in(std::string id, std::string collection, std::string name, core::PropertyKind kind) {
  core::PropertyRow p;
  p.id = std::move(id);
  p.collection_id = std::move(collection);
  p.name = std::move(name);
  p.kind = kind;
  return p;
}

// One line of the table below: `in_maps` chooses between maps that know the collection and maps
// that are empty, and `name` labels a failure.
struct CollectionRowCase {
  std::string_view name;
  bool detailed;
  bool in_maps;
  std::string expected;
};

// Runs one collection through both modes and through filled and empty maps, so a difference
// between expected texts comes from the mode or the maps alone.
TEST(AnswerRows, CollectionRowFollowsModeAndMaps) {
  ToolCatalogue cat;
  // The property of "c2" sits between the two of "c1" on purpose: the row must skip it and still
  // list Distance before Done.
  cat.properties = {property_in("p1", "c1", "Distance", core::PropertyKind::Number),
                    property_in("p9", "c2", "Elsewhere", core::PropertyKind::Text),
                    property_in("p2", "c1", "Done", core::PropertyKind::Checkbox)};
  // Description and tree stay set for the concise case too, so their absence there is the work of
  // the mode. The icon is left unset, which is why no expected text has an "icon" member.
  core::CollectionRow c;
  c.id = "c1";
  c.name = "Runs";
  c.description = "Every run.";
  c.settings.tree = true;
  // Taken from the same function the row falls back on, so the test checks that the fallback is
  // used without fixing which colour it yields.
  const std::string palette = core::collection_colour(c.settings, c.id);

  const std::map<std::string, std::string> places = {{"c1", "e2e"}};
  const std::unordered_map<std::string, uint32_t> counts = {{"c1", 7}};
  const std::map<std::string, std::string> colours = {{"c1", "teal"}};
  const CollectionRowMaps full{&places, &counts, &colours};
  // These maps exist but hold nothing, which tests the missing key rather than the null map. One
  // empty text map can serve for both places and colours as the two have the same type.
  const std::map<std::string, std::string> no_text;
  const std::unordered_map<std::string, uint32_t> no_count;
  const CollectionRowMaps empty{&no_text, &no_count, &no_text};

  // Shared by the two detailed cases, since the maps have no influence on the properties.
  const std::string detailed_props =
      R"("properties":[{"id":"p1","kind":"number","name":"Distance"},{"id":"p2","kind":"checkbox","name":"Done"}])";
  // Without map entries the colour comes from the fallback, "entries" becomes 0 and "where"
  // disappears, while description and tree remain because they come from the collection itself.
  const std::vector<CollectionRowCase> cases = {
      {"detailed with every map", true, true,
       R"({"color":"teal","color_set":false,"description":"Every run.","entries":7,"id":"c1","name":"Runs",)" +
           detailed_props + R"(,"tree":true,"where":"e2e"})"},
      {"concise leaves out description and tree", false, true,
       R"({"color":"teal","color_set":false,"entries":7,"id":"c1","name":"Runs","properties":["Distance","Done"],)"
       R"("where":"e2e"})"},
      {"missing from the maps", true, false,
       R"({"color":")" + palette + R"(","color_set":false,"description":"Every run.","entries":0,"id":"c1",)" +
           R"("name":"Runs",)" + detailed_props + R"(,"tree":true})"},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(json::to_text(collection_row_json(c, cat, t.in_maps ? full : empty, t.detailed)), t.expected) << t.name;
  }
}

// Covers the opposite of the table above: a colour in the settings and an icon, with no maps to
// override them and no properties in the catalogue.
TEST(AnswerRows, OwnColourAndIconShowWhenSet) {
  ToolCatalogue cat;
  core::CollectionRow c;
  c.id = "c1";
  c.name = "Runs";
  c.icon = "🏃";
  // The spaces and the capital are deliberate: the row must show "red", so the fallback tidies the
  // stored text, while color_set turns true because a colour is stored at all.
  c.settings.color = " Red ";
  const std::map<std::string, std::string> no_text;
  const std::unordered_map<std::string, uint32_t> no_count;
  EXPECT_EQ(json::to_text(collection_row_json(c, cat, {&no_text, &no_count, &no_text}, false)),
            R"({"color":"red","color_set":true,"entries":0,"icon":"🏃","id":"c1","name":"Runs","properties":[]})");
}

// Checks both states of the nullable members: an unset icon or kind is written as null and not
// left out, unlike the icon of an ordinary collection row.
TEST(AnswerRows, GlobalRowsAlwaysCarryTheirMembers) {
  core::GlobalCollectionRow g;
  g.id = "g1";
  g.name = "Everything";
  EXPECT_EQ(json::to_text(global_collection_row_json(g)), R"({"global":true,"icon":null,"id":"g1","name":"Everything"})");
  g.icon = "🌍";
  EXPECT_EQ(json::to_text(global_collection_row_json(g)), R"({"global":true,"icon":"🌍","id":"g1","name":"Everything"})");

  core::GlobalField f;
  f.id = "f1";
  f.name = "Distance";
  f.properties = {"p1", "p7"};
  EXPECT_EQ(json::to_text(global_field_row_json(f)),
            R"({"id":"f1","kind":null,"name":"Distance","properties":["p1","p7"]})");
  // Clearing the properties as well shows that an empty list is written as [] and keeps its place
  // in the object.
  f.kind = core::PropertyKind::Number;
  f.properties.clear();
  EXPECT_EQ(json::to_text(global_field_row_json(f)), R"({"id":"f1","kind":"number","name":"Distance","properties":[]})");
}

TEST(AnswerRows, ViewAndValueRows) {
  core::View v;
  v.id = "v1";
  v.name = "Board";
  v.kind = core::ViewKind::Calendar;
  EXPECT_EQ(json::to_text(view_row_json(v)), R"({"id":"v1","kind":"calendar","name":"Board"})");

  // The initialisers follow the declaration order of the members, as C++ requires, whereas the
  // expected text follows key order.
  core::FieldValue value{.property_id = "p1",
                         .name = "Tags",
                         .kind = core::PropertyKind::Tags,
                         .value = json::Array{json::Value("t1")},
                         .text = "Easy"};
  EXPECT_EQ(json::to_text(field_value_json(value)),
            R"({"kind":"tags","name":"Tags","property_id":"p1","text":"Easy","value":["t1"]})");
  // An emptied value keeps the same five members: the value becomes null and the text "", so a
  // reader can count on finding both.
  value.value = json::Value();
  value.text.clear();
  EXPECT_EQ(json::to_text(field_value_json(value)),
            R"({"kind":"tags","name":"Tags","property_id":"p1","text":"","value":null})");
}

// Checks how footer keys turn into labels and that the output is ordered by label, not by the
// original keys.
TEST(AnswerRows, TotalsGroupLabelsItsKeys) {
  const core::PropertyRow distance = property_in("p1", "c1", "Distance", core::PropertyKind::Number);
  const core::PropertyRow* props[] = {&distance};
  pure::GroupTotals g;
  g.key = "t1";
  g.label = "Easy";
  g.count = 3;
  // The four keys cover a built-in key with a label of its own, one that is shown as it stands, a
  // key that matches no property and the id of a known property. The `date` flag has no
  // counterpart in the row.
  g.values["@date"] = {.calc = pure::ViewCalc::Earliest, .value = 1.7e12, .date = true, .text = "2026-01-01"};
  g.values["@icon"] = {.calc = pure::ViewCalc::CountEmpty, .value = 2.0, .text = "2"};
  g.values["gone"] = {.calc = pure::ViewCalc::Sum, .value = std::nullopt, .text = ""};
  g.values["p1"] = {.calc = pure::ViewCalc::Average, .value = 12.5, .text = "12.5 km"};
  // The input order @date, @icon, gone, p1 becomes @icon, Distance, Entry date, gone, as '@' sorts
  // before capitals and capitals before small letters. The whole double 1.7e12 is written without
  // exponent or fraction, and the unset value as null.
  EXPECT_EQ(json::to_text(totals_group_json(g, props)),
            R"({"count":3,"key":"t1","label":"Easy","values":{)"
            R"("@icon":{"calc":"countEmpty","text":"2","value":2},)"
            R"("Distance":{"calc":"average","text":"12.5 km","value":12.5},)"
            R"("Entry date":{"calc":"earliest","text":"2026-01-01","value":1700000000000},)"
            R"("gone":{"calc":"sum","text":"","value":null}}})");

  // A property named like a built-in label: the later key of the two (in key order) stays.
  const core::PropertyRow title = property_in("p2", "c1", "Title", core::PropertyKind::Text);
  // Both "@title" and "p2" get the label "Title". As '@' sorts before 'p', the value 4 is written
  // second and replaces the 1.
  const core::PropertyRow* clash[] = {&title};
  pure::GroupTotals h;
  h.values["@title"] = {.calc = pure::ViewCalc::CountAll, .value = 1.0, .text = "1"};
  h.values["p2"] = {.calc = pure::ViewCalc::CountValues, .value = 4.0, .text = "4"};
  EXPECT_EQ(json::to_text(totals_group_json(h, clash)),
            R"({"count":0,"key":"","label":"","values":{"Title":{"calc":"countValues","text":"4","value":4}}})");
}

TEST(AnswerRows, ConditionsProblemsAndMemberNames) {
  // A string and a number together show that the value goes through with its type unchanged.
  const json::Value values[] = {json::Value("Easy"), json::Value(3)};
  EXPECT_EQ(json::to_text(json::Value(equality_conditions_json("Tags", values))),
            R"([{"op":"eq","property":"Tags","value":"Easy"},{"op":"eq","property":"Tags","value":3}])");
  // No values give an empty list, not a condition that matches nothing.
  EXPECT_EQ(json::to_text(json::Value(equality_conditions_json("Tags", {}))), "[]");

  // The empty fix and the unset entry id reach null by different routes: one is tested for
  // emptiness, the other for presence.
  core::WriteProblem bare{.code = "orphanToTopLevel", .message = "Moved up.", .fix = "", .entry_id = std::nullopt, .command_index = std::nullopt};
  EXPECT_EQ(json::to_text(problem_json(bare)),
            R"({"code":"orphanToTopLevel","entry_id":null,"fix":null,"message":"Moved up."})");
  // The command index is set here but must not show up in the row.
  core::WriteProblem full{.code = "c", .message = "m", .fix = "f", .entry_id = "e1", .command_index = 0};
  EXPECT_EQ(json::to_text(problem_json(full)), R"({"code":"c","entry_id":"e1","fix":"f","message":"m"})");

  // Three members must give three names, so the result can be matched to the members by position
  // even where a name is missing.
  std::vector<core::ValueMemberRow> members(3);
  members[0].member_id = "t2";
  members[1].member_id = "gone";
  members[2].member_id = "T1";  // ids compare exactly
  const std::unordered_map<std::string, std::string> names = {{"t1", "Easy"}, {"t2", "Hard"}};
  EXPECT_EQ(member_names(std::span<const core::ValueMemberRow>(members), names),
            (std::vector<std::string>{"Hard", "", ""}));
}

// In October 2026 this zone is still on summer time, three hours ahead of UTC, so 04:00 UTC is
// expected as 07:00+03:00.
constexpr std::string_view kVilniusZone = "Europe/Vilnius";
constexpr int64_t kChatStartedAt = 1791691200000;  // 2026-10-11T04:00:00Z

// A chat started at kChatStartedAt with nothing optional set.
core::ChatSession session(std::string id, int64_t last_message_at, uint32_t messages) {
  core::ChatSession c;
  c.session_id = std::move(id);
  c.started_at = kChatStartedAt;
  c.last_message_at = last_message_at;
  c.message_count = messages;
  return c;
}

// The chat is held by value, so a case owns its record and can be read again after the loop.
struct SessionRowCase {
  std::string_view what;
  core::ChatSession chat;
  std::string expected;
};

// Covers the three outcomes for "agent": null without an agent id, the listed name, and the id
// itself when the list lacks it. The cases also go through three modes.
TEST(AnswerRowsChats, SessionRowsShowEveryMemberAndNameTheAgent) {
  const std::vector<AgentRef> agents = {{"a1", "Coach", "coach", std::nullopt}};
  // Times are offsets from the start in milliseconds: 60000 gives 07:01 for the last message, and
  // 3600000 gives 08:00 for the closing.
  const SessionRowCase cases[] = {
      {"open chat without agent", session("c1", kChatStartedAt + 60000, 2),
       R"({"agent":null,"agent_entry_id":null,"closed_at":null,"effort":null,)"
       R"("last_message_at":"2026-10-11T07:01:00+03:00","messages":2,"mode":"auto","model":null,)"
       R"("session_id":"c1","started_at":"2026-10-11T07:00:00+03:00","title":null})"},
      {"closed chat of a listed agent",
       core::ChatSession{.session_id = "c2",
                         .title = "Plan",
                         .agent_entry_id = "a1",
                         .model = "openai/gpt-x",
                         .effort = "high",
                         .mode = schema::AiMode::AskFirst,
                         .started_at = kChatStartedAt,
                         .last_message_at = kChatStartedAt,
                         .closed_at = kChatStartedAt + 3600000,
                         .message_count = 0},
       R"({"agent":"Coach","agent_entry_id":"a1","closed_at":"2026-10-11T08:00:00+03:00","effort":"high",)"
       R"("last_message_at":"2026-10-11T07:00:00+03:00","messages":0,"mode":"ask_first","model":"openai/gpt-x",)"
       R"("session_id":"c2","started_at":"2026-10-11T07:00:00+03:00","title":"Plan"})"},
      {"agent missing from the list shows its id",
       [] {
         // Built in a lambda that runs at once, because the helper takes neither an agent nor a
         // mode.
         core::ChatSession c = session("c3", kChatStartedAt, 0);
         c.agent_entry_id = "gone";
         c.mode = schema::AiMode::ReadOnly;
         return c;
       }(),
       R"({"agent":"gone","agent_entry_id":"gone","closed_at":null,"effort":null,)"
       R"("last_message_at":"2026-10-11T07:00:00+03:00","messages":0,"mode":"read_only","model":null,)"
       R"("session_id":"c3","started_at":"2026-10-11T07:00:00+03:00","title":null})"},
  };
  for (const SessionRowCase& c : cases) {
    EXPECT_EQ(json::to_text(session_row_json(c.chat, std::string(kVilniusZone), agents)), c.expected) << c.what;
  }
  // Without a zone the device's zone writes the times.
  const json::Value plain = session_row_json(cases[0].chat, std::nullopt, {});
  // The expected +00:00 presumes that the device's zone is UTC where the test runs.
  EXPECT_EQ(plain.find("started_at")->as_string(), "2026-10-11T04:00:00+00:00");
}

// The same hit is written twice, first without and then with a snippet.
TEST(AnswerRowsChats, MessageHitsCarrySnippetOrTextNeverBoth) {
  core::ChatMessageHit hit;
  hit.id = "m1";
  hit.chat_id = "c1";
  hit.text = "the whole message";
  hit.created_at = kChatStartedAt;
  hit.role = core::MessageRole::Assistant;
  EXPECT_EQ(json::to_text(message_hit_json(hit, std::string(kVilniusZone))),
            R"({"at":"2026-10-11T07:00:00+03:00","message_id":"m1","role":"assistant","session_id":"c1",)"
            R"("text":"the whole message"})");
  // The full text is still set at this point, so its absence from the second row shows that the
  // snippet takes its place.
  hit.snippet = "… [whole] message";
  hit.role = core::MessageRole::Tool;
  EXPECT_EQ(json::to_text(message_hit_json(hit, std::nullopt)),
            R"({"at":"2026-10-11T04:00:00+00:00","message_id":"m1","role":"tool","session_id":"c1",)"
            R"("snippet":"… [whole] message"})");
}

TEST(AnswerRowsBrief, BriefPartCountsCharactersNotBytes) {
  EXPECT_EQ(json::to_text(brief_part_json(BriefPart{"p1", "Today", "caf\u00e9s"})),
            "{\"chars\":5,\"id\":\"p1\",\"text\":\"caf\u00e9s\",\"title\":\"Today\"}");
  EXPECT_EQ(json::to_text(brief_part_json(BriefPart{"p2", "Empty", ""})),
            R"({"chars":0,"id":"p2","text":"","title":"Empty"})");
}

}  // namespace
}  // namespace tw::tools
