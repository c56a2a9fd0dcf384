/*
 * Holds the depth count to the engine's own JSON reader. A table of well-formed texts pins the
 * count, with brackets and escaped quotes inside strings as the traps. Then nested empty arrays at
 * the limit and one past it go through both the check and json::Tree::parse, which must agree on
 * each.
 */
#include "core/tarnwick-core/storage/stored_json_depth.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/tree.h"

namespace tw::core {
namespace {

TEST(StoredJsonDepth, CountsArraysAndObjectsButNothingInsideTexts) {
  struct Case {
    std::string text;
    int depth;
  };
  // In the last row an escaped backslash and an escaped quote leave the string open, so its three
  // brackets do not count: the outer array and the empty one give 2.
  const Case cases[] = {
      {R"("plain")", 0},
      {"12", 0},
      {"[]", 1},
      {R"({"a":[1,{"b":[]}],"c":{}})", 4},
      {R"({"a":"[[[{{{"})", 1},
      {R"({"a":"say \"[[\" once","b":[[]]})", 3},
      {R"(["ends in a backslash \\",[[]]])", 3},
      {R"(["\\\"[[[", []])", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(written_json_depth(c.text), c.depth);
  }
}

TEST(StoredJsonDepth, RefusesJustPastWhatTheReaderTakes) {
  // The argument is the depth: nested(2) gives "[[]]".
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(check_stored_json_depth(nested(json::kMaxDepth)));
  ASSERT_TRUE(json::Tree::parse(nested(json::kMaxDepth))) << "the reader takes what passes";
  auto refused = check_stored_json_depth(nested(json::kMaxDepth + 1));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(json::Tree::parse(nested(json::kMaxDepth + 1))) << "and refuses what does not";
  EXPECT_EQ(refused.error().code, ErrorCode::Invalid);
  // The numbers are written out, so this test also has to change when json::kMaxDepth does.
  EXPECT_EQ(refused.error().message,
            "A value nests too deep to be kept: the change would be stored 128 levels deep, and the data can hold at "
            "most 127.");
  EXPECT_EQ(refused.error().fix, "Give the value fewer levels of arrays and objects.");
}

}  // namespace
}  // namespace tw::core
