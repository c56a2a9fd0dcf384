// The walk's first passes on small v1 databases: what each lookup holds afterwards.
#include "core/importer/walk/prepasses.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"

namespace tw::importer {
namespace {

using test_support::note_count;
using test_support::v1_of;

// The passes up to and including `last` (1-based, in walk order) on a fresh state.
void run_passes(ConversionState& state, const V1Copy& v1, int last) {
  // The state keeps just the address, so the V1Copy has to stay alive until the last pass has run.
  // The tests here declare it before the state, which also means it is destroyed after it.
  state.v1 = &v1;
  // Each pass takes the parts of the state it fills; the walk hands them the whole state.
  void (*const passes[])(ConversionState&) = {[](ConversionState& s) { read_import_time_zone(s); },
                                              [](ConversionState& s) { index_collections(s, *s.keys); },
                                              [](ConversionState& s) { index_property_records(s, *s.keys); },
                                              [](ConversionState& s) { index_tags(s); },
                                              [](ConversionState& s) { index_entries(s, *s.keys); },
                                              [](ConversionState& s) { index_attachments(s); },
                                              [](ConversionState& s) { survey_entry_values(s, s, *s.keys); },
                                              [](ConversionState& s) { gather_tag_options(s, s); },
                                              [](ConversionState& s) { find_relation_pairs(s); },
                                              [](ConversionState& s) { count_primary_files(s, s); }};
  // `last` is a count of table entries and must lie between 0 and 10, since passes[i] is read for
  // each i below it. With 7, indexes 0 to 6 run and survey_entry_values is the final pass; with 10
  // the whole table runs.
  for (int i = 0; i < last; ++i) passes[i](state);
}

// If the first row gives no usable zone, the default from the options is taken and later rows are
// not asked. With no default either, import_time_zone stays empty.
TEST(WalkTimeZone, OnlyTheFirstMetadataRowSpeaks) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> rows;
    std::optional<std::string> fallback;
    std::optional<std::string> want;
  };
  // In the second case row "a" has an empty zone, so the Oslo of row "b" is ignored and nothing is
  // set. The third has the same empty text but a default, which gives Asia/Tokyo. A number such as
  // 7 counts as no zone, and a table without rows falls straight to the default.
  const Case cases[] = {
      {{{"a", R"({"timezone":"Europe/Oslo"})"}}, "UTC", "Europe/Oslo"},
      {{{"a", R"({"timezone":""})"}, {"b", R"({"timezone":"Europe/Oslo"})"}}, std::nullopt, std::nullopt},
      {{{"a", R"({"timezone":""})"}}, "Asia/Tokyo", "Asia/Tokyo"},
      {{{"a", R"({"timezone":7})"}}, std::nullopt, std::nullopt},
      {{}, "UTC", "UTC"},
  };
  for (const auto& c : cases) {
    V1Copy v1 = v1_of({{"user_metadata", c.rows}});
    ConversionState state;
    state.options.default_time_zone = c.fallback;
    run_passes(state, v1, 1);
    EXPECT_EQ(state.import_time_zone, c.want);
  }
}

TEST(WalkCollections, TheFirstProtectedBlocksCollectionBecomesNotes) {
  // Near misses come before the match. The text "true" in c1 and the number 1 in c2 must not pass
  // for the boolean, or c1 would win. c3 differs from c4 only in the capital of "Blocks", so the
  // mode is compared exactly. c5 has the right flag and mode too, but comes after c4.
  V1Copy v1 = v1_of({{"collections",
                      {{"c1", R"({"name":"Work","is_protected":"true","body_mode":"blocks"})"},
                       {"c2", R"({"name":"WORK","is_protected":1,"body_mode":"blocks"})"},
                       {"c3", R"({"name":"Pages","is_protected":true,"body_mode":"Blocks"})"},
                       {"c4", R"({"name":"Pages","is_protected":true,"body_mode":"blocks"})"},
                       {"c5", R"({"name":" Work","is_protected":true,"body_mode":"blocks"})"},
                       {"c6", R"({"name":""})"}}}});
  ConversionState state;
  run_passes(state, v1, 2);
  EXPECT_EQ(state.notes_collection_id, "c4");
  EXPECT_TRUE(state.notes_from_v1);
  EXPECT_EQ(state.collection_docs.size(), 6u);
  EXPECT_EQ(state.keys->collection_ids.size(), 6u);
  const auto& by_name = state.keys->collection_by_name;
  // Six rows leave three keys. Names are lower-cased and the first row of a name keeps it, so c2
  // loses to c1 and c4 to c3, even though c4 is the notes collection. The leading space in c5 is
  // not trimmed and makes a key of its own, and the empty name of c6 gets none.
  EXPECT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name.at("work"), "c1");
  EXPECT_EQ(by_name.at("pages"), "c3");
  EXPECT_EQ(by_name.at(" work"), "c5");
}

