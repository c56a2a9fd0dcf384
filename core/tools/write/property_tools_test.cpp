/*
 * Drives the property tools by name with JSON arguments and checks three things: the answer or the
 * exact refusal text, the state afterwards, and that undoing a change restores the state from
 * before. The fixture supplies the seeded collections, chiefly Runs, and the helpers that call a
 * tool, expect a refusal or apply raw commands. Tests with several steps depend on their order, as
 * a later step starts from the state an earlier one left or restored. The last test needs no
 * fixture and calls its function directly.
 */
#include "core/tools/write/property_tools.h"

#include "core/tools/write/shape_test_support.h"

namespace tw::tools::test_support {
namespace {

using PropertyTools = ShapeToolsTest;

// A copy, so that it may outlive the snapshot it was read from.
std::optional<core::PropertyRow> property_named(const core::AccountSnapshot& s, std::string_view collection,
                                                std::string_view name) {
  for (const auto& p : s.properties) {
    // The name must match exactly, case included, and a row with deleted_at set counts as missing.
    // The delete test relies on that, as it expects no value for the deleted property.
    if (p.collection_id == collection && p.name == name && !p.deleted_at) return p;
  }
  return std::nullopt;
}

TEST_F(PropertyTools, AddPropertyMakesTheTagsFirstAndAnswersTheProperty) {
  const AccountState before = state();
  // The blanks around the title test the trimming, and "hard" in lower case tests that an existing
  // tag is found without regard to case.
  auto answer = call("add_property", fmt::format(R"({{"collection":"{}","title":" Effort ","kind":"tags",
      "options":["hard","Brutal","brutal"],"multiple":true,"description":""}})",
                                                 kRuns));
  ASSERT_TRUE(answer) << answer_text(answer);
  const auto made = property_named(state().s, kRuns, "Effort");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(json::to_text(*answer->find("property")),
            fmt::format(R"({{"collection":"Runs","collection_id":"{}","id":"{}","kind":"tags","name":"Effort"}})",
                        kRuns, made->id));
  EXPECT_TRUE(made->config.multiple);
  // An empty description is stored as an empty text, not dropped as if it had not been sent.
  EXPECT_EQ(made->config.description, "");
  // "hard" is the seeded Hard tag; "Brutal" and "brutal" each make a tag of their own.
  EXPECT_EQ(state().s.tags.size(), before.s.tags.size() + 2);
  std::vector<std::string> offered;
  for (const auto& pt : state().s.property_tags) {
    if (pt.property_id == made->id) offered.push_back(pt.tag_id);
  }
  // All three options are offered though only two tags are new; the first must be the seeded tag's
  // own id, in the place it was sent.
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0], kHard);
  // `before` was taken ahead of the call, so the undo has to remove the two new tags as well as
  // the property.
  expect_undo_restores(answer, before);
}

TEST_F(PropertyTools, AddPropertyRefusesTakenAndTitleNames) {
  // The seeded property is "Distance"; the refusal repeats the name as sent, in lower case.
  EXPECT_EQ(refused("add_property", R"({"collection":"Runs","title":"distance","kind":"number"})"),
            "alreadyExists: The collection already has a property named \"distance\". | Pick another name, or use "
            "the existing property.");
  EXPECT_EQ(refused("add_property", R"({"collection":"Runs","title":"Title","kind":"text"})"),
            "invalid: \"Title\" would be a second title: every entry already has a title. | Leave it out; set the "
            "title with log_entry's title.");
  // Only whole names are reserved: a longer word passes, and so does "Entry  Title", because its
  // two inner spaces are not folded into one.
  ASSERT_TRUE(call("add_property", R"({"collection":"Runs","title":"Titles","kind":"text"})"));
  ASSERT_TRUE(call("add_property", R"({"collection":"Runs","title":"Entry  Title","kind":"text"})"));
}

TEST_F(PropertyTools, RenameAndDeleteSendOneCommandEach) {
  const AccountState before = state();
  auto renamed = call("rename_property", R"({"collection":"Runs","property":"distance","title":"  Km  "})");
  ASSERT_TRUE(renamed) << answer_text(renamed);
  EXPECT_EQ(json::to_text(*renamed->find("property")),
            fmt::format(R"({{"collection_id":"{}","id":"{}","name":"Km","old_name":"Distance"}})", kRuns, kDistance));
  EXPECT_TRUE(property_named(state().s, kRuns, "Km").has_value());
  // Also brings the state back to `before`, which is why the deletion below can be checked against
  // the same snapshot.
  expect_undo_restores(renamed, before);

  // Names the property by id this time, while the answer must still give its name.
  auto deleted = call("delete_property", fmt::format(R"({{"collection":"Runs","property":"{}"}})", kComment));
  ASSERT_TRUE(deleted) << answer_text(deleted);
  EXPECT_EQ(json::to_text(*deleted->find("deleted")),
            fmt::format(R"({{"collection":"Runs","id":"{}","name":"Comment"}})", kComment));
  EXPECT_FALSE(property_named(state().s, kRuns, "Comment").has_value());
  expect_undo_restores(deleted, before);
}

