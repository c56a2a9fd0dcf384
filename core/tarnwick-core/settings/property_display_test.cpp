/*
 * Passes small JSON documents through the PropertyDisplay codec and compares the written text, or
 * the refusal message, with an exact expected string. The accepted documents show which keys are
 * dropped, which are kept and in what order they come back; the refused ones pin the wording for
 * wrong kinds, ranges and repeated keys. The tables go through both ways of reading, while inputs
 * whose message depends on the way of reading are checked separately after them.
 */
#include "core/tarnwick-core/settings/property_display.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

using test_support::refused_both_ways;
using test_support::rewrite_both_ways;

// The tail shared by the refusals of an unknown visibility word. Renaming, adding or reordering
// the words of the enumeration changes this text.
constexpr std::string_view kVisibility = "one of `alwaysShow`, `hideWhenEmpty`, `alwaysHide`";

TEST(SettingsPropertyDisplay, WrittenForm) {
  // Each pair is the input and the text written back. Listed keys return in declared order
  // whatever the input order, null and an empty "options" vanish, and whole widths gain a decimal
  // point (120 becomes 120.0). A span of 0 survives because it is set, and 4294967295 is the
  // largest value a uint32_t holds.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", R"({})"},
      {R"({"options":{"showAs":"list","pageLayout":"beside"},"visibleByDefault":false,"pageVisibility":"hideWhenEmpty","width":120,"span":2})",
       R"({"span":2,"width":120.0,"pageVisibility":"hideWhenEmpty","visibleByDefault":false,"options":{"pageLayout":"beside","showAs":"list"}})"},
      {R"({"span":null,"width":null,"pageVisibility":null,"visibleByDefault":null})", R"({})"},
      {R"({"options":{}})", R"({})"},
      {R"({"span":0})", R"({"span":0})"},
      {R"({"span":4294967295})", R"({"span":4294967295})"},
      {R"({"width":0.5})", R"({"width":0.5})"},
      {R"({"pageVisibility":{"alwaysHide":null}})", R"({"pageVisibility":"alwaysHide"})"},
      {R"({"visibleByDefault":true})", R"({"visibleByDefault":true})"},
      {R"({"options":{"n":1,"n":2.5}})", R"({"options":{"n":2.5}})"},
      {R"({"options":{"n":1}})", R"({"options":{"n":1}})"},
      {R"({"page_visibility":"alwaysHide","version":1})", R"({"page_visibility":"alwaysHide","version":1})"},
      {R"({"zeta":1,"alpha":null,"span":3})", R"({"span":3,"alpha":null,"zeta":1})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<PropertyDisplay>(in), out) << in;

  // The snake_case spelling is not the listed key, and this record lists no "version", so both
  // members end up in unknown and page_visibility stays unset.
  auto d = json::from_text<PropertyDisplay>(R"({"page_visibility":"alwaysHide","version":1})");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->page_visibility.has_value());
  EXPECT_EQ(d->unknown.members.size(), 2u);

  // In the value form the unlisted "pick" is sorted in among the listed keys, between
  // "pageVisibility" and "span", instead of following them as in the written text.
  PropertyDisplay all;
  all.span = 2;
  all.width = 3;
  all.page_visibility = PageVisibility::AlwaysShow;
  all.visible_by_default = false;
  all.options["b"] = 1;
  all.unknown.members = {{"pick", "x"}};
  EXPECT_EQ(json::to_text(json::to_value(all)),
            R"({"options":{"b":1},"pageVisibility":"alwaysShow","pick":"x","span":2,"visibleByDefault":false,"width":3.0})");
}

TEST(SettingsPropertyDisplay, Refusals) {
  // A null still counts as the first occurrence of a key, so a null "span" followed by 3 is a
  // duplicate. Inside "options", by contrast, the last repeated name wins.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"options":[]})", "invalid type: sequence, expected a map"},
      {R"({"span":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"span":2e0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"span":"2"})", "invalid type: string \"2\", expected u32"},
      {R"({"span":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"span":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"width":"120"})", "invalid type: string \"120\", expected f64"},
      {R"({"pageVisibility":"AlwaysShow"})", "unknown variant `AlwaysShow`, expected " + std::string(kVisibility)},
      {R"({"pageVisibility":"always_show"})", "unknown variant `always_show`, expected " + std::string(kVisibility)},
      {R"({"visibleByDefault":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"visibleByDefault":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"span":null,"span":3})", "duplicate field `span`"},
      {R"({"options":{},"options":{"a":1}})", "duplicate field `options`"},
      {R"([3,120.0])", "invalid type: sequence, expected struct PropertyDisplay"},
      {R"("full")", "invalid type: string \"full\", expected struct PropertyDisplay"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(refused_both_ways<PropertyDisplay>(text), want) << text;
  // A null is named "null" from text but "unit value" from buffered content, so this case cannot
  // share one expected string with the table.
  EXPECT_EQ(test_support::text_error<PropertyDisplay>(R"({"options":null})"),
            "invalid type: null, expected a map at line 1 column 15");
  // Any kind but a string or the one-member object is "expected value" from text.
  EXPECT_EQ(test_support::text_error<PropertyDisplay>(R"({"pageVisibility":1})"), "expected value at line 1 column 19");
  EXPECT_EQ(test_support::buffered_error<PropertyDisplay>(R"({"pageVisibility":1})"),
            "invalid type: integer `1`, expected string or map");
}

}  // namespace
}  // namespace tw::core
