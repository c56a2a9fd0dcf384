/*
 * Checks the change feed against real engines opened in a temporary data folder. The tests append
 * log lines straight into main.log with insert_line and then look at which groups a subscribed
 * Received collects, how often and with which rows. Lines of others come from a child process
 * running its own engine, or from a second plain connection to main.sqlite. Tests that must decide
 * themselves when new lines are read close the engine first, which stops its poll thread, and call
 * poll_other_writes by hand. The read_new_log_lines tests skip listeners and look at the merged
 * changes and the cursor directly.
 */
#include "core/tarnwick-core/feed/change_feed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/platform/file_lock.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/locked/locked_database.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/testing/child_process.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The key is also the id that row_change_id gives, so a test can tell by it which change it
// received and in what order. The hlc is the same for every row, because the feed goes by seq.
RowChange setting_change(const std::string& key, int64_t n) {
  SettingRow row;
  row.key = key;
  row.json = json::Value(static_cast<int64_t>(n));
  row.hlc = "000000000000001:00000000:dev";
  row.updated_at = n;
  return put_setting_change(std::move(row));
}

// Appends one log line of `group` with the given row changes; gives its seq.
int64_t insert_line(Connection& c, const std::string& group, const std::string& actor_name,
                    std::vector<RowChange> rows) {
  // Together with the process id this keeps line ids distinct when the child process and its
  // parent write to the same log, since each process counts from 0.
  static std::atomic<int> n{0};
  LogOp op;
  // The command is a fixed one that need not match the rows; the tests look only at the rows
  // stored beside it.
  op.command = command_from_text(R"({"op":"setSetting","key":"x","json":1})").value();
  op.rows = std::move(rows);
  auto st = prepare_sql(c,
                        "INSERT INTO main.log (id, group_id, hlc, actor_kind, actor_name, device_id, op_json, at) "
                        "VALUES (?1, ?2, '000000000000001:00000000:dev', 'mcp', ?3, 'other-device', ?4, 1)");
  EXPECT_TRUE(st) << st.error().text;
  auto r = run_prepared_statement(*st, {fmt::format("line-{}-{}", ::getpid(), n++), group, actor_name,
                                        log_op_to_json(op)});
  EXPECT_TRUE(r) << r.error().text;
  // The insert names no seq, so the database assigns it. It has to be fetched before this
  // connection inserts another line.
  return c.last_insert_rowid();
}

// Collects what a listener receives, and lets a test wait for it.
struct Received {
  // Guards changes, which a delivery on the poll thread may extend while the test thread waits or
  // counts.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<LogChange> changes;

  ChangeListener listener() {
    return [this](const LogChange& c) {
      std::lock_guard lock(mu);
      // Stored as a copy, so the test can look at the change after the call has ended.
      changes.push_back(c);
      cv.notify_all();
    };
  }
  bool wait_for(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    // The condition is checked before waiting, so changes that arrived earlier count and a
    // spurious wake-up does not end the wait. The result is false when fewer than count changes
    // came within the limit.
    return cv.wait_for(lock, limit, [&] { return changes.size() >= count; });
  }
  size_t size() {
    std::lock_guard lock(mu);
    return changes.size();
  }
};

class ChangeFeedTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_ / "data"; }
  Engine open() {
    auto e = Engine::open_at({folder(), std::nullopt});
    EXPECT_TRUE(e) << e.error().text();
    return std::move(*e);
  }
  tw::testing::TempDir dir_;
};

