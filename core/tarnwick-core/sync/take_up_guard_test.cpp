// A take-up stays all or nothing across main.sqlite and locked.sqlite: a process ended between
// the two files' commits, or a newest line missing from locked.sqlite, leaves main's side put
// back so the same log lines become the lost lines again, chained as before; a whole take-up's
// record is dropped by the next one.
#include "core/tarnwick-core/sync/take_up_guard.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/absorb.h"
#include "core/tarnwick-core/sync/extras.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/cut_vfs_test_support.h"
#include "core/testing/child_process.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kGuardBase = "base-guard";

struct GuardOutLine {
  int64_t n;
  std::string prev, hash, body;
};

class TakeUpGuardTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) -> Result<void> {
      if (auto made = create_sync_tables(c); !made) return made;
      return sync_state_set(c, SyncStateKey::kBase, kGuardBase);
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  std::vector<GuardOutLine> lines() {
    auto r = engine().read([](Connection& c) -> Result<std::vector<GuardOutLine>> {
      auto st = prepare_sql(c, "SELECT n, prev, hash, body FROM locked.sync_out ORDER BY n");
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto rows = query_rows(*st, {}, [](const Row& row) -> SqlResult<GuardOutLine> {
        GuardOutLine l;
        l.n = row.get<int64_t>(0).value_or(-1);
        l.prev = row.get<std::string>(1).value_or("");
        l.hash = row.get<std::string>(2).value_or("");
        l.body = row.get<std::string>(3).value_or("");
        return l;
      });
      if (!rows) return fail(EngineError::make(ErrorCode::Storage, rows.error().text, ""));
      return std::move(*rows);
    });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::vector<GuardOutLine>{});
  }

  // The chain holds together: numbered from 1 without a gap, each line's prev the hash before
  // it (the genesis hash first), each hash the line's own, and the own sync_peer row at the last.
  void expect_whole_chain() {
    const auto out = lines();
    ASSERT_FALSE(out.empty());
    std::string prev = genesis_hash(kGuardBase, "dev-a");
    for (size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(out[i].n);
      EXPECT_EQ(out[i].n, static_cast<int64_t>(i) + 1);
      EXPECT_EQ(out[i].prev, prev);
      EXPECT_EQ(out[i].hash, line_hash(kGuardBase, "dev-a", static_cast<uint64_t>(out[i].n), out[i].prev, out[i].body));
      prev = out[i].hash;
    }
    auto own = engine().read([](Connection& c) { return sync_peer_get(c, "dev-a"); });
    ASSERT_TRUE(own && *own);
    EXPECT_EQ((*own)->n, out.back().n);
    EXPECT_EQ((*own)->hash, out.back().hash);
  }

  // How many lines mention `text`.
  int mentions(std::string_view text) {
    int n = 0;
    for (const GuardOutLine& l : lines()) n += l.body.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  int64_t record_n() { return count("SELECT coalesce((SELECT n FROM main.sync_takeup WHERE id = 1), 0)"); }
};