TEST(WalkCollections, WithoutPagesTheNotesIdIsMade) {
  // Both ways of having no match are tried: no collections at all, and a collection that lacks the
  // flag and the mode.
  for (const V1Copy& v1 : {v1_of({}), v1_of({{"collections", {{"c1", R"({"name":"Books"})"}}}})}) {
    ConversionState state;
    run_passes(state, v1, 2);
    // The made id is derived from two fixed words, so it can be computed here again. notes_from_v1
    // is what tells it apart from an id read from a row.
    EXPECT_EQ(state.notes_collection_id, import_row_id("collection", "notes"));
    EXPECT_FALSE(state.notes_from_v1);
  }
}

// A setting row is merged with the catalogue row its property_id names: kind comes from the
// catalogue, the name from whichever source has one, and a deletion time on either side marks the
// setting deleted.
TEST(WalkPropertyRecords, NamesTypesOrdersAndDeletionTimes) {
  struct Case {
    std::string settings;  // the property_settings row of id "s"
    std::string kind;
    std::string name;
    int64_t position;
    bool deleted;
  };
  // An empty custom name falls back to the catalogue's name; a row whose property is not in the
  // catalogue takes its binding key, or "Property" without one. Orders may be numbers or padded
  // text and round half away from zero: 2.5 gives 3 and -2.5 gives -3. 1e30 is clamped to the
  // largest int64_t, while "x" and true count as 0. A missing or empty data_type reads as "text".
  // "gone" is deleted through its catalogue row, and a bare date is enough as a deletion time.
  const Case cases[] = {
      {R"({"collection_id":"c","property_id":"due","custom_display_name":""})", "datetime", "Due", 0, false},
      {R"({"collection_id":"c","property_id":"nope","binding_key":"due_date"})", "text", "due_date", 0, false},
      {R"({"collection_id":"c","property_id":"nope"})", "text", "Property", 0, false},
      {R"({"custom_display_name":"Mine","property_id":"due"})", "datetime", "Mine", 0, false},
      {R"({"property_id":"due","display_order":" 2.5 "})", "datetime", "Due", 3, false},
      {R"({"property_id":"due","display_order":2.5})", "datetime", "Due", 3, false},
      {R"({"property_id":"due","display_order":-2.5})", "datetime", "Due", -3, false},
      {R"({"property_id":"due","display_order":"x"})", "datetime", "Due", 0, false},
      {R"({"property_id":"due","display_order":true})", "datetime", "Due", 0, false},
      {R"({"property_id":"due","display_order":1e30})", "datetime", "Due", std::numeric_limits<int64_t>::max(),
       false},
      {R"({"property_id":"gone"})", "text", "Old", 0, true},
      {R"({"property_id":"due","deleted_at":"2024-01-01"})", "datetime", "Due", 0, true},
      {R"({"property_id":"blank"})", "text", "Blank", 0, false},
  };
  V1Copy catalogue = v1_of({{"properties",
                             {{"due", R"({"data_type":"datetime","name":"Due"})"},
                              {"gone", R"({"data_type":"","name":"Old","deleted_at":"2023-05-01T10:00:00Z"})"},
                              {"blank", R"({"name":"Blank"})"}}}});
  for (const auto& c : cases) {
    // A fresh copy for each case keeps the setting rows of earlier cases out, so "s" is always the
    // row under test.
    V1Copy v1 = catalogue;
    v1.tables["property_settings"].push_back(V1Row{"s", test_support::js(c.settings), std::nullopt});
    ConversionState state;
    run_passes(state, v1, 3);
    const V1PropertySetting& r = state.settings_by_id.at("s");
    EXPECT_EQ(r.kind, c.kind) << c.settings;
    EXPECT_EQ(r.name, c.name) << c.settings;
    EXPECT_EQ(r.position, c.position) << c.settings;
    EXPECT_EQ(r.deleted_at.has_value(), c.deleted) << c.settings;
    // The expectation is read off the case's own text: "nope" is the one property id used here
    // that the catalogue lacks. A new case with another unknown id would need this condition
    // extended.
    EXPECT_EQ(r.catalogue_document.has_value(), c.settings.find("nope") == std::string::npos) << c.settings;
  }
}