// Runs inside a child process started by the tests below: commits one group of two lines
// through its own engine, then exits.
TEST(ChangeFeedChild, CommitsOneGroupOfTwoLines) {
  // run_child passes the data folder in this variable. In an ordinary run of all tests it is not
  // set, and the test skips itself instead of opening an engine somewhere.
  const char* folder = std::getenv("TWK_TEST_FEED_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only runs as the child of a change-feed test";
  auto e = Engine::open_at({folder, std::nullopt});
  ASSERT_TRUE(e) << e.error().text();
  auto tx = e->begin_write();
  ASSERT_TRUE(tx) << tx.error().text();
  // Both lines go into one transaction, so the parent's poll sees the two together or neither.
  // They carry two rows and one row, which lets the parent check that the merged change holds all
  // three in seq order.
  insert_line(tx->conn(), "group-from-child", "child", {setting_change("a", 1), setting_change("b", 2)});
  insert_line(tx->conn(), "group-from-child", "child", {setting_change("c", 3)});
  ASSERT_TRUE(tx->commit());
}

// Returns after the child has exited, so its commit is in the database by then. A failed ASSERT
// ends just this helper and not the calling test, which goes on and fails at its own wait.
void run_child(const fs::path& folder, const std::string& test) {
  const pid_t pid = tw::testing::spawn_test_child("twk_core_tests", test, "TWK_TEST_FEED_FOLDER=" + folder.string());
  ASSERT_GT(pid, 0);
  const int status = tw::testing::wait_for_child(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
}

TEST_F(ChangeFeedTest, AnotherProcessesGroupArrivesAsOneChange) {
  Engine e = open();
  Received got;
  e.subscribe(got.listener());
  run_child(folder(), "ChangeFeedChild.CommitsOneGroupOfTwoLines");
  ASSERT_TRUE(got.wait_for(1, 5s)) << "the poll never delivered the other process's lines";
  // At a poll interval of 250 ms this leaves time for two more polls, enough to show a second
  // delivery or the group's second line arriving as a change of its own.
  std::this_thread::sleep_for(600ms);  // nothing more may come
  ASSERT_EQ(got.size(), 1u);
  const LogChange& c = got.changes[0];
  EXPECT_EQ(c.group_id, "group-from-child");
  EXPECT_EQ(c.actor.kind, schema::ActorKind::Mcp);
  EXPECT_EQ(c.actor.program, "child");
  EXPECT_EQ(c.actor.device_id, "other-device");
  ASSERT_EQ(c.rows.size(), 3u);
  EXPECT_EQ(row_change_id(c.rows[0]), "a");
  EXPECT_EQ(row_change_id(c.rows[2]), "c");
  // The two lines took neighbouring seqs, for example 1 and 2, and the merged change spans both.
  EXPECT_EQ(c.last_seq, c.first_seq + 1);
}

TEST_F(ChangeFeedTest, OwnWriteReachesItsListenersExactlyOnce) {
  Engine e = open();
  Received got;
  e.subscribe(got.listener());
  auto tx = e.begin_write();
  ASSERT_TRUE(tx);
  const int64_t seq = insert_line(tx->conn(), "own-group", "twk", {setting_change("x", 1)});
  // The writer describes its own group, and commit hands this very change to the listeners before
  // it returns. That is why the count is checked right after the commit without any wait.
  LogChange own;
  own.group_id = "own-group";
  own.first_seq = own.last_seq = seq;
  ASSERT_TRUE(tx->commit(own));
  ASSERT_EQ(got.size(), 1u) << "delivered at commit";
  std::this_thread::sleep_for(700ms);  // several polls
  EXPECT_EQ(got.size(), 1u) << "the poll must not deliver the engine's own lines again";
}

TEST_F(ChangeFeedTest, FailedWriteStillDeliversWhatItTookIn) {
  Engine e = open();
  // Without the poll thread only the write can take the line in, so nothing else can deliver it.
  e.close();
  Received got;
  e.subscribe(got.listener());
  // Stands in for another process: SQLite's data version changes for a commit by any other
  // connection, even one in the same process. The insert runs outside a transaction and so commits
  // at once.
  auto other = Connection::open_read_write((folder() / "main.sqlite").string());
  ASSERT_TRUE(other);
  insert_line(*other, "foreign", "other", {setting_change("f", 1)});
  {
    // begin_write takes the foreign line in, but a listener called now would run under the writer
    // lock, so the change has to wait until the transaction ends.
    auto tx = e.begin_write();
    ASSERT_TRUE(tx);
    EXPECT_EQ(got.size(), 0u) << "delivered only once the write ends, outside the writer lock";
    // Dropped without commit: rolled back.
  }
  ASSERT_EQ(got.size(), 1u) << "the rolled-back write delivers what it took in";
  EXPECT_EQ(got.changes[0].group_id, "foreign");
  // The rollback undoes nothing of the foreign line, which its own connection committed. The poll
  // must give 0 because the cursor already stands past that line.
  auto polled = poll_other_writes(*e.shared());
  ASSERT_TRUE(polled) << polled.error().text();
  EXPECT_EQ(*polled, 0u);
  EXPECT_EQ(got.size(), 1u) << "exactly once: a later poll does not deliver it again";
}

TEST_F(ChangeFeedTest, AFailedReadOfNewLinesIsReadAgainAtTheNextPoll) {
  Engine e = open();
  e.close();  // the test polls by hand
  Received got;
  e.subscribe(got.listener());
  auto other = Connection::open_read_write((folder() / "main.sqlite").string());
  ASSERT_TRUE(other);
  insert_line(*other, "foreign", "other", {setting_change("f", 1)});

  // With an empty database attached in place of locked.sqlite, the read of new lines fails. The
  // engine's own connection swaps them, so main.sqlite's data version stays where the other
  // process left it.
  EngineShared& shared = *e.shared();
  // Its key is needed below to attach the real locked database again.
  const LockedReady* ready = shared.locked.ready_state();
  ASSERT_NE(ready, nullptr);
  // The test uses the writer's connection directly. This relies on the poll thread having been
  // stopped above, since a poll works on the same state under the writer lock.
  Connection& w = shared.writer.conn;
  // The new database takes the same schema name, so the read still finds a database called locked
  // attached but not the tables it expects there.
  for (std::string_view sql : {"DETACH locked", "ATTACH ':memory:' AS locked"}) {
    auto r = w.execute_batch(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }
  auto failed = poll_other_writes(shared);
  ASSERT_FALSE(failed) << "the read of new lines fails";
  EXPECT_EQ(got.size(), 0u);
  // Puts the real locked database back under its old name, so that the next poll can read both
  // files.
  auto detached = w.execute_batch("DETACH locked");
  ASSERT_TRUE(detached) << detached.error().text;
  auto reattached = attach_locked(w, folder(), ready->key);
  ASSERT_TRUE(reattached) << reattached.error().text();

  // The data version is the one the failed poll already saw. If that poll had counted the version
  // as dealt with before its read succeeded, this one would notice no change and give 0.
  auto again = poll_other_writes(shared);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, 1u) << "no new commit came, yet the lines the failed poll missed are read";
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.changes[0].group_id, "foreign");
}

TEST_F(ChangeFeedTest, ListenerIdsAndFailingListeners) {
  Engine e = open();
  Received got;
  // Registered first, so the exception comes before the collecting listener has had its turn.
  EXPECT_EQ(e.subscribe([](const LogChange&) { throw std::runtime_error("boom"); }), 1u);
  EXPECT_EQ(e.subscribe(got.listener()), 2u);
  EXPECT_EQ(e.subscribe([](const LogChange&) {}), 3u);
  // Removing 3, the highest id, would tempt a simple count to hand it out again; the next id must
  // be 4. The unknown id 99 must change nothing.
  e.unsubscribe(3);
  e.unsubscribe(99);
  EXPECT_EQ(e.subscribe([](const LogChange&) {}), 4u);
  auto tx = e.begin_write();
  ASSERT_TRUE(tx);
  const int64_t seq = insert_line(tx->conn(), "g", "twk", {setting_change("x", 1)});
  LogChange own;
  own.group_id = "g";
  own.first_seq = own.last_seq = seq;
  ASSERT_TRUE(tx->commit(own));
  EXPECT_EQ(got.size(), 1u) << "a listener that throws does not stop the others";
}

TEST_F(ChangeFeedTest, ReadsMergeNeighbouringLinesOfOneGroupOnly) {
  Engine e = open();
  auto tx = e.begin_write();
  ASSERT_TRUE(tx);
  Connection& c = tx->conn();
  // The groups come in the order g1, g1, g2, g1. The first two lines merge into one change with
  // two rows, while the last g1 line stays separate because g2 lies between, so three changes are
  // expected.
  insert_line(c, "g1", "a", {setting_change("1", 1)});
  insert_line(c, "g1", "a", {setting_change("2", 2)});
  insert_line(c, "g2", "b", {setting_change("3", 3)});
  insert_line(c, "g1", "a", {setting_change("4", 4)});
  // Reads on the transaction's own connection, which sees the lines though they are not committed.
  // Cursor 0 lies below every seq, so the whole log is read.
  auto lines = read_new_log_lines(c, 0);
  ASSERT_TRUE(lines) << lines.error().text();
  ASSERT_EQ(lines->changes.size(), 3u);
  EXPECT_EQ(lines->changes[0].rows.size(), 2u);
  EXPECT_EQ(lines->changes[1].group_id, "g2");
  EXPECT_EQ(lines->changes[2].group_id, "g1");
  EXPECT_EQ(lines->cursor, lines->changes[2].last_seq);
  // Reading from the returned cursor must find nothing and leave the cursor where it was,
  // otherwise a later read would repeat or miss lines.
  auto none = read_new_log_lines(c, lines->cursor);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->changes.empty());
  EXPECT_EQ(none->cursor, lines->cursor);
}

