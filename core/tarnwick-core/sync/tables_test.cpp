/*
 * Runs create_sync_tables against real data folders and compares the schema text before and after,
 * so a table that is added, lost or put in the wrong file shows up as a text difference. The
 * fixture wraps creation in a write transaction and reads back the recorded side. Some cases
 * reopen a folder with or without locked.sqlite, and one traces the SQL itself. The rest cover
 * count_rows and the texts of SyncPlace.
 */
#include "core/tarnwick-core/sync/tables.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"

namespace tw::core::sync {
namespace {

class SyncTablesTest : public sync_test::SyncEngineTest {
 protected:
  // The lambda hands the result of create_sync_tables back to write, so a refusal reaches the
  // transaction that has to roll back.
  Result<void> create() {
    return engine().write([](Connection& c) { return create_sync_tables(c); });
  }
  std::optional<std::string> stored_side() {
    auto r = engine().read([](Connection& c) { return sync_state_get(c, SyncStateKey::kSide); });
    EXPECT_TRUE(r) << r.error().text();
    // A failed read has already been reported above; it then counts as no recorded side, so
    // comparing it with "locked" or "main" fails as well.
    return r.value_or(std::nullopt);
  }
};

TEST_F(SyncTablesTest, CreatingTwiceChangesNothing) {
  open();
  ASSERT_TRUE(create());
  const std::string first = schema_text();
  EXPECT_NE(first.find("locked.sync_out:"), std::string::npos) << "the side tables go to the open locked file";
  EXPECT_EQ(first.find("main.sync_out:"), std::string::npos);
  for (std::string_view table : {"sync_e2e", "sync_device_past", "sync_heal_pause", "sync_tomb"}) {
    EXPECT_NE(first.find(fmt::format("main.{}:", table)), std::string::npos) << table;
  }
  EXPECT_EQ(stored_side(), "locked");
  ASSERT_TRUE(create());
  EXPECT_EQ(schema_text(), first);
  // The one row is the recorded side: the second creation must not add another state row.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_state"), 1);
}

// SQLite calls this as each traced statement starts, with the statement as the third argument. The
// text is copied because it belongs to the statement and may be gone by the time the list is
// checked.
int keep_table_statement(unsigned, void* seen, void* stmt, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (sql != nullptr && std::string_view(sql).find("CREATE TABLE") != std::string_view::npos) {
    static_cast<std::vector<std::string>*>(seen)->emplace_back(sql);
  }
  return 0;
}

TEST_F(SyncTablesTest, TablesThatAreAllThereAreNotMadeAgain) {
  for (const bool with_key : {true, false}) {
    SCOPED_TRACE(with_key ? "with locked.sqlite" : "without locked.sqlite");
    fresh_folder();
    open(with_key);
    ASSERT_TRUE(create());
    const std::string first = schema_text();
    // Comparing schemas cannot reveal a CREATE TABLE IF NOT EXISTS that did nothing, so the
    // statements that ran are collected too.
    std::vector<std::string> seen;
    auto again = engine().write([&](Connection& c) -> Result<void> {
      sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, keep_table_statement, &seen);
      auto made = create_sync_tables(c);
      // The trace must end here: it points at seen, which dies with this loop round while the
      // connection may live on.
      sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
      return made;
    });
    ASSERT_TRUE(again) << again.error().text();
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(seen.empty()) << seen.front();
    EXPECT_EQ(schema_text(), first);
  }
}

TEST_F(SyncTablesTest, ATableThatWentMissingIsMadeAgain) {
  const char* cases[] = {"main.sync_e2e_past", "main.sync_heal_pause", "locked.sync_conflict", "locked.sync_out"};
  for (std::string_view table : cases) {
    SCOPED_TRACE(table);
    fresh_folder();
    open();
    ASSERT_TRUE(create());
    const std::string first = schema_text();
    auto dropped = engine().write([&](Connection& c) -> Result<void> {
      if (auto r = c.execute_batch(fmt::format("DROP TABLE {}", table)); !r) return fail(map_sqlite_error(std::move(r.error())));
      return {};
    });
    ASSERT_TRUE(dropped) << dropped.error().text();
    // Proves that the schema text notices the missing table; otherwise the equality below would
    // show nothing.
    ASSERT_NE(schema_text(), first);
    ASSERT_TRUE(create());
    EXPECT_EQ(schema_text(), first);
    EXPECT_EQ(stored_side(), "locked");
  }
}

TEST_F(SyncTablesTest, TheSideRecordedFirstMustBeTheOneOpen) {
  struct Case {
    const char* name;
    bool made_with_key;
    std::string_view message;
  };
  const Case cases[] = {
      {"made with locked.sqlite, opened without", true,
       "Sync keeps its waiting changes in locked.sqlite, which is not open now."},
      {"made without locked.sqlite, opened with", false,
       "Sync keeps its waiting changes in main.sqlite, while this account is now open with locked.sqlite."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    open(c.made_with_key);
    ASSERT_TRUE(create());
    // Same folder, opposite choice: the side recorded by the first creation stays and now
    // disagrees with what is open.
    open(!c.made_with_key);
    // Taken after reopening, because the text names tables by file and the set of open files has
    // just changed.
    const std::string before = schema_text();
    auto refused = create();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::NotAllowed);
    EXPECT_EQ(refused.error().message, c.message);
    if (c.made_with_key) {
      EXPECT_EQ(refused.error().fix, "Open the account on this computer with its locked key, then sync again.");
    }
    EXPECT_EQ(schema_text(), before) << "nothing is left behind in the file open now";
    // A refused creation must not replace the recorded side, or the next one would accept the
    // wrong file.
    EXPECT_EQ(stored_side(), c.made_with_key ? "locked" : "main");
    open(c.made_with_key);
    EXPECT_TRUE(create()) << "the same side again";
  }
}

TEST_F(SyncTablesTest, CountRowsRefusesAStatementWithParameters) {
  open();
  ASSERT_TRUE(create());
  auto n = engine().read([](Connection& c) { return count_rows(c, "SELECT count(*) FROM main.sync_state"); });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  // SQLite treats an unbound ?1 as NULL, which no key equals, so without the refusal this would
  // pass as a count of 0.
  auto bad = engine().read([](Connection& c) { return count_rows(c, "SELECT count(*) FROM main.sync_state WHERE key = ?1"); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Storage);
}

TEST(SyncPlaceTexts, UnknownTextsReadAsCloud) {
  const std::pair<std::string_view, SyncPlace> cases[] = {
      {"cloud", SyncPlace::Cloud}, {"Cloud", SyncPlace::Cloud},       {"", SyncPlace::Cloud},
      {"e2e", SyncPlace::EndToEnd}, {"device", SyncPlace::Device}, {"E2E", SyncPlace::Cloud}};
  for (auto [text, place] : cases) EXPECT_EQ(sync_place_of_text(text), place) << text;
  // An unknown text reads as cloud, so a misspelt "e2e" or "device" would come back as Cloud
  // without an error; the round trip catches that.
  for (SyncPlace p : {SyncPlace::Cloud, SyncPlace::EndToEnd, SyncPlace::Device}) {
    EXPECT_EQ(sync_place_of_text(sync_place_text(p)), p);
  }
  EXPECT_LT(SyncPlace::Cloud, SyncPlace::EndToEnd);
  EXPECT_LT(SyncPlace::EndToEnd, SyncPlace::Device);
}

}  // namespace
}  // namespace tw::core::sync
