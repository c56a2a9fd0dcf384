/*
 * Tests the stored end-to-end state against a database file, through the same functions the engine
 * calls. The fixture's helpers write raw texts under literal key names, which lets a test plant
 * values the typed functions would not write, such as broken JSON or a "dirty" of "0". Some tests
 * open a second connection or a transaction to check that table lookups follow the file and that
 * writes roll back with the caller. The key names are spelled out rather than taken from e2e_key,
 * so a changed constant shows up as a failure.
 */
#include "core/tarnwick-core/e2e/state_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

// Must list the same tables as the schema batch, since the tests compare the number found with 8,
// or with 7 after one is dropped.
constexpr std::string_view kE2eTableNames[] = {"sync_e2e",        "sync_e2e_recv",   "sync_e2e_inrec",
                                               "sync_e2e_held",   "sync_e2e_tomb",   "sync_e2e_parked",
                                               "sync_e2e_past",   "sync_device_past"};

class E2eStateStore : public row_test::RowStoreTest {
 protected:
  // Counts through main_table_exists rather than by its own query, so the lookup itself is under
  // test. A failed lookup is reported and not counted.
  int64_t e2e_tables_present() {
    int64_t n = 0;
    for (std::string_view name : kE2eTableNames) {
      auto r = main_table_exists(conn_, name);
      EXPECT_TRUE(r);
      if (r && *r) ++n;
    }
    return n;
  }
  // A read error fails the test but comes back as none, so a test that expects none still fails
  // through the EXPECT here.
  std::optional<std::string> value(std::string_view key) {
    auto r = sync_e2e_get(conn_, key);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  }
  void put(std::string_view key, std::string_view v) {
    auto r = sync_e2e_put(conn_, key, v);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
    ASSERT_TRUE(r) << r.error().text();
  }
};

TEST_F(E2eStateStore, ReadersOnANeverUsedDatabaseFindNothingAndMakeNoTable) {
  EXPECT_FALSE(*sync_e2e_exists(conn_));
  EXPECT_EQ(value("record"), std::nullopt);
  EXPECT_FALSE(*has_keys_record(conn_));
  EXPECT_FALSE(*keys_record_dirty(conn_));
  EXPECT_EQ(*load_keys_record(conn_), std::nullopt);
  EXPECT_EQ(*load_pending_record(conn_), std::nullopt);
  // Deletes are held to the same rule as reads: on a missing table they succeed and create
  // nothing.
  ASSERT_TRUE(sync_e2e_delete(conn_, "record"));
  ASSERT_TRUE(clear_pending_record(conn_));
  EXPECT_EQ(e2e_tables_present(), 0);

  // A single put of one value is enough to create the whole set.
  put("snapshot_due", "1");
  EXPECT_EQ(e2e_tables_present(), 8);
  EXPECT_TRUE(*sync_e2e_exists(conn_));
}

// The answer comes from the schema the connection holds when that says the table is there, and
// from the file otherwise: a table another connection made since, or one a rollback took back,
// is seen at once.
TEST_F(E2eStateStore, ATableIsSeenAsTheFileHoldsItWhateverThisConnectionLastRead) {
  // Makes this connection load a schema without the tables, so the count of 8 below can only come
  // from asking the file again.
  EXPECT_EQ(e2e_tables_present(), 0);
  Connection other = connect(dir_ / "main.sqlite");
  ASSERT_TRUE(other.execute_batch(e2e_schema_sql()));
  EXPECT_EQ(e2e_tables_present(), 8);

  struct Case {
    std::string_view made;
    std::string_view name;
    bool there;
  };
  // Each row needs its own name, because the loop first expects that nothing of that name is
  // there. The view and the temporary table do exist afterwards, but neither is a table of main,
  // so both expect false.
  const Case cases[] = {
      {"BEGIN IMMEDIATE; CREATE TABLE main.tw_probe_rolled (a INTEGER) STRICT; ROLLBACK;", "tw_probe_rolled", false},
      {"CREATE VIEW main.tw_probe_view AS SELECT 1 AS a;", "tw_probe_view", false},
      {"CREATE TEMP TABLE tw_probe_temp (a INTEGER);", "tw_probe_temp", false},
      {"CREATE TABLE main.tw_probe_made (a INTEGER) STRICT;", "tw_probe_made", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asked first, so this connection has read the schema before the change.
    auto before = main_table_exists(conn_, c.name);
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);
    exec(c.made);
    auto after = main_table_exists(conn_, c.name);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, c.there);
  }
  ASSERT_TRUE(other.execute_batch("DROP TABLE main.sync_e2e_past"));
  // Dropped elsewhere: the next statement on this connection reads the schema again.
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.sqlite_master WHERE name = 'sync_e2e_past'"), 0);
  EXPECT_EQ(e2e_tables_present(), 7);
}

// SQLite rolls back table creation like any other write, so the first rollback takes away the
// tables themselves and not just their rows.
TEST_F(E2eStateStore, WritesGoWithTheCallersTransaction) {
  exec("BEGIN IMMEDIATE");
  put("snapshot_due", "1");
  ASSERT_TRUE(store_keys_record(conn_, KeysRecord{}, true));
  exec("ROLLBACK");
  EXPECT_EQ(e2e_tables_present(), 0);

  exec("BEGIN IMMEDIATE");
  ASSERT_TRUE(store_keys_record(conn_, KeysRecord{}, true));
  exec("COMMIT");
  exec("BEGIN IMMEDIATE");
  // Overwrites the flag and deletes the record inside one transaction; after the rollback both
  // must read as committed before.
  put("dirty", "0");
  ASSERT_TRUE(sync_e2e_delete(conn_, "record"));
  exec("ROLLBACK");
  EXPECT_TRUE(*has_keys_record(conn_));
  EXPECT_TRUE(*keys_record_dirty(conn_));
}

