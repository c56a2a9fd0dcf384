/*
 * Tests the conversion of v1 bindings by filling a ConversionState by hand, running the code on it
 * and reading commands, row fates and note counts back from the same state. The PropertySettings
 * tests run convert_property_settings as a whole on bindings put in by add_bindings. The
 * PropertyConfig tests mostly go through config_of, which builds a single binding and compares its
 * config as JSON text, so the order of members counts. Since a state is both input and output,
 * notes add up when one state is used for several calls.
 */
#include "core/importer/convert/property_settings.h"

#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/tarnwick-core/settings/property_config.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::js;
using test_support::note_count;

// A state holding v1 bindings; each binding is (id, collection, kind, name, position, deleted).
struct Binding {
  std::string id;
  std::string collection;
  std::string kind;
  std::string name;
  // Affects the order key only. The order in which bindings are converted, and so who keeps a
  // contested name, is their order in the list.
  int64_t position = 0;
  bool deleted = false;
  // The v1 row as JSON text. Columns without a field above, such as "property_id", are given here.
  std::string doc = "{}";
};

// Marks every collection it is given as converted, so a test that wants one to be absent has to
// erase it afterwards.
void add_bindings(ConversionState& state, std::initializer_list<Binding> bindings) {
  for (const Binding& b : bindings) {
    V1PropertySetting s;
    s.id = b.id;
    s.collection_id = b.collection;
    s.kind = b.kind;
    s.name = b.name;
    s.position = b.position;
    s.document = js(b.doc);
    // The time that the deletion checks expect to get back.
    if (b.deleted) s.deleted_at = 1000;
    state.settings_by_collection[b.collection].push_back(b.id);
    // Ids must differ within a state. A repeated id would be listed twice, yet emplace would keep
    // only the first record.
    state.settings_by_id.emplace(b.id, std::move(s));
    state.converted_collections.insert(b.collection);
  }
}

// Lists everything in Slot::Properties before Slot::LateProperties, so formulas, scalers and
// children come last wherever their bindings stood. Deleted properties are included.
std::vector<std::string> names_in(const ConversionState& state, std::string_view collection) {
  std::vector<std::string> out;
  for (Slot s : {Slot::Properties, Slot::LateProperties}) {
    for (const auto* p : commands_of<core::CreateProperty>(state, s)) {
      if (p->collection_id == collection) out.push_back(p->name);
    }
  }
  return out;
}

// The result points into the state's own commands, so it is good only while the state lives and
// its slots are not changed. Null means that no property with this id was made.
const core::CreateProperty* property_id(const ConversionState& state, std::string_view id) {
  for (Slot s : {Slot::Properties, Slot::LateProperties}) {
    for (const auto* p : commands_of<core::CreateProperty>(state, s)) {
      if (p->id == id) return p;
    }
  }
  return nullptr;
}

TEST(PropertySettings, NamesAreMadeUniqueWithinACollection) {
  ConversionState state;
  add_bindings(state, {{"a1", "A", "text", "Status", 0},
                       {"a2", "A", "text", "Status", 1},
                       {"a3", "A", "text", "Status", 2},
                       {"a4", "A", "text", "Status 2", 3},
                       {"a5", "A", "text", "Status", 4, true},
                       {"b1", "B", "text", "Status", 0}});
  convert_property_settings(state);
  // a3 finds "Status" and "Status 2" taken and becomes "Status 3". a4 asks for "Status 2" and gets
  // its number behind the whole name, hence "Status 2 2". a5 is deleted and keeps "Status"
  // although a1 has it.
  EXPECT_EQ(names_in(state, "A"), (std::vector<std::string>{"Status", "Status 2", "Status 3", "Status 2 2", "Status"}));
  // b1 stays "Status" because collection B starts with no used names.
  EXPECT_EQ(names_in(state, "B"), (std::vector<std::string>{"Status"}));
  // Status 2 once for a2, Status and Status 2 for a3, Status 2 for a4.
  EXPECT_EQ(note_count(state, "propertyRenamedForUniqueName"), 4u);
  // The options set no deletion time here, so the row's own time stays.
  EXPECT_EQ(property_id(state, "a5")->deleted_at, 1000);
}

