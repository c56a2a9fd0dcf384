/*
 * Tests the shared log numbering on real SQLite files in a temporary directory. The fixture
 * creates main.sqlite with the main schema and a separate locked.sqlite, then leaves the second
 * detached; each test attaches it when needed, so the same calls are checked with one file and
 * with two. Lines are inserted directly with a chosen seq, which lets the tests set up gaps, a
 * lagging counter and the largest key. Table tests empty and refill the logs for each case, so a
 * case does not depend on the lines of the one before.
 */
#include "core/tarnwick-core/storage/log_seq.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/schema/main_schema.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

// locked.sqlite's log: the same columns as main's, but `seq` is a plain key that the engine
// fills itself.
constexpr std::string_view kLockedLog = R"(
CREATE TABLE locked.log (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  group_id TEXT NOT NULL,
  hlc TEXT NOT NULL,
  actor_kind TEXT NOT NULL,
  actor_name TEXT NOT NULL DEFAULT '',
  device_id TEXT NOT NULL,
  origin TEXT,
  entry_id TEXT,
  collection_id TEXT,
  reason_json TEXT,
  op_json TEXT NOT NULL,
  inverse_json TEXT NOT NULL DEFAULT '[]',
  at INTEGER NOT NULL
) STRICT;
)";

// Holds one connection for the whole test. Attaching and detaching changes only what this
// connection sees; the lines in locked.sqlite stay in the file and are back after the next attach.
class LogSeqTest : public ::testing::Test {
 protected:
  // The order matters: the table locked.log can only be created while the schema is attached, and
  // the detach at the end gives every test the same starting point.
  void SetUp() override {
    conn_ = connect();
    ASSERT_TRUE(conn_.execute_batch(schema::main_schema_v1_sql()));
    // The locked file is made once, then detached, so each test decides whether it is attached.
    ASSERT_TRUE(attach());
    ASSERT_TRUE(conn_.execute_batch(kLockedLog));
    ASSERT_TRUE(detach());
  }

  Connection connect() {
    auto c = open_connection(dir_ / "main.sqlite");
    EXPECT_TRUE(c) << c.error().text();
    EXPECT_TRUE(set_connection_pragmas(*c));
    return std::move(*c);
  }
  // SQLite creates the file if it does not exist yet, so the first call in SetUp also makes
  // locked.sqlite. The result is returned so that the caller can assert on it.
  SqlResult<void> attach() {
    return conn_.execute_batch(fmt::format("ATTACH DATABASE '{}' AS locked", (dir_ / "locked.sqlite").string()));
  }
  SqlResult<void> detach() { return conn_.execute_batch("DETACH DATABASE locked"); }

  void exec(std::string_view sql) { ASSERT_TRUE(conn_.execute_batch(sql)) << sql; }

  // A line of `schema`.log; seq 0 lets main's AUTOINCREMENT choose. Gives the line's seq.
  int64_t add_line(std::string_view schema, int64_t seq, std::string_view hlc, std::string_view entry = "e",
                   std::string_view collection = "c") {
    // The running number keeps ids different across both logs and all cases, as the UNIQUE id
    // column requires.
    const std::string id = fmt::format("{}-{}", schema, next_id_++);
    auto st = prepare_sql(conn_, fmt::format("INSERT INTO {}.log (seq, id, group_id, hlc, actor_kind, device_id, "
                                             "entry_id, collection_id, op_json, at) "
                                             "VALUES (?1, ?2, 'g', ?3, 'user', 'd', ?4, ?5, '[]', 0)",
                                             schema));
    EXPECT_TRUE(st) << st.error().text;
    // A NULL for an integer primary key makes SQLite choose the value, which in main.log is one
    // above the AUTOINCREMENT counter.
    Param seq_param = seq == 0 ? Param(nullptr) : Param(seq);
    auto r = run_prepared_statement(*st, {seq_param, id, hlc, entry, collection});
    EXPECT_TRUE(r) << r.error().text;
    // seq is the integer primary key and so the same as the rowid, which makes this the line's seq
    // also when SQLite chose it.
    return conn_.last_insert_rowid();
  }
  // Both ends are included, and nothing is added when `from` is above `to`, as with a main_upto of
  // 0. The padded clock text makes text order follow seq.
  void add_lines(std::string_view schema, int64_t from, int64_t to) {
    for (int64_t s = from; s <= to; ++s) add_line(schema, s, fmt::format("{:015}:00000000:d", s));
  }

