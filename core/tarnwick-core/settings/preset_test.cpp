/*
 * Checks how Preset and its nested PresetChild are read and written, using tables of input and
 * expected output or error message. Children are tested as documents of their own first, which
 * keeps their rules apart from those of the preset around them. Most rows expect the same result
 * from text and from buffered content; the last checks of the refusals cover the wording that is
 * particular to one reader.
 */
#include "core/tarnwick-core/settings/preset.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

using test_support::refused_both_ways;
using test_support::rewrite_both_ways;

// Unlike the settings documents, a preset has no version key, so nothing is added to the output.
// Empty maps and lists and null optionals disappear, but a behavior of false is a value and stays.
// A repeated unlisted key is not refused: zeta given as 1 and then 2 is kept once, as 2. Kept keys
// follow in byte order, so ID comes before unknown.
TEST(SettingsPreset, WrittenForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":"p1","name":"Quick"})", R"({"id":"p1","name":"Quick"})"},
      {R"({"name":"Quick","values":{},"children":[],"blocks":{},"icon":null,"behavior":null,"id":"p1"})",
       R"({"id":"p1","name":"Quick"})"},
      {R"({"id":"p1","name":"Quick","values":{"b":1,"a":[2],"b":null}})",
       R"({"id":"p1","name":"Quick","values":{"a":[2],"b":null}})"},
      {R"({"id":"p1","name":"Quick","behavior":false})", R"({"id":"p1","name":"Quick","behavior":false})"},
      {R"({"id":"p1","name":"Quick","zeta":1,"color":"red","zeta":2})",
       R"({"id":"p1","name":"Quick","color":"red","zeta":2})"},
      {R"({"behavior":{"z":[]},"blocks":{"doc":"# Hi"},"children":[{"count":2,"collectionId":"c"}],"values":{"p":1},)"
       R"("icon":"*","name":"","id":"","unknown":1,"ID":2})",
       R"({"id":"","name":"","icon":"*","values":{"p":1},"children":[{"collectionId":"c","count":2}],)"
       R"("blocks":{"doc":"# Hi"},"behavior":{"z":[]},"ID":2,"unknown":1})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<Preset>(in), out) << in;

  // A null inside values is an entry of its own, not a missing one: the second "b" replaces the 1
  // with null and the map still holds two keys.
  auto p = json::from_text<Preset>(R"({"id":"p1","name":"Quick","values":{"b":1,"a":[2],"b":null}})");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->values.size(), 2u);
  EXPECT_TRUE(p->values.at("b").is_null());
}

// A count of 0 is written back while null is dropped, so zero and "not given" remain different.
// The upper limit is tested on both sides: 4294967295 is kept and 4294967296 no longer fits a u32.
TEST(SettingsPreset, Children) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"collectionId":"c1"})", R"({"collectionId":"c1"})"},
      {R"({"collectionId":"c1","count":null})", R"({"collectionId":"c1"})"},
      {R"({"collectionId":"c","count":0})", R"({"collectionId":"c","count":0})"},
      {R"({"collectionId":"c","count":4294967295})", R"({"collectionId":"c","count":4294967295})"},
      {R"({"note":"y","values":{"x":10},"count":3,"presetId":"p9","collectionId":"c1"})",
       R"({"collectionId":"c1","presetId":"p9","count":3,"values":{"x":10},"note":"y"})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<PresetChild>(in), out) << in;

  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"count":2})", "missing field `collectionId`"},
      {R"({"collectionId":"c","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"collectionId":"c","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"collectionId":"c","count":3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"collectionId":"c","count":"3"})", "invalid type: string \"3\", expected u32"},
  };
  for (const auto& [text, want] : refused) EXPECT_EQ(refused_both_ways<PresetChild>(text), want) << text;
}

// With both keys missing, `id` is named because it is declared before `name`. ID does not stand in
// for id, as case counts. The array form is refused for a preset, even with its values in declared
// order.
TEST(SettingsPreset, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"name":"Quick"})", "missing field `id`"},
      {R"({})", "missing field `id`"},
      {R"({"id":"p1"})", "missing field `name`"},
      {R"({"ID":"p1","name":"Quick"})", "missing field `id`"},
      {R"({"id":"p1","id":"p2","name":"Quick"})", "duplicate field `id`"},
      {R"(["p1","Quick"])", "invalid type: sequence, expected struct Preset"},
      {R"({"id":"p1","name":"Quick","children":[5]})", "invalid type: integer `5`, expected struct PresetChild"},
      {R"({"id":"p1","name":"Quick","children":[{}]})", "missing field `collectionId`"},
      {R"({"id":"p1","name":"Quick","blocks":"x"})", "invalid type: string \"x\", expected a map"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(refused_both_ways<Preset>(text), want) << text;
  // Text errors end with a position, here the last character of null: the text up to and including
  // "values": is 35 characters long, and null takes columns 36 to 39.
  EXPECT_EQ(test_support::text_error<Preset>(R"({"id":"p1","name":"Quick","values":null})"),
            "invalid type: null, expected a map at line 1 column 39");
  // Buffered content has no position to report, so the message ends after the expected kind.
  EXPECT_EQ(test_support::buffered_error<Preset>(R"({"id":"p1","name":"Quick","children":null})"),
            "invalid type: unit value, expected a sequence");
}

}  // namespace
}  // namespace tw::core