TEST(PropertySettings, KindsFatesAndLists) {
  ConversionState state;
  // One collection with a binding for each outcome: no property, an unknown kind, the late kinds
  // and the ordinary ones.
  add_bindings(state, {{"s1", "A", "title", "Name"},
                       {"s2", "A", "chart", "Chart"},
                       {"s3", "A", "weather", "Sky"},
                       {"s4", "A", "subentry_rollup", "Sum"},
                       {"s5", "A", "subentries", "Kids"},
                       {"s6", "A", "scaler", "Scale"},
                       {"s7", "A", "rating", "Stars"},
                       {"s8", "A", "date", "When"},
                       {"s9", "A", "multi_tag", "Tags"},
                       {"s10", "A", "relation", "Links"}});
  // A title and a chart are chosen because both have a fate of their own elsewhere. Here the
  // absent collection must win over it.
  add_bindings(state, {{"m1", "Gone", "title", "T"}, {"m2", "Gone", "chart", "C"}});
  // Needed because add_bindings has just marked "Gone" as converted.
  state.converted_collections.erase("Gone");
  // s8 is a plain date that would become a property, so only this entry can explain its fate.
  state.start_end_settings.insert("s8");
  convert_property_settings(state);

  // Dereferences the result at once, so it may be used only for ids that must have a fate.
  auto fate = [&](std::string_view id) { return *find_row_fate(state.tally, "property_settings", id); };
  EXPECT_EQ(fate("s1"), RowFate::converted("title binding → the @title system field"));
  EXPECT_EQ(fate("s2"), RowFate::dropped("a chart is never a property (decision 128); it held no values"));
  EXPECT_EQ(fate("s3"), RowFate::converted("weather → text"));
  EXPECT_EQ(fate("s4"), RowFate::converted("subentry_rollup → formula"));
  EXPECT_EQ(fate("s7"), RowFate::converted("rating → number"));
  EXPECT_EQ(fate("s8"), RowFate::converted("Start/End pair → Entry date with an end (decision 78)"));
  EXPECT_EQ(fate("m1"), RowFate::dropped("collection missing"));
  EXPECT_EQ(fate("m2"), RowFate::dropped("collection missing"));
  // Only "weather" is unknown. "title" and "chart" are not in the kind table either, but must not
  // be counted.
  EXPECT_EQ(note_count(state, "unknownV1KindImportedAsText"), 1u);

  std::vector<std::string> late;
  for (const auto* p : commands_of<core::CreateProperty>(state, Slot::LateProperties)) late.push_back(p->id);
  // Within the late slot the commands keep the order of the bindings.
  EXPECT_EQ(late, (std::vector<std::string>{"s4", "s5", "s6"}));
  EXPECT_EQ(state.property_kinds.at("s5"), core::PropertyKind::Children);
  // An empty list for a Tags property without options, but no list at all for the relation below.
  EXPECT_EQ(property_id(state, "s9")->tag_options, std::vector<std::string>{});
  EXPECT_EQ(property_id(state, "s10")->tag_options, std::nullopt);
  EXPECT_EQ(property_id(state, "s1"), nullptr);
  // Ten bindings in A, less the title, the chart and the Start/End date, leave seven properties.
  EXPECT_EQ(names_in(state, "A").size(), 7u);
}

