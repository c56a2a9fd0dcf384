/*
 * Runs note_locked_entry_ids from a table of starting states and compares the mark it leaves in
 * main.meta. Each case builds a fresh folder with both databases, inserts its locked entries, sets
 * or removes the mark, and makes the call. Where no write is expected, a second connection holds
 * the write lock meanwhile, so that a needless write makes the call fail.
 */
#include "core/tarnwick-core/locked/entry_side.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/locked/locked_test_support.h"

namespace tw::core {
namespace {

using namespace locked_test;

std::string ids_mark_of(Connection& c) {
  return value_of<std::string>(
      c, fmt::format("SELECT coalesce((SELECT value FROM main.meta WHERE key = '{}'), '<none>')", kLockedEntryIdsKey));
}

// The mark of locked ids ends where raising it to the greatest locked id leaves it, from every
// start: none, below, equal, above, and an empty locked file. Where it already stands there, the
// open writes nothing, so it goes on while another connection holds the write lock.
TEST(LockedEntryIds, TheMarkEndsAsTheRaiseLeavesItAndWritesOnlyToChangeIt) {
  struct Case {
    const char* what;
    std::vector<std::string> locked_ids;
    std::optional<std::string> mark_before;
    std::string mark_after;
    bool writes;
  };
  const std::vector<Case> cases = {
      {"a folder from before the mark", {"0190-b", "0190-a"}, std::nullopt, "0190-b", true},
      {"an empty locked file, no mark yet", {}, std::nullopt, "", true},
      {"the mark below the greatest id", {"0190-b", "0190-c"}, "0190-a", "0190-c", true},
      {"the mark at the greatest id", {"0190-a", "0190-c"}, "0190-c", "0190-c", false},
      {"the mark above it", {"0190-a"}, "0190-z", "0190-z", false},
      {"an empty locked file under a mark", {}, "0190-a", "0190-a", false},
      {"an empty mark and an empty file", {}, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockedSandbox box;
    const fs::path folder = box.chosen_folder();
    Connection m = main_db_with_locked(folder, key_of(1));
    exec(m, "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
            "VALUES ('c1', 'Notes', 'a0', 'h', 1, 1)");
    // These plain INSERTs bypass note_entry_placed_locked, so only the call under test moves the
    // mark.
    for (const std::string& id : c.locked_ids) {
      exec(m, fmt::format("INSERT INTO locked.entry (id, collection_id, date_start, hlc, created_at, updated_at) "
                          "VALUES ('{}', 'c1', 0, 'h', 1, 1)",
                          id));
    }
    // Setting up the folder may have left a mark already; removing it lets each case begin from
    // exactly its own mark_before.
    exec(m, fmt::format("DELETE FROM main.meta WHERE key = '{}'", kLockedEntryIdsKey));
    if (c.mark_before) {
      exec(m, fmt::format("INSERT INTO main.meta (key, value) VALUES ('{}', '{}')", kLockedEntryIdsKey, *c.mark_before));
    }

    std::optional<Connection> holder;
    if (!c.writes) {
      // BEGIN IMMEDIATE takes main.sqlite's write lock at once, without writing anything, and the
      // ROLLBACK below frees it once the call has returned.
      auto other = Connection::open_read_write((folder / "main.sqlite").string());
      ASSERT_TRUE(other);
      ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
      holder = std::move(*other);
    }
    auto r = note_locked_entry_ids(m);
    ASSERT_TRUE(r) << r.error().text();
    if (holder) {
      ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
    }
    EXPECT_EQ(ids_mark_of(m), c.mark_after);
  }
}

}  // namespace
}  // namespace tw::core
