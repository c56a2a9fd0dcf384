// Adopting a snapshot's rows on a real engine: the commands of 500 ops, the one marker line a
// join leaves, a refused join that changes nothing, the writer's clock on joins, loads and opened
// parts, tombstones applied or only recorded, device-only rows left out, and the chain positions
// an adopted snapshot moves this device to.
#include "core/tarnwick-core/sync/snapshot_adopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/clock.h"
#include "core/schema/hlc.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/remote_apply_test_support.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

constexpr int64_t kAdoptHourMs = 3'600'000;

// The table tests run several cases through this one fixture, and each case calls start() first.
// Their row counts hold only if none of the previous case's rows are left after it.
class SnapshotAdoptTest : public sync_test::RemoteApplyTest {
 protected:
  // Runs `step` on a pull's writer whose time is now, so that clocks can be weighed against it.
  Result<void> run(const std::function<Result<void>(PullApplyContext&)>& step) {
    // now_ is set before the step runs, so a step that builds clocks from now_ must build them
    // inside its own lambda; outside it they would start from zero or from an earlier case's time.
    return with_context<void>([&](PullApplyContext& c) {
      now_ = platform::wall_clock_ms();
      // log_synced_batch measures how far ahead a remote clock is from `at`. With `at` and now_
      // the same instant, an offset added to now_ is exactly the distance that gets judged.
      c.writer->at = now_;
      return step(c);
    });
  }
  // Fills the ops alone, which is enough for adopt_snapshot_on_join: it reads no other member of
  // the body.
  static SnapshotBody body_of(std::vector<Op> ops) {
    SnapshotBody body;
    body.ops = std::move(ops);
    return body;
  }
  // The one clock goes into the row's own "hlc" and into the `_created` field clock, so the two
  // agree. The formatted fragment ends in a comma because it is spliced into a larger JSON object.
  static SyncOp new_tag(std::string_view id, std::string_view clock) {
    FieldClocks fh{{"_created", std::string(clock)}};
    return SyncPut{.table = "tag", .key = std::string(id),
                   .row = row_of(tag_json(id, fmt::format(R"("hlc":"{}",)", clock))), .fh = std::move(fh),
                   .pc = std::nullopt};
  }
  // Numbers are padded to four digits so that text order is also number order: index 699 gives id
  // n0699 and clock H7:0699. The leading n lets a test count these rows with LIKE 'n%'.
  static std::vector<Op> new_tags(size_t n) {
    std::vector<Op> ops;
    for (size_t i = 0; i < n; ++i) ops.push_back(new_tag(fmt::format("n{:04}", i), fmt::format("H7:{:04}", i)));
    return ops;
  }
  // The number of row changes (or of their inverses) of each log line of the last group, in seq
  // order.
  std::vector<int64_t> rows_per_line(std::string_view list = "json_array_length(op_json, '$.rows')") {
    // `list` is pasted into the query as an SQL expression, so the same walk counts row changes or
    // inverses. A group without log lines gives an empty vector, which differs from {0}, one line
    // that changed no row.
    std::vector<int64_t> out;
    const int64_t lines = count(fmt::format("SELECT count(*) FROM main.log WHERE group_id = '{}'", group_id_));
    for (int64_t i = 0; i < lines; ++i) {
      out.push_back(count(
          fmt::format("SELECT {} FROM main.log WHERE group_id = '{}' ORDER BY seq LIMIT 1 OFFSET {}", list, group_id_, i)));
    }
    return out;
  }
  // The clock of the group's line with the highest seq, which is the marker line of the last
  // command that wrote one.
  std::string last_line_clock() {
    auto r = engine().read([&](Connection& c) -> Result<std::string> {
      auto st = prepare_cached(c, "SELECT hlc FROM main.log WHERE group_id = ?1 ORDER BY seq DESC LIMIT 1");
      if (!st) return fail(std::move(st.error()));
      return mapped(query_row(*st, {std::string_view(group_id_)}, column<std::string>(0)));
    });
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A failed read
    // is reported here and then yields an empty string.
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or("");
  }
  int64_t now_ = 0;
};