TEST(PropertySettings, CompanionAndPhotoProperties) {
  ConversionState state;
  // s2 and s3 carry the names that the link of s1 and the Photo property would like to have, one
  // on each side of the clash: the link is made before s2, the Photo property after s3.
  add_bindings(state, {{"s1", "A", "relation", "Status", 0},
                       {"s2", "A", "text", "Status link", 1},
                       {"s3", "A", "image", "Photo", 2},
                       {"s4", "A", "image", "Cover", -20000000000}});
  state.link_property_ids.emplace("s1", "link-1");
  state.text_property_ids.emplace("s1", "text-1");
  state.photo_properties.emplace("A", "photo-A");
  state.photo_properties.emplace("Z", "photo-Z");  // a collection with files but no bindings
  // Z never passed through add_bindings, so it has to be marked here.
  state.converted_collections.insert("Z");
  convert_property_settings(state);

  EXPECT_EQ(property_id(state, "link-1")->name, "Status link");
  // Position 0 gives 0 x 10 + 1 = 1, which the key shows on top of 100000000000.
  EXPECT_EQ(property_id(state, "link-1")->order_key, "100000000001");
  EXPECT_EQ(property_id(state, "text-1")->name, "Status (text)");
  // The binding named like the link came later and was renamed for it.
  EXPECT_EQ(property_id(state, "s2")->name, "Status link 2");
  // -20000000000 x 10 is -200000000000, which is still below zero after 100000000000 is added, so
  // the key is clamped to zeros.
  EXPECT_EQ(property_id(state, "s4")->order_key, "000000000000");
  const auto* photo = property_id(state, "photo-A");
  ASSERT_NE(photo, nullptr);
  // s3 had already taken "Photo".
  EXPECT_EQ(photo->name, "Photo 2");
  // The Photo property's -1 gives 100000000000 - 1, just before a binding at position 0.
  EXPECT_EQ(photo->order_key, "099999999999");
  EXPECT_EQ(core::property_config_to_json(*photo->config), R"({"version":1,"multiple":true,"accept":"image"})");
  // Covers a collection that has no list of bindings at all.
  ASSERT_NE(property_id(state, "photo-Z"), nullptr);
  EXPECT_EQ(note_count(state, "photoPropertyAddedForPrimaryFiles"), 2u);
  // Only the rename of s2 is counted. "Photo 2" comes from unique_property_name, which leaves no
  // note.
  EXPECT_EQ(note_count(state, "propertyRenamedForUniqueName"), 1u);
}

TEST(PropertySettings, CatalogueSettingsAndFates) {
  ConversionState state;
  // The state gets only a pointer to this copy, so the copy has to outlive the conversion.
  V1Copy v1 = test_support::v1_of({
      {"properties", {{"cat1", R"({"kind":"text","user_id":"u","unit":"kg"})"}, {"cat2", R"({"kind":"number"})"}}},
      {"property_settings", {{"s1", R"({"property_id":"cat1","user_id":"u"})"}}},
  });
  state.v1 = &v1;
  // s1 is given twice on purpose: the raw table above feeds the kept settings, while this record
  // feeds the search for bound catalogue rows. It is deleted, which must not stop cat1 from
  // counting as bound.
  add_bindings(state, {{"s1", "A", "text", "Name", 0, true, R"({"property_id":"cat1"})"}});
  convert_property_settings(state);
  auto settings = commands_of<core::SetSetting>(state, Slot::Settings);
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[0]->key, "Import/propertyCatalog");
  // "user_id" is gone from the rows, the other members stay and the rows keep the table's order.
  EXPECT_EQ(json::to_text(*settings[0]->json),
            R"({"rows":[{"kind":"text","unit":"kg"},{"kind":"number"}],"source":"properties","version":1})");
  EXPECT_EQ(settings[1]->key, "Import/propertyBindings");
  EXPECT_EQ(*find_row_fate(state.tally, "properties", "cat1"),
            RowFate::converted("shared catalog → one property per collection (decision 79)"));
  EXPECT_EQ(*find_row_fate(state.tally, "properties", "cat2"),
            RowFate::dropped("catalog property bound in no collection (decision 79)"));

  // Without a v1 copy both tables count as empty, so neither setting is written.
  ConversionState empty;
  convert_property_settings(empty);
  EXPECT_TRUE(empty.slot(Slot::Settings).empty());
}

// The config of one binding, as its compact text.
std::string config_of(ConversionState& state, const std::string& kind, const std::string& doc,
                      std::optional<std::string> catalogue = std::nullopt, core::PropertyKind v2 = core::PropertyKind::Text) {
  V1PropertySetting s;
  // The fixed id by which the tests below refer to this binding, in several_link_relation_settings
  // and in "property_settings_id".
  s.id = "s";
  s.collection_id = "A";
  s.kind = kind;
  s.document = js(doc);
  // Without a catalogue text the field keeps its default, as for a binding with no catalogue row.
  if (catalogue) s.catalogue_document = js(*catalogue);
  return core::property_config_to_json(property_config_from_v1(state, s, v2));
}