TEST_F(PropertyTools, APropertyNameTwoCollectionsShareNeedsTheCollection) {
  // Gives Books a property with the name that Runs already uses, under a fixed id, so that the
  // last check can tell which of the two was renamed.
  ASSERT_TRUE(apply(
      {R"({"op":"createProperty","id":"01890000-0000-7000-8000-000000000901","collectionId":"01890000-0000-7000-8000-000000000002","name":"Distance","kind":"number"})"}));
  // Without a collection the name fits two properties, and the tool must refuse and not pick one.
  EXPECT_NE(refused("rename_property", R"({"property":"Distance","title":"Km"})").find("invalid"), std::string::npos);
  auto answer = call("rename_property", R"({"collection":"Books","property":"Distance","title":"Km"})");
  ASSERT_TRUE(answer) << answer_text(answer);
  EXPECT_EQ(answer->find("property")->find("id")->as_string(), "01890000-0000-7000-8000-000000000901");
}

TEST_F(PropertyTools, SetPropertyConfigReplacesTheWholeCheckedConfig) {
  // Stores a config with an extra key, "colour", by a raw command, so that the tool call below can
  // send that key back as one already held.
  ASSERT_TRUE(apply({fmt::format(
      R"({{"op":"updateProperty","id":"{}","config":{{"version":1,"unit":"km","decimals":2,"description":"d","colour":"x"}}}})",
      kDistance)}));
  const AccountState before = state();
  auto answer = call("set_property_config", R"({"property":"Distance","config":{"unit":"mi","colour":"x"}})");
  ASSERT_TRUE(answer) << answer_text(answer);
  // No version was sent, yet the answer shows version 1, which the tool fills in. Decimals and
  // description were left out, so the checks below expect them gone and not kept from the old
  // config.
  EXPECT_EQ(json::to_text(*answer->find("config")), R"({"colour":"x","unit":"mi","version":1})");
  const auto p = property_named(state().s, kRuns, "Distance");
  EXPECT_EQ(p->config.unit, "mi");
  EXPECT_EQ(p->config.decimals, std::nullopt);
  EXPECT_EQ(p->config.description, std::nullopt);
  expect_undo_restores(answer, before);

  struct Case {
    std::string_view config;
    std::string_view error;
  };
  constexpr std::string_view kFix =
      "Send the whole config with camelCase keys (read it with describe_collection, detail detailed), changing only "
      "what you mean to.";
  const Case cases[] = {
      {R"({"shade":1})", "The config does not fit: unknown field `shade`."},
      {R"({"display":{"tint":1}})", "The config does not fit: unknown field `display.tint`."},
      {R"({"decimals":"two"})", ""},
  };
  for (const Case& c : cases) {
    const std::string got =
        refused("set_property_config", fmt::format(R"({{"property":"Distance","config":{}}})", c.config));
    // An empty error means that only the refusal itself is checked, not its text.
    if (!c.error.empty()) {
      EXPECT_EQ(got, fmt::format("invalid: {} | {}", c.error, kFix)) << c.config;
    }
  }
  constexpr std::string_view kDisplayFix =
      "Leave it out for the default (Auto, chips), or use one of the listed values.";
  EXPECT_EQ(refused("set_property_config",
                    R"({"property":"Distance","config":{"display":{"options":{"pageLayout":"side"}}}})"),
            fmt::format("invalid: display.options.pageLayout must be \"beside\" or \"full\". | {}", kDisplayFix));
  // pageLayout is valid here, so the check goes on to showAs, where a null that is present is
  // refused and not taken as left out.
  EXPECT_EQ(refused("set_property_config",
                    R"({"property":"Distance","config":{"display":{"options":{"pageLayout":"full","showAs":null}}}})"),
            fmt::format("invalid: display.options.showAs must be \"chips\" or \"list\". | {}", kDisplayFix));
  ASSERT_TRUE(
      call("set_property_config",
           R"({"property":"Distance","config":{"display":{"options":{"pageLayout":"full","showAs":"list"}}}})"));
}