TEST_F(E2eStateStore, APutReplacesTheValueAndADeleteOfAMissingKeyIsNoError) {
  put("locked_tag", "a:b");
  put("locked_tag", "c:d");
  EXPECT_EQ(value("locked_tag"), "c:d");
  // The count shows that the second put replaced the row instead of adding another.
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.sync_e2e WHERE key = 'locked_tag'"), 1);
  // The table exists by now but this key was never written, which is a different path from the
  // missing table tested earlier.
  ASSERT_TRUE(sync_e2e_delete(conn_, "recv_sent"));
  ASSERT_TRUE(sync_e2e_delete(conn_, "locked_tag"));
  EXPECT_EQ(value("locked_tag"), std::nullopt);
}

TEST_F(E2eStateStore, TheStoredRecordReadsBackAndOnlyAskedForMarksItDirty) {
  KeysRecord record;
  record.ways_rev = 7;
  record.gone = {"C"};
  // Plants a "0" that store_keys_record never writes itself, so finding it unchanged proves the
  // flag was not touched.
  put("dirty", "0");
  ASSERT_TRUE(store_keys_record(conn_, record, false));
  EXPECT_EQ(value("dirty"), "0");
  EXPECT_TRUE(*has_keys_record(conn_));
  auto back = load_keys_record(conn_);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, record);

  ASSERT_TRUE(store_keys_record(conn_, record, true));
  EXPECT_EQ(value("dirty"), "1");
  EXPECT_TRUE(*keys_record_dirty(conn_));
}

// Guards against a looser reading of the flag: blanks around the digit, a leading zero or a word
// for true must not count.
TEST_F(E2eStateStore, OnlyTheExactTextOneCountsAsDirty) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true}, {"0", false}, {"", false}, {"true", false}, {"1 ", false}, {" 1", false}, {"01", false}};
  for (const auto& [text, dirty] : cases) {
    SCOPED_TRACE(text);
    put("dirty", text);
    EXPECT_EQ(*keys_record_dirty(conn_), dirty);
  }
}

TEST_F(E2eStateStore, AnUnreadableStoredRecordIsTheStoredJsonError) {
  for (std::string_view key : {"record", "pending_record"}) {
    SCOPED_TRACE(key);
    // Cut off after the comma, so it fails as JSON before any field of the record matters.
    put(key, "{\"v\":1,");
    auto r = key == "record" ? load_keys_record(conn_) : load_pending_record(conn_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Internal);
    // Only the start of the message is fixed; the rest carries the parser's own text.
    EXPECT_TRUE(r.error().message.starts_with("A stored JSON document could not be read: ")) << r.error().message;
    EXPECT_EQ(r.error().fix, kBugFix);
  }
}

TEST_F(E2eStateStore, ClearingThePendingRecordRemovesItsSenderToo) {
  // Stored so the last check can show that clearing the pending record leaves the current one in
  // place.
  ASSERT_TRUE(store_keys_record(conn_, KeysRecord{}, false));
  std::string pending;
  write_keys_record_json(pending, KeysRecord{});
  put("pending_record", pending);
  put("pending_from", "B");
  EXPECT_TRUE(load_pending_record(conn_)->has_value());
  ASSERT_TRUE(clear_pending_record(conn_));
  EXPECT_EQ(value("pending_record"), std::nullopt);
  EXPECT_EQ(value("pending_from"), std::nullopt);
  EXPECT_TRUE(*has_keys_record(conn_));
}

// Pads the number with zeros to 32 characters, so 5 becomes 31 zeros and a 5.
std::string old_root_id(int i) {
  std::string id = std::to_string(i);
  return std::string(32 - id.size(), '0') + id;
}

// Covers `from` up to but not including `to`, in the compact form add_old_root writes: (1, 3)
// gives the ids 1 and 2 with a comma and no blanks.
std::string old_roots_text(int from, int to) {
  std::string out = "[";
  for (int i = from; i < to; ++i) out += (i == from ? "\"" : ",\"") + old_root_id(i) + "\"";
  return out + "]";
}

TEST_F(E2eStateStore, OldRootsKeepTheLatestSixtyFourWithoutRepeats) {
  struct OldRootsCase {
    const char* name;
    std::optional<std::string> before;
    std::string add;
    std::string after;
  };
  // The full list holds 0 to 63; adding 64 makes 65 ids, so 0 is dropped and 1 to 64 remain. The
  // list with blanks inside its brackets comes back without them, which shows it was written again
  // although its only id was already there.
  const std::vector<OldRootsCase> cases = {
      {"first id", std::nullopt, old_root_id(1), old_roots_text(1, 2)},
      {"full list drops the oldest", old_roots_text(0, 64), old_root_id(64), old_roots_text(1, 65)},
      {"a present id is written again unchanged", "[ \"" + old_root_id(3) + "\" ]", old_root_id(3),
       old_roots_text(3, 4)},
      {"an unreadable list holds only the new id", "{not json", old_root_id(5), old_roots_text(5, 6)},
      {"a list of other things holds only the new id", "[1,2]", old_root_id(6), old_roots_text(6, 7)},
  };
  for (const OldRootsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left, so a row without a `before` really starts from a missing
    // value.
    ASSERT_TRUE(sync_e2e_delete(conn_, "old_roots"));
    if (c.before) put("old_roots", *c.before);
    ASSERT_TRUE(add_old_root(conn_, c.add));
    EXPECT_EQ(value("old_roots"), c.after);
  }
}

}  // namespace
}  // namespace tw::core
