// The walk's value and relation phases, run through the whole walk on small v1 databases.
#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/convert_walk.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::note_count;
using test_support::v1_of;

// One database serves both tests, and its rows are matched to their exact counts, so adding or
// changing a row shifts the expectations below. "p-gone" sits in a collection that has no row,
// "v3" names no entry, "v4" gives a number where a property id belongs, and "x1", "x2" and "gone"
// match no entry row. "v5" repeats the event time of "e1", which lets the "when" property pass as
// the entries' own date.
V1Copy values_db() {
  return v1_of({
      {"collections", {{"c1", R"({"name":"Books"})"}}},
      {"properties",
       {{"txt", R"({"data_type":"text","name":"Note"})"},
        {"ttl", R"({"data_type":"title","name":"Name"})"},
        {"dt", R"({"data_type":"datetime","name":"When"})"},
        {"rel", R"({"data_type":"relation","name":"Friends"})"},
        {"tg", R"({"data_type":"multi_tag","name":"Tags"})"}}},
      {"property_settings",
       {{"p-txt", R"({"collection_id":"c1","property_id":"txt"})"},
        {"p-ttl", R"({"collection_id":"c1","property_id":"ttl"})"},
        {"p-when", R"({"collection_id":"c1","property_id":"dt","config":{"calendar_role":"when"}})"},
        {"p-rel", R"({"collection_id":"c1","property_id":"rel"})"},
        {"p-tag", R"({"collection_id":"c1","property_id":"tg"})"},
        {"p-gone", R"({"collection_id":"nowhere","property_id":"txt"})"}}},
      {"entries",
       {{"e1", R"({"collection_id":"c1","event_at":"2024-03-01T10:00:00Z"})"},
        {"e2", R"({"collection_id":"c1","event_at":"2024-03-02T10:00:00Z"})"}}},
      {"entry_values",
       {{"v1", R"({"entry_id":"e1","property_settings_id":"p-txt","text_value":"hello"})"},
        {"v2", R"({"entry_id":"e1","property_settings_id":"p-txt","text_value":"again"})"},
        {"v3", R"({"property_settings_id":"p-txt","text_value":"orphan"})"},
        {"v4", R"({"entry_id":"e1","property_settings_id":7})"},
        {"v5", R"({"entry_id":"e1","property_settings_id":"p-when","datetime_value":"2024-03-01T10:00:00Z"})"},
        {"v6", R"({"entry_id":"e1","property_settings_id":"p-ttl","text_value":"Name"})"},
        {"v7", R"({"entry_id":"e1","property_settings_id":"p-gone","text_value":"lost"})"}}},
      {"entry_relations",
       {{"r01", R"({"from_entry_id":"e1","property_settings_id":"p-rel","to_entry_id":"e2","position":3})"},
        {"r02", R"({"from_entry_id":"e1","property_settings_id":"p-rel","to_entry_id":"e2","position":"2.5"})"},
        {"r03", R"({"from_entry_id":"e1","property_settings_id":"p-rel","to_entry_id":"x1","position":-3})"},
        {"r04", R"({"from_entry_id":"e1","property_settings_id":"p-rel","to_entry_id":"x2","position":"abc"})"},
        {"r05", R"({"from_entry_id":"e1","property_settings_id":"p-rel","to_entry_id":"e2","position":-200000000000})"},
        {"r06", R"({"from_entry_id":"e1","property_settings_id":"p-rel","to_entry_id":"e2","deleted_at":"2024-01-01"})"},
        {"r07", R"({"from_entry_id":"e1","property_settings_id":"p-rel","to_entry_id":"e2","deleted_at":"later"})"},
        {"r08", R"({"from_entry_id":"e1","property_settings_id":"p-tag","to_entry_id":"e2"})"},
        {"r09", R"({"from_entry_id":"e1","property_settings_id":"p-tag","to_entry_id":""})"},
        {"r10", R"({"from_entry_id":"gone","property_settings_id":"p-rel","to_entry_id":"e2"})"}}},
  });
}

// Seven rows go in and each must be accounted for once: three converted, four dropped for four
// different reasons.
TEST(WalkEntryValues, EveryRowGetsItsFate) {
  const V1Copy v1 = values_db();
  ConversionResult out = convert_v1_rows(v1, {});
  const TableAccount& values = out.report.tables.at("entry_values");
  EXPECT_EQ(values.unaccounted, 0u);
  // These are "v1", "v2" and "v5".
  EXPECT_EQ(values.converted, 3u);
  // "v5" starts exactly at the event_at of "e1" and has no end, so survey_entry_values binds
  // "p-when" to "@date". A value of that property more than 999 ms away from its entry's time
  // would stop this rule from applying.
  EXPECT_EQ(values.rules.at("Start/End → Entry date with an end"), 1u);
  // In this order the reasons belong to "v3", "v4", "v7" and "v6". The whole map is compared, so
  // an extra reason fails the test as well as a wrong count.
  EXPECT_EQ(values.reasons, (std::map<std::string, uint64_t, std::less<>>{
                                {"entry missing", 1},
                                {"property missing", 1},
                                {"property not imported (collection missing or chart)", 1},
                                {"title lives on the entry", 1}}));
  // Both text rows of one entry and property reach the conversion.
  std::vector<std::string> texts;
  for (const auto* v : commands_of<core::SetValue>(out.commands)) {
    if (v->value.text) texts.push_back(*v->value.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"hello", "again"}));
}

TEST(WalkRelations, LiveLinksBecomeOrderedMembers) {
  const V1Copy v1 = values_db();
  // The state keeps only a pointer to the copy, so v1 has to outlive it. Running the phases on a
  // local state leaves the Values slot and the row tally open to the checks below.
  ConversionState state;
  state.v1 = &v1;
  run_conversion_phases(state);
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto* m : commands_of<core::AddMember>(state, Slot::Values)) {
    // A member without an order key shows up as "-", which matches no expected key.
    if (m->kind == core::MemberKind::Relation) members.emplace_back(m->member_id, m->order_key.value_or("-"));
  }
  // Each key is the position plus 100000000000, padded to twelve digits, so that text order equals
  // number order for negatives too. "r05" would fall below zero and is held at 000000000000, "r03"
  // gives 099999999997, the "abc" of "r04" and the absent position of "r07" count as 0, and the
  // "2.5" of "r02" rounds to 3 and ties with "r01".
  EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{{"e2", "000000000000"},
                                                                      {"x1", "099999999997"},
                                                                      {"x2", "100000000000"},
                                                                      {"e2", "100000000000"},
                                                                      {"e2", "100000000003"},
                                                                      {"e2", "100000000003"}}));
  // The links to "x1" and "x2" stay although no such entry exists; each adds one note.
  EXPECT_EQ(note_count(state, "relationToMissingEntryKept"), 2u);
  auto fate = [&](const char* id) { return *find_row_fate(state.tally, "entry_relations", id); };
  EXPECT_EQ(fate("r06"), RowFate::dropped("link removed in v1"));
  // "later" does not parse as a time, so the row still counts as live, unlike the dated "r06".
  EXPECT_EQ(fate("r07"), RowFate::imported());
  EXPECT_EQ(fate("r08"), RowFate::dropped("relation property missing"));
  // "r09" has the same tag property as "r08", yet its empty target is what gets reported: the
  // entry check comes before the property check.
  EXPECT_EQ(fate("r09"), RowFate::dropped("entry missing"));
  EXPECT_EQ(fate("r10"), RowFate::dropped("entry missing"));
  EXPECT_EQ(fate("r01"), RowFate::imported());
}

}  // namespace
}  // namespace tw::importer
