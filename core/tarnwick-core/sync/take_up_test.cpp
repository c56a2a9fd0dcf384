// The sync step at the start of every write on a real engine: when it does nothing, that the
// strip and the take-up each fail alone inside their savepoints, and that the person's write
// commits whatever the step met.
#include "core/tarnwick-core/sync/take_up.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/sync_state_keys_for_test.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/testing/test_clock.h"

namespace tw::core::sync {
namespace {

// The error's own text follows this prefix, so the tests match the start of a printed line and
// then only check that something comes after it.
constexpr std::string_view kTakeUpPrefix = "tarnwick: sync could not take up the log: ";

class TakeUpTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override { open(); }

  // Without a base the tables exist but nothing is taken up; with one, the log lines of later
  // writes become sync lines.
  void make_tables(bool with_base) {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto made = create_sync_tables(c); !made) return made;
      if (!with_base) return {};
      return sync_state_set(c, SyncStateKey::kBase, "base-t");
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // One take-up with services that record what ran and what was printed.
  Result<void> take_up_recorded(std::function<Result<void>(Connection&)> strip = nullptr) {
    TakeUpServices services;
    services.clock = &take_up_clock_;
    // The count and the time are noted before the given strip runs, so a strip that fails is
    // counted too; with none given it succeeds and changes nothing.
    services.strip = [this, strip](Connection& c, int64_t now) -> Result<void> {
      ++strips_;
      strip_now_ = now;
      return strip ? strip(c) : Result<void>();
    };
    services.print_line = [this](std::string_view line) { printed_.emplace_back(line); };
    return engine().write([&](Connection& c) {
      return take_up_log_for_sync(c, "dev-a", 5, engine().shared()->e2e, services);
    });
  }

