// The walk's tag, collection and collection-view phases on small v1 databases.
#include "core/importer/walk/phases.h"

#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/convert/property_settings.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/source/v1_time.h"
#include "core/importer/walk/prepasses.h"

namespace tw::importer {
namespace {

using test_support::command_texts;
using test_support::commands_of;
using test_support::js;
using test_support::note_count;
using test_support::v1_of;

// Runs the tag, collection and collection-view phases in stages and checks commands, fates, notes
// and the state they share. prepare_walk attaches the v1 copy and runs the prepasses, and has to
// come before any phase. convert_tags returns the tag ids of each collection, which
// convert_collections then uses up; run_views carries on through property settings to the views,
// whose results arrive as updates to collections already created. The state points at the copy, so
// the copy has to live as long as the state.
void prepare_walk(ConversionState& state, const V1Copy& v1) {
  state.v1 = &v1;
  run_prepasses(state);
}

// Dereferences the parsed time without a check, so it may only be given text that is a valid v1
// time.
int64_t ms(std::string_view text) { return *parse_v1_time_ms(text); }

TEST(WalkTags, TagsKeepTheirIdsAndTimes) {
  // row_times says whether a SetRowTimes command must follow the CreateTag.
  struct Case {
    std::string doc;
    std::optional<int64_t> deletion_time;
    core::CreateTag want;
    bool row_times;
  };
  // Equal creation and update times need no extra command, but an update time without a creation
  // time does. An empty colour becomes no colour, while a missing name becomes an empty one. A
  // deletion time of 42 from the options replaces the 2023 date of a deleted tag. It does not
  // touch the last tag, whose deleted_at cannot be parsed and which therefore stays live.
  const Case cases[] = {
      {R"({"name":"Red","color":"red","created_at":"2024-01-01","updated_at":"2024-01-01"})", std::nullopt,
       {"t", "Red", "red", ms("2024-01-01"), std::nullopt}, false},
      {R"({"name":"Red","created_at":"2024-01-01","updated_at":"2024-02-01"})", std::nullopt,
       {"t", "Red", std::nullopt, ms("2024-01-01"), std::nullopt}, true},
      {R"({"color":"","updated_at":"2024-02-01"})", std::nullopt, {"t", "", std::nullopt, std::nullopt, std::nullopt},
       true},
      {R"({"name":"Old","deleted_at":"2023-03-03"})", std::nullopt,
       {"t", "Old", std::nullopt, std::nullopt, ms("2023-03-03")}, false},
      {R"({"name":"Old","deleted_at":"2023-03-03"})", 42, {"t", "Old", std::nullopt, std::nullopt, 42}, false},
      {R"({"name":"Live","deleted_at":"never"})", 42, {"t", "Live", std::nullopt, std::nullopt, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    V1Copy v1 = v1_of({{"tags", {{"t", c.doc}}}});
    ConversionState state;
    state.options.deletion_time = c.deletion_time;
    prepare_walk(state, v1);
    convert_tags(state, state);
    const auto& slot = state.slot(Slot::Tags);
    // The size is asserted first because the lines below index the slot. Slot 0 must hold the tag
    // and slot 1 its times.
    ASSERT_EQ(slot.size(), c.row_times ? 2u : 1u) << c.doc;
    EXPECT_EQ(std::get<core::CreateTag>(slot[0]), c.want) << c.doc;
    if (c.row_times) {
      const auto& times = std::get<core::SetRowTimes>(slot[1]);
      EXPECT_EQ(times.updated_at, ms("2024-02-01"));
      // The deletion time of a tag travels in CreateTag, so it must not appear in the time command
      // as well.
      EXPECT_FALSE(times.deleted_at.has_value());
    }
    EXPECT_EQ(*find_row_fate(state.tally, "tags", "t"), RowFate::imported());
  }
}

// Missing tag ids come from two sources: the values of a tag property, as a JSON list or as plain
// text, and the tag assignments of collections.
TEST(WalkTags, PlaceholdersForMissingTagsAndCollectionTagLists) {
  V1Copy v1 = v1_of({
      {"collections", {{"c1", R"({"name":"Books"})"}}},
      {"properties", {{"tg", R"({"data_type":"multi_tag"})"}}},
      {"property_settings", {{"p", R"({"collection_id":"c1","property_id":"tg"})"}}},
      {"entry_values",
       {{"v1", R"({"property_settings_id":"p","json_value":["1234567890ab","known"]})"},
        {"v2", R"({"property_settings_id":"p","text_value":"1234567890ab"})"},
        {"v3", R"({"property_settings_id":"p","text_value":"äöüßéèàç€x"})"}}},
      {"tags", {{"known", R"({"name":"Known"})"}}},
      {"collection_tag_assignments",
       {{"a1", R"({"collection_id":"c1","tag_id":"known"})"},
        {"a2", R"({"collection_id":"c1","tag_id":"orphan"})"},
        {"a3", R"({"collection_id":"c1","tag_id":"known"})"},
        {"a4", R"({"collection_id":"gone","tag_id":"known"})"},
        {"a5", R"({"collection_id":"c1"})"}}},
  });
  ConversionState state;
  prepare_walk(state, v1);
  CollectionTags tags = convert_tags(state, state);
  std::vector<std::pair<std::string, std::string>> made;
  for (const auto* t : commands_of<core::CreateTag>(state, Slot::Tags)) made.emplace_back(t->id, t->name);
  // Existing tags come first, then placeholders for ids found in values, then those from
  // assignments. The id used by both v1 and v2 gives one tag. The name takes the first eight
  // characters, not bytes: eight bytes of the accented id would hold just four letters. An id
  // shorter than that, like orphan, is used whole.
  EXPECT_EQ(made, (std::vector<std::pair<std::string, std::string>>{{"known", "Known"},
                                                                   {"1234567890ab", "Missing tag 12345678"},
                                                                   {"äöüßéèàç€x", "Missing tag äöüßéèàç"},
                                                                   {"orphan", "Missing tag orphan"}}));
  // The note is not a count of placeholder tags: three are made above, and it stands at two.
  EXPECT_EQ(note_count(state, "placeholderTagForMissingTagId"), 2u);
  // The list follows the assignment rows and keeps the repeated known. Rows a4 and a5 add nothing,
  // and no entry appears for the collection that does not exist.
  EXPECT_EQ(tags, (CollectionTags{{"c1", {"known", "orphan", "known"}}}));
  EXPECT_EQ(*find_row_fate(state.tally, "collection_tag_assignments", "a1"), RowFate::converted("collection tags"));
  EXPECT_EQ(*find_row_fate(state.tally, "collection_tag_assignments", "a4"), RowFate::dropped("collection missing"));
  EXPECT_EQ(*find_row_fate(state.tally, "collection_tag_assignments", "a5"), RowFate::dropped("collection missing"));
}

// Joins the slots in the order they are asked for, not in the order the walk would use.
std::vector<std::string> slot_texts(const ConversionState& state, std::initializer_list<Slot> slots) {
  std::vector<std::string> out;
  for (Slot s : slots) {
    for (auto& t : command_texts(state.slot(s))) out.push_back(std::move(t));
  }
  return out;
}

// c1 counts as the pages collection because it is protected and has the body mode blocks. The name
// Pages then decides whether it is renamed.
TEST(WalkCollections, PagesBecomesNotesAndOtherCollectionsKeepTheirNames) {
  V1Copy v1 = v1_of({
      {"collections",
       {{"c1", R"({"name":"Pages","is_protected":true,"body_mode":"blocks","emoji":"📄","created_at":"2024-05-01"})"},
        {"c2", R"({"name":"","description":"Read","deleted_at":"2024-06-01"})"},
        {"c3", R"({"name":"Books","emoji":""})"}}},
      {"collection_tag_assignments", {{"a1", R"({"collection_id":"c3","tag_id":"t"})"}}},
  });
  ConversionState state;
  prepare_walk(state, v1);
  CollectionTags tags = convert_tags(state, state);
  convert_collections(state, state, tags);
  const auto made = commands_of<core::CreateCollection>(state, Slot::Collections);
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0]->name, "Notes");
  EXPECT_EQ(made[0]->icon, "📄");
  EXPECT_EQ(made[0]->created_at, ms("2024-05-01"));
  EXPECT_TRUE(made[0]->settings->tree);
  EXPECT_EQ(made[1]->name, "Untitled");
  EXPECT_EQ(made[1]->description, "Read");
  EXPECT_EQ(made[1]->deleted_at, ms("2024-06-01"));
  // Without assignments the tags stay unset, which is different from an empty list.
  EXPECT_FALSE(made[1]->tags.has_value());
  EXPECT_EQ(made[2]->name, "Books");
  EXPECT_FALSE(made[2]->icon.has_value());
  EXPECT_EQ(made[2]->tags, (std::vector<std::string>{"t"}));
  // convert_collections takes the lists out of the map it is given, so the map cannot be used for
  // a second run.
  EXPECT_TRUE(tags.empty());
  EXPECT_EQ(note_count(state, "pagesCollectionRenamedNotes"), 1u);
  // The renaming is recorded by table, row and field, since the new name no longer matches what v1
  // holds.
  EXPECT_EQ(state.replaced_fields, (std::set<ReplacedField>{{"collections", "c1", "name"}}));
  EXPECT_EQ(*find_row_fate(state.tally, "collections", "c1"),
            RowFate::converted("the protected Page collection → Notes (decision 130)"));
  EXPECT_EQ(*find_row_fate(state.tally, "collections", "c3"), RowFate::imported());
  // Notes from v1: no "Page" property, but a "Children" one.
  EXPECT_TRUE(state.slot(Slot::Properties).empty());
  const auto late = commands_of<core::CreateProperty>(state, Slot::LateProperties);
  ASSERT_EQ(late.size(), 1u);
  // The id is derived from a fixed text, which lets the expected value be computed here without
  // reading it from the output.
  EXPECT_EQ(late[0]->id, import_row_id("property", "notes/children"));
  EXPECT_EQ(late[0]->collection_id, "c1");
  EXPECT_EQ(late[0]->name, "Children");
  EXPECT_EQ(late[0]->kind, core::PropertyKind::Children);
  EXPECT_EQ(late[0]->order_key, "100001000000");
  // This property is left out of the kinds lookup, unlike the Page property made for a new Notes
  // collection further down.
  EXPECT_FALSE(state.property_kinds.contains(late[0]->id));
}

// Only the name differs from the case above in how c1 is treated: it still gets the fate of the
// pages collection, but there is no renaming, no note and no replaced field.
TEST(WalkCollections, APagesCollectionWithAnotherNameKeepsIt) {
  V1Copy v1 = v1_of({{"collections", {{"c1", R"({"name":"My pages","is_protected":true,"body_mode":"blocks"})"}}},
                     {"properties", {{"sub", R"({"data_type":"subentries"})"}}},
                     {"property_settings", {{"p", R"({"collection_id":"c1","property_id":"sub"})"}}}});
  ConversionState state;
  prepare_walk(state, v1);
  CollectionTags tags = convert_tags(state, state);
  convert_collections(state, state, tags);
  EXPECT_EQ(commands_of<core::CreateCollection>(state, Slot::Collections)[0]->name, "My pages");
  EXPECT_EQ(note_count(state, "pagesCollectionRenamedNotes"), 0u);
  EXPECT_TRUE(state.replaced_fields.empty());
  EXPECT_EQ(*find_row_fate(state.tally, "collections", "c1"),
            RowFate::converted("the protected Page collection → Notes (decision 130)"));
  // Its own child property stands for "Children".
  EXPECT_TRUE(state.slot(Slot::LateProperties).empty());
}

// With no pages collection to take them in, folders may need a Notes collection made for them.
TEST(WalkCollections, FoldersWithoutPagesMakeNotes) {
  const std::string notes = import_row_id("collection", "notes");
  struct Case {
    std::vector<std::pair<std::string, std::string>> folders;
    bool made;
  };
  // A lone folder with is_root set to true makes nothing. Notes appears once there is more than
  // that: a second folder whose is_root is the text "true", or a single folder without the flag.
  const Case cases[] = {
      {{}, false},
      {{{"f1", R"({"is_root":true})"}}, false},
      {{{"f1", R"({"is_root":true})"}, {"f2", R"({"is_root":"true"})"}}, true},
      {{{"f1", R"({"name":"Work"})"}}, true},
  };
  for (const auto& c : cases) {
    V1Copy v1 = v1_of({{"collections", {{"c1", R"({"name":"Books"})"}}}, {"folders", c.folders}});
    ConversionState state;
    prepare_walk(state, v1);
    CollectionTags tags = convert_tags(state, state);
    convert_collections(state, state, tags);
    if (!c.made) {
      // The one command left is the creation of Books, so nothing was added.
      EXPECT_EQ(slot_texts(state, {Slot::Collections}).size(), 1u);
      EXPECT_TRUE(state.slot(Slot::Properties).empty());
      EXPECT_TRUE(state.slot(Slot::LateProperties).empty());
      continue;
    }
    const auto collections = commands_of<core::CreateCollection>(state, Slot::Collections);
    ASSERT_EQ(collections.size(), 2u);
    // The made collection comes after those from v1 and has no order key.
    EXPECT_EQ(collections[0]->id, "c1");
    const core::CreateCollection& made = *collections[1];
    EXPECT_EQ(made.id, notes);
    EXPECT_EQ(made.name, "Notes");
    // These four bytes are the UTF-8 form of the memo emoji, U+1F4DD.
    EXPECT_EQ(made.icon, "\xF0\x9F\x93\x9D");
    EXPECT_EQ(made.settings->one_entry_called, "note");
    EXPECT_EQ(made.settings->several_called, "notes");
    EXPECT_TRUE(made.settings->tree);
    EXPECT_FALSE(made.order_key.has_value());
    // Unlike a pages collection taken over from v1, a made one also gets a Page property. It goes
    // into the early slot and is registered in the kinds lookup, while Children waits in the late
    // slot.
    const auto page = commands_of<core::CreateProperty>(state, Slot::Properties);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]->id, import_row_id("property", "notes/document"));
    EXPECT_EQ(page[0]->name, "Page");
    EXPECT_EQ(page[0]->kind, core::PropertyKind::Document);
    EXPECT_EQ(page[0]->order_key, "100000000000");
    EXPECT_EQ(state.property_kinds.at(page[0]->id), core::PropertyKind::Document);
    const auto children = commands_of<core::CreateProperty>(state, Slot::LateProperties);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->collection_id, notes);
  }
}