// The reader's own texts reach the caller inside the tool's refusal, and a kept key passes only
// with the value it was stored with: 1 and 1.0 are two values.
TEST_F(PropertyTools, SetPropertyConfigRefusalsNameTheFirstFault) {
  // The stored config holds two unknown keys, one at the top and one inside display; the cases
  // below send them back unchanged, changed or not at all.
  ASSERT_TRUE(apply({fmt::format(
      R"({{"op":"updateProperty","id":"{}","config":{{"version":1,"unit":"km","shade":1,"display":{{"tint":[1]}}}}}})",
      kDistance)}));
  constexpr std::string_view kFix =
      "Send the whole config with camelCase keys (read it with describe_collection, detail detailed), changing only "
      "what you mean to.";
  struct Case {
    std::string_view config;
    std::string_view error;  // empty: the config is taken
  };
  // The order matters at the end. The last two cases are accepted and so replace the stored
  // config: the first of them sends both kept keys back, the second drops them. If they changed
  // places, "shade" would no longer be stored and sending it would be refused.
  const Case cases[] = {
      {R"({"decimals":1.0})", "The config does not fit: invalid type: floating point `1.0`, expected u32."},
      {R"({"decimals":1e16})", "The config does not fit: invalid type: floating point `1e+16`, expected u32."},
      {R"({"format":{"percent":{}}})", "The config does not fit: invalid type: map, expected unit."},
      // "format" comes before "unit" in byte order, so its fault is the one named.
      {R"({"unit":5,"format":5})", "The config does not fit: invalid type: integer `5`, expected string or map."},
      {R"({"unitLabel":"km"})", "The config does not fit: unknown field `unitLabel`."},
      {R"({"format":"Percent"})",
       "The config does not fit: unknown variant `Percent`, expected one of `plain`, `url`, `email`, `phone`, "
       "`color`, `rating`, `percent`, `currency`, `duration`, `progress`, `map`, `line`, `timeline`."},
      {R"({"version":2.0})", "The config does not fit: invalid type: floating point `2.0`, expected u32."},
      {R"({"shade":1.0,"display":{"tint":[1]}})", "The config does not fit: unknown field `shade`."},
      {R"({"shade":"1"})", "The config does not fit: unknown field `shade`."},
      {R"({"shade":1,"display":{"tint":[1.0]}})", "The config does not fit: unknown field `display.tint`."},
      {R"({"shade":1,"display":{"tint":[1]}})", ""},
      // Dropping kept keys is allowed.
      {R"({"unit":"mi"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    const std::string args = fmt::format(R"({{"property":"Distance","config":{}}})", c.config);
    if (c.error.empty()) {
      auto answer = call("set_property_config", args);
      EXPECT_TRUE(answer) << answer_text(answer);
      continue;
    }
    // Taken anew for each refused case, so that the comparison after the call shows that this
    // refusal alone changed nothing.
    const AccountState before = state();
    EXPECT_EQ(refused("set_property_config", args), fmt::format("invalid: {} | {}", c.error, kFix));
    state().expect_same_as(before);
  }
}

TEST_F(PropertyTools, ReorderWritesOnlyTheKeysThatChange) {
  // Runs holds Distance, Date, Done, Tags, Comment; put Done and Distance first.
  auto keys = [&] {
    // The ids are listed in the order expected after the call, so the keys must then read a0000 to
    // a0004. The state is read again at each use.
    std::vector<std::string> out;
    for (std::string_view id : {kDone, kDistance, kDay, kLabels, kComment}) {
      for (const auto& p : state().s.properties) {
        if (p.id == id) out.push_back(p.order_key);
      }
    }
    return out;
  };
  const AccountState before = state();
  // Done is sent twice in different case and must take only the first place. Date, Tags and
  // Comment are not sent and must follow in their old order.
  auto answer = call("reorder_properties", R"({"collection":"Runs","properties":["done","Distance","Done"]})");
  ASSERT_TRUE(answer) << answer_text(answer);
  EXPECT_EQ(keys(), (std::vector<std::string>{"a0000", "a0001", "a0002", "a0003", "a0004"}));
  std::vector<std::string> names;
  for (const json::Value& item : answer->find("order")->as_array()) names.push_back(item.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Done", "Distance", "Date", "Tags", "Comment"}));

  // The same leading properties again give each property the key it already has. The tool then
  // answers "changed" false with no "group", and the state must be equal to the one after the
  // first call.
  const AccountState reordered = state();
  auto again = call("reorder_properties", R"({"collection":"Runs","properties":["Done","Distance"]})");
  ASSERT_TRUE(again) << answer_text(again);
  EXPECT_EQ(again->find("changed")->as_bool(), false);
  EXPECT_EQ(again->find("group"), nullptr);
  EXPECT_EQ(json::to_text(*again->find("order")), json::to_text(*answer->find("order")));
  state().expect_same_as(reordered);
  // The undo of the first call still works here because the second one committed nothing in
  // between.
  expect_undo_restores(answer, before);

  EXPECT_EQ(refused("reorder_properties", R"({"collection":"Runs","properties":[]})"),
            "invalid: No properties given. | Pass properties: the names or ids in the new order.");
  EXPECT_NE(refused("reorder_properties", R"({"collection":"Runs","properties":["Pace"]})").find("notFound"),
            std::string::npos);
}

TEST(PropertyOrderItems, GivesIdAndNameInTheOrderGiven) {
  // The ids run against the alphabet, b before a, so a function that sorted its rows would fail.
  std::vector<core::PropertyRow> rows(2);
  rows[0].id = "b";
  rows[0].name = "B";
  rows[1].id = "a";
  rows[1].name = "A";
  EXPECT_EQ(json::to_text(property_order_items(rows)), R"([{"id":"b","name":"B"},{"id":"a","name":"A"}])");
}

}  // namespace
}  // namespace tw::tools::test_support
