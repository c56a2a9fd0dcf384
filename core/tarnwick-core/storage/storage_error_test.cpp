/*
 * Provokes real SQLite failures on temporary and in-memory databases and pins the texts that
 * map_sqlite_error makes of them. Lock conflicts must come out as the busy message with its advice
 * to retry, the other failures tried here as the failed message with kFailedFix. Two cases need no
 * database: an access-layer error built by hand, and stored_json_error, which reports Internal
 * instead of Storage.
 */
#include "core/tarnwick-core/storage/storage_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

constexpr std::string_view kFailedFix =
    "Check the disk has space and the data folder is writable; if it repeats, restore from data_dir/backups.";

TEST(StorageErrorTest, LockHeldPastTheBusyTimeoutIsTheBusyError) {
  tw::testing::TempDir dir;
  const std::string path = (dir / "db.sqlite").string();
  auto holder = Connection::open_read_write(path);
  auto waiter = Connection::open_read_write(path);
  ASSERT_TRUE(holder && waiter);
  // BEGIN IMMEDIATE takes the write lock, and the transaction stays open to the end of the test,
  // so the waiter can never get it.
  ASSERT_TRUE(holder->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (x); BEGIN IMMEDIATE;"));
  ASSERT_TRUE(waiter->set_busy_timeout(50));
  auto r = waiter->execute_batch("BEGIN IMMEDIATE");
  ASSERT_FALSE(r);
  EngineError e = map_sqlite_error(r.error());
  EXPECT_EQ(e.code, ErrorCode::Storage);
  EXPECT_EQ(e.message, "The database is busy: database is locked.");
  EXPECT_EQ(e.fix, "Another process holds the write lock for too long. Try again in a moment.");
  EXPECT_FALSE(e.command_index);
}

TEST(StorageErrorTest, TableLockedInsideTheProcessIsAlsoBusy) {
  auto conn = Connection::open_read_write(":memory:");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);"));
  auto reading = prepare_sql(*conn, "SELECT x FROM t");
  ASSERT_TRUE(reading);
  // One step leaves the SELECT standing on the first of two rows. The statement is still active,
  // so dropping its table on the same connection is refused with SQLITE_LOCKED, not SQLITE_BUSY.
  ASSERT_TRUE(sqlite_rows_next(*reading).value());
  auto r = conn->execute_batch("DROP TABLE t");
  ASSERT_FALSE(r);
  // The low byte is the primary result code; an extended code keeps its detail in the higher bits,
  // so the check holds for both.
  EXPECT_EQ(r.error().code & 0xff, SQLITE_LOCKED);
  EngineError e = map_sqlite_error(r.error());
  EXPECT_TRUE(e.message.starts_with("The database is busy: ")) << e.message;
  EXPECT_EQ(e.fix, "Another process holds the write lock for too long. Try again in a moment.");
}

TEST(StorageErrorTest, OtherFailuresAreTheFailedError) {
  tw::testing::TempDir dir;
  const std::string path = (dir / "db.sqlite").string();
  {
    // The inner scope ends this connection before the same file is opened read-only below.
    auto conn = Connection::open_read_write(path);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (x INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);"));
    auto dup = conn->execute_batch("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(dup);
    EngineError e = map_sqlite_error(dup.error());
    EXPECT_EQ(e.message, "The database failed: UNIQUE constraint failed: t.x.");
    EXPECT_EQ(e.fix, kFailedFix);
  }
  auto ro = Connection::open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(ro);
  auto write = ro->execute_batch("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(write);
  EngineError e = map_sqlite_error(write.error());
  EXPECT_EQ(e.message, "The database failed: attempt to write a readonly database.");
  EXPECT_EQ(e.fix, kFailedFix);
}

TEST(StorageErrorTest, AccessLayerFailuresKeepTheirText) {
  EngineError e = map_sqlite_error(SqliteError::no_rows());
  EXPECT_EQ(e.code, ErrorCode::Storage);
  EXPECT_EQ(e.message, "The database failed: Query returned no rows.");
  EXPECT_EQ(e.fix, kFailedFix);
}

TEST(StorageErrorTest, UnreadableStoredJsonIsInternal) {
  EngineError e = stored_json_error("expected value at line 1 column 1");
  EXPECT_EQ(e.code, ErrorCode::Internal);
  EXPECT_EQ(e.message, "A stored JSON document could not be read: expected value at line 1 column 1.");
  EXPECT_EQ(e.fix, "This is a bug in the engine. Try again; if it repeats, report it with this message.");
}

}  // namespace
}  // namespace tw::core
