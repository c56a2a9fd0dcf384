// The sync apply run with nothing pulled, as after the end-to-end keys were unlocked: what waits
// here goes in, and the pull cursor stays where it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/sync/apply/inbox_apply.h"
#include "core/tarnwick-core/sync/apply/pull_apply.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

class ParkedLinesApplyTest : public sync_test::SyncAccountTest {};

TEST_F(ParkedLinesApplyTest, WhatWaitsGoesInAndThePullCursorStays) {
  ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  std::vector<Line> lines;
  for (const auto& held : box_.chain("dev-a")) lines.push_back(held.line);
  ASSERT_GE(lines.size(), 2u);

  // The first line went in with a pull; the rest waits in the inbox, as kept-back lines do.
  auto first = sync_pull_apply(engine("dev-b"), PullApplyArgs{{lines.front()}, {}, true, 1, std::nullopt});
  ASSERT_TRUE(first) << first.error().text();
  auto stored = engine("dev-b").write([&](Connection& c) -> Result<void> {
    auto side = open_side(c);
    if (!side) return fail(std::move(side.error()));
    for (size_t i = 1; i < lines.size(); ++i) {
      if (auto x = execute_cached(c, fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES (?1, ?2, ?3)",
                                                 *side),
                                  {lines[i].device, static_cast<int64_t>(lines[i].n), write_line_json(lines[i])});
          !x) {
        return x;
      }
    }
    return {};
  });
  ASSERT_TRUE(stored) << stored.error().text();
  ASSERT_NO_FATAL_FAILURE(set_state("dev-b", SyncStateKey::kPulled, "1"));
  EXPECT_EQ(data_of("dev-b").find("Dune"), std::string::npos);

  auto summary = apply_parked_lines(engine("dev-b"));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->lines_applied, lines.size() - 1);
  EXPECT_EQ(summary->waiting, 0u);
  EXPECT_NE(data_of("dev-b").find("e e1 c1 Dune"), std::string::npos);
  EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), "1");
}

}  // namespace
}  // namespace tw::core::sync
