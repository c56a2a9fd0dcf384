// The converters one after another on a state fed from a v1 file the test writes itself, as
// the import's walk will run them: properties, entry values, memory facts, agents, skills and
// chats, then the accounting report.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/importer/convert/agents.h"
#include "core/importer/convert/chats.h"
#include "core/importer/convert/convert_test_support.h"
#include "core/importer/convert/dashboards.h"
#include "core/importer/convert/memory_facts.h"
#include "core/importer/convert/property_settings.h"
#include "core/importer/convert/row_orders.h"
#include "core/importer/convert/skills.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/convert/values.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/convert/accounting_report.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy_test_support.h"
#include "core/testing/temp_dir.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::note_count;

// Writes a small v1 database from the SQL script below, reads it back, runs the converters over it
// and checks the commands, notes and accounting report that come out. The fixture makes the file
// and loads it into a V1Copy; run_flow points a fresh ConversionState at that copy, lets prepare
// fill the lookups, calls the converters in the order they depend on each other and drains the
// state into a FlowResult. The state borrows the copy, so the copy must outlive the run. The tests
// repeat ids and values of this script literally, so a changed row may need a changed expectation.
constexpr std::string_view kFlowV1 = R"sql(
  CREATE TABLE meta (k TEXT, v);
  INSERT INTO meta VALUES ('schema_version', '7');
  CREATE TABLE collections (id TEXT, doc TEXT);
  INSERT INTO collections VALUES ('c1', '{"name":"Work"}');
  CREATE TABLE properties (id TEXT, doc TEXT);
  INSERT INTO properties VALUES ('cat-sw', '{"data_type":"stopwatch","name":"Time"}');
  INSERT INTO properties VALUES ('cat-doc', '{"data_type":"markdown","name":"Notes"}');
  INSERT INTO properties VALUES ('cat-x', '{"data_type":"weather","name":"Sky","user_id":"u"}');
  CREATE TABLE property_settings (id TEXT, doc TEXT);
  INSERT INTO property_settings VALUES ('ps-sw', '{"collection_id":"c1","property_id":"cat-sw","display_order":0}');
  INSERT INTO property_settings VALUES ('ps-doc', '{"collection_id":"c1","property_id":"cat-doc","display_order":1}');
  INSERT INTO property_settings VALUES ('ps-x', '{"collection_id":"c1","property_id":"cat-x","display_order":2}');
  CREATE TABLE entries (id TEXT, doc TEXT);
  INSERT INTO entries VALUES ('e1', '{"collection_id":"c1","name":"First"}');
  CREATE TABLE entry_values (id TEXT, doc TEXT);
  INSERT INTO entry_values VALUES ('v1', '{"entry_id":"e1","property_settings_id":"ps-sw","numeric_value":3}');
  INSERT INTO entry_values VALUES ('v2', '{"entry_id":"e1","property_settings_id":"ps-doc","json_value":"{\"doc\":[{\"type\":\"paragraph\",\"content\":\"Hello\"}]}"}');
  INSERT INTO entry_values VALUES ('v3', '{"entry_id":"e1","property_settings_id":"ps-x","text_value":"sunny"}');
  CREATE TABLE memory_facts (id TEXT, doc TEXT);
  INSERT INTO memory_facts VALUES ('f1', '{"content":"Likes tea","category":"taste"}');
  CREATE TABLE agents (id TEXT, doc TEXT);
  INSERT INTO agents VALUES ('a1', '{"agent_key":"coach","system_prompt":"Cheer"}');
  CREATE TABLE agent_skills (id TEXT, doc TEXT);
  INSERT INTO agent_skills VALUES ('s1', '{"name":"Plan","body":"Step by step"}');
  CREATE TABLE chat_sessions (id TEXT, doc TEXT);
  INSERT INTO chat_sessions VALUES ('ch1', '{"agent_key":"Stranger","created_at":"2024-01-01"}');
  INSERT INTO chat_sessions VALUES ('ch2', '{"agent_key":" stranger ","created_at":"2024-01-02"}');
  CREATE TABLE chat_messages (id TEXT, doc TEXT);
  INSERT INTO chat_messages VALUES ('m1', '{"session_id":"ch1","role":"user","content":"hi"}');
  CREATE TABLE dashboards (id TEXT, doc TEXT);
  INSERT INTO dashboards VALUES ('d1', '{"name":"Main"}');
  CREATE TABLE chart_widgets (id TEXT, doc TEXT);
  INSERT INTO chart_widgets VALUES ('w1', '{"id":"w1"}');
  CREATE TABLE dashboard_items (id TEXT, doc TEXT);
  INSERT INTO dashboard_items VALUES ('i1', '{"dashboard_id":"d1","chart_id":"w1","grid_col":2,"grid_span":6,"grid_row":1}');
  CREATE TABLE odd (id TEXT, doc TEXT);
  INSERT INTO odd VALUES ('r1', '{}');
  INSERT INTO odd VALUES ('r2', '{}');
  INSERT INTO odd VALUES ('r3', '{}');
)sql";

