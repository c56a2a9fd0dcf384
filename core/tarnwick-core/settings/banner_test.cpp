/*
 * Pins the JSON contract of Banner: what a stored text becomes after a read and a write, and which
 * texts are refused with which message. The tables pair an input with its expected result and run
 * through the shared helpers, while single reads look into the record itself. Stored banners
 * depend on these exact forms, so a changed expectation means a changed stored format. The tests
 * share no state.
 */
#include "core/tarnwick-core/settings/banner.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

using test_support::refused_both_ways;
using test_support::rewrite_both_ways;

TEST(SettingsBanner, WrittenForm) {
  // Only the exact camelCase names are listed keys, so "position_x" and "Scale" are kept as
  // unlisted and their integers stay integers, while "positionX":50 becomes 50.0. Byte order puts
  // "Scale" before "attachment_id". A null optional is dropped, but false and "" are values and
  // stay.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", R"({"version":1})"},
      {R"({"version":2})", R"({"version":2})"},
      {R"({"scale":1,"positionY":12.5,"positionX":50})", R"({"version":1,"positionX":50.0,"positionY":12.5,"scale":1.0})"},
      {R"({"presetKey":null,"attachmentId":"a1"})", R"({"version":1,"attachmentId":"a1"})"},
      {R"({"pageBackground":{"presetKey":"p","b":[1,null]}})",
       R"({"version":1,"pageBackground":{"b":[1,null],"presetKey":"p"}})"},
      {R"({"pageBackground":null})", R"({"version":1})"},
      {R"({"version":1,"tint":"x","alpha":0.5})", R"({"version":1,"alpha":0.5,"tint":"x"})"},
      {R"({"position_x":1,"attachment_id":"a","Scale":2})", R"({"version":1,"Scale":2,"attachment_id":"a","position_x":1})"},
      {R"({"pageBackground":false,"presetKey":"","attachmentId":"a","version":0})",
       R"({"version":0,"attachmentId":"a","presetKey":"","pageBackground":false})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<Banner>(in), out) << in;

  // The kept keys are in order as soon as they are read: "tint" comes first in the text, yet
  // "alpha" is member 0.
  auto b = banner_from_text(R"({"version":1,"tint":"x","alpha":0.5})");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->unknown.members.size(), 2u);
  EXPECT_EQ(b->unknown.members[0].first, "alpha");
  EXPECT_EQ(b->unknown.members[1].first, "tint");
}

TEST(SettingsBanner, Refusals) {
  // 4294967296 is one past the largest u32. A whole float such as 1.0 is still refused for
  // version.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"scale":"2"})", "invalid type: string \"2\", expected f64"},
      {R"({"attachmentId":"a","attachmentId":"b"})", "duplicate field `attachmentId`"},
      {R"({"presetKey":1})", "invalid type: integer `1`, expected a string"},
      {R"(["a"])", "invalid type: sequence, expected struct Banner"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(refused_both_ways<Banner>(text), want) << text;
  // Version is not optional, so null is refused instead of meaning absent; column 15 is the last
  // letter of null.
  EXPECT_EQ(banner_from_text(R"({"version":null})").error().text(),
            "invalid type: null, expected u32 at line 1 column 15");
}

TEST(SettingsBanner, ValueFormAndFloats) {
  Banner b;
  b.preset_key = "p";
  b.attachment_id = "a";
  EXPECT_EQ(banner_to_json(b), R"({"version":1,"attachmentId":"a","presetKey":"p"})");
  EXPECT_EQ(json::to_text(banner_to_value(b)), R"({"attachmentId":"a","presetKey":"p","version":1})");

  // A float is kept as a float in the value form too, and one that is not finite is null.
  Banner f;
  f.position_x = 2;
  // Infinity has no JSON number, so the key is written with null, unlike an unset scale, which is
  // left out.
  f.scale = std::numeric_limits<double>::infinity();
  EXPECT_EQ(banner_to_json(f), R"({"version":1,"positionX":2.0,"scale":null})");
  const json::Value v = banner_to_value(f);
  EXPECT_EQ(v.find("positionX")->kind(), json::Value::Kind::Float);
  EXPECT_TRUE(v.find("scale")->is_null());
  // Written as null, the scale reads back as none.
  EXPECT_FALSE(banner_from_text(banner_to_json(f))->scale.has_value());
}

}  // namespace
}  // namespace tw::core