  // Main's stored AUTOINCREMENT value, or nothing when the row does not exist. A failed read also
  // gives nothing, but has already been reported by the EXPECT.
  std::optional<int64_t> counter() {
    auto st = prepare_sql(conn_, "SELECT seq FROM main.sqlite_sequence WHERE name = 'log'");
    EXPECT_TRUE(st);
    auto v = query_row_optional(*st, {}, column<int64_t>(0));
    EXPECT_TRUE(v) << v.error().text;
    return v.value_or(std::nullopt);
  }
  // Gives -1 when the query fails, which no real count can equal.
  int64_t count(std::string_view sql) {
    auto st = prepare_sql(conn_, sql);
    EXPECT_TRUE(st) << st.error().text;
    auto v = query_row(*st, {}, column<int64_t>(0));
    EXPECT_TRUE(v) << v.error().text;
    return v.value_or(-1);
  }

  // Declared before the connection and so destroyed after it: the database is closed before the
  // directory object goes.
  tw::testing::TempDir dir_;
  Connection conn_;
  int next_id_ = 0;
};

// One starting state of the two logs and of main's counter. The expected number is both what the
// call returns and what the counter holds afterwards.
struct NextSeqCase {
  const char* name;
  bool locked;
  int64_t main_upto;            // main.log holds 1..main_upto
  int64_t main_deleted_from;    // then lines from here to main_upto are deleted (0: none)
  int64_t locked_upto;          // locked.log holds main_upto+1..locked_upto (0: none)
  bool drop_counter;            // main's counter row removed, as on a file that never wrote it
  int64_t expected;
};

TEST_F(LogSeqTest, NextSeqIsAboveCounterAndBothLogs) {
  const NextSeqCase cases[] = {
      {"both empty, no counter row", true, 0, 0, 0, false, 1},
      {"locked ahead of main's counter", true, 10, 0, 12, false, 13},
      {"counter ahead after deleted lines", true, 20, 15, 0, false, 21},
      {"counter row missing, main has lines", true, 5, 0, 0, true, 6},
      {"counter row missing, locked has lines", true, 3, 0, 7, true, 8},
      {"locked not attached: main alone", false, 4, 0, 9, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the lines alone would keep the AUTOINCREMENT counter of the previous case, so its
    // row goes too.
    exec("DELETE FROM main.log; DELETE FROM main.sqlite_sequence;");
    // Attached even for the case without locked, so that the file can be emptied and filled before
    // it is detached again.
    ASSERT_TRUE(attach());
    exec("DELETE FROM locked.log");
    add_lines("main", 1, c.main_upto);
    if (c.main_deleted_from > 0) {
      exec(fmt::format("DELETE FROM main.log WHERE seq >= {}", c.main_deleted_from));
    }
    // These inserts leave main's counter alone, because locked.log is a table without
    // AUTOINCREMENT. That is how locked gets ahead of it.
    if (c.locked_upto > 0) add_lines("locked", c.main_upto + 1, c.locked_upto);
    if (c.drop_counter) exec("DELETE FROM main.sqlite_sequence");
    if (!c.locked) {
      ASSERT_TRUE(detach());
    }

    // next_log_seq refuses to work without a transaction, and IMMEDIATE takes the write lock at
    // the start instead of at the first write.
    exec("BEGIN IMMEDIATE");
    auto seq = next_log_seq(conn_);
    ASSERT_TRUE(seq) << seq.error().text();
    EXPECT_EQ(*seq, c.expected);
    EXPECT_EQ(counter(), c.expected);
    // The next main line numbers past the reserved one.
    EXPECT_EQ(add_line("main", 0, "h"), c.expected + 1);
    exec("COMMIT");
    // The next case attaches under the same name, which SQLite refuses while the name is in use.
    if (c.locked) {
      ASSERT_TRUE(detach());
    }
  }
}

TEST_F(LogSeqTest, ReservationsInOneTransactionFollowEachOther) {
  ASSERT_TRUE(attach());
  add_lines("main", 1, 3);
  exec("BEGIN IMMEDIATE");
  EXPECT_EQ(next_log_seq(conn_).value_or(-1), 4);
  // No line was inserted for 4, so the highest seq is still 3; only the stored counter makes this
  // call give 5.
  EXPECT_EQ(next_log_seq(conn_).value_or(-1), 5);
  add_line("locked", 5, "h");
  EXPECT_EQ(next_log_seq(conn_).value_or(-1), 6);
  exec("COMMIT");
  EXPECT_EQ(counter(), 6);
}

TEST_F(LogSeqTest, NextSeqOutsideATransactionIsRefused) {
  add_lines("main", 1, 2);
  auto seq = next_log_seq(conn_);
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error().code, ErrorCode::Internal);
  // The two lines had set the counter to 2, and the refused call left it there.
  EXPECT_EQ(counter(), 2);
}