TEST(WalkPropertyRecords, LookupsByCollectionKeyCatalogueAndName) {
  // s1 and s2 share collection, catalogue property and binding key, so they collide in several
  // lookups at once. s5 has no collection, and s6 names a property that is not in the catalogue.
  V1Copy v1 = v1_of({{"properties", {{"cat", R"({"data_type":"text","name":"Due"})"},
                                     {"ttl", R"({"data_type":"title","name":"Name"})"}}},
                     {"property_settings",
                      {{"s1", R"({"collection_id":"c","property_id":"cat","binding_key":"due","display_order":5})"},
                       {"s2", R"({"collection_id":"c","property_id":"cat","binding_key":"due","custom_display_name":"due","display_order":1})"},
                       {"s3", R"({"collection_id":"c","property_id":"ttl","display_order":9})"},
                       {"s4", R"({"collection_id":"c","custom_display_name":"Late","deleted_at":"2024-01-01"})"},
                       {"s5", R"({"property_id":"cat"})"},
                       {"s6", R"({"collection_id":"d","property_id":"missing"})"}}}});
  ConversionState state;
  run_passes(state, v1, 3);
  const KeyRewriter& k = *state.keys;
  // Live rows go by display order, 1, 5 and 9. s4 has no order and so position 0, which would put
  // it in front, but deleted rows come after the live ones.
  EXPECT_EQ(state.settings_by_collection.at("c"), (std::vector<std::string>{"s2", "s1", "s3", "s4"}));
  // A row without a collection is filed under the empty id rather than dropped, and
  // property_collection agrees with that.
  EXPECT_EQ(state.settings_by_collection.at(""), (std::vector<std::string>{"s5"}));
  EXPECT_EQ(k.property_collection.at("s5"), "");
  EXPECT_EQ(k.binding_by_collection.at(ScopedKey{"c", "due"}), "s2");  // the later row wins
  EXPECT_EQ(k.catalog_binding.at(ScopedKey{"c", "cat"}), "s1");       // the first row wins
  // This list crosses collections and does not follow display order, which would put s2 before s1.
  // An id missing from the catalogue is still listed, as s6 shows.
  EXPECT_EQ(k.catalog_properties.at("cat"), (std::vector<std::string>{"s1", "s2", "s5"}));
  EXPECT_EQ(k.catalog_properties.at("missing"), (std::vector<std::string>{"s6"}));
  EXPECT_EQ(state.catalogue_bindings.at("cat"), k.catalog_properties.at("cat"));
  // After this pass the title property is the one special binding. The "@date" bindings are added
  // later, by the value survey.
  EXPECT_EQ(k.special_bindings.size(), 1u);
  EXPECT_EQ(k.special_bindings.at("s3"), "@title");
  // Due and due: one key, the first in property order.
  EXPECT_EQ(k.property_by_name.at(ScopedKey{"c", "due"}), "s2");
  // The stored names are lower-cased in the same way as the keys of property_by_name, so "Due" of
  // s1 and "due" of s2 come out equal.
  EXPECT_EQ(k.property_names.at("s1"), "due");
  EXPECT_EQ(k.property_names.at("s2"), "due");
  EXPECT_EQ(k.property_names.at("s3"), "name");
  // A deleted property can still be found by its name.
  EXPECT_EQ(k.property_by_name.at(ScopedKey{"c", "late"}), "s4");
}

