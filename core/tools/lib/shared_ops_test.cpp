/*
 * Checks the fallback order and the limits of the shared helpers with small hand-made values.
 */
#include "core/tools/lib/shared_ops.h"

#include <gtest/gtest.h>

#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;

struct Named {
  std::string id;
  std::string name;
};

TEST(SharedOps, NameForIdFallsBackToTheId) {
  // Two records share a1, so "Ada" shows that the first match wins; zz matches none and comes back
  // itself.
  const std::vector<Named> agents = {{"a1", "Ada"}, {"a1", "Second"}, {"b2", "Bo"}};
  std::span<const Named> list(agents);
  EXPECT_EQ(name_for_id(list, std::string("a1")), "Ada");
  EXPECT_EQ(name_for_id(list, std::string("zz")), "zz");
  EXPECT_EQ(name_for_id(list, std::nullopt), std::nullopt);
}

TEST(SharedOps, PeriodArgumentsFallBackToTheStoredPeriod) {
  // 500 lies above the cap of 366, so the same number tells a stored count, which is cut, from an
  // argument, which is not.
  json::Value stored = json_of(R"({"step":"week","days":500})");
  EXPECT_EQ(period_days_arg(std::nullopt, &stored), 366u);
  EXPECT_EQ(period_days_arg(500, &stored), 500u);
  // Both stored values are unusable: a negative count and a step that is not a text.
  json::Value negative = json_of(R"({"days":-3,"step":7})");
  EXPECT_EQ(period_days_arg(std::nullopt, &negative), std::nullopt);
  json::Value text = json_of(R"({"days":"7"})");
  EXPECT_EQ(period_days_arg(std::nullopt, &text), std::nullopt);
  EXPECT_EQ(period_days_arg(std::nullopt, nullptr), std::nullopt);
  EXPECT_EQ(period_step_arg(std::nullopt, &stored), "week");
  EXPECT_EQ(period_step_arg(std::nullopt, &negative), std::nullopt);
  EXPECT_EQ(period_step_arg(std::string("month"), &stored), "month");
}

TEST(SharedOps, DescribesValuesAndKeepsProblemsInOrder) {
  json::Value s = "x\"y", list = json_of("[1]"), obj = json_of("{}"), num = json_of("2.5");
  EXPECT_EQ(describe_value_or(&s, "nothing"), R"("x\"y")");
  EXPECT_EQ(describe_value_or(&list, "nothing"), "a list");
  EXPECT_EQ(describe_value_or(&obj, "nothing"), "an object");
  EXPECT_EQ(describe_value_or(&num, "nothing"), "2.5");
  EXPECT_EQ(describe_value_or(nullptr, "nothing"), "nothing");
  Problems p;
  // Added in reverse alphabetical order, so a sort inside add_problem would be caught.
  add_problem(p, "b", "second");
  add_problem(p, "a", "first");
  EXPECT_EQ(p, (Problems{{"b", "second"}, {"a", "first"}}));
}

}  // namespace
}  // namespace tw::tools
