/*
 * Checks what the engine's write calls leave behind when they succeed and when they fail. Each
 * test writes sync state or runs a command through the engine, then looks at the result from
 * outside the write: the stored state, the rows of main.log or the number of notices. The sync
 * tables have to exist before a state key is touched, so the fixture opens the engine and creates
 * them first.
 */
#include "core/tarnwick-core/sync/sync_frames.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"

namespace tw::core::sync {
namespace {

class SyncFramesTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    auto r = engine().write_txn([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // A failed read is recorded as a test failure and then returns nullopt, the same value as an
  // unset key.
  std::optional<std::string> state(SyncStateKey key) {
    auto r = engine().read_txn([&](Connection& c) { return sync_state_get(c, key); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::nullopt);
  }
};

TEST_F(SyncFramesTest, AGroupThatLogsNothingNeedsTheBodysLeave) {
  // The refused pass has to run first: both passes share one engine, and the check for an unset
  // kPulled would fail once the allowed pass had stored "7".
  for (bool allow_empty : {false, true}) {
    SCOPED_TRACE(allow_empty ? "allowed" : "not allowed");
    const int64_t lines = count("SELECT count(*) FROM main.log");
    auto r = engine().write_group(Actor::user("dev-a"), "sync", [&](OpenWrite& write) -> Result<void> {
      write.accepts_no_lines = allow_empty;
      return sync_state_set(write.conn(), SyncStateKey::kPulled, allow_empty ? "7" : "3");
    });
    if (allow_empty) {
      ASSERT_TRUE(r) << r.error().text();
      // 0 marks a group without log lines; a group that logs gets a first_seq above 0, as the next
      // test checks.
      EXPECT_EQ(r->first_seq, 0);
      EXPECT_EQ(state(SyncStateKey::kPulled), "7");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, ErrorCode::Invalid);
      EXPECT_EQ(r.error().message, "Nothing to write.");
      EXPECT_EQ(r.error().fix, "Pass at least one command.");
      EXPECT_EQ(state(SyncStateKey::kPulled), std::nullopt) << "the refused group is rolled back";
    }
    EXPECT_EQ(count("SELECT count(*) FROM main.log"), lines);
  }
}

TEST_F(SyncFramesTest, AGroupGivesBackItsValueAndItsLines) {
  std::atomic<uint64_t> listened = 0;
  engine().subscribe([&](const LogChange&) { ++listened; });
  auto r = write_group_with<std::string>(engine(), Actor::user("dev-a"), "sync", [](OpenWrite& write) -> Result<std::string> {
    std::vector<Command> commands{CreateTag{.id = "t1", .name = "One", .color = std::nullopt,
                                            .created_at = std::nullopt, .deleted_at = std::nullopt}};
    if (auto ran = run_batch_commands(write, commands); !ran) return fail(std::move(ran.error()));
    return std::string("done");
  });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->value, "done");
  EXPECT_GT(r->group.first_seq, 0);
  EXPECT_EQ(r->group.notice.origin, "sync");
  EXPECT_FALSE(r->group.notice.rows.empty());
  EXPECT_EQ(count("SELECT count(*) FROM main.log WHERE origin = 'sync'"), 1);
  EXPECT_EQ(listened, 1u);
}

TEST_F(SyncFramesTest, APlainWriteRollsBackWhenItsBodyFails) {
  auto r = engine().write_txn([](Connection& c) -> Result<void> {
    // The set itself succeeds, so only the rollback can explain kSent being unset afterwards.
    if (auto s = sync_state_set(c, SyncStateKey::kSent, "4"); !s) return s;
    return fail(EngineError::make(ErrorCode::Invalid, "stop", ""));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "stop");
  EXPECT_EQ(state(SyncStateKey::kSent), std::nullopt);
}

}  // namespace
}  // namespace tw::core::sync