TEST(WalkPropertyRecords, ARepeatedIdIsListedOnceUnderItsLastCollection) {
  V1Copy v1 = v1_of({{"property_settings", {{"s", R"({"collection_id":"a"})"}, {"s", R"({"collection_id":"b"})"}}}});
  ConversionState state;
  run_passes(state, v1, 3);
  // The key "a" stays behind with an empty list, so code that reads this lookup has to expect an
  // empty list as well as an absent key.
  EXPECT_TRUE(state.settings_by_collection.at("a").empty());
  EXPECT_EQ(state.settings_by_collection.at("b"), (std::vector<std::string>{"s"}));
  EXPECT_EQ(state.settings_by_id.at("s").collection_id, "b");
}

TEST(WalkRowIndex, EntriesChildCollectionsAndAttachments) {
  // x has no collection but is a parent, z has a parent but no collection, and o names a parent
  // that is not among the entries. These are the gaps the child index has to pass over.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"p1", R"({"collection_id":"p"})"},
      {"p2", R"({"collection_id":"p"})"},
      {"x", R"({"name":"no collection"})"},
      {"y", R"({"collection_id":"q","parent_entry_id":"x"})"},
      {"z", R"({"parent_entry_id":"p1"})"},
      {"o", R"({"collection_id":"q","parent_entry_id":"elsewhere"})"},
      {"s", R"({"collection_id":"p","parent_entry_id":"p2"})"},
  };
  // p's entries have 3 children in a, 3 in b and 5 in c (and one in p itself).
  int n = 0;
  // The groups are added in the order b, c, a, so that a standing before b in the result can only
  // come from the tie rule and not from row order.
  for (const auto& [collection, count] : std::vector<std::pair<std::string, int>>{{"b", 3}, {"c", 5}, {"a", 3}}) {
    for (int i = 0; i < count; ++i) {
      // n runs on across the three groups and keeps the eleven ids k0 to k10 distinct.
      entries.emplace_back("k" + std::to_string(n++), R"({"collection_id":")" + collection + R"(","parent_entry_id":"p1"})");
    }
  }
  V1Copy v1 = v1_of({{"tags", {{"t2", "{}"}, {"t1", "{}"}}},
                     {"entries", {entries.begin(), entries.end()}},
                     {"attachments",
                      {{"a1", R"({"storage_path":"u/1.png"})"}, {"a2", R"({"storage_path":""})"}, {"a3", "{}"}}}});
  ConversionState state;
  run_passes(state, v1, 6);
  EXPECT_EQ(state.tag_ids, (std::set<std::string, std::less<>>{"t1", "t2"}));
  EXPECT_EQ(state.entry_docs.size(), entries.size());
  EXPECT_EQ(state.entry_collections.at("x"), "");
  // Most children first, then by collection id: c has 5, a and b have 3 each, p has 1. z adds
  // nothing, because it has no collection to list.
  EXPECT_EQ(state.keys->child_collections.at("p"), (std::vector<std::string>{"c", "a", "b", "p"}));
  // The index is keyed by the parent's collection. No entry has a parent in q, and y's parent x
  // has no collection, so neither "q" nor the empty id becomes a key.
  EXPECT_FALSE(state.keys->child_collections.contains("q"));
  EXPECT_FALSE(state.keys->child_collections.contains(""));
  EXPECT_EQ(state.known_attachments.size(), 3u);
  // Attachments are known with or without a path, but an empty path (a2) and an absent one (a3)
  // give no pair for matching URLs.
  EXPECT_EQ(state.url_pairs, (std::vector<std::pair<std::string, std::string>>{{"u/1.png", "a1"}}));
}

// In value_survey_db the first of these has a storage path and the second has none, so a value can
// refer to the second by its id but not by a URL.
constexpr std::string_view kAtt1 = "11111111-1111-1111-1111-111111111111";
constexpr std::string_view kAtt2 = "22222222-2222-2222-2222-222222222222";