TEST_F(LogSeqTest, BothLogsEmpty) {
  ASSERT_TRUE(attach());
  EXPECT_EQ(max_log_seq(conn_).value_or(-1), 0);
  auto hlc = last_log_hlc(conn_);
  ASSERT_TRUE(hlc) << hlc.error().text();
  EXPECT_EQ(*hlc, std::nullopt);
  // Reading the highest seq and the newest clock creates no counter row; it stays absent until
  // something is inserted or reserved.
  EXPECT_EQ(counter(), std::nullopt);
}

TEST_F(LogSeqTest, NewestClockIsChosenBySeq) {
  struct Case {
    const char* name;
    bool locked;
    const char* expected;
  };
  // main: seq 1 "9..." (the latest clock text); locked: seq 2 "1..." (the newest line).
  ASSERT_TRUE(attach());
  add_line("main", 1, "900000000000000:00000000:a");
  add_line("locked", 2, "100000000000000:00000000:b");
  // The attached case must come first, since the second one detaches locked and nothing in the
  // loop attaches it again.
  const Case cases[] = {
      {"locked attached: its newer line wins over a later clock text", true, "100000000000000:00000000:b"},
      {"locked not attached: main alone", false, "900000000000000:00000000:a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.locked) {
      ASSERT_TRUE(detach());
    }
    auto hlc = last_log_hlc(conn_);
    ASSERT_TRUE(hlc) << hlc.error().text();
    EXPECT_EQ(*hlc, std::optional<std::string>(c.expected));
    EXPECT_EQ(max_log_seq(conn_).value_or(-1), c.locked ? 2 : 1);
  }
  // A newer main line wins again once it exists.
  ASSERT_TRUE(attach());
  add_line("main", 0, "000000000000001:00000000:a");
  EXPECT_EQ(last_log_hlc(conn_).value_or(std::nullopt), "000000000000001:00000000:a");
}

TEST_F(LogSeqTest, DeleteLinesOfAnEntryOrCollection) {
  struct Case {
    const char* name;
    bool locked;
    LogLineFilter filter;
    const char* id;
    int64_t deleted;
    int64_t main_left;
    int64_t locked_left;
  };
  const Case cases[] = {
      {"entry over both files", true, LogLineFilter::Entry, "e1", 3, 2, 1},
      {"collection over both files", true, LogLineFilter::Collection, "c1", 4, 1, 1},
      {"entry, locked not attached: locked untouched", false, LogLineFilter::Entry, "e1", 2, 2, 2},
      {"collection, locked not attached", false, LogLineFilter::Collection, "c1", 3, 1, 2},
      {"an id is a value, never SQL", true, LogLineFilter::Entry, "e1' OR 1=1 --", 0, 4, 2},
      {"no line matches", true, LogLineFilter::Collection, "e1", 0, 4, 2},
      {"group over both files", true, LogLineFilter::Group, "g", 6, 0, 0},
      {"group, locked not attached", false, LogLineFilter::Group, "g", 4, 0, 2},
      {"another group", true, LogLineFilter::Group, "c1", 0, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(attach());
    exec("DELETE FROM main.log; DELETE FROM locked.log;");
    add_line("main", 1, "h", "e1", "c1");
    add_line("main", 2, "h", "e1", "c1");
    add_line("main", 3, "h", "e2", "c1");
    add_line("main", 4, "h", "e3", "c2");
    add_line("locked", 5, "h", "e1", "c1");
    add_line("locked", 6, "h", "e4", "c2");
    if (!c.locked) {
      ASSERT_TRUE(detach());
    }

    auto n = delete_log_lines_where(conn_, c.filter, c.id);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, c.deleted);
    // Locked has to be visible again to count its lines, which shows that a detached file was left
    // untouched.
    if (!c.locked) {
      ASSERT_TRUE(attach());
    }
    EXPECT_EQ(count("SELECT count(*) FROM main.log"), c.main_left);
    EXPECT_EQ(count("SELECT count(*) FROM locked.log"), c.locked_left);
    ASSERT_TRUE(detach());
  }
}

