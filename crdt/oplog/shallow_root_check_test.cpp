/*
 * Drives the cell through a passing, a failing and an unjudgeable validation, using a fresh cell
 * for each because a cell never changes its outcome once it has one.
 */
#include "crdt/oplog/shallow_root_check.h"

#include <gtest/gtest.h>

#include "crdt/common/diag_log.h"

namespace vorn {
namespace {

TEST(ShallowRootCheck, TheOutcomeIsKeptAndAnUncheckableStateIsAnError) {
  int runs = 0;
  ShallowRootCheckCell valid;
  const auto ok = [&]() -> ShallowRootValidation {
    ++runs;
    return Status{};
  };
  EXPECT_TRUE(valid.check(ok).has_value());
  EXPECT_TRUE(valid.check(ok).has_value());
  // Both calls passed the same counting lambda, so a count of 1 shows that the second was answered
  // from the cell.
  EXPECT_EQ(runs, 1);

  ShallowRootCheckCell invalid;
  EXPECT_EQ(invalid.check([] { return ShallowRootValidation{Status(decode_error("bad state"))}; }).error().to_string(),
            VornError::decode("bad state").to_string());

  std::vector<LogRecord> records;
  set_log_sink([&](const LogRecord& r) { records.push_back(r); }, LogLevel::Warn);
  ShallowRootCheckCell uncheckable;
  const Status& outcome = uncheckable.check([] { return ShallowRootValidation{ShallowRootUncheckable{"no tree positions"}}; });
  // The sink refers to the local `records`, so it is removed before the first ASSERT, which can
  // leave the test early.
  set_log_sink(nullptr);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().to_string().find("cached shallow root cannot be checked: no tree positions"), std::string::npos);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "cached shallow root cannot be checked");
  // Kept: a second export sees the same failure without validating again.
  EXPECT_FALSE(uncheckable.check([] { return ShallowRootValidation{Status{}}; }).has_value());
}

}  // namespace
}  // namespace vorn
