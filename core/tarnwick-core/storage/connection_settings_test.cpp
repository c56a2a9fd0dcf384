/*
 * Runs the opening and attaching code on real SQLite files in a temporary folder. The first test
 * makes two databases read-write, reopens one read-only, attaches the other through the name that
 * connection yields, and ends by opening the first read-write again for contrast. The second test
 * needs no files and feeds bare error codes to the classifier of write refusals.
 */
#include "core/tarnwick-core/storage/connection_settings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

// Gives -1 after a failed prepare or query, which no count(*) can return, so the caller's
// comparison fails too. The schema name is formatted into the SQL because an identifier cannot be
// a bound parameter.
int64_t count_notes(Connection& conn, std::string_view schema) {
  auto st = prepare_sql(conn, fmt::format("SELECT count(*) FROM {}.note", schema));
  EXPECT_TRUE(st) << st.error().text;
  if (!st) return -1;
  auto n = query_row(*st, {}, column<int64_t>(0));
  EXPECT_TRUE(n) << n.error().text;
  return n.value_or(-1);
}

// A read-only connection reaches a file under any path (bytes a URI would misread included),
// attaches its neighbours the same way, and writes nothing.
TEST(ConnectionSettings, ReadOnlyFilesOpenUnderAnyPath) {
  tw::testing::TempDir dir;
  // In a file: URI the '?' would begin the query, '#' the fragment, and %20 would decode to a
  // space, so this folder is only reached when such bytes are escaped.
  const std::filesystem::path folder = dir / "a b?c#d%20e&mode=rw";
  std::filesystem::create_directories(folder);
  for (const char* name : {"main.sqlite", "other.sqlite"}) {
    auto made = open_connection(folder / name);
    ASSERT_TRUE(made) << made.error().text();
    ASSERT_TRUE(set_connection_pragmas(*made));
    ASSERT_TRUE(made->execute_batch("CREATE TABLE note (t TEXT); INSERT INTO note VALUES ('x');"));
  }
  auto conn = open_connection(folder / "main.sqlite", StorageAccess::ReadOnly);
  ASSERT_TRUE(conn) << conn.error().text();
  ASSERT_TRUE(set_connection_pragmas(*conn));
  EXPECT_TRUE(is_read_only(*conn));
  EXPECT_EQ(count_notes(*conn, "main"), 1);
  const std::string other = attach_name(*conn, folder / "other.sqlite");
  EXPECT_TRUE(other.starts_with("file:")) << other;
  auto attach = prepare_sql(*conn, "ATTACH DATABASE ?1 AS other");
  ASSERT_TRUE(attach);
  ASSERT_TRUE(run_prepared_statement(*attach, {other}));
  EXPECT_EQ(count_notes(*conn, "other"), 1);
  auto write = conn->execute_batch("INSERT INTO main.note VALUES ('y')");
  ASSERT_FALSE(write);
  // Extended codes keep the primary code in the low byte: SQLITE_READONLY_DBMOVED is 1032, and
  // 1032 & 0xff is 8, SQLITE_READONLY.
  EXPECT_EQ(write.error().code & 0xff, SQLITE_READONLY);
  EXPECT_TRUE(is_write_refusal(write.error()));

  auto writable = open_connection(folder / "main.sqlite");
  ASSERT_TRUE(writable);
  EXPECT_FALSE(is_read_only(*writable));
  EXPECT_EQ(attach_name(*writable, folder / "other.sqlite"), (folder / "other.sqlite").native());
  EXPECT_EQ(folder_access(folder), StorageAccess::ReadWrite);
}

TEST(ConnectionSettings, WriteRefusalsAreTheFailuresOfFilesThatTakeNoWrites) {
  const std::pair<int, bool> cases[] = {
      {SQLITE_READONLY, true},   {SQLITE_READONLY_DBMOVED, true}, {SQLITE_CANTOPEN, true},
      {SQLITE_IOERR_SHMSIZE, true}, {SQLITE_FULL, true},         {SQLITE_PERM, true},
      {SQLITE_BUSY, false},      {SQLITE_LOCKED, false},          {SQLITE_CORRUPT, false},
      {SQLITE_NOTADB, false},    {SQLITE_CONSTRAINT, false},
  };
  for (const auto& [code, refusal] : cases) {
    SqliteError error;
    error.code = code;
    EXPECT_EQ(is_write_refusal(error), refusal) << code;
  }
  EXPECT_FALSE(is_write_refusal(SqliteError::no_rows()));
}

}  // namespace
}  // namespace tw::core