// What the import's walk prepares before the converters run, cut down to this file's tables.
void prepare(ConversionState& state) {
  for (const V1Row& row : v1_table(state, "collections")) state.converted_collections.insert(row.id);
  // The map points at documents inside the V1Copy, which stays in place for the whole run, so the
  // pointers hold.
  std::unordered_map<std::string, const json::Value*> catalogue;
  for (const V1Row& row : v1_table(state, "properties")) catalogue[row.id] = &row.doc;
  for (const V1Row& row : v1_table(state, "property_settings")) {
    V1PropertySetting s;
    s.id = row.id;
    s.collection_id = *text_member(row.doc, "collection_id");
    s.document = row.doc;
    // A setting whose property_id has no catalogue row makes at() throw, so the script must define
    // both rows.
    const json::Value* cat = catalogue.at(*text_member(row.doc, "property_id"));
    s.catalogue_document = *cat;
    s.kind = *text_member(*cat, "data_type");
    s.name = *text_member(*cat, "name");
    s.position = v1_whole_number(row.doc.find("display_order")).value_or(0);
    state.keys->property_collection.emplace(s.id, s.collection_id);
    state.settings_by_collection[s.collection_id].push_back(s.id);
    // Goes last, because it moves s away: the two lines before still need its id and
    // collection_id.
    state.settings_by_id.emplace(s.id, std::move(s));
  }
  // Rows arrive in ascending id, here ps-doc, ps-sw, ps-x with display orders 1, 0, 2, so the
  // lists need sorting. This waits until settings_by_id is complete.
  for (auto& [collection, ids] : state.settings_by_collection) sort_in_setting_order(state, ids);
  for (const V1Row& row : v1_table(state, "entries")) {
    state.entry_collections.emplace(row.id, *text_member(row.doc, "collection_id"));
  }
}

// Holds values of its own, so a test can compare runs after the state that produced them is gone.
struct FlowResult {
  std::vector<std::string> commands;
  AccountingReport report;
  std::map<std::string, uint64_t, std::less<>> notes;
};

// Runs one whole conversion on a state of its own, so two calls share nothing but the copy passed
// in. When stopwatch_text is given, it receives the JSON text of the setValue for ps-sw, and stays
// as it was if there is none.
FlowResult run_flow(const V1Copy& v1, std::string* stopwatch_text = nullptr) {
  ConversionState state;
  state.v1 = &v1;
  prepare(state);
  convert_property_settings(state);
  for (const V1Row& row : v1_table(state, "entry_values")) {
    const std::string& setting = *text_member(row.doc, "property_settings_id");
    const V1PropertySetting& property = state.settings_by_id.at(setting);
    auto kind = state.property_kinds.find(setting);
    // property_kinds is filled by convert_property_settings, which therefore runs first. A value
    // whose setting has no kind there is skipped without a fate and would show up as unaccounted
    // in the report.
    if (kind == state.property_kinds.end()) continue;
    record_row_fate(state, "entry_values", row.id,
                    convert_entry_value(state, *text_member(row.doc, "entry_id"), property, kind->second, row.doc));
  }
  convert_dashboards(state);
  // The state is passed twice because it is both the inputs and the outputs of a conversion.
  convert_memory_facts(state, state);
  convert_agents(state, state);
  convert_skills(state, state);
  convert_chats(state, state);
  // Sets up the three cases the report test checks: r1 gets two fates, of which the first must
  // stand, r2 gets one, and r3 gets none.
  record_row_fate(state, "odd", "r1", RowFate::converted("A"));
  record_row_fate(state, "odd", "r1", RowFate::dropped("later"));
  record_row_fate(state, "odd", "r2", RowFate::imported());

  // Must happen before take_commands, which empties the Values slot.
  if (stopwatch_text != nullptr) {
    for (const auto* v : commands_of<core::SetValue>(state, Slot::Values)) {
      if (v->property_id == "ps-sw") *stopwatch_text = json::to_text(core::command_to_value(core::Command(*v)));
    }
  }
  FlowResult out;
  // Copied before the next line moves the tally, notes included, into the report.
  out.notes = state.tally.notes;
  out.report = build_accounting_report(v1, std::move(state.tally));
  out.commands = test_support::command_texts(take_commands(state));
  return out;
}

class ConversionFlow : public ::testing::Test {
 protected:
  // A failed read ends SetUp with a fatal failure, so the test body does not run on an empty copy.
  void SetUp() override {
    const auto path = dir_.path() / "work" / "v1.db";
    test_support::make_v1_file(path, kFlowV1);
    auto copy = read_v1_copy(path.string());
    ASSERT_TRUE(copy) << copy.error().message;
    v1_ = std::move(*copy);
  }
  tw::testing::TempDir dir_;
  V1Copy v1_;
};

