// Which units a synced row belongs to and which attachments it points at.
#include "core/tarnwick-core/e2e/row_units.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

TEST(UnitOfRowKey, NamesTheRowsARowBelongsTo) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // One row with a text id and one with a numeric id, which must be treated like a missing one.
  json::Object entry_row;
  entry_row.emplace_back("collectionId", json::Value("c1"));
  json::Object numeric_chat;
  numeric_chat.emplace_back("chatId", json::Value(5));
  struct Case {
    std::string_view table;
    std::string_view key;
    json::Value row;
    Pairs expected;
  };
  // Keys and rows that lack a part still list their parents, with an empty id: document "e1" keeps
  // its property pair, and the property row with no JSON members keeps its collection pair. Only
  // the tag table expects no pairs at all.
  const std::vector<Case> cases = {
      {"value", "e1:p1", json::Value(), {{"entry", "e1"}, {"property", "p1"}}},
      {"value_member", "e1:p1:file:a1", json::Value(), {{"entry", "e1"}, {"property", "p1"}}},
      {"document", "e1", json::Value(), {{"entry", "e1"}, {"property", ""}}},
      {"property_tag", "p1:t1", json::Value(), {{"property", "p1"}, {"tag", "t1"}}},
      {"entry", "e1", json::Value(entry_row), {{"collection", "c1"}}},
      {"property", "p1", json::Value(), {{"collection", ""}}},
      {"chat_message", "m1", json::Value(json::Object{}), {{"chat", ""}}},
      {"chat_message", "m1", json::Value(numeric_chat), {{"chat", ""}}},
      {"tag", "t1", json::Value(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(unit_of_row_key(c.table, c.key, c.row), c.expected) << c.table << " " << c.key;
}

TEST(UnitOfRowKey, TablesWithFieldClocks) {
  for (std::string_view t : {"collection", "property", "entry", "tag", "global_collection"}) {
    EXPECT_TRUE(table_has_field_clocks(t)) << t;
  }
  // "Entry" pins that the match is case-sensitive, and the empty name that it is not taken for a
  // table.
  for (std::string_view t : {"value", "document", "chat", "Entry", ""}) EXPECT_FALSE(table_has_field_clocks(t)) << t;
}

class RowAttachments : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    // Has to come before the SQL below: an UPDATE that matches no collection changes nothing and
    // reports no error, so the description would be missing.
    seed_parents();
    // The description holds both link spellings. The message mixes one usable file part with two
    // decoys, a link inside text and a file part with an empty id, so only "f1" may come out.
    exec(R"(
      UPDATE collection SET description = 'see twk://attachment/d1 and tarnwick-attachment:d2' WHERE id = 'C';
      INSERT INTO document (entry_id, property_id, markdown, hlc, updated_at)
        VALUES ('E', 'P2', '![a](twk://attachment/m1) text twk://attachment/m2', 'h', 1);
      INSERT INTO chat_message (id, chat_id, role, parts_json, hlc, created_at) VALUES ('M', 'CH', 'user',
        '[{"type":"text","text":"twk://attachment/no"},{"type":"file","attachmentId":"f1"},{"type":"file","attachmentId":""}]',
        'h', 1);
    )");
  }
};

TEST_F(RowAttachments, ByTable) {
  using Ids = std::vector<std::string>;
  struct Case {
    std::string_view table;
    std::string_view key;
    Ids expected;
  };
  // Covers the ways to get an empty list without an error: a key with too few parts, a row that is
  // not stored, a member of another kind, and a table with no attachments.
  const Case cases[] = {
      {"document", "E:P2", {"m1", "m2"}},
      {"document", "E:P", {}},
      {"document", "E", {}},
      {"collection", "C", {"d1", "d2"}},
      {"collection", "nope", {}},
      {"value_member", "E:P:file:a:1", {"a:1"}},
      {"value_member", "E:P:tag:T", {}},
      {"value_member", "E:P:file", {}},
      {"chat_message", "M", {"f1"}},
      {"chat_message", "nope", {}},
      {"entry", "E", {}},
  };
  for (const Case& c : cases) {
    auto ids = attachments_of_row(conn_, c.table, c.key);
    // Stops the test on an error, since the next line dereferences the result.
    ASSERT_TRUE(ids) << c.table << " " << c.key << ": " << ids.error().text();
    EXPECT_EQ(*ids, c.expected) << c.table << " " << c.key;
  }
}

}  // namespace
}  // namespace tw::core
