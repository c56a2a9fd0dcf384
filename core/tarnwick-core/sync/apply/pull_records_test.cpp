// The JSON forms of a pull: the request as the cloud client sends it and the box's answer as
// it reads it, with the box's leeway (absent keys, unknown keys, the array form) and its limits
// (null where a value is defaulted, a line that does not read).
#include "core/tarnwick-core/sync/apply/pull_records.h"

#include <gtest/gtest.h>

#include "core/json/tree.h"

namespace tw::core::sync {
namespace {

// Compares whole texts, so key order counts as much as content. The bare request shows which keys
// disappear when unset and that `have` stays as {}; the full one is also read back to show that
// nothing is lost.
TEST(PullRecordsTest, RequestLeavesOutWhatItDoesNotHoldButAlwaysSendsHave) {
  PullRequest bare{.base = "B1", .device = "dev-a", .since = 0, .limit = 500, .devs = 0, .devsHash = std::nullopt, .want = {}, .have = {}};
  EXPECT_EQ(write_pull_request_json(bare),
            R"({"base":"B1","device":"dev-a","since":0,"limit":500,"devs":0,"have":{}})");
  PullRequest full = bare;
  // The largest uint64_t; a number that passed through a double on the way would come back
  // changed.
  full.since = 18446744073709551615u;
  full.devs = 2;
  full.devsHash = "h2";
  full.want = {{"dev-b", 3}};
  full.have = {{"dev-b", 3}, {"dev-c", 1}};
  const std::string text = write_pull_request_json(full);
  EXPECT_EQ(text, R"({"base":"B1","device":"dev-a","since":18446744073709551615,"limit":500,"devs":2,)"
                  R"("devsHash":"h2","want":{"dev-b":3},"have":{"dev-b":3,"dev-c":1}})");
  auto back = parse_pull_request_json(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, full);
}

TEST(PullRecordsTest, AnswersReadByTheBoxRules) {
  const std::string line = R"({"device":"dev-b","n":1,"prev":"p","hash":"h","sig":"s","body":"{}"})";
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // Each case changes one thing about an answer, so a failure points at one rule. The record has
  // 13 fields: the array of four reads and leaves the other nine at their defaults, while the
  // array of 14 is one too long and is refused.
  const Case cases[] = {
      {"only ok", R"({"ok":true})", true},
      {"empty object", "{}", false},
      {"ok not a boolean", R"({"ok":1})", false},
      {"more null", R"({"ok":true,"more":null})", false},
      {"lines null", R"({"ok":true,"lines":null})", false},
      {"optional keys null", R"({"ok":false,"error":null,"base":null,"root":null,"floor":null})", true},
      {"unknown keys skipped", R"({"ok":true,"extra":[1,{"a":2}],"next":3})", true},
      {"a line without sig", R"({"ok":true,"lines":[{"seq":1,"line":{"device":"dev-b","n":1,"prev":"p",)"
                             R"("hash":"h","body":"{}"}}]})",
       false},
      {"a line with a negative seq", R"({"ok":true,"lines":[{"seq":-1,"line":)" + line + "}]}", false},
      {"a line", R"({"ok":true,"lines":[{"seq":7,"line":)" + line + "}]}", true},
      {"the array form", R"([true,[],9,true])", true},
      {"too long an array", R"([true,[],0,false,{},[],false,null,{},{},null,null,null,null])", false},
      {"not an object", "null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = parse_pull_response_json(c.text);
    // error() is asked for only when the parse failed, since a result that holds a value has no
    // error to show.
    EXPECT_EQ(answer.has_value(), c.reads) << (answer ? "" : answer.error().message);
  }
}

// Checks both ends: an answer of just "ok" equals a default record with ok set, and one with every
// field filled survives writing and reading.
TEST(PullRecordsTest, AnAnswerKeepsEveryFieldThroughItsText) {
  PullResponse bare;
  bare.ok = true;
  auto read_bare = parse_pull_response_json(R"({"ok":true})");
  ASSERT_TRUE(read_bare);
  EXPECT_EQ(*read_bare, bare);

  PullResponse full;
  full.ok = false;
  full.lines = {SeqLine{18446744073709551615u, Line{"dev-b", 2, "p", "h", "s", R"({"v":1})"}}};
  full.next = 18446744073709551615u;
  full.more = true;
  full.heads = {{"dev-b", 2}};
  DeviceEntry root;
  root.i = 1;
  root.prev = "g";
  root.hash = "h1";
  root.device = "dev-a";
  root.key = "k";
  root.by = "dev-a";
  // A negative time shows that this field is signed, unlike the sequence numbers.
  root.at = -1;
  root.sig = "s";
  full.devices = {root};
  full.wantSnapshot = true;
  // A floor of 0 is a set value and must not be dropped as if there were none.
  full.floor = 0;
  full.pulled = {{"dev-a", 4}};
  full.gone = {{"dev-b", 1}};
  full.error = "noCommonBase";
  full.base = "B2";
  full.root = root;
  auto back = parse_pull_response_json(write_pull_response_json(full));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, full);
  // The same text goes through a parsed tree as well, so the entry point that takes a value must
  // agree with the one that takes text.
  const std::string text = write_pull_response_json(full);
  auto tree = json::Tree::parse(text);
  ASSERT_TRUE(tree);
  auto by_value = pull_response_from_value(tree->to_value(tree->root()));
  ASSERT_TRUE(by_value) << by_value.error().message;
  EXPECT_EQ(*by_value, full);
}

}  // namespace
}  // namespace tw::core::sync
