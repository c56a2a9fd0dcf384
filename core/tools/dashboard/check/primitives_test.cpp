/*
 * Pins the exact texts, paths and ordering that the dashboard checks' helpers produce, so a
 * reworded message or a changed order fails here. Inputs are mostly written as JSON text and
 * parsed with json_of. The single-value checks share one problem list that is compared whole at
 * the end, which also proves that passing values add nothing. Adding a failing call there means
 * adding its entry at the same position in the expected list.
 */
#include "core/tools/dashboard/check/primitives.h"

#include <gtest/gtest.h>

#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;

TEST(DashboardCheckPrimitives, PathsNamesAndKeys) {
  EXPECT_EQ(join_path("", "kind"), "kind");
  EXPECT_EQ(join_path("tiles[0].chart", "kind"), "tiles[0].chart.kind");
  EXPECT_EQ(item_path("series", 2), "series[2]");

  // The inner quote comes out without a backslash, because describe_value wraps the text and
  // escapes nothing.
  EXPECT_EQ(describe_value(json::Value("pie\"chart")), "\"pie\"chart\"");
  EXPECT_EQ(describe_value(json_of("[1]")), "a list");
  EXPECT_EQ(describe_value(json_of("{}")), "an object");
  // Each text must come back unchanged, so "7.0" keeps its fraction here although
  // plain_number_text writes the same number as "7".
  for (std::string_view v : {"null", "true", "3", "-1", "2.5", "7.0"}) EXPECT_EQ(describe_value(json_of(v)), v);
  EXPECT_EQ(describe_value_or_nothing(nullptr), "nothing");

  struct Case {
    std::string_view key, camel;
  };
  // The odd cases are a doubled, a leading and a trailing underscore, a letter upper-cased outside
  // ASCII, and the one letter that grows into two.
  for (const Case& c : {Case{"property_id", "propertyId"}, Case{"collection_ids", "collectionIds"}, Case{"a__b", "aB"},
                        Case{"_x", "X"}, Case{"kind_", "kind"}, Case{"kind", "kind"}, Case{"a_é", "aÉ"},
                        Case{"a_ß", "aSS"}}) {
    EXPECT_EQ(camel_case(c.key), c.camel) << c.key;
  }

  json::Value camel = json_of(R"({"propertyId": "p1"})");
  ASSERT_NE(lookup_key(camel, "property_id"), nullptr);
  EXPECT_EQ(lookup_key(camel, "property_id")->as_string(), "p1");
  // The null under the snake_case key hides the filled camelCase one; falling through to "p1"
  // would be wrong.
  EXPECT_EQ(lookup_key(json_of(R"({"property_id": null, "propertyId": "p1"})"), "property_id"), nullptr);
  EXPECT_EQ(lookup_key(json_of("[1]"), "property_id"), nullptr);
  ASSERT_NE(exact_key(json_of(R"({"follow": null})"), "follow"), nullptr);
  EXPECT_EQ(exact_key(camel, "property_id"), nullptr);
}

TEST(DashboardCheckPrimitives, SingleValueChecks) {
  DashboardProblems p;
  const std::vector<std::string> days = {"day", "week", "month"};
  EXPECT_EQ(expect_object(p, json_of("[]"), "chart", "a chart object"), nullptr);
  // The keys are written with zeta first, yet the expected list has alpha first, since problems
  // follow the object's key order. Both spellings of the allowed key pass.
  check_known_keys(p, json_of(R"({"zeta": 1, "alpha": 2, "propertyId": 3, "property_id": 4})"), {"property_id", "a"},
                   "m", "measure");
  json::Value day = "day", upper = "Day";
  EXPECT_EQ(check_one_of(p, &day, days, "per", "period"), "day");
  EXPECT_EQ(check_one_of(p, &upper, days, "per", "period"), std::nullopt);
  EXPECT_EQ(check_one_of(p, nullptr, days, "per", "overlay"), std::nullopt);
  // The two long ids sit on either side of the byte limit: 64 is returned as given, 65 is refused.
  json::Value blank = "   ", id64 = std::string(64, 'i'), id65 = std::string(65, 'i'), three = 3;
  EXPECT_EQ(check_id(p, &blank, "id1"), std::nullopt);
  EXPECT_EQ(check_id(p, &id64, "id2"), id64.as_string());
  EXPECT_EQ(check_id(p, &id65, "id3"), std::nullopt);
  EXPECT_EQ(check_id(p, &three, "id4"), std::nullopt);
  EXPECT_EQ(check_id(p, nullptr, "id5"), std::nullopt);
  json::Value two = 2, zero = 0.0, text = "3";
  // The value equals the lower bound, which is included, so "n1" has no entry below.
  check_number_between(p, &two, "n1", 2, 90);
  check_number_between(p, &zero, "n2", 2.220446049250313e-16, 1000000);
  check_number_between(p, &text, "n3", 0, 1);
  check_number_between(p, nullptr, "n4", 0, 1);
  // Entries stand in call order. The accepted values "day", "id2" and "n1" leave no trace, and
  // "per" appears twice because two calls failed on it.
  const DashboardProblems want = {
      {"chart", "a list is not a chart object"},
      {"m.alpha", "\"alpha\" is not a measure key (expected one of property_id, a)"},
      {"m.zeta", "\"zeta\" is not a measure key (expected one of property_id, a)"},
      {"per", "\"Day\" is not a period (expected one of day, week, month)"},
      {"per", "overlay is missing (expected one of day, week, month)"},
      {"id1", "\"   \" is not an id (expected a non-empty string)"},
      {"id3", "\"" + std::string(65, 'i') + "\" is not an id (expected a non-empty string)"},
      {"id4", "3 is not an id (expected a non-empty string)"},
      {"id5", "the id is missing"},
      {"n2", "0 is out of range (expected 0.0000000000000002220446049250313 to 1000000)"},
      {"n3", "\"3\" is not a number"},
      {"n4", "nothing is not a number"},
  };
  EXPECT_EQ(p, want);
}

// The billion and the tiny value would be shorter with an exponent, so they show that fixed
// notation is forced.
TEST(DashboardCheckPrimitives, PlainNumbers) {
  EXPECT_EQ(plain_number_text(7), "7");
  EXPECT_EQ(plain_number_text(2.5), "2.5");
  EXPECT_EQ(plain_number_text(1e9), "1000000000");
  EXPECT_EQ(plain_number_text(-0.125), "-0.125");
  EXPECT_EQ(plain_number_text(2.220446049250313e-16), "0.0000000000000002220446049250313");
}

TEST(DashboardCheckPrimitives, NotStoredText) {
  DashboardProblems p;
  // Five problems fill the list exactly and must not bring a tail; the two added afterwards are
  // counted but not shown.
  for (int i = 0; i < 5; ++i) add_problem(p, "p" + std::to_string(i), "m" + std::to_string(i));
  EXPECT_EQ(not_stored_text(p), "The Dashboard was not stored. p0: m0; p1: m1; p2: m2; p3: m3; p4: m4.");
  add_problem(p, "p5", "m5");
  add_problem(p, "p6", "m6");
  EXPECT_EQ(not_stored_text(p), "The Dashboard was not stored. p0: m0; p1: m1; p2: m2; p3: m3; p4: m4; and 2 more.");
}

}  // namespace
}  // namespace tw::tools