// Goes through the phases in their required order. The tag map lives only here: one phase fills it
// and the next empties it.
void run_views(ConversionState& state, const V1Copy& v1) {
  prepare_walk(state, v1);
  CollectionTags tags = convert_tags(state, state);
  convert_collections(state, state, tags);
  convert_property_settings(state);
  convert_collection_views(state);
}

// An update is expected only when views, a layout or child columns leave something to store.
TEST(WalkCollectionViews, OnlyCollectionsThatGainSomethingAreUpdated) {
  struct Case {
    std::string doc;
    bool updated;
  };
  // Empty lists, an empty layout and unreadable presets add nothing. An empty object for child
  // columns does count, while an empty list in its place does not. Views may also be JSON held in
  // a string. In the last row the pages collection has no views, and being protected is not enough
  // for an update.
  const Case cases[] = {
      {R"({"views":[]})", false},
      {R"({"layout":""})", false},
      {R"({"layout":{}})", false},
      {R"({"layout":{"title":"name"}})", true},
      {R"({"presets":"not json"})", false},
      {R"({"presets":[]})", false},
      {R"({"subentry_columns":{}})", true},
      {R"({"subentry_columns":[]})", false},
      {R"({"views":"[{\"kind\":\"table\"}]"})", true},
      {R"({"views":[{"kind":"board"}],"is_protected":true,"body_mode":"blocks"})", true},
      {R"({"is_protected":true,"body_mode":"blocks"})", false},
  };
  for (const auto& c : cases) {
    V1Copy v1 = v1_of({{"collections", {{"c1", c.doc}}}});
    ConversionState state;
    run_views(state, v1);
    const auto updates = commands_of<core::UpdateCollection>(state, Slot::CollectionUpdates);
    ASSERT_EQ(updates.size(), c.updated ? 1u : 0u) << c.doc;
    if (!c.updated) continue;
    EXPECT_EQ(updates[0]->id, "c1");
    ASSERT_TRUE(updates[0]->settings.has_value());
    // The flag is read from the JSON text of the case: of the rows that expect an update, only the
    // protected one mentions is_protected.
    const bool notes = c.doc.find("is_protected") != std::string::npos;
    EXPECT_EQ(updates[0]->settings->show.has_value(), notes) << c.doc;
    if (notes) {
      EXPECT_EQ(updates[0]->settings->show->tab, "page");
    }
    // The update leaves the name unset, so it carries only settings.
    EXPECT_FALSE(updates[0]->name.has_value());
  }
}

// The v1 documents refer to properties by binding key, here due and pages. The result must use the
// ids of the settings rows, p1 and p2, not those of the property records, cat and pg.
TEST(WalkCollectionViews, ViewsLayoutsAndChildColumnsNamePropertiesById) {
  V1Copy v1 = v1_of({
      {"collections",
       {{"c1", R"({"name":"Books","views":[{"kind":"table","columns":["due"]},{"id":"mine","kind":"board"}],
                  "layout":{"property":"due"},"subentry_columns":{"c2":{"property":"pages"}}})"},
        {"c2", R"({"name":"Chapters"})"}}},
      {"properties", {{"cat", R"({"data_type":"text","name":"Due"})"}, {"pg", R"({"data_type":"number","name":"Pages"})"}}},
      {"property_settings",
       {{"p1", R"({"collection_id":"c1","property_id":"cat","binding_key":"due"})"},
        {"p2", R"({"collection_id":"c2","property_id":"pg","binding_key":"pages"})"}}},
  });
  ConversionState state;
  run_views(state, v1);
  const auto updates = commands_of<core::UpdateCollection>(state, Slot::CollectionUpdates);
  // c2 has no views or layout of its own, so being named in the child columns of c1 earns it no
  // update.
  ASSERT_EQ(updates.size(), 1u);
  const core::CollectionSettings& s = *updates[0]->settings;
  ASSERT_EQ(s.views.size(), 2u);
  EXPECT_EQ(s.views[0].id, "view-0");
  EXPECT_EQ(s.views[1].id, "mine");
  ASSERT_TRUE(s.card_layout.has_value());
  const std::string layout = command_texts(state.slot(Slot::CollectionUpdates))[0];
  // The quotes are part of the search, so an id is matched as a complete JSON string. p2 belongs
  // to c2, which shows that the key pages was looked up in the child collection and not in c1.
  EXPECT_NE(layout.find("\"p1\""), std::string::npos) << layout;
  EXPECT_NE(layout.find("\"p2\""), std::string::npos) << layout;
  // Keys that were replaced by ids are also remembered in the rewriter, those of the child
  // collection included.
  EXPECT_TRUE(state.keys->rewritten_keys.contains("due"));
  EXPECT_TRUE(state.keys->rewritten_keys.contains("pages"));
}

}  // namespace
}  // namespace tw::importer