// The common database of the later tests: one collection "c" with two dated entries, one setting
// for each kind of value, and the given documents as entry_values rows. The result is the caller's
// own copy, and several tests append rows to it before running the passes.
V1Copy value_survey_db(std::vector<std::pair<std::string, std::string>> values) {
  V1Copy v1 = v1_of({
      {"properties",
       {{"dt", R"({"data_type":"datetime"})"},
        {"img", R"({"data_type":"image"})"},
        {"rel", R"({"data_type":"relation"})"},
        {"tag", R"({"data_type":"multi_tag"})"}}},
      {"property_settings",
       {{"when", R"({"collection_id":"c","property_id":"dt","config":{"calendar_role":"when"}})"},
        {"when2", R"({"collection_id":"c","property_id":"dt","config":"{\"calendarRole\":\"when\"}"})"},
        {"where", R"({"collection_id":"c","property_id":"dt","config":{"calendar_role":"where","calendarRole":"when"}})"},
        {"img", R"({"collection_id":"c","property_id":"img"})"},
        {"rel", R"({"collection_id":"c","property_id":"rel"})"},
        {"tag", R"({"collection_id":"c","property_id":"tag"})"}}},
      {"entries",
       {{"e1", R"({"collection_id":"c","event_at":"2024-03-01T10:00:00Z"})"},
        {"e2", R"({"collection_id":"c","event_at":"2024-03-02T10:00:00Z"})"}}},
      {"attachments", {{std::string(kAtt1), R"({"storage_path":"s/one.png"})"}, {std::string(kAtt2), "{}"}}},
  });
  auto& rows = v1.tables["entry_values"];
  for (auto& [id, doc] : values) rows.push_back(V1Row{id, test_support::js(doc), std::nullopt});
  return v1;
}

// A "when" property can stand for the entry's own date if no value of it would be lost. One value
// that disagrees keeps the whole property as an ordinary date property and leaves a note.
TEST(WalkValueSurvey, WhenPropertiesBecomeTheEntriesDateOnlyWhenEveryValueAgrees) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    bool is_date;
    uint64_t kept;
  };
  // Less than a second apart still agrees: .999 after e1's time and half a second before e2's both
  // pass, while a full second fails. Two disagreeing values of one property make one note, not
  // two. An end may equal its start but not precede it, and an end without a start fails. A value
  // for an unknown entry fails if it holds a time and is harmless if it holds none. No values at
  // all means nothing disagrees.
  const Case cases[] = {
      {{{"v1", R"({"property_settings_id":"when","entry_id":"e1","datetime_value":"2024-03-01T10:00:00.999Z"})"},
        {"v2", R"({"property_settings_id":"when","entry_id":"e2","date_value":"2024-03-02T09:59:59.500Z"})"}},
       true, 0},
      {{{"v1", R"({"property_settings_id":"when","entry_id":"e1","datetime_value":"2024-03-01T10:00:01Z"})"},
        {"v2", R"({"property_settings_id":"when","entry_id":"e1","datetime_value":"2024-03-01T10:00:02Z"})"}},
       false, 1},
      {{{"v1", R"({"property_settings_id":"when","entry_id":"e1","datetime_value":"2024-03-01T10:00:00Z","datetime_end_value":"2024-03-01T09:00:00Z"})"}},
       false, 1},
      {{{"v1", R"({"property_settings_id":"when","entry_id":"e1","datetime_value":"2024-03-01T10:00:00Z","date_end_value":"2024-03-01T10:00:00Z"})"}},
       true, 0},
      {{{"v1", R"({"property_settings_id":"when","entry_id":"nobody"})"}}, true, 0},
      {{{"v1", R"({"property_settings_id":"when","entry_id":"nobody","datetime_value":"2024-03-01T10:00:00Z"})"}},
       false, 1},
      {{{"v1", R"({"property_settings_id":"when","entry_id":"e1","datetime_end_value":"2024-03-01T10:00:00Z"})"}},
       false, 1},
      {{}, true, 0},
  };
  for (const auto& c : cases) {
    V1Copy v1 = value_survey_db(c.values);
    ConversionState state;
    run_passes(state, v1, 7);
    EXPECT_EQ(state.start_end_settings.contains("when"), c.is_date) << c.values.size();
    EXPECT_EQ(state.keys->special_bindings.contains("when"), c.is_date);
    // when2 has no values in any case and "where" does not have the role, so the count speaks for
    // "when" alone.
    EXPECT_EQ(note_count(state, "startEndPairKeptAsDateProperty"), c.kept);
    // A config held as JSON text reads like the object; "calendar_role" hides "calendarRole".
    EXPECT_TRUE(state.start_end_settings.contains("when2"));
    EXPECT_EQ(state.keys->special_bindings.at("when2"), "@date");
    EXPECT_FALSE(state.start_end_settings.contains("where"));
  }
}

