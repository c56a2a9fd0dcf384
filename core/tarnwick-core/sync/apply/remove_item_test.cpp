// Removing a row the way sync does on a real engine: what each table forgets of its document
// records, the order in which a collection's entries go, the entries a removed property touches,
// and that the delete is a logged change of the pull's group.
#include "core/tarnwick-core/sync/apply/remove_item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

class RemoveSyncedRowTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
  }


  void doc_record(std::string_view entry_id, std::string_view property_id) {
    exec(fmt::format("INSERT INTO main.sync_doc (entry_id, property_id, inc, vv) VALUES ('{}', '{}', 'i1', NULL)",
                     entry_id, property_id));
  }
  std::vector<std::string> doc_records() {
    std::vector<std::string> out;
    auto r = engine().read([&](Connection& c) -> Result<void> {
      auto st = prepare_sql(c, "SELECT entry_id || ':' || property_id FROM main.sync_doc ORDER BY 1");
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto rows = query_rows(*st, {}, column<std::string>(0));
      if (!rows) return fail(EngineError::make(ErrorCode::Storage, rows.error().text, ""));
      out = std::move(*rows);
      return {};
    });
    EXPECT_TRUE(r) << r.error().text();
    return out;
  }

  // What one removal recorded in the pull's writer: its changes as "table op id", and the
  // entries it marked affected. The line is logged with the sync marker, as a pull logs it.
  struct Removal {
    Result<void> result;
    std::vector<std::string> changes;
    std::set<std::string> touched;
  };
  Removal remove(std::string_view table, std::string_view key) {
    Removal out;
    auto r = engine().write([&](Connection& c) -> Result<void> {
      const Actor sender = Actor::user("dev-b");  // the writer borrows it
      auto writer = Writer::open(c, sender, std::string("sync"), "dev-a", 7);
      if (!writer) return fail(std::move(writer.error()));
      writer->next_command();
      out.result = remove_synced_row(*writer, table, key);
      if (!out.result) return {};
      for (const RowChange& change : writer->rows) {
        out.changes.push_back(fmt::format("{} {} {}", wire_name(row_change_table(change)),
                                          wire_name(row_change_op(change)), row_change_id(change)));
      }
      out.touched = writer->touched_entries;
      return write_log_op(*writer, sync_placeholder_command());
    });
    EXPECT_TRUE(r) << r.error().text();
    return out;
  }
};

TEST_F(RemoveSyncedRowTest, ACollectionLosesEachEntryWithItsRecordsBeforeItGoes) {
  apply_texts({R"({"op":"createCollection","id":"c1","name":"Books"})",
               R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"Notes","kind":"text"})",
               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})",
               R"({"op":"createEntry","id":"e2","collectionId":"c1","title":"Emma"})",
               R"({"op":"createEntry","id":"e3","collectionId":"c1","title":"Ubik"})",
               R"({"op":"deleteEntry","id":"e3"})",
               R"({"op":"createCollection","id":"c2","name":"Films"})",
               R"({"op":"createEntry","id":"f1","collectionId":"c2","title":"Alien"})"});
  doc_record("e1", "p1");
  doc_record("e2", "x-other");
  doc_record("e3", "x-other");
  doc_record("zz", "p1");  // a record of the collection's property kept by an entry not here
  doc_record("f1", "p9");

  const Removal removal = remove("collection", "c1");
  ASSERT_TRUE(removal.result) << removal.result.error().text();
  EXPECT_EQ(doc_records(), std::vector<std::string>{"f1:p9"});
  // Every entry, the trashed one too, is deleted before the collection itself.
  const auto at = [&](std::string_view change) {
    return std::find(removal.changes.begin(), removal.changes.end(), change) - removal.changes.begin();
  };
  const auto collection_at = at("collection delete c1");
  ASSERT_LT(collection_at, std::ssize(removal.changes));
  for (std::string_view e : {"entry delete e1", "entry delete e2", "entry delete e3"}) {
    EXPECT_LT(at(e), collection_at) << e;
  }
  EXPECT_EQ(count("SELECT count(*) FROM entry WHERE collection_id = 'c1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM collection WHERE id = 'c1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM entry WHERE id = 'f1'"), 1);
  // The removal is logged in the sync group, with its inverse, so nothing is lost until the
  // history strip takes it out.
  EXPECT_EQ(count("SELECT count(*) FROM main.log WHERE origin = 'sync' AND inverse_json LIKE '%\"c1\"%'"), 1);
}