// Runs as the child of the cut test: one write whose take-up makes lines, ended between the
// commit of main.sqlite and that of locked.sqlite.
TEST(TakeUpGuardChild, WriteCutBetweenTheTwoFiles) {
  const char* folder = std::getenv("TWK_TEST_TAKE_UP_CUT_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only runs as the child of the cut test";
  write_test::CutVfs::install();
  auto e = Engine::open_at({folder, std::string("dev-a")});
  ASSERT_TRUE(e) << e.error().text();
  auto command = command_from_text(R"({"op":"createTag","id":"tag-cut-write","name":"cut"})");
  ASSERT_TRUE(command);
  write_test::CutVfs::armed = true;
  (void)apply_commands(*e, Actor::user("dev-a"), std::nullopt, {std::move(*command)});
  std::_Exit(3);  // the commit of locked.sqlite should have ended the process
}

TEST_F(TakeUpGuardTest, WriteCutBetweenTheFilesLeavesNoLineLostOrChainBroken) {
  apply_texts({R"({"op":"createTag","id":"tag-one","name":"one"})"});
  apply_texts({R"({"op":"createTag","id":"tag-two","name":"two"})"});
  ASSERT_EQ(mentions("tag-one"), 1);
  ASSERT_EQ(mentions("tag-two"), 0) << "a write takes up the lines before it";
  const auto before = lines();
  engine_.reset();

  const pid_t pid = tw::testing::spawn_test_child("twk_core_tests", "TakeUpGuardChild.WriteCutBetweenTheTwoFiles",
                                                  "TWK_TEST_TAKE_UP_CUT_FOLDER=" + box_.chosen_folder().string());
  ASSERT_GT(pid, 0);
  const int status = tw::testing::wait_for_child(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "status " << status;

  ASSERT_NO_FATAL_FAILURE(open());
  // The cut fell between the files: main.sqlite says a newer line exists than locked.sqlite holds.
  EXPECT_EQ(lines().size(), before.size());
  EXPECT_EQ(count("SELECT n FROM main.sync_peer WHERE device = 'dev-a'"), static_cast<int64_t>(before.size()) + 1);
  EXPECT_EQ(count("SELECT count(*) FROM tag WHERE id = 'tag-cut-write'"), 1) << "the person's write committed";

  apply_texts({R"({"op":"createTag","id":"tag-after","name":"after"})"});
  expect_whole_chain();
  const auto after = lines();
  ASSERT_GE(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].hash, before[i].hash) << "lines that were whole stay";
  EXPECT_EQ(mentions("tag-one"), 1);
  EXPECT_EQ(mentions("tag-two"), 1) << "the lost line is made again, once";
  EXPECT_EQ(mentions("tag-cut-write"), 1);
  EXPECT_EQ(count("SELECT CAST(value AS INTEGER) FROM main.sync_state WHERE key = 'log_cursor'"),
            count("SELECT max(seq) FROM log WHERE seq < (SELECT max(seq) FROM log)"))
      << "every log line but the newest write's is taken up";
}

// Without a process to end: the newest line is taken out of locked.sqlite by hand, as a cut
// would have left it, with each kind of main row a take-up changes in play.
TEST_F(TakeUpGuardTest, NewestLineMissingFromLockedPutsMainBackAndMakesItAgain) {
  constexpr const char* kDocFolder[] = {
      R"({"op":"createCollection","id":"C","name":"Notes"})",
      R"({"op":"createProperty","id":"D","collectionId":"C","name":"Page","kind":"document"})",
      R"({"op":"createEntry","id":"E1","collectionId":"C","title":"one"})",
      R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"first"}})",
  };
  struct Case {
    const char* name;
    std::string_view marker;  // what the lost lines carried, found as often again in the remade ones
    bool with_document;
    const char* lost;  // the command whose line is lost
    bool queue_forget;
  };
  const Case cases[] = {
      {"a plain row", "tag-lost", false, R"({"op":"createTag","id":"tag-lost","name":"lost"})", false},
      {"a queued forget drained with it", "gone-entry", false, R"({"op":"createTag","id":"tag-lost","name":"lost"})",
       true},
      // The document's sent version moved with the lost line; put back, the change goes again.
      {"a document change", "E1:D", true,
       R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"second"}})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(SetUp());
    if (c.with_document) {
      for (const char* text : kDocFolder) ASSERT_NO_FATAL_FAILURE(apply_texts({text}));
    }
    apply_texts({R"({"op":"createTag","id":"tag-first","name":"first"})"});
    ASSERT_NO_FATAL_FAILURE(apply_texts({c.lost}));
    if (c.queue_forget) {
      auto q = engine().write(
          [](Connection& conn) { return queue_sync_extra(conn, 0, ExtraKind::Forget, "entry", "gone-entry"); });
      ASSERT_TRUE(q) << q.error().text();
    }
    // This write's take-up makes the lines of the lost command (and drains the forget).
    const size_t kept = lines().size();
    const int before_lost = mentions(c.marker);
    apply_texts({R"({"op":"createTag","id":"tag-next","name":"next"})"});
    const auto made = lines();
    ASSERT_GT(made.size(), kept);
    ASSERT_EQ(record_n(), made.back().n) << "the record names the newest line";
    const int with_lost = mentions(c.marker);
    ASSERT_GT(with_lost, before_lost);
    ASSERT_EQ(count("SELECT count(*) FROM main.sync_extra"), 0);
    // A cut leaves none of the take-up's lines in locked.sqlite.
    exec(fmt::format("DELETE FROM locked.sync_out WHERE n > {}", kept));

    apply_texts({R"({"op":"createTag","id":"tag-last","name":"last"})"});
    expect_whole_chain();
    EXPECT_EQ(mentions(c.marker), with_lost) << "made again";
    EXPECT_EQ(mentions("tag-first"), 1);
    EXPECT_EQ(mentions("tag-next"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra"), 0);
  }
}