TEST_F(ConversionFlow, ConvertersTurnTheV1FileIntoCommands) {
  std::string stopwatch;
  FlowResult flow = run_flow(v1_, &stopwatch);

  // A stopwatch of 3 v1 minutes becomes 180000 ms.
  EXPECT_NE(stopwatch.find("\"num\":180000"), std::string::npos) << stopwatch;
  // The BlockNote value becomes a document.
  auto has = [&](std::string_view needle) {
    // Plain substring search in the serialized command, so a needle must match the member order
    // and spacing of the JSON exactly.
    for (const auto& c : flow.commands) {
      if (c.find(needle) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(R"("op":"editDocument","entryId":"e1","propertyId":"ps-doc","edit":{"type":"replaceMarkdown")"));
  // The unknown data type became a text property.
  EXPECT_TRUE(has(R"({"op":"createProperty","id":"ps-x","collectionId":"c1","name":"Sky","kind":"text")"));
  EXPECT_EQ(flow.notes.at("unknownV1KindImportedAsText"), 1u);
  // Skills get their seventeen properties.
  size_t skill_properties = 0;
  // The operation and the collection id are searched separately, so their distance and order
  // within the command do not matter.
  for (const auto& c : flow.commands) {
    if (c.find(R"("op":"createProperty")") != std::string::npos &&
        c.find(std::string(R"("collectionId":"3ade0b75-1f7a-8e46-98b5-1b36dbcc5b6b")")) != std::string::npos) {
      ++skill_properties;
    }
  }
  EXPECT_EQ(skill_properties, 17u);
  // Two chats naming one unknown agent share one placeholder agent.
  EXPECT_EQ(flow.notes.at("placeholderAgentForUnknownKey"), 1u);
  // The expected id is computed from the spelling in ch1, capital letter kept. The " stranger " of
  // ch2 must resolve to the same agent despite its case and blanks, so both chats have to carry
  // this id.
  const std::string placeholder = import_row_id("agent", "Stranger");
  size_t chats_with_it = 0;
  for (const auto& c : flow.commands) {
    if (c.find(R"("op":"createChat")") != std::string::npos && c.find(placeholder) != std::string::npos) ++chats_with_it;
  }
  EXPECT_EQ(chats_with_it, 2u);

  // A v1 tile at column 2, span 6 of 24 columns lands at x=1, w=3 of 12, its own place kept.
  EXPECT_TRUE(has("<!-- tile: x=1 y=1 w=3 "));
  bool grid24 = false;
  // Takes each command by value, since the text is cut up below and flow.commands must stay
  // intact.
  for (std::string c : flow.commands) {
    // The block body may be indented: compare without the white space.
    for (std::string_view blank : {"\\n", " "}) {
      // The first blank is a backslash followed by an n, the form a line feed has inside a JSON
      // string. With both removed, a body written as \"col\": 2 matches the needle's \"col\":2.
      for (size_t at = c.find(blank); at != std::string::npos; at = c.find(blank)) c.erase(at, blank.size());
    }
    grid24 = grid24 || c.find(R"(\"grid24\":{\"col\":2,\"span\":6})") != std::string::npos;
  }
  EXPECT_TRUE(grid24);

  // The accounting report.
  const auto& odd = flow.report.tables.at("odd");
  // The four outcomes add up to the rows read: r2 imported, r1 converted, none dropped, r3
  // unaccounted, so 1 + 1 + 0 + 1 = 3. The reasons stay empty because the later "dropped" fate of
  // r1 was not taken.
  EXPECT_EQ(odd.read, 3u);
  EXPECT_EQ(odd.imported, 1u);
  EXPECT_EQ(odd.converted, 1u);
  EXPECT_EQ(odd.dropped, 0u);
  EXPECT_EQ(odd.unaccounted, 1u);
  EXPECT_EQ(odd.rules, (std::map<std::string, uint64_t, std::less<>>{{"A", 1}}));
  EXPECT_TRUE(odd.reasons.empty());
  EXPECT_EQ(flow.report.source_schema_version, "7");
  // The collections and entries tables are left out: prepare reads their rows for lookups and
  // records no fate for them.
  for (const char* table : {"dashboards", "dashboard_items", "chart_widgets", "property_settings", "properties", "memory_facts", "agents", "agent_skills",
                            "chat_sessions", "chat_messages", "entry_values"}) {
    EXPECT_EQ(flow.report.tables.at(table).unaccounted, 0u) << table;
  }
}

// Reads the file a second time rather than reusing v1_, so the comparison covers loading as well
// as converting. An id or an order that varied between runs would make the commands differ.
TEST_F(ConversionFlow, TwoRunsGiveTheSameCommandsAndIds) {
  FlowResult first = run_flow(v1_);
  auto again = read_v1_copy((dir_.path() / "work" / "v1.db").string());
  ASSERT_TRUE(again);
  FlowResult second = run_flow(*again);
  // Two empty lists would compare equal, so this keeps the next check from passing on nothing.
  EXPECT_FALSE(first.commands.empty());
  EXPECT_EQ(first.commands, second.commands);
  EXPECT_EQ(first.report, second.report);
}

}  // namespace
}  // namespace tw::importer
