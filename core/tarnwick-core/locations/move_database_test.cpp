/*
 * Exercises the lock, copy and check steps of a database move against real SQLite files in
 * temporary folders. The helpers build a source file and open plain connections that play the part
 * of other programs; the tests then lock the source, copy it under that lock and look at the
 * result, the error text and what is left on disk. Order matters throughout: the connection that
 * built a file has to be closed before the lock is tried, and dropping the `DbLock` is what lets
 * other connections in again. Error messages are mostly compared word for word, so a change of
 * wording in the move code shows up here.
 */
#include "core/tarnwick-core/locations/move_database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/locked/locked_database.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// Expected fix text of the errors whose `in_use` flag is set. It is written out here rather than
// taken from the code under test, so that a changed wording fails the comparison.
constexpr std::string_view kMovedbCloseOthersFix =
    "Close every Tarnwick window, twk and every Claude Code session, then try again. Nothing was changed.";

// A failed ASSERT in a void helper returns from the helper only; the calling test is marked failed
// but runs on.
void movedb_exec(Connection& c, std::string_view sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().text;
}

// A plain connection of the test's own, as another program would have one.
Connection movedb_open(const fs::path& path, int busy_ms = 0) {
  // This open creates a missing file, which is how `movedb_make_main` gets its database;
  // `open_database_for_move` differs in that. With the default `busy_ms` of 0 a locked file gives
  // its error at once instead of waiting.
  auto c = Connection::open_read_write(path.string());
  EXPECT_TRUE(c) << c.error().text;
  if (c) {
    EXPECT_TRUE(c->set_busy_timeout(busy_ms));
  }
  // ASSERT cannot be used in a function that returns a value, so a failed open is recorded by
  // EXPECT and an empty connection is handed back.
  return c ? std::move(*c) : Connection();
}

// Returns -1 on failure, a value no row count can have, so the caller's comparison fails as well.
// The streamed `error()` is evaluated only when the expectation fails, so it is not reached on a
// result that holds a value.
int64_t movedb_count(Connection& c, std::string_view sql) {
  auto st = prepare_sql(c, sql);
  EXPECT_TRUE(st) << sql << ": " << st.error().text;
  if (!st) return -1;
  auto v = query_row(*st, {}, column<int64_t>(0));
  EXPECT_TRUE(v) << sql << ": " << v.error().text;
  return v.value_or(-1);
}

// A data folder's main.sqlite with an `entry` table of `entries` rows and, when asked, a log
// whose newest seq is 12.
fs::path movedb_make_main(const fs::path& folder, int entries, bool with_log, bool wal) {
  // The connection closes on return, and as the last one on a WAL file it checkpoints and removes
  // the "-wal". The caller therefore starts with the rows in the main file and nobody holding it.
  // WAL mode itself is stored in the file, so later connections use it too.
  fs::create_directories(folder);
  const fs::path path = folder / "main.sqlite";
  Connection c = movedb_open(path);
  if (wal) movedb_exec(c, "PRAGMA journal_mode = WAL");
  movedb_exec(c, "CREATE TABLE entry (id TEXT PRIMARY KEY, title TEXT)");
  for (int i = 0; i < entries; ++i) movedb_exec(c, fmt::format("INSERT INTO entry VALUES ('e{}', 'T{}')", i, i));
  if (with_log) {
    movedb_exec(c, "CREATE TABLE log (seq INTEGER PRIMARY KEY AUTOINCREMENT, note TEXT)");
    // Two rows with a gap between them, so that the row count (2) and the newest seq (12) cannot
    // be mistaken for one another.
    movedb_exec(c, "INSERT INTO log (seq, note) VALUES (3, 'a'), (12, 'b')");
  }
  return path;
}

// Locks a file that is expected to be free. The lock lasts as long as the returned value, so tests
// release it by assigning `DbLock{}`; on failure they get an empty lock and a recorded failure.
DbLock movedb_lock(const fs::path& folder, std::string_view file = "main.sqlite", const LockedKey* key = nullptr) {
  auto lock = lock_database_for_move(folder, file, key);
  EXPECT_TRUE(lock) << lock.error().message;
  return lock ? std::move(*lock) : DbLock{};
}