TEST_F(RemoveSyncedRowTest, APropertyTouchesEveryEntryThatHoldsAnythingOfIt) {
  apply_texts({R"({"op":"createCollection","id":"c1","name":"Books"})",
               R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"Notes","kind":"text"})",
               R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"Other","kind":"text"})",
               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})",
               R"({"op":"createEntry","id":"e2","collectionId":"c1","title":"Emma"})",
               R"({"op":"createEntry","id":"e3","collectionId":"c1","title":"Ubik"})",
               R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":{"text":"spice"}})",
               R"({"op":"setValue","entryId":"e3","propertyId":"p2","value":{"text":"none of p1"}})"});
  doc_record("e2", "p1");
  doc_record("e2", "p2");
  exec("INSERT INTO main.document (entry_id, property_id, markdown, hlc, updated_at) "
       "SELECT 'e2', 'p1', 'text', hlc, updated_at FROM main.entry WHERE id = 'e2'");

  const Removal removal = remove("property", "p1");
  ASSERT_TRUE(removal.result) << removal.result.error().text();
  // e1 holds a value and e2 a document of p1; e3 holds only p2's.
  EXPECT_TRUE(removal.touched.contains("e1"));
  EXPECT_TRUE(removal.touched.contains("e2"));
  EXPECT_FALSE(removal.touched.contains("e3"));
  EXPECT_EQ(doc_records(), std::vector<std::string>{"e2:p2"});
  EXPECT_EQ(count("SELECT count(*) FROM property WHERE id = 'p1'"), 0);
}

TEST_F(RemoveSyncedRowTest, EachTableForgetsOnlyItsOwnDocumentRecords) {
  struct Case {
    const char* table;
    const char* key;
    std::vector<std::string> left;
    bool well_formed = true;
  };
  const std::vector<Case> cases = {
      {"document", "e1:p1", {"e1:p2", "e2:p1", "t1:x"}},
      {"document", "e1p1", {"e1:p1", "e1:p2", "e2:p1", "t1:x"}, false},
      {"entry", "e1", {"e2:p1", "t1:x"}},
      {"tag", "t1", {"e1:p1", "e1:p2", "e2:p1", "t1:x"}},
      {"chat", "e1", {"e1:p1", "e1:p2", "e2:p1", "t1:x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.table, c.key));
    exec("DELETE FROM main.sync_doc");
    for (auto [e, p] : {std::pair{"e1", "p1"}, {"e1", "p2"}, {"e2", "p1"}, {"t1", "x"}}) doc_record(e, p);
    // None of these rows is stored: the delete of a missing row is no error and records nothing;
    // a key that cannot name a row is refused by the write path, the records kept either way.
    const Removal removal = remove(c.table, c.key);
    EXPECT_EQ(bool(removal.result), c.well_formed) << (removal.result ? "" : removal.result.error().text());
    EXPECT_TRUE(removal.changes.empty());
    EXPECT_EQ(doc_records(), c.left);
  }
}

TEST_F(RemoveSyncedRowTest, ATableOutsideTheSyncedListIsRefusedAndChangesNothing) {
  doc_record("e1", "p1");
  for (const char* table : {"sync_state", "Entry", "main.entry", ""}) {
    const Removal removal = remove(table, "e1");
    ASSERT_FALSE(removal.result) << table;
    EXPECT_EQ(removal.result.error().code, ErrorCode::Invalid) << table;
  }
  EXPECT_EQ(doc_records(), std::vector<std::string>{"e1:p1"});
}

}  // namespace
}  // namespace tw::core::sync
