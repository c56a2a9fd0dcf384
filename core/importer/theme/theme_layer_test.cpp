/*
 * Runs tables of JSON text pairs through the theme conversion and compares the results as text.
 * One test covers the way from a v1 theme to a layer, one the way back, and one
 * theme_layers_from_v1, which keeps the layer only when mapping it back gives the theme again and
 * otherwise stores the v1 members under "v1". The last test covers the helpers for the tick moment
 * and for dark and light value pairs. The tests share two small parsing helpers and the Case row,
 * but no state.
 */
#include "core/importer/theme/theme_layer.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "core/json/write.h"

namespace tw::importer {
namespace {

// A text that does not parse is reported with its content, and a default value is returned in its
// place, so a typing slip in one row fails that row and the rest of the table still runs.
json::Value theme_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The wanted text passes through the same parser and writer as the result. Objects are written
// with their keys in byte order, so a row may list its members in whatever order reads best.
std::string theme_compact(std::string_view text) { return json::to_text(theme_json(text)); }

// One row of a table: the JSON text fed to the conversion and the JSON text it must produce. The
// given text also serves as the failure message.
struct Case {
  const char* given;
  const char* want;
};

// Unknown names inside a group are carried over under their own name, which lets the way back
// notice them later. A value that differs on the other side becomes a pair, and a theme without a
// "type" counts as light: "x" with "w" on the other side gives light "x" and dark "w".
TEST(ThemeToLayer, MapsEachGroup) {
  // Some rows fix precedence. The scale's own "space" beats the density of the controls, and a
  // "text" member of the theme beats the one built from the type sizes. "h1LineHeight" joins "h1"
  // under "heading1", while "fooLineHeight" keeps its whole name because "foo" is no text role. An
  // override without a dot, such as "ring", lands in the part with the empty name.
  const Case cases[] = {
      {R"({})", R"({})"},
      {R"({"type":"dark","palette":{"k":1},"otherSide":{"palette":{"k":2}}})",
       R"({"type":"dark","palette":{"k":{"dark":1,"light":2}}})"},
      {R"({"type":"dark","palette":{"k":1}})", R"({"type":"dark","palette":{"k":1}})"},
      {R"({"palette":"x","fonts":7,"colors":[1]})", R"({"palette":"x","fonts":7,"color":[1]})"},
      {R"({"colors":{"primary":"x","accent":"y","k":"z"}})", R"({"color":{"accent":"x","hover":"y","k":"z"}})"},
      {R"({"colors":{"primary":"x","accent":"y"},"otherSide":{"colors":{"primary":"w"}}})",
       R"({"color":{"accent":{"light":"x","dark":"w"},"hover":"y"}})"},
      {R"({"fonts":{"sans":"A","mono":"B","other":"C"}})", R"({"fonts":{"body":"A","code":"B","other":"C"}})"},
      {R"({"controls":{"density":"compact","type":{"h1":1,"h1LineHeight":2,"meta":3}},"scale":{"text":4}})",
       R"({"scale":{"space":"compact","text":4},"text":{"heading1":{"size":1,"lineHeight":2},"bodySmall":{"size":3}},"parts":{}})"},
      {R"({"controls":{"type":{"fooLineHeight":1,"LineHeight":2}}})",
       R"({"text":{"fooLineHeight":{"size":1},"LineHeight":{"size":2}},"parts":{}})"},
      {R"({"controls":{"density":"a"},"scale":{"space":"b"}})", R"({"scale":{"space":"b"},"parts":{}})"},
      {R"({"scale":5})", R"({})"},
      {R"({"controls":{"type":{}}})", R"({"text":{},"parts":{}})"},
      {R"({"controls":{}})", R"({"parts":{}})"},
      {R"({"controls":{"checkbox":{"box_color":"x","k":"y"}},"overrides":{"checkbox.primary":"z","ring":"w"}})",
       R"({"parts":{"checkbox":{"borderColor":"x","k":"y","accent":"z"},"":{"focus":"w"}}})"},
      {R"({"controls":{"page":3},"overrides":{"page.link":"l"}})", R"({"parts":{"page":{"link":"l"}}})"},
      {R"({"appBackground":"pic"})", R"({"background":{"fill":"image","image":"pic"}})"},
      {R"({"appBackground":{"a":1}})", R"({"background":{"a":1}})"},
      {R"({"chatBackground":"x"})", R"({"parts":{"chats":{"wallpaper":"x"}}})"},
      {R"({"celebration":false,"moments":{"checkbox.tick":"x"}})", R"({"moments":{"checkbox.tick":{"effect":"none"}}})"},
      {R"({"celebration":true,"moments":{"checkbox.tick":"x"}})", R"({"moments":{"checkbox.tick":"x"}})"},
      {R"({"celebration":true})", R"({"moments":{"checkbox.tick":{"effect":"confetti"}}})"},
      {R"({"celebration":"sparkle"})", R"({"moments":{"checkbox.tick":{"effect":"sparkle"}}})"},
      {R"({"createdAt":5,"text":"mine","baseThemeId":"b","id":"i","name":"n"})",
       R"({"createdAt":5,"text":"mine","base":"b","id":"i","name":"n"})"},
      {R"({"controls":{"type":{"h1":1}},"text":"mine"})", R"({"text":"mine","parts":{}})"},
  };
  // EXPECT rather than ASSERT lets the loop reach the remaining rows after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(json::to_text(v1_theme_to_layer(theme_json(c.given))), theme_compact(c.want)) << c.given;
}

// This direction is the strict one: colour tokens, font roles and moments outside the name tables
// are left out. That loss is what makes a failed round trip visible.
TEST(LayerToTheme, KeepsOnlyTheV1Vocabulary) {
  // For a part, a known colour token goes to "overrides" and other fields go to "controls", the
  // latter only for control parts. So "page" with accent, chart-2 and k gives page.primary,
  // page.chart-2 and a control field k, while the k of "w" disappears. Where "parts" is given,
  // both "controls" and "overrides" are written, even when empty.
  const Case cases[] = {
      {R"({"v1":{"palette":"x"},"name":"y","palette":"dropped"})", R"({"name":"y","palette":"x"})"},
      {R"({"type":"dark","palette":{"k":{"dark":"x","light":"y"}}})",
       R"({"type":"dark","palette":{"k":"x"},"otherSide":{"palette":{"k":"y"}}})"},
      {R"({"type":"dark","palette":{"k":{"light":"y"}}})", R"({"type":"dark","palette":{"k":"y"}})"},
      {R"({"palette":{}})", R"({"palette":{}})"},
      {R"({"color":{"accent":"x","hover":"y","k":"z"}})", R"({"colors":{"primary":"x","accent":"y"}})"},
      {R"({"fonts":{"body":"x","k":"y"}})", R"({"fonts":{"sans":"x"}})"},
      {R"({"scale":{"space":"wide","text":"t","round":"r"}})", R"({"scale":{"round":"r"}})"},
      {R"({"scale":{"space":"compact","text":2}})", R"({"scale":{"text":2},"controls":{"density":"compact"}})"},
      {R"({"text":{"heading1":{"size":1,"lineHeight":2,"k":3},"odd":{"size":1},"body":4}})",
       R"({"controls":{"type":{"h1":1,"h1LineHeight":2}}})"},
      {R"({"parts":{"page":{"accent":"x","chart-2":"y","k":"z"},"w":{"accent":"x","k":2},"":{"focus":"y"}}})",
       R"({"controls":{"page":{"k":"z"}},"overrides":{"page.primary":"x","page.chart-2":"y","w.primary":"x","ring":"y"}})"},
      {R"({"parts":{"page":{"accent":"x"}}})", R"({"controls":{},"overrides":{"page.primary":"x"}})"},
      {R"({"parts":{"page":{}}})", R"({"controls":{"page":{}},"overrides":{}})"},
      {R"({"parts":{"checkbox":{"borderColor":"x"}}})", R"({"controls":{"checkbox":{"box_color":"x"}},"overrides":{}})"},
      {R"({"parts":{"chats":{"wallpaper":{"a":1}}}})", R"({"chatBackground":{"a":1},"controls":{},"overrides":{}})"},
      {R"({"parts":{"icon":"big","other":"s"}})", R"({"controls":{"icon":"big"},"overrides":{}})"},
      {R"({"moments":{"checkbox.tick":{"effect":"confetti"}}})", R"({"celebration":true})"},
      {R"({"moments":{"checkbox.tick":{"effect":"none","k":"x"}}})", R"({"celebration":false})"},
      {R"({"moments":{"checkbox.tick":{"effect":"pop"}}})", R"({"celebration":true,"moments":{"checkbox.tick":{"effect":"pop"}}})"},
      {R"({"moments":{"checkbox.tick":{"effect":7}}})", R"({"celebration":7})"},
      {R"({"moments":{"checkbox.tick":{"effect":7,"k":1},"drop":"x"}})", R"({})"},
      {R"({"moments":{"entry.create":{"effect":"x"},"k":{"effect":"x"},"drop":{"effect":1}}})",
       R"({"moments":{"entry.create":{"effect":"x"}}})"},
      {R"({"background":{"fill":"color"}})", R"({})"},
      {R"({"background":{"fill":"image","image":"p"}})", R"({"appBackground":"p"})"},
      {R"({"background":"p"})", R"({"appBackground":"p"})"},
      {R"({"base":"b","extra":[1]})", R"({"baseThemeId":"b","extra":[1]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_text(layer_to_v1_theme(theme_json(c.given))), theme_compact(c.want)) << c.given;
}

// In the fallback "id", "name" and "type" stay at the top and the remaining members move unchanged
// under "v1". A theme that already has a member named "v1" therefore ends up with one nested in
// the other.
TEST(ThemeLayers, KeptAsALayerOnlyWhenTheRoundTripGivesTheThemeBack) {
  // The control field "primary" survives because it is no layer colour name and returns as a
  // control field. The field "accent" is one, would come back as the override "page.primary", and
  // so forces the fallback. An empty "otherSide" does not count as a difference.
  const Case cases[] = {
      {R"({})", R"({})"},
      {R"({"id":"x","name":"y","type":"light","palette":{"k":"z"},"colors":{"primary":"w"},"fonts":{"sans":"w"}})",
       R"({"id":"x","name":"y","type":"light","palette":{"k":"z"},"color":{"accent":"w"},"fonts":{"body":"w"}})"},
      {R"({"id":"x","name":"y","type":"light","palette":{"k":"z"},"colors":{"primary":"w","odd":"q"},"fonts":{"sans":"w"}})",
       R"({"id":"x","name":"y","type":"light","v1":{"palette":{"k":"z"},"colors":{"primary":"w","odd":"q"},"fonts":{"sans":"w"}}})"},
      {R"({"controls":{"checkbox":{"box_color":"x"},"density":"compact"}})",
       R"({"parts":{"checkbox":{"borderColor":"x"}},"scale":{"space":"compact"}})"},
      {R"({"otherSide":{}})", R"({})"},
      {R"({"type":"dark","palette":{"k":"a"},"otherSide":{"palette":{"k":"b"}}})",
       R"({"type":"dark","palette":{"k":{"dark":"a","light":"b"}}})"},
      {R"({"otherSide":{"palette":{"k":"b"}}})", R"({"v1":{"otherSide":{"palette":{"k":"b"}}}})"},
      {R"({"celebration":false,"moments":{"checkbox.tick":"x","drop":{"effect":"y"}}})",
       R"({"moments":{"checkbox.tick":{"effect":"none"},"drop":{"effect":"y"}}})"},
      {R"({"celebration":false,"moments":{"checkbox.tick":"x"}})", R"({"moments":{"checkbox.tick":{"effect":"none"}}})"},
      {R"({"celebration":true})", R"({"moments":{"checkbox.tick":{"effect":"confetti"}}})"},
      {R"({"name":"n","createdAt":1,"updatedAt":2,"scale":{"space":"x"}})",
       R"({"name":"n","v1":{"createdAt":1,"updatedAt":2,"scale":{"space":"x"}}})"},
      {R"({"id":"i","v1":{"a":1}})", R"({"id":"i","v1":{"v1":{"a":1}}})"},
      {R"({"controls":{"page":{"primary":"x"}}})", R"({"parts":{"page":{"primary":"x"}}})"},
      {R"({"controls":{"page":{"accent":"x"}}})", R"({"v1":{"controls":{"page":{"accent":"x"}}}})"},
      {R"({"overrides":{"page.primary":"x","ring":"y"}})", R"({"parts":{"page":{"accent":"x"},"":{"focus":"y"}}})"},
      {R"({"overrides":{"ring":3}})", R"({"v1":{"overrides":{"ring":3}}})"},
      {R"({"appBackground":{"a":1}})", R"({"v1":{"appBackground":{"a":1}}})"},
      {R"({"controls":{"type":{"h1":10,"captionLineHeight":2}},"scale":{"text":1.5,"round":"r"}})",
       R"({"text":{"heading1":{"size":10},"caption":{"lineHeight":2}},"scale":{"text":1.5,"round":"r"},"parts":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_text(theme_layers_from_v1(theme_json(c.given))), theme_compact(c.want)) << c.given;
  // A value that is not an object is handed back unchanged.
  EXPECT_EQ(json::to_text(theme_layers_from_v1(theme_json("[1,2]"))), "[1,2]");
}

// These helpers decide which differences between a theme and its mapped-back form are ignored.
TEST(ThemeLayers, NormalisingHidesAnOverriddenTick) {
  // With the celebration off, the tick moment is removed, which empties "moments". Empty objects
  // are then dropped at the top level alone: "a" goes, but "b" stays although its member "c" is
  // empty.
  EXPECT_EQ(json::to_text(normalize_tick_moment(theme_json(R"({"celebration":false,"moments":{"checkbox.tick":1},"a":{},"b":{"c":{}}})"))),
            R"({"b":{"c":{}},"celebration":false})");
  // With the celebration on, the tick moment has an effect of its own and must remain in the
  // comparison.
  EXPECT_EQ(json::to_text(normalize_tick_moment(theme_json(R"({"celebration":true,"moments":{"checkbox.tick":1}})"))),
            R"({"celebration":true,"moments":{"checkbox.tick":1}})");
  // One side is enough for a pair, but an empty object or a further key makes it an ordinary
  // value.
  EXPECT_TRUE(is_side_pair(theme_json(R"({"dark":1})")));
  EXPECT_FALSE(is_side_pair(theme_json(R"({})")));
  EXPECT_FALSE(is_side_pair(theme_json(R"({"dark":1,"x":2})")));
  const json::Value mode("dark");
  // When the wanted side is absent, the other side is used. The flag in the result tells that the
  // value came from a pair.
  EXPECT_EQ(pick_side(theme_json(R"({"light":1})"), &mode), std::make_pair(json::Value(1), true));
  // Without a mode the light side is chosen, matching the treatment of a theme that has no "type".
  EXPECT_EQ(pick_side(theme_json(R"({"light":1,"dark":2})"), nullptr), std::make_pair(json::Value(1), true));
  // A plain value holds for both sides, so it comes back as it is with the flag false.
  EXPECT_EQ(pick_side(json::Value(3), &mode), std::make_pair(json::Value(3), false));
}

}  // namespace
}  // namespace tw::importer