TEST_F(ChangeFeedTest, ALineThisVersionCannotReadIsPassedOverAndWritesGoOn) {
  Engine e = open();
  {
    auto tx = e.begin_write();
    ASSERT_TRUE(tx);
    Connection& c = tx->conn();
    insert_line(c, "g1", "a", {setting_change("1", 1)});
    // The op_json is valid JSON but not a log op this code can read. The line sits between two
    // good ones, so the read must go past it instead of stopping there.
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO main.log (id, group_id, hlc, actor_kind, actor_name, device_id, op_json, at) "
        "VALUES ('junk', 'g2', '000000000000001:00000000:dev', 'mcp', 'b', 'other-device', '{\"future\":1}', 1)"));
    insert_line(c, "g3", "a", {setting_change("3", 3)});
    auto lines = read_new_log_lines(c, 0);
    ASSERT_TRUE(lines) << lines.error().text();
    ASSERT_EQ(lines->changes.size(), 2u);
    EXPECT_EQ(lines->changes[0].group_id, "g1");
    EXPECT_EQ(lines->changes[1].group_id, "g3");
    // The cursor ends at the g3 line and so lies beyond the unreadable one, which will not be
    // tried again from there.
    EXPECT_EQ(lines->cursor, lines->changes[1].last_seq);
    ASSERT_TRUE(tx->commit());
  }
  // The next write takes the unreadable line in without failing.
  auto tx = e.begin_write();
  ASSERT_TRUE(tx) << tx.error().text();
}

TEST(ChangeFeedRemoveFile, OnlyPlainRelativePaths) {
  tw::testing::TempDir dir;
  fs::create_directories(dir / "Attachments" / "2026-10");
  auto make = [&](const fs::path& p) { std::ofstream(dir / p).put('x'); };
  make("Attachments/2026-10/pic.jpg");
  make("outside.txt");
  remove_data_file(dir.path(), "Attachments/2026-10/pic.jpg");
  EXPECT_FALSE(fs::exists(dir / "Attachments/2026-10/pic.jpg"));
  for (std::string_view bad : {"/etc/passwd", "../outside.txt", "Attachments/../outside.txt", "C:outside.txt",
                               "C:\\outside.txt", ""}) {
    // The base is now Attachments, so "../outside.txt" would reach the file made above if the ".."
    // part were followed.
    remove_data_file(dir / "Attachments", bad);
  }
  EXPECT_TRUE(fs::exists(dir / "outside.txt"));
  remove_data_file(dir.path(), "Attachments/2026-10/gone.jpg");  // a missing file is no error
}

}  // namespace
}  // namespace tw::core
