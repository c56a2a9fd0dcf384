/*
 * Exercises the lenient v1 readers and the key conversions on small JSON documents. The js helper
 * turns each literal into a value, the reader under test takes a member from it, and structured
 * results are compared as compact JSON text. Many rows expect no value, because unusable input has
 * to read as missing and not as a failure.
 */
#include "core/importer/source/v1_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/importer/convert/convert_test_support.h"

namespace tw::importer {
namespace {

using test_support::js;

TEST(V1Columns, JsonColumnParsesBracketedTextAndCopiesTheRest) {
  struct Case {
    const char* doc;
    std::optional<const char*> want;  // compact text of the result
  };
  // The row "[1] x" shows that text after a complete array spoils the whole parse. "plain" is
  // expected with its quotes because the result is still a JSON string when written out.
  const Case cases[] = {
      {R"({"c":" [1,2] "})", "[1,2]"},
      {"{\"c\":\"\\u00a0{\\\"a\\\":1}\"}", R"({"a":1})"},  // a no-break space before the brace
      {R"({"c":"{not json"})", std::nullopt},
      {R"({"c":"[1] x"})", std::nullopt},
      {R"({"c":"plain"})", R"("plain")"},
      {R"({"c":5})", "5"},
      {R"({"c":[3]})", "[3]"},
      {R"({"c":null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = json_column(js(c.doc), "c");
    if (!c.want) {
      EXPECT_FALSE(got) << c.doc;
    } else {
      ASSERT_TRUE(got) << c.doc;
      EXPECT_EQ(json::to_text(*got), *c.want) << c.doc;
    }
  }
}

// The number 1714558830123 is the same instant as the first text, yet reads as missing: only texts
// are taken as times.
TEST(V1Columns, TimeColumnNeedsANonEmptyTimeText) {
  EXPECT_EQ(time_column_ms(js(R"({"t":"2024-05-01T10:20:30.123Z"})"), "t"), 1714558830123);
  EXPECT_FALSE(time_column_ms(js(R"({"t":""})"), "t"));
  EXPECT_FALSE(time_column_ms(js(R"({"t":1714558830123})"), "t"));
  EXPECT_FALSE(time_column_ms(js(R"({"t":"soon"})"), "t"));
}

// The nested user_id must survive, and a document that is an array comes back unchanged.
TEST(V1Columns, DocWithoutUserIdDropsOnlyThatMember) {
  EXPECT_EQ(json::to_text(doc_without_user_id(js(R"({"a":1,"user_id":"u","b":{"user_id":2}})"))),
            R"({"a":1,"b":{"user_id":2}})");
  EXPECT_EQ(json::to_text(doc_without_user_id(js("[1]"))), "[1]");
}

TEST(V1Columns, CamelCaseKeys) {
  // "step_2" shows that a digit uses up the pending upper-casing without changing, and "já_éte"
  // that both copying and upper-casing work on whole characters, not bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"created_at", "createdAt"},     {"__show_on_page_", "showOnPage"}, {"a__b", "aB"},
      {"_x", "x"},                     {"plain", "plain"},                {"step_2", "step2"},
      {"já_éte", "jáÉte"},             {"", ""},                          {"___", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(camel_case_key(in), want) << in;
}

// The text "snake_value" keeps its underscore, since only keys are converted. In the expected text
// k comes before outerKey because members are written in key order, not input order.
TEST(V1Columns, CamelCaseJsonConvertsKeysAtEveryDepthAndNeverValues) {
  EXPECT_EQ(json::to_text(camel_case_json(js(R"({"outer_key":[{"inner_key":"snake_value"}],"k":1})"))),
            R"({"k":1,"outerKey":[{"innerKey":"snake_value"}]})");
  // "a_b" sorts after "aB"; the snake form, read later, wins.
  EXPECT_EQ(json::to_text(camel_case_json(js(R"({"aB":1,"a_b":2})"))), R"({"aB":2})");
}

// Covers trimming at both ends, a tab included, and lower-casing beyond ASCII.
TEST(V1Columns, NormaliseAgentKey) {
  EXPECT_EQ(normalise_agent_key("  Travel-Planner \t"), "travel_planner");
  EXPECT_EQ(normalise_agent_key("ÉCOLE-x"), "école_x");
}

TEST(V1Columns, V1NumbersReadNumbersAndNumberTexts) {
  struct Case {
    const char* doc;
    std::optional<double> want;
  };
  const Case cases[] = {
      {R"({"n":2.5})", 2.5},    {R"({"n":" 0.85 "})", 0.85}, {R"({"n":"1e3"})", 1000.0},
      {R"({"n":"+4"})", 4.0},   {R"({"n":"abc"})", std::nullopt}, {R"({"n":""})", std::nullopt},
      {R"({"n":"3x"})", std::nullopt}, {R"({"n":true})", std::nullopt}, {R"({})", std::nullopt},
  };
  // The parsed document is a temporary, so the pointer from find has to be used within the same
  // expression.
  for (const Case& c : cases) EXPECT_EQ(v1_number(js(c.doc).find("n")), c.want) << c.doc;
  EXPECT_TRUE(std::isinf(*v1_number(js(R"({"n":"inf"})").find("n"))));
  // NaN compares unequal even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(*v1_number(js(R"({"n":"nan"})").find("n"))));
}

// The bounds are reached once from a JSON number and once from a text, so both ways in are
// covered. The last row is 2^53 + 1, which a double cannot hold, and fails if whole JSON numbers
// stop being read exactly.
TEST(V1Columns, WholeNumbersRoundHalfAwayFromZeroAndSaturate) {
  const std::pair<const char*, int64_t> cases[] = {
      {R"({"n":2.5})", 3},
      {R"({"n":-2.5})", -3},
      {R"({"n":" 2.5 "})", 3},
      {R"({"n":"nan"})", 0},
      {R"({"n":1e300})", std::numeric_limits<int64_t>::max()},
      {R"({"n":"-1e300"})", std::numeric_limits<int64_t>::min()},
      {R"({"n":9007199254740993})", 9007199254740993},
  };
  for (auto [doc, want] : cases) EXPECT_EQ(v1_whole_number(js(doc).find("n")), want) << doc;
}

}  // namespace
}  // namespace tw::importer
