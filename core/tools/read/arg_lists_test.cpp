/*
 * Feeds JSON literals to the element loops of the argument readers and compares the plain values,
 * or the exact error, that come out. The text list is reached through get_string_list_arg with a
 * whole argument object, while the other loops are called directly on an array. Those arrays sit
 * in named locals because a span does not own the elements it walks over.
 */
#include "core/tools/read/arg_lists.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {
namespace {

// EXPECT_TRUE records a failure without leaving the function, so unreadable text still needs a
// return value: a default Value, not the content of a failed result.
json::Value parse(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

std::string error_text(const EngineError& e) { return e.message + " | " + e.fix; }

// The quotes stay so that the text "null" and the value null remain different entries.
TEST(ArgLists, EnumTextsKeepJsonForm) {
  const json::Value items = parse(R"([1,"a",null])");
  EXPECT_EQ(enum_value_texts(items.as_array()), (std::vector<std::string>{"1", "\"a\"", "null"}));
}

TEST(ArgLists, StringListStopsAtTheFirstBadElement) {
  ToolArgs ok{"list_collections", parse(R"({"only":["Tasks",7,2.5]})")};
  auto got = get_string_list_arg(ok, "only");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(**got, (std::vector<std::string>{"Tasks", "7", "2.5"}));

  ToolArgs bad{"list_collections", parse(R"({"only":["Tasks",true]})")};
  auto refused = get_string_list_arg(bad, "only");
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()),
            R"(list_collections: "only" must be a list of strings. | Pass "only" as a list of strings.)");
}

// The reader's key order decides, not the item's: "binding_key" comes first in the text, yet
// "property" gives Status. In the second item "property" holds 5, which is no string, so "key"
// gives Done.
TEST(ArgLists, ValueItemsTakeTheFirstStringKey) {
  const json::Value items = parse(
      R"([{"binding_key":"Due","property":"Status","value":3},{"property":5,"key":"Done","value":true},{"name":"X"}])");
  auto pairs = value_item_pairs(items.as_array());
  ASSERT_TRUE(pairs) << pairs.error().message;
  ASSERT_EQ(pairs->size(), 3u);
  EXPECT_EQ((*pairs)[0], (std::pair<std::string, json::Value>{"Status", json::Value(3)}));
  EXPECT_EQ((*pairs)[1], (std::pair<std::string, json::Value>{"Done", json::Value(true)}));
  EXPECT_EQ((*pairs)[2], (std::pair<std::string, json::Value>{"X", json::Value()}));

  const json::Value bad = parse(R"([{"property":"A"},{"property":5,"value":1}])");
  auto refused = value_item_pairs(bad.as_array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()),
            R"(A value item has no property: {"property":5,"value":1}. | Pass values as {"Property name": value}, )"
            R"(or items as {"property": name, "value": value}.)");
}

TEST(ArgLists, ConditionTagsByIdOrNameWithoutCase) {
  ToolCatalogue cat;
  core::TagRow work;
  work.id = "t1";
  work.name = "Work";
  core::TagRow home;
  home.id = "t2";
  home.name = "Home";
  cat.tags = {work, home};
  const json::Value items = parse(R"(["work","t2"])");
  auto ids = condition_tag_ids(cat, items.as_array());
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_EQ(*ids, (std::vector<std::string>{"t1", "t2"}));

  // 42 is looked up as the text "42". "Work" was found before it, but the failure drops that id
  // too.
  const json::Value unknown = parse(R"(["Work",42])");
  auto refused = condition_tag_ids(cat, unknown.as_array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()), error_text(tag_not_found_error(cat, "42")));
}

TEST(ArgLists, CardLayoutItemsPassTheRewriteErrorOn) {
  const json::Value items = parse(R"(["Distance","Done","Nope","Never"])");
  int calls = 0;
  auto rewrite = [&](const json::Value& v) -> Result<json::Value> {
    ++calls;
    if (v.as_string().starts_with("N")) return fail(EngineError::make(ErrorCode::NotFound, "No " + v.as_string(), ""));
    return json::Value("id:" + v.as_string());
  };
  auto refused = card_layout_items(items.as_array(), rewrite);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "No Nope");
  EXPECT_EQ(calls, 3);  // nothing after the failing element is read
  // Runs after the count was checked, since it adds two more calls to the same counter.
  auto fine = card_layout_items(std::span<const json::Value>(items.as_array()).first(2), rewrite);
  ASSERT_TRUE(fine);
  EXPECT_EQ(json::to_text(json::Value(*fine)), R"(["id:Distance","id:Done"])");
}

}  // namespace
}  // namespace tw::tools