TEST_F(TakeUpGuardTest, WholeTakeUpKeepsOnlyTheNewestRecordAndNoneWithoutLines) {
  apply_texts({R"({"op":"createTag","id":"tag-a","name":"a"})"});
  EXPECT_EQ(record_n(), 0) << "nothing was taken up yet";
  apply_texts({R"({"op":"createTag","id":"tag-b","name":"b"})"});
  const int64_t first = record_n();
  EXPECT_EQ(first, lines().back().n);
  apply_texts({R"({"op":"createTag","id":"tag-c","name":"c"})"});
  EXPECT_EQ(record_n(), lines().back().n);
  EXPECT_GT(record_n(), first);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_takeup_rows WHERE tbl = 'sync_peer'"), 1)
      << "only the last take-up's first states are kept";
  // Acknowledged and deleted by the box's answer: still whole.
  exec(
      fmt::format("DELETE FROM locked.sync_out; INSERT INTO main.sync_state (key, value) VALUES ('acked', '{}') "
                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                  record_n()));
  auto settled = engine().write([](Connection& c) { return settle_cut_take_up(c); });
  ASSERT_TRUE(settled) << settled.error().text();
  EXPECT_FALSE(*settled);
  EXPECT_EQ(record_n(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_takeup_rows"), 0);
}

// The capture runs only inside a take-up: after a whole take-up and after one that failed
// half-way, changes to the captured tables by other steps are not noted, so a later putting
// back cannot undo them.
TEST_F(TakeUpGuardTest, ChangesOutsideATakeUpAreNotCaptured) {
  auto outside_change = [&](std::string_view acked) {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto s = sync_state_set(c, SyncStateKey::kAcked, acked); !s) return s;
      return sync_peer_set(c, "dev-b", 3, "hash-b");
    });
    ASSERT_TRUE(r) << r.error().text();
  };
  apply_texts({R"({"op":"createTag","id":"tag-a","name":"a"})"});
  apply_texts({R"({"op":"createTag","id":"tag-b","name":"b"})"});
  ASSERT_GT(record_n(), 0);
  const int64_t captured = count("SELECT count(*) FROM main.sync_takeup_rows");
  ASSERT_GT(captured, 0) << "the take-up noted the rows it changed";

  outside_change("0");
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_takeup_rows"), captured) << "after a whole take-up";

  // A log line whose JSON does not read stops the next take-up half-way.
  exec(
      "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, op_json, at) VALUES ('bad-line', 'g', "
      "'1900000000000-0000-dev-a', 'user', 'dev-a', '{\"nope\":1}', 5)");
  ::testing::internal::CaptureStderr();
  apply_texts({R"({"op":"createTag","id":"tag-c","name":"c"})"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(err.find("sync could not take up the log"), std::string::npos) << err;
  const int64_t after_failure = count("SELECT count(*) FROM main.sync_takeup_rows");
  outside_change("1");
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_takeup_rows"), after_failure) << "after a failed take-up";
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_takeup_rows WHERE tbl = 'sync_peer' AND k1 = 'dev-b'"), 0);
}

TEST_F(TakeUpGuardTest, RecordOfAChainGivenAnotherHeadPutsNothingBack) {
  apply_texts({R"({"op":"createTag","id":"tag-a","name":"a"})"});
  apply_texts({R"({"op":"createTag","id":"tag-b","name":"b"})"});
  ASSERT_GT(record_n(), 0);
  const int64_t cursor = count("SELECT CAST(value AS INTEGER) FROM main.sync_state WHERE key = 'log_cursor'");
  // As a join does: the lines gone and the own row at a new start.
  exec(fmt::format("DELETE FROM locked.sync_out; UPDATE main.sync_peer SET n = 0, hash = '{}' WHERE device = 'dev-a'",
                   genesis_hash("another-base", "dev-a")));
  auto settled = engine().write([](Connection& c) { return settle_cut_take_up(c); });
  ASSERT_TRUE(settled) << settled.error().text();
  EXPECT_FALSE(*settled);
  EXPECT_EQ(record_n(), 0);
  EXPECT_EQ(count("SELECT CAST(value AS INTEGER) FROM main.sync_state WHERE key = 'log_cursor'"), cursor);
  EXPECT_EQ(count("SELECT n FROM main.sync_peer WHERE device = 'dev-a'"), 0);
}

// A caller that settles first and then takes up (push preparation does) gets the lost lines made
// again, and the record it leaves names the new head by number and hash.
TEST_F(TakeUpGuardTest, SettlingOnceBeforeATakeUpMakesTheLostLinesAgain) {
  struct Case {
    const char* name;
    bool cut;  // the newest line of the last take-up is missing from locked.sqlite
  };
  const Case cases[] = {{"after a cut", true}, {"after a whole take-up", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(SetUp());
    apply_texts({R"({"op":"createTag","id":"tag-first","name":"first"})"});
    apply_texts({R"({"op":"createTag","id":"tag-lost","name":"lost"})"});
    const size_t kept = lines().size();
    apply_texts({R"({"op":"createTag","id":"tag-next","name":"next"})"});
    ASSERT_GT(lines().size(), kept);
    const int before = mentions("tag-lost");
    if (c.cut) exec(fmt::format("DELETE FROM locked.sync_out WHERE n > {}", kept));

    auto r = engine().write([&](Connection& conn) -> Result<bool> {
      auto settled = settle_cut_take_up(conn);
      if (!settled) return settled;
      auto absorbed = absorb_log_line_settled(conn, "dev-a", kGuardBase, engine().engine_random(),
                                              engine().shared()->e2e, false, 1'000);
      if (!absorbed) return fail(std::move(absorbed.error()));
      return *settled;
    });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.cut) << "rows put back only after the cut";
    expect_whole_chain();
    EXPECT_EQ(mentions("tag-lost"), before);
    EXPECT_EQ(mentions("tag-first"), 1);
    EXPECT_EQ(mentions("tag-next"), 1);
    const auto out = lines();
    EXPECT_EQ(record_n(), out.back().n);
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM main.sync_takeup WHERE hash = '{}'", out.back().hash)), 1);
  }
}

TEST_F(TakeUpGuardTest, LinesKeptInMainKeepNoRecord) {
  fresh_folder();
  ASSERT_NO_FATAL_FAILURE(open(false));
  auto r = engine().write([](Connection& c) -> Result<void> {
    if (auto made = create_sync_tables(c); !made) return made;
    return sync_state_set(c, SyncStateKey::kBase, kGuardBase);
  });
  ASSERT_TRUE(r) << r.error().text();
  apply_texts({R"({"op":"createTag","id":"tag-a","name":"a"})"});
  apply_texts({R"({"op":"createTag","id":"tag-b","name":"b"})"});
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_out"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM main.sqlite_master WHERE name LIKE 'sync_takeup%'"), 0);
}

}  // namespace
}  // namespace tw::core::sync
