/*
 * Pins the JSON form of filters and sorts: the text written back after reading, the in-memory
 * tree, and the exact wording of refusals. Table rows go through helpers that read the same JSON
 * two ways, straight from text and from buffered content, and expect one answer. Cases where the
 * two readers word an error differently are checked apart, with the position only the text reader
 * gives. The tests share no state and may run in any order.
 */
#include "core/tarnwick-core/settings/view_filter.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

using test_support::refused_both_ways;
using test_support::rewrite_both_ways;
using test_support::text_error;

// The tail of the unknown-op message, compared character for character, so adding, renaming or
// reordering an op means changing this list too.
constexpr std::string_view kOps =
    "one of `eq`, `neq`, `contains`, `notContains`, `startsWith`, `endsWith`, `empty`, `notEmpty`, `gt`, `gte`, "
    "`lt`, `lte`, `before`, `after`, `between`, `anyOf`, `noneOf`, `allOf`, `and`, `or`";

TEST(SettingsFilter, WrittenFormKeepsDeclaredOrderAndDropsAbsentState) {
  // Each pair is input, then the text written back. Listed keys come out in declared order and
  // unlisted ones follow sorted by name, capitals first. A repeated unlisted key keeps its last
  // value, so zeta 1 then 2 gives 2. A null `value` is dropped, but a null under an unlisted key
  // or inside a value stays. Keys within a value are sorted too, and 2.50 is written 2.5.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"op":"eq"})", R"({"op":"eq"})"},
      {R"({"rules":[],"op":"or"})", R"({"op":"or"})"},
      {R"({"op":"or","rules":[{"field":"a","op":"gt","value":5},{"op":"and","rules":[]}]})",
       R"({"op":"or","rules":[{"field":"a","op":"gt","value":5},{"op":"and"}]})"},
      {R"({"value":3,"op":"lt","field":"n"})", R"({"field":"n","op":"lt","value":3})"},
      {R"({"op":"eq","zeta":1,"alpha":[true],"zeta":2})", R"({"op":"eq","alpha":[true],"zeta":2})"},
      {R"({"op":"eq","value":null,"x":null})", R"({"op":"eq","x":null})"},
      {R"({"field":"x","op":"empty","value":null})", R"({"field":"x","op":"empty"})"},
      {R"({"op":{"eq":null}})", R"({"op":"eq"})"},
      {R"({"field":"","op":"between","value":[1,{"b":null,"a":2.50}]})",
       R"({"field":"","op":"between","value":[1,{"a":2.5,"b":null}]})"},
      {R"({"Field":"a","OP":"x","rule":1,"op":"neq"})", R"({"op":"neq","Field":"a","OP":"x","rule":1})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<Filter>(in), out) << in;
}

TEST(SettingsFilter, GroupsNestAndKeepEverything) {
  auto f = json::from_text<Filter>(R"({"op":"or","rules":[{"field":"a","op":"gt","value":5},{"op":"and","rules":[]}]})");
  // Must stop the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->op, FilterOp::Or);
  ASSERT_EQ(f->rules.size(), 2u);
  // The field is optional, and an absent one compares unequal to "a", so this also proves it was
  // read.
  EXPECT_EQ(f->rules[0].field, "a");
  EXPECT_EQ(f->rules[0].value, json::Value(5));
  EXPECT_EQ(f->rules[1].op, FilterOp::And);
  // An explicit empty list reads the same as no list, which is why the writer can leave `rules`
  // out.
  EXPECT_TRUE(f->rules[1].rules.empty());

  auto e = json::from_text<Filter>(R"({"op":"eq","zeta":1,"alpha":[true],"zeta":2})");
  ASSERT_TRUE(e);
  // Three unlisted entries go in and two members remain, because the second zeta replaces the
  // first.
  ASSERT_EQ(e->unknown.members.size(), 2u);
  EXPECT_EQ(e->unknown.members[0].first, "alpha");
  EXPECT_EQ(e->unknown.members[1], (std::pair<std::string, json::Value>("zeta", 2)));
}

TEST(SettingsFilter, Refusals) {
  // A listed key may appear once only, and a null counts as an appearance, so null then "a" is a
  // duplicate. Op names are case-sensitive. A bad op two groups down gives the same bare message
  // as one at the top, with no path to the nested filter.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"field":null,"field":"a","op":"eq"})", "duplicate field `field`"},
      {R"({"field":"a"})", "missing field `op`"},
      {R"({"op":"EQ"})", "unknown variant `EQ`, expected " + std::string(kOps)},
      {R"({"op":"equals"})", "unknown variant `equals`, expected " + std::string(kOps)},
      {R"({"op":"and","rules":["x"]})", "invalid type: string \"x\", expected struct Filter"},
      {R"({"op":"and","rules":{}})", "invalid type: map, expected a sequence"},
      {R"(["eq"])", "invalid type: sequence, expected struct Filter"},
      {R"({"op":"eq","field":5})", "invalid type: integer `5`, expected a string"},
      {R"({"op":"or","rules":[{"op":"and","rules":[{"op":"x"}]}]})", "unknown variant `x`, expected " + std::string(kOps)},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(refused_both_ways<Filter>(text), want) << text;
  // A null is named null in text and "unit value" in buffered content.
  EXPECT_EQ(text_error<Filter>(R"({"op":"and","rules":null})"),
            "invalid type: null, expected a sequence at line 1 column 24");
  // Buffered content has no line or column to report. In the text form above, column 24 is the
  // last letter of null.
  EXPECT_EQ(test_support::buffered_error<Filter>(R"({"op":"and","rules":null})"),
            "invalid type: unit value, expected a sequence");
}

TEST(SettingsSort, ReadsWritesAndRefuses) {
  EXPECT_EQ(rewrite_both_ways<Sort>(R"({"dir":"desc","field":"a","note":"x"})"), R"({"field":"a","dir":"desc","note":"x"})");
  EXPECT_EQ(refused_both_ways<Sort>("{}"), "missing field `field`");
  // The struct defaults to ascending, but the JSON must still state a direction.
  EXPECT_EQ(refused_both_ways<Sort>(R"({"field":"a"})"), "missing field `dir`");
  EXPECT_EQ(refused_both_ways<Sort>(R"({"field":"a","dir":"DESC"})"), "unknown variant `DESC`, expected `asc` or `desc`");
  EXPECT_EQ(refused_both_ways<Sort>(R"({"field":"a","dir":"asc","field":"b"})"), "duplicate field `field`");
  EXPECT_EQ(text_error<Sort>(R"({"field":null,"dir":"asc"})"), "invalid type: null, expected a string at line 1 column 13");

  Sort s;
  s.field = "a";
  s.dir = SortDir::Asc;
  EXPECT_EQ(json::to_json(s), R"({"field":"a","dir":"asc"})");
  // Going through a json::Value sorts the keys, so dir precedes field here, while writing the
  // struct directly keeps declared order. The two texts are not interchangeable.
  EXPECT_EQ(json::to_text(json::to_value(s)), R"({"dir":"asc","field":"a"})");
}

}  // namespace
}  // namespace tw::core
