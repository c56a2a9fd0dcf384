/*
 * Tests the opening, upgrading and checking of main.sqlite, and its meta access, on real files in
 * a temporary folder. Most tests prepare a file through one connection, let it close at the end of
 * a block, and open the same file again, so that the second opening meets what was stored on disk.
 * Older, newer and damaged files are made by hand with SQL before open_main_database is called.
 * What happened is then read back with plain queries, by comparing error texts, or from SQLite's
 * count of changed rows.
 */
#include "core/tarnwick-core/storage/main_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fmt/format.h>

#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

// Gives the first column of the first row as a number. A failed query is recorded as a test
// failure and yields -1, which none of the expected counts equals.
int64_t int_of(Connection& c, std::string_view sql) {
  auto st = prepare_sql(c, sql);
  EXPECT_TRUE(st) << st.error().text;
  auto v = query_row(*st, {}, column<int64_t>(0));
  EXPECT_TRUE(v) << v.error().text;
  return v.value_or(-1);
}

class MainDatabaseTest : public ::testing::Test {
 protected:
  // Each call makes a new connection to the same main.sqlite, creating the file if it is not
  // there. Two calls in one test therefore see the same data.
  Connection open() {
    auto c = Connection::open_read_write((dir_ / "main.sqlite").string());
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  tw::testing::TempDir dir_;
};

TEST_F(MainDatabaseTest, NewFileGetsTheWholeSchemaWithoutACheck) {
  Connection c = open();
  auto checked = open_main_database(c, /*needs_check=*/true);
  ASSERT_TRUE(checked) << checked.error().text();
  // The check was asked for, but the file was at version 0, so it was passed over.
  EXPECT_FALSE(*checked);
  EXPECT_EQ(int_of(c, "PRAGMA user_version"), 1);
  // Both the schema script and the upgrade step write schema_version; the upsert keeps that to one
  // row.
  EXPECT_EQ(int_of(c, "SELECT count(*) FROM meta"), 1);
  EXPECT_EQ(meta_get(c, "schema_version").value(), "1");
  EXPECT_EQ(int_of(c, "SELECT count(*) FROM pragma_table_info('chat') WHERE name IN ('model','effort','mode')"), 3);
}

TEST_F(MainDatabaseTest, CurrentFileWithoutCheckWritesNothing) {
  {
    Connection c = open();
    ASSERT_TRUE(open_main_database(c, false));
  }
  Connection c = open();
  auto checked = open_main_database(c, false);
  ASSERT_TRUE(checked);
  EXPECT_FALSE(*checked);
  // This counts rows inserted, updated or deleted through this connection since it was opened, so
  // the first connection's work is not in it.
  EXPECT_EQ(sqlite3_total_changes64(c.handle()), 0);
}

TEST_F(MainDatabaseTest, CurrentFileWithFlagIsChecked) {
  {
    Connection c = open();
    ASSERT_TRUE(open_main_database(c, false));
  }
  Connection c = open();
  auto checked = open_main_database(c, true);
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_TRUE(*checked);
}

TEST_F(MainDatabaseTest, NewerFileIsRefusedAndLeftAlone) {
  {
    Connection c = open();
    // An otherwise empty file, marked one version above the one this program knows.
    ASSERT_TRUE(c.execute_batch("PRAGMA user_version = 2;"));
  }
  Connection c = open();
  auto r = open_main_database(c, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::VersionMismatch);
  EXPECT_EQ(r.error().message, "This data file has schema version 2; this app knows up to 1.");
  EXPECT_EQ(r.error().fix, "Update the app (or twk) to the newest version; never open a newer file with an older app.");
  EXPECT_EQ(int_of(c, "PRAGMA user_version"), 2);
  // No table was made, so the refusal came before the upgrade steps and the ensure functions.
  EXPECT_EQ(int_of(c, "SELECT count(*) FROM sqlite_schema"), 0);
}

TEST_F(MainDatabaseTest, FailedMigrationChangesNothing) {
  Connection c = open();
  // The file stays at version 0, so step 1 runs. Its script creates meta first and then stops at
  // collection, which is already there.
  ASSERT_TRUE(c.execute_batch("CREATE TABLE collection (x);"));
  auto r = open_main_database(c, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_EQ(r.error().message, "Migration to schema 1 failed: table collection already exists.");
  EXPECT_EQ(r.error().fix,
            "Nothing was changed (the migration is one transaction). Restore from data_dir/backups if the file is "
            "damaged.");
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(int_of(c, "PRAGMA user_version"), 0);
  // Only the handmade table is left: the meta table that the script had created before failing was
  // rolled back.
  EXPECT_EQ(int_of(c, "SELECT count(*) FROM sqlite_schema"), 1);
}

TEST_F(MainDatabaseTest, DamagedFileFailsItsCheckWithTheFirstProblem) {
  {
    Connection c = open();
    ASSERT_TRUE(open_main_database(c, false));
    // With a rollback journal, committed pages are written into the main file itself and not into
    // a separate log.
    ASSERT_TRUE(c.execute_batch("PRAGMA journal_mode = DELETE;"));
    // Each name is 80 hex digits, so the index holds about 16,000 bytes of names, while the
    // collection table whose root it is given is empty.
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(c.execute_batch(
          "INSERT INTO tag (id, name, hlc, created_at, updated_at) VALUES (hex(randomblob(16)), "
          "hex(randomblob(40)), 'h', 1, 1)"));
    }
  }
  // Point the tag_by_name index's root at a page of another tree: quick_check reports it.
  int64_t index_root = 0, table_root = 0;
  {
    Connection c = open();
    index_root = int_of(c, "SELECT rootpage FROM sqlite_schema WHERE name = 'tag_by_name'");
    table_root = int_of(c, "SELECT rootpage FROM sqlite_schema WHERE name = 'collection'");
    // SQLite refuses a direct UPDATE of sqlite_schema unless this is on.
    ASSERT_TRUE(c.execute_batch("PRAGMA writable_schema = ON;"));
    ASSERT_TRUE(c.execute_batch(fmt::format("UPDATE sqlite_schema SET rootpage = {} WHERE name = 'tag_by_name';",
                                            table_root)));
  }
  // int_of gives -1 on failure, so this proves that tag_by_name really exists and that the UPDATE
  // had a row to change.
  ASSERT_GT(index_root, 0);
  std::string first_problem;
  {
    // A new connection reads the altered schema from the file. The expected text is taken from
    // SQLite itself, so the test does not depend on its wording.
    Connection c = open();
    auto st = prepare_sql(c, "PRAGMA quick_check");
    ASSERT_TRUE(st);
    first_problem = query_row(*st, {}, column<std::string>(0)).value();
  }
  ASSERT_NE(first_problem, "ok");
  Connection c = open();
  auto r = open_main_database(c, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_EQ(r.error().message, "The data file failed its check: " + first_problem + ".");
  EXPECT_EQ(r.error().fix,
            "Close every Tarnwick window and twk, then copy the newest file from data_dir/backups over main.sqlite.");
}

TEST_F(MainDatabaseTest, MissingChatColumnsAreAddedOnce) {
  Connection c = open();
  // The file is already marked version 1, so no upgrade step runs and the columns can only come
  // from ensure_chat_columns. There is no entry table either, so the own-gate index is passed
  // over.
  ASSERT_TRUE(c.execute_batch(
      "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) STRICT;"
      "CREATE TABLE chat (id TEXT PRIMARY KEY NOT NULL, hlc TEXT NOT NULL) STRICT;"
      "PRAGMA user_version = 1;"));
  ASSERT_TRUE(open_main_database(c, false));
  EXPECT_EQ(int_of(c, "SELECT count(*) FROM pragma_table_info('chat') WHERE name IN ('model','effort','mode')"), 3);
  auto bad = c.execute_batch("INSERT INTO chat (id, hlc, mode) VALUES ('a', 'h', 'loud')");
  EXPECT_FALSE(bad) << "the mode column keeps its check";

  // Measured after the first opening, so the comparison covers the second call alone.
  const int64_t before = sqlite3_total_changes64(c.handle());
  ASSERT_TRUE(ensure_chat_columns(c));
  EXPECT_EQ(sqlite3_total_changes64(c.handle()), before);
}

// Whichever of the new columns a file lacks is added, and only that one; the others stay as they
// were made.
TEST_F(MainDatabaseTest, EachMissingChatColumnAloneIsAdded) {
  const struct {
    const char* missing;
    const char* present;
  } cases[] = {
      {"model", "effort TEXT, mode TEXT"},
      {"effort", "model TEXT, mode TEXT"},
      {"mode", "model TEXT, effort TEXT"},
  };
  for (const auto& k : cases) {
    // Each case has a file of its own, named after the missing column, so no case finds columns
    // added by another.
    auto opened = Connection::open_read_write((dir_ / fmt::format("without-{}.sqlite", k.missing)).string());
    ASSERT_TRUE(opened) << k.missing;
    Connection& c = *opened;
    ASSERT_TRUE(c.execute_batch(fmt::format(
        "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) STRICT;"
        "CREATE TABLE chat (id TEXT PRIMARY KEY NOT NULL, hlc TEXT NOT NULL, {}) STRICT;"
        "PRAGMA user_version = 1;",
        k.present)))
        << k.missing;
    ASSERT_TRUE(open_main_database(c, false)) << k.missing;
    EXPECT_EQ(int_of(c, "SELECT count(*) FROM pragma_table_info('chat') WHERE name IN ('model','effort','mode')"), 3)
        << k.missing;
    // id, hlc and the three chat columns make 5; a column added twice or lost would change the
    // total.
    EXPECT_EQ(int_of(c, "SELECT count(*) FROM pragma_table_info('chat')"), 5) << k.missing;
  }
}

// The index of the entries with a privacy choice of their own is derived from the entry table:
// a file made without it (by an earlier program, or the other one) is given it when opened, so
// the counts that look only at those entries read them alone rather than the whole table.
TEST_F(MainDatabaseTest, FileWithoutTheOwnGateIndexGetsItWhenOpened) {
  // The WHERE clause picks entries with an ai value or a nonzero hidden, the ones the index is
  // meant to serve.
  const std::string plan_sql =
      "EXPLAIN QUERY PLAN SELECT collection_id, ai, hidden, count(*) FROM main.entry WHERE ai IS NOT NULL OR "
      "hidden <> 0 GROUP BY collection_id, ai, hidden";
  const auto plan = [&](Connection& c) {
    std::string out;
    auto st = prepare_sql(c, plan_sql);
    EXPECT_TRUE(st) << st.error().text;
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail, where an index is named if the plan
    // uses it.
    auto rows = query_rows(*st, {}, column<std::string>(3));
    EXPECT_TRUE(rows) << rows.error().text;
    for (const std::string& r : rows.value_or(std::vector<std::string>{})) out += r + "\n";
    return out;
  };
  const std::string count_index =
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'entry_with_own_gate'";
  {
    Connection c = open();
    ASSERT_TRUE(open_main_database(c, false));
    EXPECT_EQ(int_of(c, count_index), 1) << "a new file has it";
    // Dropping the index while the version stays at 1 gives a file like one made without it.
    ASSERT_TRUE(c.execute_batch("DROP INDEX entry_with_own_gate"));
    EXPECT_EQ(plan(c).find("entry_with_own_gate"), std::string::npos);
  }
  Connection c = open();
  ASSERT_TRUE(open_main_database(c, false));
  EXPECT_EQ(int_of(c, count_index), 1) << "an older file gets it";
  EXPECT_NE(plan(c).find("INDEX entry_with_own_gate"), std::string::npos) << plan(c);
  // With the index present, the function returns before it tries to create anything.
  ASSERT_TRUE(ensure_entry_own_gate_index(c, "main"));
  EXPECT_EQ(int_of(c, count_index), 1);

  // A connection that may not write leaves the file as it is and opens all the same.
  ASSERT_TRUE(c.execute_batch("DROP INDEX entry_with_own_gate"));
  auto reader = Connection::open((dir_ / "main.sqlite").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(reader);
  // The missing index is no error here: the read-only test returns success first, and the count
  // below shows that the file still lacks it.
  EXPECT_TRUE(ensure_entry_own_gate_index(*reader, "main"));
  EXPECT_EQ(int_of(c, count_index), 0);
}

TEST_F(MainDatabaseTest, MetaReadsAndWrites) {
  Connection c = open();
  ASSERT_TRUE(open_main_database(c, false));
  auto missing = meta_get(c, "device_id");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(meta_set(c, "device_id", "one"));
  // The second write to the same key replaces "one" instead of failing on the key.
  ASSERT_TRUE(meta_set(c, "device_id", "two"));
  EXPECT_EQ(meta_get(c, "device_id").value(), "two");
  EXPECT_EQ(meta_get(c, "schema_version").value(), "1");
}

}  // namespace
}  // namespace tw::core