// The `error_code` overload reports an unreadable path as absent instead of throwing out of the
// test.
bool movedb_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Uses `+=`, which appends to the file name itself; `/` would start a new path component.
// "main.sqlite" with "-wal" gives "main.sqlite-wal".
fs::path movedb_with(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += suffix;
  return out;
}

TEST(MoveDatabase, CountsEveryOrdinaryTableAndTheNewestChange) {
  struct Case {
    std::string name;
    std::string sql;
    std::map<std::string, uint64_t> tables;
    std::optional<int64_t> newest;
  };
  // In the quoted-name case each doubled quote in the SQL stands for one quote, and the count
  // query must double them again to reach the table. The AUTOINCREMENT cases make SQLite keep a
  // `sqlite_sequence` table, which must not appear in the result. The fts5 case expects five
  // shadow tables but no `words`, since only the latter is made by CREATE VIRTUAL TABLE.
  const std::vector<Case> cases = {
      {"no log table", "CREATE TABLE entry (id TEXT); INSERT INTO entry VALUES ('a'), ('b');", {{"entry", 2}}, std::nullopt},
      {"log with rows",
       "CREATE TABLE log (seq INTEGER PRIMARY KEY AUTOINCREMENT, x); INSERT INTO log (seq) VALUES (4), (9);",
       {{"log", 2}},
       9},
      {"an empty log still has a newest change", "CREATE TABLE log (seq INTEGER PRIMARY KEY, x);", {{"log", 0}}, 0},
      {"a name holding double quotes",
       R"(CREATE TABLE "we""ird ""t""" (a); INSERT INTO "we""ird ""t""" VALUES (1), (2), (3);)",
       {{R"(we"ird "t")", 3}},
       std::nullopt},
      {"a virtual table is left out, its shadow tables are counted",
       "CREATE VIRTUAL TABLE words USING fts5(body); INSERT INTO words VALUES ('one two');",
       {{"words_config", 1}, {"words_content", 1}, {"words_data", 3}, {"words_docsize", 1}, {"words_idx", 1}},
       std::nullopt},
      {"sqlite's own tables are left out",
       "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO t DEFAULT VALUES;",
       {{"t", 1}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh folder for every case, so the tables of one case cannot be counted in the next.
    tw::testing::TempDir dir;
    Connection conn = movedb_open(dir / "x.sqlite");
    movedb_exec(conn, c.sql);
    auto counts = count_table_rows(conn);
    ASSERT_TRUE(counts) << c.name << ": " << counts.error().text;
    EXPECT_EQ(counts->tables, c.tables) << c.name;
    EXPECT_EQ(counts->newest_change, c.newest) << c.name;
  }
}

TEST(MoveDatabase, FileCheckSumsTheCounts) {
  const TableCounts counts{{{"entry", 10}, {"log", 5}, {"value", 0}}, 42};
  // 10 + 5 + 0 gives 15 rows; the empty `value` table adds none but still counts as one of the 3
  // tables.
  EXPECT_EQ(db_file_check("main.sqlite", 8192, counts), (DbFileCheck{"main.sqlite", 8192, 15, 3, 42}));
  EXPECT_EQ(db_file_check("vectors.sqlite", 0, TableCounts{}), (DbFileCheck{"vectors.sqlite", 0, 0, 0, std::nullopt}));
}

TEST(MoveDatabase, RowsDifferDetail) {
  const TableCounts source{{{"entry", 10}, {"log", 5}, {"tag", 2}}, 12};
  struct Case {
    std::string name;
    TableCounts copy;
    std::optional<std::string> detail;
  };
  // The parts come in a fixed order: the source's tables by name, then tables found only in the
  // copy, then the newest change. An extra table counts as a difference even with 0 rows, because
  // the comparison goes by name as well as by number.
  const std::vector<Case> cases = {
      {"the same", source, std::nullopt},
      {"one row lost", {{{"entry", 9}, {"log", 5}, {"tag", 2}}, 12}, "the rows differ (entry 10 → 9)"},
      {"two tables", {{{"entry", 9}, {"log", 6}, {"tag", 2}}, 12}, "the rows differ (entry 10 → 9, log 5 → 6)"},
      {"a table the copy lacks", {{{"entry", 10}, {"log", 5}}, 12}, "the rows differ (tag 2 → none)"},
      {"a table the source lacks",
       {{{"entry", 10}, {"log", 5}, {"tag", 2}, {"zz", 0}}, 12},
       "the rows differ (zz none → 0)"},
      {"only the newest change", {{{"entry", 10}, {"log", 5}, {"tag", 2}}, 11}, "the rows differ (newest change 12 → 11)"},
      {"no newest change in the copy",
       {{{"entry", 10}, {"log", 5}, {"tag", 2}}, std::nullopt},
       "the rows differ (newest change 12 → none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_differ_detail(source, c.copy), c.detail) << c.name;
}

// The open flags lack SQLITE_OPEN_CREATE, so a missing source is an error rather than a new empty
// database that would then be moved. No other program is involved, so `in_use` stays false.
TEST(MoveDatabase, OpenNeverCreatesAMissingFile) {
  tw::testing::TempDir dir;
  const fs::path missing = dir / "main.sqlite";
  auto conn = open_database_for_move(missing);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message, fmt::format("Could not open {}: unable to open database file.", missing.string()));
  EXPECT_EQ(conn.error().fix, "Nothing was changed.");
  EXPECT_FALSE(conn.error().in_use);
  EXPECT_FALSE(movedb_exists(missing));
}

// Only file sizes are read, so filler bytes will do in place of a database: nothing gives 0, the
// main file alone 100, and with its "-wal" 100 + 28 = 128.
TEST(MoveDatabase, SizeWithWal) {
  tw::testing::TempDir dir;
  const fs::path db = dir / "main.sqlite";
  EXPECT_EQ(database_size_with_wal(db), 0u);
  tw::testing::write_file(db, std::string(100, 'x'));
  EXPECT_EQ(database_size_with_wal(db), 100u);
  tw::testing::write_file(movedb_with(db, "-wal"), std::string(28, 'w'));
  EXPECT_EQ(database_size_with_wal(db), 128u);
}

TEST(MoveDatabase, LockEmptiesTheLogAndKeepsEveryoneElseOut) {
  tw::testing::TempDir dir;
  const fs::path path = movedb_make_main(dir / "data", 10, true, true);
  {
    // A writer that left frames in the log when it went: the lock must bring them into the
    // main file.
    Connection writer = movedb_open(path);
    // Closing the last connection would normally checkpoint the log and delete it. This switch
    // leaves the frames behind, as a program that ended abruptly would.
    ASSERT_EQ(sqlite3_db_config(writer.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    movedb_exec(writer, "PRAGMA wal_autocheckpoint = 0; INSERT INTO entry VALUES ('late', 'L');");
  }
  // Guards the set-up: with an empty log the test would pass without the lock having had anything
  // to bring over.
  ASSERT_GT(fs::file_size(movedb_with(path, "-wal")), 0u);
  DbLock lock = movedb_lock(dir / "data");
  EXPECT_EQ(lock.file, "main.sqlite");
  EXPECT_EQ(lock.path, path);
  // The 10 rows made at first plus 'late' give 11, which shows that the count was taken with the
  // log's frames included.
  EXPECT_EQ(lock.counts, (TableCounts{{{"entry", 11}, {"log", 2}}, 12}));
  // The two sizes agree only when the "-wal" is missing or has a length of 0.
  EXPECT_EQ(database_size_with_wal(path), fs::file_size(path)) << "the log is emptied";

  Connection other = movedb_open(path);
  auto read = prepare_sql(other, "SELECT count(*) FROM entry");
  // The refusal may come while preparing, which has to read the schema, or only when the query
  // runs; either one counts as kept out.
  const bool kept_out = !read || !query_row(*read, {}, column<int64_t>(0));
  EXPECT_TRUE(kept_out) << "another connection read the locked file";

  // Replacing the lock closes its connection, and only that ends the exclusive locking mode. The
  // count after it shows that the file is usable again.
  lock = DbLock{};
  Connection after = movedb_open(path);
  EXPECT_EQ(movedb_count(after, "SELECT count(*) FROM entry"), 11);
}

TEST(MoveDatabase, AReaderOnTheLogRefusesTheMove) {
  tw::testing::TempDir dir;
  const fs::path path = movedb_make_main(dir / "data", 3, true, true);
  Connection writer = movedb_open(path);
  movedb_exec(writer, "PRAGMA wal_autocheckpoint = 0");
  Connection reader = movedb_open(path);
  // The reader's snapshot is older than the frames the writer adds after it.
  movedb_exec(reader, "BEGIN");
  // BEGIN is deferred and takes no snapshot by itself; this read does. Without it the reader would
  // hold nothing back and the lock would succeed.
  EXPECT_EQ(movedb_count(reader, "SELECT count(*) FROM entry"), 3);
  movedb_exec(writer, "INSERT INTO entry VALUES ('new', 'N')");

  // The checkpoint waits out the move's busy time-out of 2 seconds before it reports busy, so this
  // test is slow by design of that limit. The busy answer arrives as a row, not as an SQL error,
  // hence the "is reading" message and not the "has ... open" one.
  auto lock = lock_database_for_move(dir / "data", "main.sqlite");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message,
            fmt::format("Another program is reading {}, so it could not be copied whole.", path.string()));
  EXPECT_EQ(lock.error().fix, kMovedbCloseOthersFix);
  EXPECT_TRUE(lock.error().in_use);
  movedb_exec(reader, "COMMIT");
}

TEST(MoveDatabase, AnotherProgramHoldingTheFileIsNamed) {
  // With the rollback journal, a write lock that stops the exclusive transaction (there is no
  // log to checkpoint); with the log, a connection merely left open.
  for (const bool wal : {false, true}) {
    tw::testing::TempDir dir;
    const fs::path path = movedb_make_main(dir / "data", 3, false, wal);
    Connection holder = movedb_open(path);
    if (wal) {
      // SQLite touches the file only at the first read. This query makes the connection take the
      // shared file lock that it then keeps while open in WAL mode; a connection merely
      // constructed would not stand in the way.
      EXPECT_EQ(movedb_count(holder, "SELECT count(*) FROM entry"), 3);
    } else {
      // Without WAL the checkpoint answers 0, -1, -1: not busy, and both frame counts equal, so it
      // passes. The write lock held here is then met by BEGIN EXCLUSIVE.
      movedb_exec(holder, "BEGIN IMMEDIATE; INSERT INTO entry VALUES ('x', 'X');");
    }
    auto lock = lock_database_for_move(dir / "data", "main.sqlite");
    ASSERT_FALSE(lock) << wal;
    EXPECT_EQ(lock.error().message, fmt::format("Another program has {} open (database is locked).", path.string()));
    EXPECT_EQ(lock.error().fix, kMovedbCloseOthersFix);
    EXPECT_TRUE(lock.error().in_use);
    // Closing the holder rolls back its uncommitted row 'x', so 3 rows are expected in both modes.
    holder = Connection();
    Connection after = movedb_open(path);
    EXPECT_EQ(movedb_count(after, "SELECT count(*) FROM entry"), 3) << "nothing was written";
  }
}

TEST(MoveDatabase, LockFailedErrorText) {
  const MoveError e = lock_failed_error("/d/main.sqlite", "database is locked");
  EXPECT_EQ(e, (MoveError{"Another program has /d/main.sqlite open (database is locked).",
                          std::string(kMovedbCloseOthersFix), true}));
}

TEST(MoveDatabase, CopyPassesItsCheckAndOpensWithTheSameRows) {
  for (const bool wal : {false, true}) {
    tw::testing::TempDir dir;
    movedb_make_main(dir / "data", 10, true, wal);
    // SQLite creates the copy's file but not its folder, so the destination has to exist
    // beforehand.
    fs::create_directories(dir / "dest");
    DbLock lock = movedb_lock(dir / "data");
    auto check = copy_database_for_move(lock, dir / "dest");
    ASSERT_TRUE(check) << check.error().message;
    const fs::path copy = dir / "dest" / "main.sqlite.moving";
    // The two 12s are unrelated: the first is 10 `entry` rows plus 2 `log` rows, the last is the
    // newest seq. The 2 between them is the number of tables.
    EXPECT_EQ(*check, (DbFileCheck{"main.sqlite", database_size_with_wal(copy), 12, 2, 12})) << wal;
    EXPECT_GT(check->bytes, 0u);
    lock = DbLock{};
    Connection reopened = movedb_open(copy);
    EXPECT_EQ(movedb_count(reopened, "SELECT count(*) FROM entry"), 10);
    EXPECT_EQ(movedb_count(reopened, "SELECT max(seq) FROM log"), 12);
  }
}

TEST(MoveDatabase, WithoutALogTheCopyPassesWithoutANewestChange) {
  tw::testing::TempDir dir;
  movedb_make_main(dir / "data", 4, false, true);
  DbLock lock = movedb_lock(dir / "data");
  EXPECT_EQ(lock.counts.newest_change, std::nullopt);
  // Source and destination are the same folder here, which works because the copy is named
  // "main.sqlite.moving" and so cannot fall on the locked file.
  auto check = copy_database_for_move(lock, dir / "data");
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->newest_change, std::nullopt);
  EXPECT_EQ(check->rows, 4u);
}

TEST(MoveDatabase, ALeftoverCopyIsRemovedFirst) {
  tw::testing::TempDir dir;
  movedb_make_main(dir / "data", 5, true, false);
  const fs::path leftover = dir / "dest" / "main.sqlite.moving";
  // What an earlier move that failed half way may have left: a damaged copy and its journals.
  tw::testing::write_file(leftover, std::string(5000, 'j'));
  // SQLite takes files with these names as part of the database beside them, so stale ones must go
  // together with the old copy.
  tw::testing::write_file(movedb_with(leftover, "-wal"), std::string(300, 'w'));
  tw::testing::write_file(movedb_with(leftover, "-journal"), std::string(300, 'r'));
  DbLock lock = movedb_lock(dir / "data");
  auto check = copy_database_for_move(lock, dir / "dest");
  ASSERT_TRUE(check) << check.error().message;
  // 5 `entry` rows plus 2 `log` rows. The source uses the rollback journal, so the new copy has no
  // "-wal" of its own and one found afterwards would be the leftover.
  EXPECT_EQ(check->rows, 7u);
  EXPECT_FALSE(movedb_exists(movedb_with(leftover, "-wal")));
  EXPECT_FALSE(movedb_exists(movedb_with(leftover, "-journal")));
}

TEST(MoveDatabase, ACopyThatLostARowFailsAndLeavesNothing) {
  tw::testing::TempDir dir;
  movedb_make_main(dir / "data", 10, true, true);
  fs::create_directories(dir / "dest");
  DbLock lock = movedb_lock(dir / "data");
  // The counts are fixed when the lock is taken. The row is then deleted through the lock's own
  // connection, the only one that can still write to the file, and the stored 10 no longer matches
  // the 9 that get copied.
  ASSERT_EQ(lock.counts.tables["entry"], 10u);
  // The file loses a row after it was counted, so the copy holds one row fewer than the count.
  movedb_exec(lock.connection, "DELETE FROM entry WHERE id = 'e9'");
  auto check = copy_database_for_move(lock, dir / "dest");
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message, "The copy of main.sqlite did not pass its check: the rows differ (entry 10 → 9).");
  EXPECT_EQ(check.error().fix, "Nothing was changed: your data stays where it was.");
  EXPECT_FALSE(check.error().in_use);
  // The whole folder is listed, not just the copy's name, so that a forgotten "-wal", "-shm" or
  // "-journal" would be noticed too. `left.front()` is evaluated only on failure, when the list is
  // not empty.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir / "dest")) left.push_back(e.path());
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST(MoveDatabase, ADamagedSourceFailsTheIntegrityCheck) {
  tw::testing::TempDir dir;
  const fs::path path = movedb_make_main(dir / "data", 3, false, false);
  fs::create_directories(dir / "dest");
  {
    // The header's count of free pages, which the rows never read, claims pages the file lacks.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // The count is a four-byte big-endian number at offset 36 of the header, so the bytes 0, 0, 0,
    // 3 read as 3.
    f.seekp(36);
    const char three[4] = {0, 0, 0, 3};
    f.write(three, 4);
  }
  // Locking succeeds despite the damage, since counting rows does not look at the free pages. The
  // backup copies pages as they are, so the wrong header reaches the copy and is found by its
  // integrity check.
  DbLock lock = movedb_lock(dir / "data");
  auto check = copy_database_for_move(lock, dir / "dest");
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().message.starts_with("The copy of main.sqlite did not pass its check: "))
      << check.error().message;
  // The detail is SQLite's own wording and is not pinned; it is enough that the failure came from
  // the integrity check, which runs before the row counts are compared.
  EXPECT_EQ(check.error().message.find("rows differ"), std::string::npos) << check.error().message;
  EXPECT_FALSE(movedb_exists(dir / "dest" / "main.sqlite.moving"));
}

TEST(MoveDatabase, AnUnwritableDestinationIsNamed) {
  tw::testing::TempDir dir;
  movedb_make_main(dir / "data", 2, false, false);
  DbLock lock = movedb_lock(dir / "data");
  // The parent folders do not exist either, so opening the copy for writing fails before any page
  // is copied. The error names the ".moving" path and carries its own fix text.
  const fs::path nowhere = dir / "no" / "such" / "folder";
  auto check = copy_database_for_move(lock, nowhere);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message,
            fmt::format("Could not write {}: unable to open database file.", (nowhere / "main.sqlite.moving").string()));
  EXPECT_EQ(check.error().fix, "Check the folder is writable. Nothing was changed.");
}

TEST(MoveDatabase, TheLockedFileIsCopiedUnderItsKey) {
  tw::testing::TempDir dir;
  LockedKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x5a ^ (i * 13));
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "dest");
  {
    auto made = Connection::open_read_write((dir / "data" / "locked.sqlite").string());
    ASSERT_TRUE(made) << made.error().text;
    // The key has to be set before the first statement that touches the file, so that the database
    // is encrypted from its first page.
    ASSERT_TRUE(apply_locked_key_pragma(*made, key));
    movedb_exec(*made, "PRAGMA journal_mode = WAL; CREATE TABLE entry (id TEXT); INSERT INTO entry VALUES ('s1'), ('s2');"
                       "CREATE TABLE log (seq INTEGER PRIMARY KEY, x); INSERT INTO log (seq) VALUES (7);");
  }
  // The same key goes to the lock and to the copy: one to read the source, the other so that the
  // copy is written encrypted and can be read back for its check.
  DbLock lock = movedb_lock(dir / "data", "locked.sqlite", &key);
  EXPECT_EQ(lock.counts, (TableCounts{{{"entry", 2}, {"log", 1}}, 7}));
  auto check = copy_database_for_move(lock, dir / "dest", &key);
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->file, "locked.sqlite");
  // Also needed for the wrong-key attempt below: with the source still locked, that attempt could
  // fail as a file in use instead of reaching the key.
  lock = DbLock{};

  const fs::path copy = dir / "dest" / "locked.sqlite.moving";
  auto keyed = open_database_for_move(copy, &key);
  ASSERT_TRUE(keyed) << keyed.error().message;
  EXPECT_EQ(movedb_count(*keyed, "SELECT count(*) FROM entry"), 2);
  // A wrong key is no other program's doing: the file is named as one that could not be opened.
  LockedKey wrong = key;
  // One flipped bit is enough to make the file unreadable, and the error then comes from the
  // checkpoint, the first read after the key is set.
  wrong[0] ^= 1;
  auto refused = lock_database_for_move(dir / "data", "locked.sqlite", &wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            fmt::format("Could not open {}: file is not a database.", (dir / "data" / "locked.sqlite").string()));
  EXPECT_EQ(refused.error().fix, "Nothing was changed.");
  EXPECT_FALSE(refused.error().in_use);

  // Opening without a key succeeds because nothing is read yet; the failure is expected from the
  // first query on the schema.
  auto plain = open_database_for_move(copy);
  ASSERT_TRUE(plain) << plain.error().message;
  auto st = prepare_sql(*plain, "SELECT count(*) FROM sqlite_master");
  EXPECT_FALSE(st && query_row(*st, {}, column<int64_t>(0))) << "the copy opened without its key";
}

