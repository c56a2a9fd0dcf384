#include "core/tarnwick-core/sync/apply/restamp.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

// Clocks of the form "N5" for the restamp; "Z9" sorts after it and stands for a device whose
// clock runs ahead. Entry e3 and message m2 live in locked.sqlite (chat k1 stands in both files).
constexpr std::string_view kRestampFixture = R"sql(
INSERT INTO main.collection (id, name, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('c1', 'Books', 'a', 'H', '{"_created":"C0","name":"C1"}', 1, 1),
         ('c2', 'Films', 'b', 'H', '{"_created":"C0"}', 1, 1);
INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('p1', 'c1', 'Notes', 'text', 'a', 'H', '{"_created":"P0","name":"K1"}', 1, 1);
INSERT INTO main.tag (id, name, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('t1', 'Red', 'H', '{"_created":"T0","name":"Z9"}', 1, 1);
INSERT INTO main.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('e1', 'c1', 0, 'H', '{"_created":"E0","title":"E1","parentId":"Z9"}', 1, 1),
         ('e2', 'c1', 0, 'H', '{}', 1, 1),
         ('e4', 'c2', 0, 'H', '[1]', 1, 1);
INSERT INTO locked.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('e3', 'c1', 0, 'H', '{"_created":"E0","title":"N5"}', 1, 1);
INSERT INTO main.chat (id, hlc, created_at, updated_at) VALUES ('k1', 'H', 1, 1), ('k2', 'H', 1, 1);
INSERT INTO main.chat_message (id, chat_id, role, hlc, created_at)
  VALUES ('m1', 'k1', 'user', 'H', 1), ('m3', 'k2', 'user', 'H', 1);
INSERT INTO locked.chat (id, hlc, created_at, updated_at) VALUES ('k1', 'H', 1, 1);
INSERT INTO locked.chat_message (id, chat_id, role, hlc, created_at) VALUES ('m2', 'k1', 'user', 'H', 1);
INSERT INTO main.sync_doc (entry_id, property_id, inc, vv)
  VALUES ('e1', 'p1', 'i', x'01'), ('e2', 'p1', 'i', x'02'), ('e4', 'p1', 'i', x'04');
)sql";

class RestampMovedItemTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    auto made = engine().write_txn([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(made) << made.error().text();
    exec(kRestampFixture);
  }

  void restamp(std::string_view table, std::string_view key) {
    auto r = engine().write_txn([&](Connection& c) { return restamp_moved_item(c, table, key, "N5"); });
    ASSERT_TRUE(r) << table << " " << key << ": " << r.error().text();
  }

  std::string text_of(std::string_view sql) {
    auto r = engine().read([&](Connection& c) -> Result<std::string> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto v = query_row_optional(*st, {}, column<std::string>(0));
      if (!v) return fail(EngineError::make(ErrorCode::Storage, v.error().text, ""));
      return v->value_or("none");
    });
    EXPECT_TRUE(r) << sql << ": " << r.error().text();
    return r.value_or("");
  }
  std::string clocks_of(std::string_view table, std::string_view id) {
    return text_of(fmt::format("SELECT hlc || ' ' || field_hlc_json FROM {} WHERE id = '{}'", table, id));
  }
  // The version vectors of the documents as "entry:hex" (or "entry:-" when cleared), by entry.
  std::string doc_versions() {
    return text_of("SELECT group_concat(entry_id || ':' || CASE WHEN vv IS NULL THEN '-' ELSE hex(vv) END, ' ') FROM "
                   "(SELECT entry_id, vv FROM main.sync_doc ORDER BY entry_id)");
  }
};

TEST_F(RestampMovedItemTest, OnlyClocksLaterThanTheMoveOutliveIt) {
  struct Case {
    std::string_view table, key, clocks;
  };
  const std::vector<Case> cases = {
      // "title" was older than the move and goes; a "parentId" written ahead of it stays.
      {"entry", "e1", R"(N5 {"_created":"N5","parentId":"Z9"})"},
      // No stored clocks, or unreadable ones: the move's clock alone.
      {"entry", "e2", R"(N5 {"_created":"N5"})"},
      {"entry", "e4", R"(N5 {"_created":"N5"})"},
      // A clock equal to the move's goes too; the row lives in the locked file.
      {"entry", "e3", R"(N5 {"_created":"N5"})"},
      {"collection", "c1", R"(N5 {"_created":"N5"})"},
      {"property", "p1", R"(N5 {"_created":"N5"})"},
      {"tag", "t1", R"(N5 {"_created":"N5","name":"Z9"})"},
  };
  for (const Case& c : cases) {
    restamp(c.table, c.key);
    EXPECT_EQ(clocks_of(c.table, c.key), c.clocks) << c.table << " " << c.key;
  }
}

TEST_F(RestampMovedItemTest, AMovedCollectionOrEntrySendsItsDocumentsWholeAgain) {
  restamp("entry", "e2");
  EXPECT_EQ(doc_versions(), "e1:01 e2:- e4:04");
  restamp("collection", "c1");
  EXPECT_EQ(doc_versions(), "e1:- e2:- e4:04");
  // A tag or a property has no documents of its own.
  exec("UPDATE main.sync_doc SET vv = x'07'");
  restamp("tag", "t1");
  restamp("property", "p1");
  EXPECT_EQ(doc_versions(), "e1:07 e2:07 e4:07");
}

TEST_F(RestampMovedItemTest, AMovedChatStampsItsMessagesInEitherFile) {
  restamp("chat", "k1");
  EXPECT_EQ(text_of("SELECT hlc FROM chat WHERE id = 'k1'"), "N5");
  EXPECT_EQ(text_of("SELECT group_concat(id || ' ' || hlc, ', ') FROM (SELECT id, hlc FROM chat_message ORDER BY id)"),
            "m1 N5, m2 N5, m3 H");
}

TEST_F(RestampMovedItemTest, AMissingRowIsNoError) {
  restamp("entry", "nope");
  restamp("chat", "nope");
  EXPECT_EQ(clocks_of("entry", "e1"), R"(H {"_created":"E0","title":"E1","parentId":"Z9"})");
}

// The place change restamps the item with the clock of its own log line.
TEST_F(RestampMovedItemTest, APlaceChangeRestampsTheItemWithItsLineClock) {
  // Clocks below and above any clock of today's wall time.
  exec(R"(UPDATE main.entry SET field_hlc_json = '{"_created":"000","title":"001","parentId":"Z9"}' WHERE id = 'e1')");
  auto placed = engine().set_item_place(Actor::user("dev-a"), SyncItemKind::Entry, "e1", SyncPlace::Device);
  ASSERT_TRUE(placed) << placed.error().text();
  const std::string line_clock = text_of("SELECT hlc FROM main.log ORDER BY seq DESC LIMIT 1");
  ASSERT_NE(line_clock, "none");
  EXPECT_EQ(clocks_of("entry", "e1"), fmt::format(R"({} {{"_created":"{}","parentId":"Z9"}})", line_clock, line_clock));
}

}  // namespace
}  // namespace tw::core::sync
