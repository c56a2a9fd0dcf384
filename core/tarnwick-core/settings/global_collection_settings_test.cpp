/*
 * Pins the JSON contract of GlobalCollectionSettings with tables that pair an input with its
 * expected result. The first test compares the text written after reading, the second the exact
 * message of a refusal. Both cover reading from text and from buffered content; where the two word
 * an error differently, as for null, they are checked one by one. The tests share no state and can
 * run in any order.
 */
#include "core/tarnwick-core/settings/global_collection_settings.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

using test_support::refused_both_ways;
using test_support::rewrite_both_ways;

using Settings = GlobalCollectionSettings;

// An absent version is written as 1, while 0 and 4294967295, the ends of the u32 range, come back
// as given. Empty lists and null optionals are left out, but an empty string stays, as builtinKey
// shows. Limits {"b":2,"a":1,"b":3} become {"a":1,"b":3}: the last value of a repeated map key
// wins and the map is written in key order. Wrongly cased keys such as Members count as unlisted
// and go to the end.
TEST(SettingsGlobalCollection, WrittenForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"members":{"mode":"all"}})", R"({"version":1,"members":{"mode":"all"}})"},
      {R"({"version":0,"members":{"mode":"exclude","ids":[]}})", R"({"version":0,"members":{"mode":"exclude"}})"},
      {R"({"version":4294967295,"members":{"mode":"all"}})", R"({"version":4294967295,"members":{"mode":"all"}})"},
      {R"({"members":{"mode":"include","ids":["b","a","b"]}})",
       R"({"version":1,"members":{"mode":"include","ids":["b","a","b"]}})"},
      {R"({"members":{"mode":"all"},"aiInstructions":null,"builtinKey":""})",
       R"({"version":1,"members":{"mode":"all"},"builtinKey":""})"},
      {R"({"members":{"mode":"all"},"limits":{"b":2,"a":1,"b":3}})",
       R"({"version":1,"members":{"mode":"all"},"limits":{"a":1,"b":3}})"},
      {R"({"zeta":1,"members":{"mode":"all","z":true,"a":null},"alpha":[2]})",
       R"({"version":1,"members":{"mode":"all","a":null,"z":true},"alpha":[2],"zeta":1})"},
      {R"({"members":{"mode":"all"},"fields":[{"id":"f","name":"Date","kind":null,"properties":[]}]})",
       R"({"version":1,"members":{"mode":"all"},"fields":[{"id":"f","name":"Date"}]})"},
      {R"({"members":{"mode":{"exclude":null}}})", R"({"version":1,"members":{"mode":"exclude"}})"},
      {R"({"limits":{"n":0},"builtinKey":"k","aiInstructions":"a","views":[{"name":"T","kind":"list","id":"v"}],)"
       R"("fields":[{"x":1,"properties":["p","p"],"kind":"date","name":"","id":""}],"members":{"ids":["c"],"mode":"include"},)"
       R"("Members":0,"VERSION":2})",
       R"({"version":1,"members":{"mode":"include","ids":["c"]},)"
       R"("fields":[{"id":"","name":"","kind":"date","properties":["p","p"],"x":1}],)"
       R"("views":[{"id":"v","kind":"list","name":"T"}],"aiInstructions":"a","builtinKey":"k","limits":{"n":0},)"
       R"("Members":0,"VERSION":2})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<Settings>(in), out) << in;

  // The written text cannot tell an absent list from an empty one, so the members are looked at
  // directly here. A mode given as an object with one key holding null means the same as the plain
  // string, hence Exclude.
  auto s = global_collection_settings_from_text(R"({"members":{"mode":{"exclude":null}}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->members.mode, MembersMode::Exclude);
  EXPECT_TRUE(s->members.ids.empty() && s->fields.empty() && s->views.empty() && s->limits.empty());
  EXPECT_FALSE(s->ai_instructions || s->builtin_key);
}

// Errors come up in the order of the text: {"members":{},"version":"x"} reports the missing mode,
// not the bad version after it. If several keys are missing, the first declared one is named, so
// an empty field object gives `id` rather than `name`. A repeated listed key is refused, unlike a
// repeated key inside limits. For a u32, 1.0 is refused although it is a whole number.
TEST(SettingsGlobalCollection, Refusals) {
  constexpr std::string_view kModes = "one of `include`, `exclude`, `all`";
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({})", "missing field `members`"},
      {R"({"members":{}})", "missing field `mode`"},
      {R"({"members":{"mode":"all"},"fields":[{"name":"x"}]})", "missing field `id`"},
      {R"({"members":{"mode":"all"},"fields":[{}]})", "missing field `id`"},
      {R"({"members":{"mode":"all"},"fields":[{"id":"x"}]})", "missing field `name`"},
      {R"({"Members":{"mode":"all"}})", "missing field `members`"},
      {R"({"members":{},"version":"x"})", "missing field `mode`"},
      {R"({"version":1.0,"members":{"mode":"all"}})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"members":{"mode":"all"},"limits":{"a":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"members":{"mode":"all"},"limits":{"a":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"members":{"mode":"all"},"fields":[{"id":"f","name":"D","kind":"Date"}]})",
       "unknown variant `Date`, expected one of `text`, `document`, `grid`, `number`, `checkbox`, `date`, `tags`, "
       "`relation`, `media`, `json`, `stopwatch`, `scaler`, `formula`, `children`"},
      {R"({"members":{"mode":"ALL"}})", "unknown variant `ALL`, expected " + std::string(kModes)},
      {R"({"members":{"mode":"any"}})", "unknown variant `any`, expected " + std::string(kModes)},
      {R"({"members":{"mode":"all","mode":"all"}})", "duplicate field `mode`"},
      {R"({"members":{"mode":"all","ids":[1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"members":{"mode":"all"},"fields":[[]]})", "invalid type: sequence, expected struct GlobalField"},
      {R"({"members":{"mode":"all"},"views":[{"id":"v","kind":"board"}]})", "missing field `name`"},
      {R"({"members":{"mode":"all"},"builtinKey":1})", "invalid type: integer `1`, expected a string"},
      {R"([{"mode":"all"}])", "invalid type: sequence, expected struct GlobalCollectionSettings"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(refused_both_ways<Settings>(text), want) << text;

  // Null stands for "none" only where a key is optional. Structs, lists, maps and the version
  // refuse it, and so does an element inside a list.
  const std::pair<std::string_view, std::string_view> nulls[] = {
      {R"({"members":null})", "struct GlobalMembers"},
      {R"({"members":{"mode":"all"},"views":null})", "a sequence"},
      {R"({"members":{"mode":"all"},"limits":null})", "a map"},
      {R"({"members":{"mode":"all"},"fields":[null]})", "struct GlobalField"},
      {R"({"version":null,"members":{"mode":"all"}})", "u32"},
  };
  for (const auto& [text, expected] : nulls) {
    EXPECT_EQ(global_collection_settings_from_text(text).error().message,
              "invalid type: null, expected " + std::string(expected))
        << text;
    // The buffered reader calls null a "unit value", so one shared expected message would not fit
    // both readers.
    EXPECT_EQ(test_support::buffered_error<Settings>(text),
              "invalid type: unit value, expected " + std::string(expected))
        << text;
  }
}

}  // namespace
}  // namespace tw::core