// An account as the engine writes it: the copy of its main.sqlite has every row and the same
// newest change.
class MoveDatabaseEngine : public case_test::CaseTest {};

TEST_F(MoveDatabaseEngine, AnAccountCopiesWhole) {
  std::vector<std::string> batch = {R"({"op":"createCollection","id":"c1","name":"Books"})"};
  for (int i = 0; i < 10; ++i) {
    batch.push_back(fmt::format(
        R"({{"op":"createEntry","id":"m{}","collectionId":"c1","date":{{"start":1700000000000,"tz":"UTC"}}}})", i));
  }
  // One collection and then ten entries that refer to it, so the collection has to be applied
  // first.
  for (const std::string& text : batch) apply_ok({text});
  const int64_t entries = count("entry");
  const int64_t newest = one<int64_t>("SELECT max(seq) FROM log");
  // The expected numbers are read while the engine is still there, and the engine is closed before
  // locking, since a connection left open on a WAL file would make the lock fail.
  engine_.reset();

  fs::create_directories(dir_ / "dest");
  DbLock lock = movedb_lock(folder());
  EXPECT_EQ(lock.counts.tables["entry"], static_cast<uint64_t>(entries));
  EXPECT_EQ(lock.counts.newest_change, newest);
  // The word index is a virtual table: only the tables it keeps its rows in are counted.
  EXPECT_FALSE(lock.counts.tables.contains("search_fts"));
  EXPECT_TRUE(lock.counts.tables.contains("search_fts_data"));
  auto check = copy_database_for_move(lock, dir_ / "dest");
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->newest_change, newest);
  EXPECT_EQ(check->tables, lock.counts.tables.size());
  // The one collection and ten entries give at least 11 rows; the other tables an account keeps
  // are deliberately not pinned to a number.
  EXPECT_GE(check->rows, 11u);

  ASSERT_TRUE(movedb_exists(folder() / "vectors.sqlite"));
  // Locks are held per file, so this one is taken while the lock on main.sqlite is still alive,
  // and both copies end up side by side in the same destination. Without a `log` table its newest
  // change is absent rather than 0.
  DbLock vectors = movedb_lock(folder(), "vectors.sqlite");
  auto vectors_check = copy_database_for_move(vectors, dir_ / "dest");
  ASSERT_TRUE(vectors_check) << vectors_check.error().message;
  EXPECT_EQ(vectors_check->file, "vectors.sqlite");
  EXPECT_EQ(vectors_check->newest_change, std::nullopt);
  EXPECT_TRUE(movedb_exists(dir_ / "dest" / "vectors.sqlite.moving"));
}

}  // namespace
}  // namespace tw::core