TEST(PropertyConfig, ColumnsOfTheBindingAndItsCatalogueRow) {
  using K = core::PropertyKind;
  // The new kind is given next to the v1 kind because config_of does not derive one from the
  // other, so each row must pair them correctly.
  struct Case {
    std::string kind;
    std::string doc;
    std::optional<std::string> cat;
    K v2;
    std::string want;
  };
  // Some results are worked out, not copied: a span of 2.5 becomes 3 and "-1" becomes 0, while
  // "wide" gives no span. 1.5 minutes is 1.5 x 60000 = 90000 ms. A default with both text and
  // number takes the number. Members without a place of their own, such as "a_b", end up in the
  // display options in camel case.
  const Case cases[] = {
      {"text", "{}", std::nullopt, K::Text, R"({"version":1})"},
      {"text", R"({"column_span":2.5,"column_width":120.5})", std::nullopt, K::Text,
       R"({"version":1,"display":{"span":3,"width":120.5}})"},
      {"text", R"({"column_span":"-1"})", std::nullopt, K::Text, R"({"version":1,"display":{"span":0}})"},
      {"text", R"({"column_span":" 4 "})", std::nullopt, K::Text, R"({"version":1,"display":{"span":4}})"},
      {"text", R"({"column_span":"wide"})", std::nullopt, K::Text, R"({"version":1})"},
      {"number", "{}", R"({"unit":"kg","description":"Weight","emoji":"⚖"})", K::Number,
       R"({"version":1,"description":"Weight","icon":"⚖","unit":"kg"})"},
      {"text", R"({"config":{"a_b":1}})", R"({"unit":"kg"})", K::Text,
       R"({"version":1,"display":{"options":{"aB":1,"unit":"kg"}}})"},
      {"stopwatch", R"({"target_duration_minutes":1.5})", std::nullopt, K::Stopwatch,
       R"({"version":1,"targetMs":90000})"},
      {"stopwatch", R"({"target_duration_minutes":"abc"})", std::nullopt, K::Stopwatch, R"({"version":1})"},
      {"url", R"({"is_required":true,"page_visibility":"hide_when_empty","is_visible_by_default":false})",
       std::nullopt, K::Text,
       R"({"version":1,"required":true,"display":{"pageVisibility":"hideWhenEmpty","visibleByDefault":false},"format":"url"})"},
      {"formula", R"({"config":{"output":"currency"}})", std::nullopt, K::Formula,
       R"({"version":1,"display":{"options":{"output":"currency"}}})"},
      {"number", R"({"config":"{\"step\":2}"})", std::nullopt, K::Number,
       R"({"version":1,"display":{"options":{"step":2}}})"},
      {"json", R"({"config":{"kind":"timeline","lanes":2}})", std::nullopt, K::Json,
       R"({"version":1,"format":"timeline","render":{"kind":"timeline","lanes":2}})"},
      {"subentry_rollup", R"({"config":{"child_type_id":"kids"}})", std::nullopt, K::Formula,
       R"j({"version":1,"expression":"sum(children(\"kids\"), \"\")","output":"number"})j"},
      {"text", R"({"default_value":{"number":5}})", std::nullopt, K::Text, R"({"version":1,"default":5})"},
      {"text", R"({"default_value":{"text":"a","number":5}})", std::nullopt, K::Text, R"({"version":1,"default":5})"},
      {"text", R"j({"default_value":{"expr":"now()"}})j", std::nullopt, K::Text,
       R"j({"version":1,"default":{"expr":"now()"}})j"},
      {"text", R"({"default_value":{}})", std::nullopt, K::Text, R"({"version":1})"},
      {"text", R"({"default_value":"{\"some_key\":1}"})", std::nullopt, K::Text,
       R"({"version":1,"default":{"someKey":1}})"},
      {"text", R"({"config":{"image_shape":"round","managed_by":"","calendar_role":"start"}})", std::nullopt, K::Text,
       R"({"version":1,"display":{"options":{"calendarRole":"start","imageShape":"round"}},"managedBy":""})"},
  };
  for (const Case& c : cases) {
    // A fresh state for each row, so nothing recorded for one case reaches the next.
    ConversionState state;
    EXPECT_EQ(config_of(state, c.kind, c.doc, c.cat, c.v2), c.want) << c.kind << " " << c.doc;
  }
  ConversionState state;
  // Three members land in the display options, "a", "b" and "unit", yet the note below is counted
  // once, for the property and not for each member.
  config_of(state, "text", R"({"config":{"a":1,"b":2}})", R"({"unit":"kg"})");
  EXPECT_EQ(note_count(state, "propertySettingsKeptInDisplayOptions"), 1u);
  EXPECT_EQ(note_count(state, "rollupProperty"), 0u);
  EXPECT_EQ(state.keys->unmatched.size(), 0u);
  // Run only for what it records: the binding key "mystery" matches nothing and must be listed
  // under "rollup property".
  config_of(state, "subentry_rollup", R"({"config":{"fn":"avg","binding_key":"mystery"}})", std::nullopt,
            core::PropertyKind::Formula);
  EXPECT_EQ(state.keys->unmatched.at("rollup property"), 1u);
}