TEST(WalkValueSurvey, ImageRelationAndTagValues) {
  // v1 holds a JSON list of two attachment ids inside its text. v2 and v3 are outside URLs, while
  // v4 is a URL whose path ends in the storage path of the first attachment. v7 holds no value,
  // and v8 names a setting that does not exist.
  V1Copy v1 = value_survey_db({
      {"v1", R"({"property_settings_id":"img","entry_id":"e1","text_value":"[\")" + std::string(kAtt1) + R"(\",\")" +
                 std::string(kAtt2) + R"(\"]"})"},
      {"v2", R"({"property_settings_id":"img","entry_id":"e2","text_value":"https://example.com/a.png"})"},
      {"v3", R"({"property_settings_id":"img","entry_id":"e2","text_value":"https://example.com/b.png"})"},
      {"v4", R"({"property_settings_id":"img","entry_id":"e2","text_value":"https://cdn/s/one.png?x=1"})"},
      {"v5", R"({"property_settings_id":"rel","entry_id":"e1","json_value":null})"},
      {"v6", R"({"property_settings_id":"tag","entry_id":"e1","text_value":"t1","json_value":"[\"t2\",3,\"\"]"})"},
      {"v7", R"({"property_settings_id":"tag","entry_id":"e2"})"},
      {"v8", R"({"property_settings_id":"unknown","text_value":"x"})"},
  });
  ConversionState state;
  run_passes(state, v1, 7);
  // Files are counted per entry and setting: the two ids of v1 give 2 for e1. For e2 just v4
  // counts, since it resolves to a stored attachment.
  EXPECT_EQ(state.file_value_counts.at({"e1", "img"}), 2u);
  EXPECT_EQ(state.file_value_counts.at({"e2", "img"}), 1u);
  // Two outside URLs on one image property ask for one link property between them, with an id
  // derived from the setting's id.
  EXPECT_EQ(state.link_property_ids.size(), 1u);
  EXPECT_EQ(state.link_property_ids.at("img"), import_row_id("link-property", "img"));
  // v5 belongs to the relation but its value is null, so it carries no text worth a companion.
  EXPECT_TRUE(state.text_property_ids.empty());
  // The text value comes first, then the list read from JSON text. The number 3 is dropped, but
  // the empty text is kept at this stage.
  EXPECT_EQ(state.tag_values.at("tag"), (std::vector<std::string>{"t1", "t2", ""}));
}

TEST(WalkValueSurvey, RelationValuesThatCarryTextGetACompanion) {
  struct Case {
    std::string value;
    bool companion;
  };
  // Null, empty text and an empty list carry nothing. Zero, false and an object do, although none
  // of them names an entry: what counts is whether a value is present, not whether it is truthy.
  const Case cases[] = {
      {R"({"json_value":null})", false},     {R"({"json_value":0})", true},   {R"({"json_value":false})", true},
      {R"({"json_value":""})", false},       {R"({"json_value":[]})", false}, {R"({"json_value":{"a":1}})", true},
      {R"({"text_value":"see Anna"})", true}, {R"({"text_value":""})", false},
  };
  for (const auto& c : cases) {
    json::Value doc = test_support::js(c.value);
    // The rows name no entry, so the decision rests on the value alone.
    doc.set("property_settings_id", "rel");
    V1Copy v1 = value_survey_db({});
    v1.tables["entry_values"].push_back(V1Row{"v", doc, std::nullopt});
    ConversionState state;
    run_passes(state, v1, 7);
    EXPECT_EQ(state.text_property_ids.contains("rel"), c.companion) << c.value;
    if (c.companion) {
      EXPECT_EQ(state.text_property_ids.at("rel"), import_row_id("text-property", "rel"));
    }
  }
}

TEST(WalkTagOptions, SortedOptionsThenTheValuesTheyDidNotList) {
  // "new" is used by two values and listed by no tag row, while "a" and "b" are both used and
  // listed. v3 belongs to a date property and must leave no trace among the options.
  V1Copy v1 = value_survey_db({
      {"v1", R"({"property_settings_id":"tag","text_value":"b","json_value":["new","a"]})"},
      {"v2", R"({"property_settings_id":"tag","json_value":["new"]})"},
      {"v3", R"({"property_settings_id":"where"})"},
  });
  // A property of type "tag" is treated like the "multi_tag" one. Its two settings have no
  // collection, one with a single unlisted value and one with nothing.
  v1.tables["properties"].push_back(V1Row{"tg2", test_support::js(R"({"data_type":"tag"})"), std::nullopt});
  v1.tables["property_settings"].push_back(V1Row{"only", test_support::js(R"({"property_id":"tg2"})"), std::nullopt});
  v1.tables["property_settings"].push_back(V1Row{"empty", test_support::js(R"({"property_id":"tg2"})"), std::nullopt});
  v1.tables["entry_values"].push_back(V1Row{"v4", test_support::js(R"({"property_settings_id":"only","text_value":"z"})"), std::nullopt});
  v1.tables["entry_values"].push_back(V1Row{"v5", test_support::js(R"({"property_settings_id":"empty"})"), std::nullopt});
  // a and b tie, because the text "1" is read as the number 1, and they stay in the order a, b. d
  // names an empty setting, and e uses the key property_settings_id instead of
  // property_setting_id, so neither is an option of "tag".
  v1.tables["tags"] = {
      V1Row{"a", test_support::js(R"({"property_setting_id":"tag","sort_order":1})"), std::nullopt},
      V1Row{"b", test_support::js(R"({"property_setting_id":"tag","sort_order":"1"})"), std::nullopt},
      V1Row{"c", test_support::js(R"({"property_setting_id":"tag","sort_order":2})"), std::nullopt},
      V1Row{"d", test_support::js(R"({"property_setting_id":""})"), std::nullopt},
      V1Row{"e", test_support::js(R"({"property_settings_id":"tag"})"), std::nullopt},
  };
  ConversionState state;
  run_passes(state, v1, 8);
  EXPECT_EQ(state.tag_options_by_setting.at("tag"), (std::vector<std::string>{"a", "b", "c", "new"}));
  EXPECT_EQ(state.tag_options_by_setting.at("only"), (std::vector<std::string>{"z"}));
  EXPECT_TRUE(state.tag_options_by_setting.at("empty").empty());
  // The three are "tag", "only" and "empty": a tag property gets a list even when it has no
  // options.
  EXPECT_EQ(state.tag_options_by_setting.size(), 3u);
  // One note for "new", although two values use it, and one for "z".
  EXPECT_EQ(note_count(state, "tagValueNotAmongItsPropertyOptions"), 2u);
}

TEST(WalkRelationPairs, TwoLiveRowsFromOneEntryThroughOneProperty) {
  // For e2, r4 is deleted and drops out, but "soon" is not a readable time, so r5 stays live and
  // makes a pair with r3. A missing source entry and one that is not text both read as the empty
  // id, which brings r6 and r7 together.
  V1Copy v1 = v1_of({{"entry_relations",
                      {{"r1", R"({"from_entry_id":"e1","property_settings_id":"p"})"},
                       {"r2", R"({"from_entry_id":"e1","property_settings_id":"p"})"},
                       {"r3", R"({"from_entry_id":"e2","property_settings_id":"p"})"},
                       {"r4", R"({"from_entry_id":"e2","property_settings_id":"p","deleted_at":"2024-01-01"})"},
                       {"r5", R"({"from_entry_id":"e2","property_settings_id":"p","deleted_at":"soon"})"},
                       {"r6", R"({"property_settings_id":"q"})"},
                       {"r7", R"({"from_entry_id":7,"property_settings_id":"q"})"}}}});
  ConversionState state;
  run_passes(state, v1, 9);
  using Pairs = std::set<std::pair<std::string, std::string>>;
  EXPECT_EQ(state.multi_relation_pairs, (Pairs{{"", "q"}, {"e1", "p"}, {"e2", "p"}}));
  EXPECT_EQ(state.several_link_relation_settings, (std::unordered_set<std::string>{"p", "q"}));
}

TEST(WalkPrimaryFiles, PropertiesWithSeveralFilesOnOneEntry) {
  struct Case {
    std::vector<std::string> rows;  // entry_attachments documents
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> want;  // properties in the set, "photo" for the made one
  };
  // Files count per entry, so one row on e1 and one on e2 do not add up, while one row and one
  // file value on e1 make 2. An unreadable deletion time leaves a row live: beside a deleted row
  // that is 1 file, beside a live one 2. The role must be exactly "primary". Rows with an unknown
  // or absent property go to the collection's image property, here img. Rows of an entry that does
  // not exist are not counted.
  const Case cases[] = {
      {{R"({"role":"primary","entry_id":"e1","property_settings_id":"img"})",
        R"({"role":"primary","entry_id":"e1","property_settings_id":"img"})"},
       {}, {"img"}},
      {{R"({"role":"primary","entry_id":"e1","property_settings_id":"img"})",
        R"({"role":"primary","entry_id":"e2","property_settings_id":"img"})"},
       {}, {}},
      {{R"({"role":"primary","entry_id":"e1","property_settings_id":"img"})"},
       {{"v1", R"({"property_settings_id":"img","entry_id":"e1","text_value":")" + std::string(kAtt2) + R"("})"}},
       {"img"}},
      {{R"({"role":"primary","entry_id":"e1","property_settings_id":"img","deleted_at":"2024-01-01"})",
        R"({"role":"primary","entry_id":"e1","property_settings_id":"img","deleted_at":"not a time"})"},
       {}, {}},
      {{R"({"role":"primary","entry_id":"e1","property_settings_id":"img","deleted_at":"not a time"})",
        R"({"role":"primary","entry_id":"e1","property_settings_id":"img"})"},
       {}, {"img"}},
      {{R"({"role":"Primary","entry_id":"e1","property_settings_id":"img"})",
        R"({"entry_id":"e1","property_settings_id":"img"})"},
       {}, {}},
      {{R"({"role":"primary","entry_id":"e1","property_settings_id":"unknown"})", R"({"role":"primary","entry_id":"e1"})"},
       {}, {"img"}},
      {{R"({"role":"primary","entry_id":"stranger","property_settings_id":"img"})",
        R"({"role":"primary","entry_id":"stranger","property_settings_id":"img"})"},
       {}, {}},
  };
  for (const auto& c : cases) {
    V1Copy v1 = value_survey_db(c.values);
    auto& rows = v1.tables["entry_attachments"];
    for (size_t i = 0; i < c.rows.size(); ++i) rows.push_back(V1Row{"r" + std::to_string(i), test_support::js(c.rows[i]), std::nullopt});
    ConversionState state;
    run_passes(state, v1, 10);
    std::unordered_set<std::string> want(c.want.begin(), c.want.end());
    EXPECT_EQ(state.multi_file_image_settings, want) << c.rows.front();
  }
}

// r1 names no property and r2 an unknown one. The collection has no image property to take them,
// so both fall to the made one, and together they are the two files that put it in the set.
TEST(WalkPrimaryFiles, WithoutAnImagePropertyTheFilesGoToTheMadePhotoProperty) {
  V1Copy v1 = v1_of({{"entries", {{"e1", R"({"collection_id":"c"})"}}},
                     {"entry_attachments",
                      {{"r1", R"({"role":"primary","entry_id":"e1"})"},
                       {"r2", R"({"role":"primary","entry_id":"e1","property_settings_id":"nope"})"}}}});
  ConversionState state;
  run_passes(state, v1, 10);
  // The id is derived from the collection id, so a collection has one made photo property however
  // many files need it.
  const std::string photo = import_row_id("photo-property", "c");
  EXPECT_EQ(state.multi_file_image_settings, (std::unordered_set<std::string>{photo}));
  EXPECT_EQ(state.photo_properties.at("c"), photo);
}

TEST(WalkPrimaryFiles, NoTableNoSet) {
  // The base database has no entry_attachments table, and the pass must accept that as no rows.
  V1Copy v1 = value_survey_db({});
  ConversionState state;
  run_passes(state, v1, 10);
  EXPECT_TRUE(state.multi_file_image_settings.empty());
}

}  // namespace
}  // namespace tw::importer
