/*
 * Pins how a collection's settings document is read, written back and refused. The first test
 * fixes the defaults, the second the written form through pairs of input and output, and the third
 * the refusal messages. Together they hold the rule that a rewrite may reorder keys and drop
 * defaults but must keep unlisted keys at the level where they stood. Nested records and lists
 * follow the same reading rules as the document, and the tests share no state.
 */
#include "core/tarnwick-core/settings/collection_settings.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

using test_support::refused_both_ways;
using test_support::rewrite_both_ways;

TEST(SettingsCollection, EmptyDocumentHasEveryDefault) {
  auto s = collection_settings_from_text("{}");
  ASSERT_TRUE(s);
  // Comparing with a default-built record covers the optional fields that the checks below do not
  // name.
  EXPECT_EQ(*s, CollectionSettings{});
  EXPECT_EQ(s->version, 1u);
  EXPECT_FALSE(s->tree);
  EXPECT_TRUE(s->views.empty() && s->presets.empty() && s->unknown.members.empty());
  EXPECT_EQ(collection_settings_to_json(*s), R"({"version":1})");
  // The column's default text is the written form of the defaults.
  EXPECT_EQ(collection_settings_to_json(CollectionSettings{}), R"({"version":1})");
}

TEST(SettingsCollection, WrittenForm) {
  // A false tree and empty lists are left out like null optionals, while version is written even
  // at its default. A present but empty value differs from an absent one: "" stays, "show":{}
  // stays, and a titleLayout whose only key is null comes back as {}. Free values keep their array
  // order but get their object keys sorted. "Tree" differs from "tree" by case, so it is kept as
  // an unlisted key and sorts before "pageBackground", since capitals come first in byte order.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"version":1,"tree":false,"views":[],"presets":[]})", R"({"version":1})"},
      {R"({"tree":true})", R"({"version":1,"tree":true})"},
      {R"({"oneEntryCalled":null})", R"({"version":1})"},
      {R"({"oneEntryCalled":""})", R"({"version":1,"oneEntryCalled":""})"},
      {R"({"cardLayout":[1,2]})", R"({"version":1,"cardLayout":[1,2]})"},
      {R"({"cardLayout":{"z":1,"a":2}})", R"({"version":1,"cardLayout":{"a":2,"z":1}})"},
      {R"({"show":{}})", R"({"version":1,"show":{}})"},
      {R"({"titleLayout":{"span":null}})", R"({"version":1,"titleLayout":{}})"},
      {R"({"titleLayout":{"order":-1}})", R"({"version":1,"titleLayout":{"order":-1}})"},
      {R"({"titleLayout":{"x":true,"order":-2147483648,"span":4294967295}})",
       R"({"version":1,"titleLayout":{"span":4294967295,"order":-2147483648,"x":true}})"},
      {R"({"show":{"x":1,"tab":"a"}})", R"({"version":1,"show":{"tab":"a","x":1}})"},
      {R"({"color":"red","pageBackground":{"a":1},"Tree":true})",
       R"({"version":1,"color":"red","Tree":true,"pageBackground":{"a":1}})"},
      {R"({"color":""})", R"({"version":1,"color":""})"},
      // Every listed key, given in reverse order, comes back in declared order.
      {R"({"color":"c","quickOptions":[1],"show":{"block":"b"},"childColumns":{"k":2},"titleDefault":"t",)"
       R"("titleLayout":{"span":1},"aiInstructions":"ai","tree":true,"severalCalled":"Runs","oneEntryCalled":"Run",)"
       R"("presets":[{"name":"P","id":"p"}],"cardLayout":{"elements":[{"property":"x"}]},)"
       R"("views":[{"name":"All","kind":"table","id":"v"}],"version":3})",
       R"({"version":3,"views":[{"id":"v","kind":"table","name":"All"}],"cardLayout":{"elements":[{"property":"x"}]},)"
       R"("presets":[{"id":"p","name":"P"}],"oneEntryCalled":"Run","severalCalled":"Runs","tree":true,)"
       R"("aiInstructions":"ai","titleLayout":{"span":1},"titleDefault":"t","childColumns":{"k":2},)"
       R"("show":{"block":"b"},"quickOptions":[1],"color":"c"})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<CollectionSettings>(in), out) << in;

  // An unlisted key inside "show" belongs to the ShowDefaults, not to the document.
  auto s = collection_settings_from_text(R"({"show":{"tab":"a","x":1}})");
  // The next line reads the record through s, so a failed read has to stop the test here.
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->unknown.members.empty());
  ASSERT_EQ(s->show->unknown.members.size(), 1u);
  EXPECT_EQ(s->show->unknown.members[0].first, "x");
}

TEST(SettingsCollection, Refusals) {
  // The number cases sit just outside the ranges: 2147483648 is one past the largest i32, while
  // the table above accepts the extremes -2147483648 and 4294967295. In the views case the first
  // view is complete and the second lacks its kind, so one bad element refuses the whole document.
  // These messages carry no position; the two checks after the table pin it for the text form.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"tree":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"titleLayout":{"span":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"titleLayout":{"span":2.0}})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"titleLayout":{"order":2147483648}})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"titleLayout":{"span":1,"span":2}})", "duplicate field `span`"},
      {R"({"titleLayout":[1]})", "invalid type: sequence, expected struct TitleLayout"},
      {R"({"show":"tab"})", "invalid type: string \"tab\", expected struct ShowDefaults"},
      {R"({"aiInstructions":["x"]})", "invalid type: sequence, expected a string"},
      {R"({"views":[{"id":"v","kind":"table","name":"x"},{"id":"w","name":"y"}]})", "missing field `kind`"},
      {R"({"presets":[{"id":"p"}]})", "missing field `name`"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(refused_both_ways<CollectionSettings>(text), want) << text;
  EXPECT_EQ(test_support::text_error<CollectionSettings>(R"({"tree":null})"),
            "invalid type: null, expected a boolean at line 1 column 12");
  // Views is a plain list, not an optional, so null is refused where a missing key or [] gives no
  // views.
  EXPECT_EQ(test_support::text_error<CollectionSettings>(R"({"views":null})"),
            "invalid type: null, expected a sequence at line 1 column 13");
}

}  // namespace
}  // namespace tw::core