  // The side is asked for on each call, because the lines live in locked.sqlite or main.sqlite
  // depending on how the folder was opened. The fallback to main only lets the count go on after
  // the expectation has already failed.
  int64_t out_count() {
    auto side = engine().read([](Connection& c) { return open_side(c); });
    EXPECT_TRUE(side);
    return count(fmt::format("SELECT count(*) FROM {}.sync_out", side ? *side : kSideMain));
  }
  std::string cursor() {
    auto r = engine().read([](Connection& c) { return sync_state_get(c, SyncStateKey::kLogCursor); });
    EXPECT_TRUE(r);
    return r && *r ? **r : std::string("<none>");
  }
  // A final newline adds no empty line, so "a\n" gives one entry, while an empty line in the
  // middle is kept: "a\n\nb" gives three. Empty text gives none.
  std::vector<std::string> stderr_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  tw::testing::TestClock take_up_clock_{1'700'000'000'000};
  int strips_ = 0;
  int64_t strip_now_ = 0;
  std::vector<std::string> printed_;
};

TEST_F(TakeUpTest, AFolderThatNeverSyncedChangesNothingAndPrintsNothing) {
  const std::string before = schema_text();
  ::testing::internal::CaptureStderr();
  person_writes(2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_EQ(schema_text(), before);
  // Silence on stderr shows only that nothing failed; the recording services show that the strip
  // was not even called.
  ASSERT_TRUE(take_up_recorded());
  EXPECT_EQ(strips_, 0);
  EXPECT_TRUE(printed_.empty());
}

// Sync set up by another connection after this engine last read its schema is seen by the very
// next write: the step does not take "no sync tables" from a schema the file has left behind.
TEST_F(TakeUpTest, SyncTablesMadeByAnotherConnectionAreSeenByTheNextWrite) {
  // This has the engine read the schema while it still lacks the sync tables, which is the stale
  // view the next take-up must not rely on.
  person_writes(1);
  ASSERT_TRUE(take_up_recorded());
  EXPECT_EQ(strips_, 0) << "no sync tables yet";
  {
    auto other = open_connection(box_.chosen_folder() / "main.sqlite");
    ASSERT_TRUE(other) << other.error().text();
    auto made = create_sync_tables(*other);
    ASSERT_TRUE(made) << made.error().text();
  }
  ASSERT_TRUE(take_up_recorded());
  EXPECT_EQ(strips_, 1) << "the tables without a base: the strip runs";
}

TEST_F(TakeUpTest, WithoutABaseOrOnTheOtherSideOnlyTheStripRuns) {
  struct Case {
    std::string name;
    bool with_base;
    bool reopen_without_locked;
  };
  const std::vector<Case> cases = {
      {"tables without a base", false, false},
      {"the lines live in locked.sqlite, which is closed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    open();
    make_tables(c.with_base);
    // Leaves a log line waiting, so an unset cursor afterwards means the take-up was skipped, not
    // that it found nothing to do.
    person_writes(1);
    if (c.reopen_without_locked) open(false);
    // The counters belong to the fixture and outlive a case, so they start again for each one.
    strips_ = 0;
    printed_.clear();
    auto r = take_up_recorded();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(strips_, 1);
    EXPECT_EQ(strip_now_, 1'700'000'000'000);
    EXPECT_TRUE(printed_.empty());
    EXPECT_EQ(cursor(), "<none>");
    // With locked.sqlite closed, the table that holds the lines cannot be counted.
    if (!c.reopen_without_locked) {
      EXPECT_EQ(out_count(), 0);
    }
  }
}

TEST_F(TakeUpTest, AFailedStripIsUndoneAndPrintedAndTheTakeUpStillRuns) {
  make_tables(true);
  person_writes(1);
  // The strip writes a mark before it fails, so the mark's absence later proves its savepoint was
  // rolled back while the surrounding write still committed.
  auto r = take_up_recorded([](Connection& c) -> Result<void> {
    if (auto w = sync_state_set(c, SyncStateKeyForTest::any("strip-mark"), "1"); !w) return w;
    return fail(EngineError::make(ErrorCode::Storage, "History is busy.", "Try again."));
  });
  ASSERT_TRUE(r) << r.error().text();
  // Comparing the whole list also proves that nothing else was printed; the line carries the
  // error's message but not its "Try again." advice.
  EXPECT_EQ(printed_, std::vector<std::string>{"tarnwick: sync could not strip old removals from History: History is busy."});
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_state WHERE key = 'strip-mark'"), 0);
  EXPECT_GT(out_count(), 0);
  EXPECT_NE(cursor(), "<none>");
}

TEST_F(TakeUpTest, ATakeUpFailingHalfWayLeavesNoneOfItsLinesAndTheWriteCommits) {
  struct Case {
    std::string name;
    std::string sql;  // makes the next take-up fail
  };
  // The first case fails while the log is being read, the second only once a line has been
  // written, so the second needs the rollback to remove a line.
  const std::vector<Case> cases = {
      {"a log line whose JSON does not read",
       "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, op_json, at) VALUES ('bad-line', 'g', "
       "'1900000000000-0000-dev-a', 'user', 'dev-a', '{\"nope\":1}', 5)"},
      {"the chain cannot move after its first line was written",
       "CREATE TRIGGER main.take_up_refuses_chain BEFORE UPDATE ON sync_peer BEGIN SELECT RAISE(ABORT, 'the disk "
       "is full'); END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    open();
    make_tables(true);
    person_writes(1);
    person_writes(1);  // takes up the line before; its own line waits for the next write
    const int64_t lines_before = out_count();
    const std::string cursor_before = cursor();
    // The cursor must already be set here, or finding it unchanged later would not show that a
    // take-up had got this far before.
    ASSERT_NE(cursor_before, "<none>");
    // The trigger refuses only updates, so it relies on the earlier take-up having already made
    // this device's sync_peer row.
    exec(c.sql);

    ::testing::internal::CaptureStderr();
    person_writes(1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = stderr_lines(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_TRUE(lines[0].starts_with(kTakeUpPrefix)) << lines[0];
    EXPECT_GT(lines[0].size(), kTakeUpPrefix.size());
    // If one line stood before, the second line written ahead of the refused chain update must be
    // gone, leaving the count at one.
    EXPECT_EQ(out_count(), lines_before);
    EXPECT_EQ(cursor(), cursor_before);
    // The person's write committed: its tag is there.
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM tag WHERE id = 't{}-{}'", "own", next_tag_ - 1)), 1);
  }
}

}  // namespace
}  // namespace tw::core::sync