// 1'201 ops make two full batches and a rest of 201, so both the cut at 500 and the short last
// batch are covered.
TEST_F(SnapshotAdoptTest, OpsGoInCommandsOfFiveHundred) {
  const std::vector<Op> ops = new_tags(1'201);
  struct Case {
    const char* what;
    std::function<Result<void>(PullApplyContext&)> step;
    std::vector<int64_t> rows;
    std::vector<int64_t> inverses;  // only a load's commands can be undone
  };
  // The load's list has no leading 0 for its tombstone command: without tombstones nothing
  // changed, and log_synced_batch then writes no line. Opened parts show 0 inverses because their
  // batches set no_inverse on the writer.
  const Case cases[] = {
      {"a load", [&](PullApplyContext& c) { return load_snapshot_rows(c, ops, {}); }, {500, 500, 201}, {500, 500, 201}},
      {"opened parts",
       [&](PullApplyContext& c) {
         const Part part{.ops = ops, .tombs = {}};
         return adopt_opened_parts(c, std::span<const Part>(&part, 1));
       },
       {500, 500, 201},
       {0, 0, 0}},
      // A join keeps none of its batches' lines, only the one marker line.
      {"a join", [&](PullApplyContext& c) { return adopt_snapshot_on_join(c, body_of(ops)); }, {0}, {0}},
  };
  for (const auto& c : cases) {
    start();
    // count_outcome only adds to the counters, so each case needs an empty report to be compared
    // with 1'201.
    report_ = PullReport{};
    auto r = run(c.step);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_EQ(rows_per_line(), c.rows) << c.what;
    EXPECT_EQ(rows_per_line("json_array_length(inverse_json)"), c.inverses) << c.what;
    // This holds for the join as well: deleting its batches' log lines takes nothing off the
    // counters.
    EXPECT_EQ(report_.changed_ops, 1'201u) << c.what;
    EXPECT_EQ(count("SELECT count(*) FROM main.tag WHERE id LIKE 'n%'"), 1'201) << c.what;
  }
}

TEST_F(SnapshotAdoptTest, AJoinThatChangesNothingStillLeavesOneMarkerLine) {
  // Applying this op reports no change, so its batch writes no marker line. The line found below
  // is the one adopt_snapshot_on_join writes at its end whatever the batches did.
  const SnapshotBody body = body_of({SyncPut{.table = "tag", .key = "t1", .row = row_like("tag", "t1", "{}"),
                                              .fh = FieldClocks{{"_created", "T1"}}, .pc = std::nullopt}});
  auto r = run([&](PullApplyContext& c) { return adopt_snapshot_on_join(c, body); });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(rows_per_line(), std::vector<int64_t>{0});
  EXPECT_EQ(report_.lines_applied, 1u);
  EXPECT_EQ(report_.changed_ops, 0u);
  EXPECT_EQ(report_.unchanged_ops, 1u);
}

// Op 700 stands at index 699, in the second batch (500 to 999). The first 500 rows and their
// marker line are already written when it fails, so the rollback has real work to undo.
TEST_F(SnapshotAdoptTest, AJoinWhoseOpSevenHundredFailsChangesNothing) {
  std::vector<Op> ops = new_tags(1'201);
  // A row this device cannot read: a tag without its name.
  ops[699] = SyncPut{.table = "tag", .key = "t700", .row = row_of(R"({"hlc":"H7:0699","id":"t700"})"),
                     .fh = FieldClocks{{"_created", "H7:0699"}}, .pc = std::nullopt};
  const int64_t lines_before = count("SELECT count(*) FROM main.log");
  auto r = run([&](PullApplyContext& c) { return adopt_snapshot_on_join(c, body_of(ops)); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Refused);
  EXPECT_TRUE(r.error().message.starts_with("The snapshot was not loaded: this device's app refuses the tag row t700: "))
      << r.error().message;
  // Something must follow the fixed prefix, namely the cause's own message; its wording is left
  // open.
  EXPECT_GT(r.error().message.size(), std::string_view("The snapshot was not loaded: this device's app refuses the tag "
                                                       "row t700: ")
                                          .size());
  EXPECT_EQ(r.error().fix,
            "Nothing was changed on this device. Update the app on both devices, or fix that row on the device that "
            "made the snapshot, then join again.");
  EXPECT_EQ(count("SELECT count(*) FROM main.tag"), 1);
  // The first batch had added its marker line before the failure, so an equal count shows that the
  // log is rolled back together with the rows.
  EXPECT_EQ(count("SELECT count(*) FROM main.log"), lines_before);
}

TEST_F(SnapshotAdoptTest, JoinsAndOpenedPartsRaiseTheClockHoweverFarLoadsOnlyWithinTwoDays) {
  // The far row comes first, so the writer's clock stands at the near row's after the batch.
  struct Case {
    const char* what;
    int64_t first_ahead_ms;
    int64_t second_ahead_ms;
    int which;  // 0 a load, 1 opened parts, 2 a join
    bool raised_to_first;
  };
  // The limit for a load is 48 hours. At 100 days (2'400 hours) the newest remote clock is too far
  // and the marker line keeps the near row's clock, one hour ahead; at 40 hours the clock is
  // raised to it. Opened parts and joins go through raise_writer_clock without that check.
  const Case cases[] = {
      {"a load 100 days ahead", 100 * 24 * kAdoptHourMs, kAdoptHourMs, 0, false},
      {"a load within two days", 40 * kAdoptHourMs, kAdoptHourMs, 0, true},
      {"opened parts 100 days ahead", 100 * 24 * kAdoptHourMs, kAdoptHourMs, 1, true},
      {"a join 100 days ahead", 100 * 24 * kAdoptHourMs, kAdoptHourMs, 2, true},
  };
  for (const auto& c : cases) {
    start();
    std::string first;
    std::string second;
    auto r = run([&](PullApplyContext& ctx) -> Result<void> {
      // Both clocks share the device and the counter, so only their milliseconds decide which is
      // later.
      first = schema::format_hlc(now_ + c.first_ahead_ms, 0, "dev-b");
      second = schema::format_hlc(now_ + c.second_ahead_ms, 0, "dev-b");
      const std::vector<Op> ops{new_tag("t8", first), new_tag("t9", second)};
      if (c.which == 0) return load_snapshot_rows(ctx, ops, {});
      if (c.which == 1) {
        const Part part{.ops = ops, .tombs = {}};
        return adopt_opened_parts(ctx, std::span<const Part>(&part, 1));
      }
      return adopt_snapshot_on_join(ctx, body_of(ops));
    });
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    // Raised: the marker line stands at the far clock or just after it, never below.
    const std::string line = last_line_clock();
    if (c.raised_to_first) {
      EXPECT_FALSE(clock_later(first, line)) << c.what << ": " << line;
      // Only the milliseconds are compared, since the line may stand just after the far clock and
      // still be right.
      EXPECT_EQ(schema::hlc_ms(line), schema::hlc_ms(first)) << c.what;
    } else {
      EXPECT_EQ(line, second) << c.what;
    }
    // A clock too far ahead only keeps the writer's clock from rising; the row that carries it is
    // laid in all the same.
    EXPECT_EQ(count("SELECT count(*) FROM main.tag WHERE id IN ('t8', 't9')"), 2) << c.what;
  }
}

TEST_F(SnapshotAdoptTest, TombstonesRemoveOlderRowsOnALoadAndAreOnlyRecordedForOpenedParts) {
  const Tomb later{.table = "tag", .key = "t1", .hlc = "U1"};
  struct Case {
    const char* what;
    Tomb tomb;
    int which;  // 0 a load, 1 opened parts, 2 a loaded snapshot's sealed part
    bool removed;
    bool sealed;
  };
  // The four cases separate two effects: whether the row goes, which depends on the path and on
  // the tombstone's clock, and whether the removal is noted as end-to-end, which only the two
  // functions that take parts do.
  const Case cases[] = {
      {"a load, the tombstone later", later, 0, true, false},
      {"a load, the tombstone older", Tomb{.table = "tag", .key = "t1", .hlc = "S1"}, 0, false, false},
      {"a part opened only now", later, 1, false, true},
      {"a sealed part of a loaded snapshot", later, 2, true, true},
  };
  for (const auto& c : cases) {
    start();
    report_ = PullReport{};
    const Part part{.ops = {}, .tombs = {c.tomb}};
    auto r = run([&](PullApplyContext& ctx) -> Result<void> {
      if (c.which == 0) return load_snapshot_rows(ctx, {}, part.tombs);
      if (c.which == 1) return adopt_opened_parts(ctx, std::span<const Part>(&part, 1));
      return adopt_snapshot_parts(ctx, std::span<const Part>(&part, 1));
    });
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_EQ(count("SELECT count(*) FROM main.tag WHERE id = 't1'"), c.removed ? 0 : 1) << c.what;
    // The tombstone is kept in every case, even the older one (S1) that removes nothing.
    EXPECT_EQ(tomb("tag", "t1"), c.tomb.hlc == "S1" ? std::optional<std::string>("S1") : std::optional<std::string>("U1"))
        << c.what;
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_tomb WHERE tbl = 'tag' AND key = 't1'"), c.sealed ? 1 : 0)
        << c.what;
    // A removal is one command with one row change. Where nothing is removed no marker line is
    // written, so the list is empty rather than {0}.
    EXPECT_EQ(rows_per_line(), c.removed ? std::vector<int64_t>{1} : std::vector<int64_t>{}) << c.what;
  }
}

TEST_F(SnapshotAdoptTest, ALoadLeavesOutWhatNeverLeavesItsDevice) {
  const SyncOp device_setting = SyncPut{.table = "setting", .key = "Device/theme",
                                        .row = row_of(R"({"hlc":"H9","key":"Device/theme","value":"dark"})"),
                                        .fh = std::nullopt, .pc = std::nullopt};
  // The put and the delete are dropped by the route check on their key, the answer and the peer
  // ids by their kind. The tombstone below passes through a separate loop with the same route
  // check.
  const std::vector<Op> ops{device_setting, SyncDel{.table = "setting", .key = "Device/font"},
                            SyncAnswer{.device = "dev-c", .from = 1, .to = 2, .answer = AnswerChoice::Keep},
                            SyncPeer{.ids = {"5"}}};
  const std::vector<Tomb> tombs{Tomb{.table = "setting", .key = "Device/theme", .hlc = "U1"}};
  auto r = run([&](PullApplyContext& c) { return load_snapshot_rows(c, ops, tombs); });
  ASSERT_TRUE(r) << r.error().text();
  // Not even counted as unchanged: the filter runs before anything is applied, so these never
  // reach count_outcome.
  EXPECT_EQ(report_.changed_ops + report_.unchanged_ops, 0u);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_tomb"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.setting WHERE key LIKE 'Device/%'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_own_peer"), 0);
}

class SnapshotPositionsTest : public sync_test::RemoteApplyTest {
 protected:
  // Both ends are included. The text of the line is a filler, as the positions depend only on
  // `device` and `n`.
  void hold_lines(std::string_view device, int from, int to) {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      for (int n = from; n <= to; ++n) {
        auto x = execute_cached(
            c, fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES (?1, ?2, 'l')", *side),
            {device, static_cast<int64_t>(n)});
        if (!x) return x;
      }
      return {};
    });
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(r) << r.error().text();
  }
  int64_t held_in_inbox(std::string_view device) {
    auto r = engine().read([&](Connection& c) -> Result<int64_t> {
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      auto st = prepare_cached(c, fmt::format("SELECT min(n) FROM {}.sync_inbox WHERE device = ?1", *side));
      if (!st) return fail(std::move(st.error()));
      auto first = mapped(query_row(*st, {device}, column<std::optional<int64_t>>(0)));
      if (!first) return fail(std::move(first.error()));
      // min() over no rows still returns one row holding NULL, hence the optional. So 0 means that
      // no line waits, and the -1 below means that the read failed.
      return first->value_or(0);
    });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(-1);
  }
};

TEST_F(SnapshotPositionsTest, NoWaitingLineStaysAtOrBelowACursorAndPulledNeverGoesBack) {
  struct Case {
    const char* what;
    int64_t peer_n;  // dev-b's line held here
    uint64_t pulled;
    int64_t peer_after;
    uint64_t pulled_after;
    int64_t first_waiting;  // the lowest waiting line of dev-b afterwards, 0 for none
  };
  const Case cases[] = {
      {"the cursor ahead of the peer, pulled behind", 2, 3, 4, 9, 5},
      {"the peer ahead of the cursor, pulled ahead", 6, 12, 6, 12, 7},
  };
  for (const auto& c : cases) {
    start();
    exec(fmt::format("INSERT INTO main.sync_peer (device, n, hash) VALUES ('dev-b', {}, 'old');"
                     "INSERT OR REPLACE INTO main.sync_state (key, value) VALUES ('pulled', '{}')",
                     c.peer_n, c.pulled));
    hold_lines("dev-b", 1, 7);
    SnapshotBody body;
    body.seq = 9;
    body.cursors.emplace("dev-b", Cursor{.n = 4, .hash = "b4"});
    // dev-c has no peer row yet, which counts as held 0, so its cursor is taken as it is.
    body.cursors.emplace("dev-c", Cursor{.n = 2, .hash = "c2"});
    body.peers.emplace("dev-c", std::vector<std::string>{"5", "8"});
    auto r = engine().write([&](Connection& conn) { return take_snapshot_positions(conn, body); });
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_EQ(count("SELECT n FROM main.sync_peer WHERE device = 'dev-b'"), c.peer_after) << c.what;
    // The hash belongs to its line number: 'old' must be replaced when the number moves and must
    // survive when it does not.
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_peer WHERE device = 'dev-b' AND hash = 'old'"),
              c.peer_after == c.peer_n ? 1 : 0)
        << c.what;
    EXPECT_EQ(count("SELECT n FROM main.sync_peer WHERE device = 'dev-c' AND hash = 'c2'"), 2) << c.what;
    EXPECT_EQ(count("SELECT CAST(value AS INTEGER) FROM main.sync_state WHERE key = 'pulled'"),
              static_cast<int64_t>(c.pulled_after))
        << c.what;
    EXPECT_EQ(held_in_inbox("dev-b"), c.first_waiting) << c.what;
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_own_peer WHERE device = 'dev-c' AND sent = 1"), 2) << c.what;
  }
}

}  // namespace
}  // namespace tw::core::sync
