/*
 * Checks the per-item conversions on small JSON inputs chosen for their edge cases: colliding
 * keys, empty against missing text, members of the wrong type and unrecognised kinds. The preset
 * and view tests share one set of binding keys built by a helper, which spans two collections so
 * that key scoping shows in the results. The favourite, theme and name tests need no such state
 * and compare the output directly.
 */
#include "core/importer/convert/presets_views.h"

#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/keys/key_rewriter.h"

namespace tw::importer {
namespace {

using test_support::js;

// In c1 both "status" and "state" lead to p-status, which sets up a collision; "age" is bound only
// in kids, so it resolves only when a child's own collection is the scope.
ConversionState state_with_keys() {
  ConversionState state;
  state.keys->property_collection = {{"p-status", "c1"}, {"p-kid", "kids"}};
  state.keys->binding_by_collection.emplace(ScopedKey{"c1", "status"}, "p-status");
  state.keys->binding_by_collection.emplace(ScopedKey{"c1", "state"}, "p-status");
  state.keys->binding_by_collection.emplace(ScopedKey{"kids", "age"}, "p-kid");
  return state;
}

TEST(Presets, IdsNamesValuesAndBehaviour) {
  ConversionState state = state_with_keys();
  // The five items cover, in order: keys, empty and null members, a text behavior, children, and
  // an element that is no object.
  json::Value list = js(R"([
    {"values":{"state":1,"status":2,"mystery":3}},
    {"id":"","name":"","icon":"","behavior":null,"open_on_create":true,"skip":null},
    {"behavior":"text","open_on_create":true},
    {"children":[{"collection_id":7,"collectionId":"kids","count":2.0,"presetId":"p"},
                 {"collectionId":"kids","count":3,"values":{"age":4}}]},
    5
  ])");
  auto presets = convert_presets(state, "c1", list.as_array());
  ASSERT_EQ(presets.size(), 5u);
  EXPECT_EQ(presets[0].id, "preset-0");
  EXPECT_EQ(presets[0].name, "Preset");
  // "state" and "status" both resolve to p-status; "status" sorts later and wins.
  EXPECT_EQ(json::to_text(presets[0].values.at("p-status")), "2");
  EXPECT_EQ(json::to_text(presets[0].values.at("mystery")), "3");
  // Only "mystery" is counted. The child's "age" would add a second miss if it were looked up in
  // c1.
  EXPECT_EQ(state.keys->unmatched.at("preset value"), 1u);
  EXPECT_EQ(presets[1].id, "");
  EXPECT_EQ(presets[1].name, "");
  EXPECT_EQ(presets[1].icon, std::nullopt);
  EXPECT_EQ(json::to_text(*presets[1].behavior), R"({"openOnCreate":true})");
  // A behavior that is plain text stays whole, and open_on_create is not added to it.
  EXPECT_EQ(json::to_text(*presets[2].behavior), R"("text")");
  ASSERT_EQ(presets[3].children.size(), 2u);
  // The number under collection_id hides the valid collectionId beside it.
  EXPECT_EQ(presets[3].children[0].collection_id, "");
  // 2.0 is not parsed as an unsigned integer, so it is no count.
  EXPECT_EQ(presets[3].children[0].count, std::nullopt);
  EXPECT_EQ(presets[3].children[0].preset_id, "p");
  EXPECT_EQ(presets[3].children[1].count, 3u);
  EXPECT_EQ(json::to_text(presets[3].children[1].values.at("p-kid")), "4");
  EXPECT_EQ(presets[4].id, "preset-4");
  // With no object to take members from, no behavior is created.
  EXPECT_FALSE(presets[4].behavior);
}

TEST(Views, EachViewGetsItsIndexAsDefaultId) {
  ConversionState state = state_with_keys();
  json::Value list = js(R"([{"id":"mine","type":"table"},{"type":"board"}])");
  auto views = convert_view_list(state, std::string("c1"), list.as_array());
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].id, "mine");
  EXPECT_EQ(views[1].id, "view-1");
}

// The rows cover a renamed type, an unknown one kept with an empty id turned to null, and a
// non-text type that falls back to "entry".
TEST(Favourites, Kinds) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"item_type":"dashboard","item_id":"d1"})", R"({"id":"d1","kind":"entry"})"},
      {R"({"item_type":"collection","item_id":"c"})", R"({"id":"c","kind":"collection"})"},
      {R"({"item_type":"global_view","item_id":"g"})", R"({"id":"g","kind":"globalCollection"})"},
      {R"({"item_type":"weird","item_id":""})", R"({"id":null,"kind":"weird"})"},
      {R"({"item_type":3})", R"({"id":null,"kind":"entry"})"},
  };
  for (auto [doc, want] : cases) EXPECT_EQ(json::to_text(favorite_item(js(doc))), want) << doc;
}

TEST(Themes, ThemeRowsBecomeCamelCaseInputs) {
  // user_id and the null member are gone, and "soon" survives as text because it is no time.
  EXPECT_EQ(json::to_text(theme_input_object(js(
                R"({"user_id":"u","created_at":"2024-05-01T10:20:30.123Z","updated_at":"soon","gone":null,"accent_color":"#fff"})"))),
            R"({"accentColor":"#fff","createdAt":1714558830123,"updatedAt":"soon"})");
  EXPECT_EQ(json::to_text(theme_input_object(js("[1]"))), "{}");
  V1Copy v1 = test_support::v1_of({{"user_themes", {{"t1", R"({"name":"Mine"})"}, {"t2", "7"}}}});
  // The second row holds the number 7 and still produces an input.
  EXPECT_EQ(theme_inputs(v1.tables.at("user_themes")).size(), 2u);
}

TEST(Names, CleaningFileAndSettingNames) {
  EXPECT_EQ(clean_file_name("a:b/c?d*e\"f<g>h|i\\j.png"), "a-b-c-d-e-f-g-h-i-j.png");
  // The three dashes after "?" stand for \x01, \x7f and U+0085; "?" itself and "é" are kept.
  EXPECT_EQ(clean_setting_name("a:b/c?\x01\x7f\u0085é"), "a-b-c?---é");
}

}  // namespace
}  // namespace tw::importer