TEST_F(LogSeqTest, PlainNewestSeqReadsTheUnqualifiedLog) {
  auto empty = newest_log_seq_plain(conn_);
  ASSERT_TRUE(empty) << empty.error().text;
  // An empty log gives nothing here, where max_log_seq would give 0.
  EXPECT_EQ(*empty, std::nullopt);

  add_lines("main", 1, 3);
  ASSERT_TRUE(attach());
  add_line("locked", 9, "h");
  EXPECT_EQ(newest_log_seq_plain(conn_).value_or(std::nullopt), 3);
}

TEST_F(LogSeqTest, FailuresAreStorageErrorsExceptThePlainRead) {
  // A database without the log: the converted reads fail as storage errors; the plain read
  // hands SQLite's own failure back.
  auto other = open_connection(dir_ / "other.sqlite");
  // Opening a new path gives an empty database, with neither a log nor a sqlite_sequence table.
  ASSERT_TRUE(other);
  ASSERT_TRUE(set_connection_pragmas(*other));

  // Checks that SQLite's text was wrapped into the engine's message and given the storage code.
  auto expect_storage = [](const EngineError& e, std::string_view text) {
    EXPECT_EQ(e.code, ErrorCode::Storage);
    EXPECT_EQ(e.message, fmt::format("The database failed: {}.", text));
  };
  auto max = max_log_seq(*other);
  ASSERT_FALSE(max);
  expect_storage(max.error(), "no such table: main.log");
  auto hlc = last_log_hlc(*other);
  ASSERT_FALSE(hlc);
  expect_storage(hlc.error(), "no such table: main.log");
  auto del = delete_log_lines_where(*other, LogLineFilter::Entry, "e");
  ASSERT_FALSE(del);
  expect_storage(del.error(), "no such table: main.log");
  // Without a transaction next_log_seq would stop at its own check with an internal error and
  // never reach the missing table.
  ASSERT_TRUE(other->execute_batch("BEGIN"));
  auto next = next_log_seq(*other);
  ASSERT_FALSE(next);
  // The counter is read before the logs, so its table is the first one found missing. SQLite
  // creates sqlite_sequence only along with the first AUTOINCREMENT table.
  expect_storage(next.error(), "no such table: main.sqlite_sequence");
  ASSERT_TRUE(other->execute_batch("ROLLBACK"));

  auto plain = newest_log_seq_plain(*other);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, SqliteErrorKind::Sqlite);
  // The raw text has no engine wording around it, and no schema in the table name because the
  // query gives none.
  EXPECT_EQ(plain.error().text, "no such table: log");
}

TEST_F(LogSeqTest, SeqRunsOutLikeAutoincrement) {
  // Inserting the largest key by hand also moves the AUTOINCREMENT counter there, so no higher
  // number is left.
  add_line("main", INT64_MAX, "h");
  exec("BEGIN IMMEDIATE");
  auto seq = next_log_seq(conn_);
  ASSERT_FALSE(seq);
  // SQLite's "full" error arrives as a storage error, unlike the internal error for a call outside
  // a transaction.
  EXPECT_EQ(seq.error().code, ErrorCode::Storage);
  exec("ROLLBACK");
}

}  // namespace
}  // namespace tw::core