TEST(PropertyConfig, RelationsAndChildren) {
  ConversionState state;
  // Says that the values of "s" hold several links, which must outweigh the "one" in its
  // cardinality.
  state.several_link_relation_settings.insert("s");
  // B is both the target and one of the allowed collections, and C is listed twice, yet each
  // appears once in "targets".
  EXPECT_EQ(config_of(state, "relation",
                      R"({"relation_cardinality":"one","relation_target_collection_id":"B",)"
                      R"("relation_allowed_collection_ids":"[\"C\",\"B\",\"C\"]","relation_inverse_name":"Back"})",
                      std::nullopt, core::PropertyKind::Relation),
            R"({"version":1,"multiple":true,"targets":["B","C"],"reverseLabel":"Back"})");
  EXPECT_EQ(test_support::note_count(state, "relationOneWithSeveralLinksMadeMultiple"), 1u);
  EXPECT_EQ(config_of(state, "relation", R"({})", std::nullopt, core::PropertyKind::Relation),
            R"({"version":1,"multiple":true})");
  // Still 1 from the first call on this state: a relation that names no cardinality is multiple
  // anyway, so nothing was changed that needs a note.
  EXPECT_EQ(test_support::note_count(state, "relationOneWithSeveralLinksMadeMultiple"), 1u);

  // The children of p1 are split evenly, two in B and two in A2, to test a tie. e5 has a parent
  // outside A and must not count.
  V1Copy v1 = test_support::v1_of({{"entries",
                               {{"e1", R"({"parent_entry_id":"p1","collection_id":"B"})"},
                                {"e2", R"({"parent_entry_id":"p1","collection_id":"A2"})"},
                                {"e3", R"({"parent_entry_id":"p1","collection_id":"B"})"},
                                {"e4", R"({"parent_entry_id":"p1","collection_id":"A2"})"},
                                {"e5", R"({"parent_entry_id":"px","collection_id":"C"})"}}}});
  ConversionState kids;
  kids.v1 = &v1;
  // The parents' collections, by which children are matched to the binding: p1 lies in its
  // collection A, px does not.
  kids.entry_collections = {{"p1", "A"}, {"px", "Other"}};
  // The tie goes to A2 although B comes first in the table, so the result does not depend on the
  // row order.
  EXPECT_EQ(config_of(kids, "subentries", "{}", std::nullopt, core::PropertyKind::Children),
            R"({"version":1,"childCollection":"A2"})");
  // A collection named in the default children wins over the counted one, even when its id is
  // empty.
  EXPECT_EQ(config_of(kids, "subentries", R"({"default_value":{"children":[{"collection_id":""}]}})", std::nullopt,
                      core::PropertyKind::Children),
            R"({"version":1,"default":{"children":[{"collectionId":"","values":{}}]},"childCollection":""})");
}

TEST(PropertyConfig, DatesTakeARangeWhenTheirValuesHoldEnds) {
  V1Copy v1 = test_support::v1_of({{"entry_values",
                               {{"v1", R"({"property_settings_id":"s","date_end_value":"2024-01-02"})"},
                                {"v2", R"({"property_settings_id":"t","date_end_value":""})"}}}});
  ConversionState state;
  state.v1 = &v1;
  EXPECT_TRUE(setting_has_end_dates(state, "s"));
  // "t" has a row with an end column, but the text in it is empty, which does not count as an end
  // date.
  EXPECT_FALSE(setting_has_end_dates(state, "t"));
  EXPECT_FALSE(setting_has_end_dates(state, ""));
  // The range comes from the end date stored for "s", since the binding itself is empty. The
  // required time goes with the v1 kind "datetime".
  EXPECT_EQ(config_of(state, "datetime", "{}", std::nullopt, core::PropertyKind::Date),
            R"({"version":1,"time":"required","range":true})");
}

}  // namespace
}  // namespace tw::importer
