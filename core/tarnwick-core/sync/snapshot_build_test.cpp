// The snapshot body built from a real engine's tables: every synced row once, in the table order
// a loading device needs, documents with their whole history, rows kept on this device left out
// with their tombstones, every cursor and peer id, and a text that reads back as the body.
#include "core/tarnwick-core/sync/snapshot_build.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

using Texts = std::vector<std::string>;

// One row of every synced table (two of some, inserted out of key order), a document without
// CRDT state, and a tombstone of an entry that is gone.
constexpr std::string_view kSnapshotFixtureRows = R"sql(
INSERT INTO main.collection (id, name, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('c2', 'Films', 'b', 'H', '{"_created":"C2"}', 1, 1),
         ('c1', 'Books', 'a', 'H', '{"_created":"C1"}', 1, 1);
INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('p1', 'c1', 'Notes', 'document', 'a', 'H', '{"_created":"P1"}', 1, 1),
         ('p2', 'c1', 'Title', 'text', 'b', 'H', '{"_created":"P2"}', 1, 1),
         ('p3', 'c1', 'Files', 'media', 'c', 'H', '{"_created":"P3"}', 1, 1);
INSERT INTO main.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('e2', 'c1', 0, 'H', '{"_created":"E2"}', 1, 1),
         ('e1', 'c1', 0, 'H', '{"_created":"E1"}', 1, 1);
INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES ('e2', 'p2', 'two', 'H'), ('e1', 'p2', 'one', 'H');
INSERT INTO main.value_member (entry_id, property_id, kind, member_id, hlc) VALUES ('e1', 'p3', 'file', 'a1', 'H');
INSERT INTO main.tag (id, name, hlc, field_hlc_json, created_at, updated_at) VALUES ('t1', 'Red', 'H', '{"_created":"T1"}', 1, 1);
INSERT INTO main.property_tag (property_id, tag_id, order_key, hlc) VALUES ('p3', 't1', 'a', 'H');
INSERT INTO main.global_collection (id, name, settings_json, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('g1', 'All', '{"version":1,"members":{"mode":"all"}}', 'a', 'H', '{"_created":"G1"}', 1, 1);
INSERT INTO main.setting (key, json, hlc, updated_at) VALUES ('ui/k', '1', 'H', 1), ('Device/window', '2', 'H', 1);
INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at)
  VALUES ('a1', 'f', 'f.png', 'image/png', 1, 'x', 'H', 1, 1);
INSERT INTO main.chat (id, hlc, created_at, updated_at) VALUES ('ch1', 'H', 1, 1);
INSERT INTO main.chat_message (id, chat_id, role, hlc, created_at) VALUES ('m1', 'ch1', 'user', 'H', 1);
INSERT INTO main.document (entry_id, property_id, vorn, markdown, hlc, updated_at) VALUES ('e1', 'p1', NULL, 'Hello', 'HD', 77);
INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES ('entry', 'gone', 'HT'), ('chat', 'ch0', 'HT');
)sql";

constexpr std::string_view kBuildBase = "B1";
constexpr int64_t kBuildNow = 1'790'000'000'123;

// (table, key) of an op, "doc" ops by their document key.
std::pair<std::string, std::string> op_place(const Op& op) {
  if (const auto* put = std::get_if<SyncPut>(&op)) return {put->table, put->key};
  if (const auto* doc = std::get_if<SyncDoc>(&op)) return {"document", doc->key};
  return {"other", ""};
}

class SnapshotBuildTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
    exec(kSnapshotFixtureRows);
  }
  SnapshotBuild build(uint64_t seq = 7) {
    auto r = engine().write([&](Connection& c) {
      return build_sync_record(c, "dev-a", kBuildBase, seq, engine().shared()->e2e, kBuildNow);
    });
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : SnapshotBuild{};
  }
  Texts keys_of(std::string_view table) {
    auto r = engine().read([&](Connection& c) { return table_keys(c, table); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(Texts{});
  }
};

TEST_F(SnapshotBuildTest, TableKeysFollowEachTablesKeyFormInTextOrder) {
  struct Case {
    std::string_view table;
    Texts keys;
  };
  const Case cases[] = {
      {"collection", {"c1", "c2"}},
      {"entry", {"e1", "e2"}},
      {"value", {"e1:p2", "e2:p2"}},
      {"document", {"e1:p1"}},
      {"value_member", {"e1:p3:file:a1"}},
      {"property_tag", {"p3:t1"}},
      {"setting", {"Device/window", "ui/k"}},
      {"chat_message", {"m1"}},
      // Only the synced tables' own names reach SQL.
      {"Entry", {}},
      {"main.entry", {}},
      {"sync_state", {}},
      {"entry; DROP TABLE entry", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys_of(c.table), c.keys) << c.table;
  EXPECT_EQ(count("SELECT count(*) FROM main.entry"), 2);
}

TEST_F(SnapshotBuildTest, PlainAccountGivesEveryRowPlainInLoadingOrder) {
  const SnapshotBuild built = build();
  const SnapshotBody& body = built.body;
  EXPECT_EQ(body.v, 1u);
  EXPECT_EQ(body.base, kBuildBase);
  EXPECT_EQ(body.seq, 7u);
  EXPECT_EQ(body.at, kBuildNow);
  EXPECT_EQ(body.device, "dev-a");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"collection", "c1"},   {"collection", "c2"},      {"tag", "t1"},          {"property", "p1"},
      {"property", "p2"},     {"property", "p3"},        {"property_tag", "p3:t1"}, {"entry", "e1"},
      {"entry", "e2"},        {"value", "e1:p2"},        {"value", "e2:p2"},     {"value_member", "e1:p3:file:a1"},
      {"document", "e1:p1"},  {"global_collection", "g1"}, {"setting", "ui/k"},  {"attachment", "a1"},
      {"chat", "ch1"},        {"chat_message", "m1"}};
  std::vector<std::pair<std::string, std::string>> places;
  for (const Op& op : body.ops) places.push_back(op_place(op));
  EXPECT_EQ(places, expected) << "this device's own setting stays here; every other row once, parents first";

  for (const Op& op : body.ops) {
    if (const auto* put = std::get_if<SyncPut>(&op)) {
      EXPECT_FALSE(put->pc) << put->table << " " << put->key;
    }
    if (const auto* doc = std::get_if<SyncDoc>(&op)) {
      EXPECT_FALSE(doc->pc);
      EXPECT_FALSE(doc->update.empty());
    }
  }
  EXPECT_EQ(body.tombs, (std::vector<Tomb>{{"chat", "ch0", "HT"}, {"entry", "gone", "HT"}}));
  EXPECT_TRUE(body.cursors.empty());
  EXPECT_TRUE(body.peers.empty());

  // The text is the body's own form: nothing sealed, cursors always written, peers only when held.
  EXPECT_EQ(built.text.find("\"e2e\""), std::string::npos);
  EXPECT_NE(built.text.find("\"cursors\":{}"), std::string::npos);
  EXPECT_EQ(built.text.find("\"peers\""), std::string::npos);
  auto back = read_snapshot_body(built.text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, body);
  // Building writes nothing: no document is remembered as sent.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_doc"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_own_peer"), 0);
}

TEST_F(SnapshotBuildTest, CursorsAndPeersOfEveryDeviceAreCarried) {
  exec("INSERT INTO main.sync_peer (device, n, hash) VALUES ('dev-b', 4, 'hb'), ('dev-a', 9, 'ha');"
       "INSERT INTO main.sync_own_peer (device, peer, sent) VALUES ('dev-b', '22', 1), ('dev-a', '5', 0), "
       "('dev-b', '11', 1);");
  const SnapshotBuild built = build();
  const std::map<std::string, Cursor, std::less<>> cursors = {{"dev-a", {9, "ha"}}, {"dev-b", {4, "hb"}}};
  EXPECT_EQ(built.body.cursors, cursors);
  const std::map<std::string, Texts, std::less<>> peers = {{"dev-a", {"5"}}, {"dev-b", {"11", "22"}}};
  EXPECT_EQ(built.body.peers, peers);
  auto back = read_snapshot_body(built.text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->peers, peers);
  EXPECT_EQ(back->cursors, cursors);
}

TEST_F(SnapshotBuildTest, ItemsKeptOnThisDeviceAndTheirTombstonesStayHere) {
  // e2 lives on this device only and carries a tombstone from an earlier life in the cloud; chat
  // ch1 too. Their rows and what hangs on them go nowhere; a tombstone of a gone item still goes.
  exec("INSERT INTO main.sync_where VALUES ('entry', 'e2', 'device'), ('chat', 'ch1', 'device');"
       "INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES ('entry', 'e2', 'HO'), ('chat', 'ch1', 'HO');");
  const SnapshotBuild built = build();
  for (const Op& op : built.body.ops) {
    const auto [table, key] = op_place(op);
    EXPECT_NE(key, "e2") << table;
    EXPECT_NE(key, "e2:p2") << table;
    EXPECT_NE(key, "ch1") << table;
    EXPECT_NE(key, "m1") << table;
  }
  EXPECT_EQ(built.body.tombs, (std::vector<Tomb>{{"chat", "ch0", "HT"}, {"entry", "gone", "HT"}}));
  EXPECT_EQ(built.text.find("\"e2e\""), std::string::npos);
}

TEST_F(SnapshotBuildTest, DocumentGoesWholeEvenWhenItsChangesWereSent) {
  const SnapshotBuild first = build();
  SyncDoc whole;
  for (const Op& op : first.body.ops) {
    if (const auto* doc = std::get_if<SyncDoc>(&op)) whole = *doc;
  }
  ASSERT_FALSE(whole.update.empty());
  // Remember the document as sent up to now, the way a push leaves it.
  auto sent = engine().write([&](Connection& c) {
    return build_doc_op(c, "e1:p1", DocOpRequest{.full = false, .new_inc = "i1", .with_pc = false, .remember = true});
  });
  ASSERT_TRUE(sent) << sent.error().text();
  ASSERT_EQ(count("SELECT count(*) FROM main.sync_doc"), 1);
  auto after_sent = engine().write([&](Connection& c) {
    return build_doc_op(c, "e1:p1", DocOpRequest{.full = false, .new_inc = "i1", .with_pc = false, .remember = false});
  });
  ASSERT_TRUE(after_sent) << after_sent.error().text();
  ASSERT_FALSE(*after_sent) << "a line would send nothing more";

  const SnapshotBuild second = build();
  std::optional<SyncDoc> again;
  for (const Op& op : second.body.ops) {
    if (const auto* doc = std::get_if<SyncDoc>(&op)) again = *doc;
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->update, whole.update);
  EXPECT_EQ(again->key, "e1:p1");
}

// The text with its ops written in as the rows are read is byte for byte the body's own form,
// whatever stands around the ops: cursors and peers (even a device id that spells the ops'
// member), tombstones, or no plain row at all.
TEST_F(SnapshotBuildTest, StreamedTextIsTheBodysOwnForm) {
  struct Case {
    std::string_view name;
    std::string_view sql;
  };
  const Case cases[] = {
      {"the fixture", ""},
      {"cursors and peers",
       "INSERT INTO main.sync_peer (device, n, hash) VALUES ('dev-b', 4, 'hb'), ('\"ops\":[]', 2, '\"ops\":[1]');"
       "INSERT INTO main.sync_own_peer (device, peer, sent) VALUES ('dev-b', '22', 1), ('\"ops\":[]', '5', 0);"},
      {"no tombstone", "DELETE FROM main.sync_tomb"},
      {"no plain row",
       "DELETE FROM main.chat_message; DELETE FROM main.chat; DELETE FROM main.attachment; DELETE FROM main.setting;"
       "DELETE FROM main.global_collection; DELETE FROM main.document; DELETE FROM main.property_tag;"
       "DELETE FROM main.value_member; DELETE FROM main.value; DELETE FROM main.entry; DELETE FROM main.tag;"
       "DELETE FROM main.property; DELETE FROM main.collection;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.sql.empty()) exec(c.sql);
    const SnapshotBuild built = build();
    auto streamed = engine().write(
        [&](Connection& conn) { return build_sync_text(conn, "dev-a", kBuildBase, 7, engine().shared()->e2e, kBuildNow); });
    ASSERT_TRUE(streamed) << streamed.error().text();
    EXPECT_EQ(*streamed, write_snapshot_body(built.body));
    EXPECT_EQ(built.text, *streamed);
  }
}

TEST_F(SnapshotBuildTest, EndToEndRowsGoInGroupsBehindTheAccountUnit) {
  // The key record is stored: the films collection (with its entry e3), entry e2 and chat ch1 live
  // end to end, e1 stays on this device. One removal travelled sealed.
  auto tables = engine().write([](Connection& c) { return ensure_e2e_tables(c); });
  ASSERT_TRUE(tables) << tables.error().text();
  exec("INSERT INTO main.sync_e2e (key, value) VALUES ('record', '{}');"
       "INSERT INTO main.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at) "
       "  VALUES ('e3', 'c2', 0, 'H', '{\"_created\":\"E3\"}', 1, 1);"
       "INSERT INTO main.sync_where VALUES ('collection', 'c2', 'e2e'), ('entry', 'e2', 'e2e'), ('chat', 'ch1', 'e2e'),"
       "  ('entry', 'e1', 'device');"
       "INSERT INTO main.sync_e2e_tomb (tbl, key) VALUES ('entry', 'gone');"
       "INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES ('entry', 'e1', 'HO');");
  auto content = engine().write(
      [&](Connection& c) { return collect_snapshot_content(c, "dev-a", kBuildBase, 7, kBuildNow); });
  ASSERT_TRUE(content) << content.error().text();

  using Places = std::vector<std::pair<std::string, std::string>>;
  const auto places_of = [](const std::vector<Op>& ops) {
    Places out;
    for (const Op& op : ops) out.push_back(op_place(op));
    return out;
  };
  // Nothing of e1 leaves, not even the attachment only it uses.
  EXPECT_EQ(places_of(content->body.ops),
            (Places{{"collection", "c1"}, {"tag", "t1"}, {"property", "p1"}, {"property", "p2"}, {"property", "p3"},
                    {"property_tag", "p3:t1"}, {"global_collection", "g1"}, {"setting", "ui/k"}}));
  EXPECT_EQ(content->body.tombs, (std::vector<Tomb>{{"chat", "ch0", "HT"}}));

  struct Group {
    UnitKind kind;
    std::string unit;
    Places ops;
    std::vector<Tomb> tombs;
  };
  const Group want[] = {
      {UnitKind::Collection, "*account", {}, {{"entry", "gone", "HT"}}},
      {UnitKind::Collection, "c2", {{"collection", "c2"}, {"entry", "e3"}}, {}},
      {UnitKind::Entry, "e2", {{"entry", "e2"}, {"value", "e2:p2"}}, {}},
      {UnitKind::Chat, "ch1", {{"chat", "ch1"}, {"chat_message", "m1"}}, {}},
  };
  ASSERT_EQ(content->pieces.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].unit);
    EXPECT_EQ(content->pieces[i].kind, want[i].kind);
    EXPECT_EQ(content->pieces[i].unit, want[i].unit);
    EXPECT_EQ(places_of(content->pieces[i].ops), want[i].ops);
    EXPECT_EQ(content->pieces[i].tombs, want[i].tombs);
  }
}

TEST_F(SnapshotBuildTest, WithTheKeyRecordTheAccountGroupComesFirstEvenEmpty) {
  auto tables = engine().write([](Connection& c) { return ensure_e2e_tables(c); });
  ASSERT_TRUE(tables) << tables.error().text();
  exec("INSERT INTO main.sync_e2e (key, value) VALUES ('record', '{}')");
  auto content = engine().write(
      [&](Connection& c) { return collect_snapshot_content(c, "dev-a", kBuildBase, 7, kBuildNow); });
  ASSERT_TRUE(content) << content.error().text();
  ASSERT_EQ(content->pieces.size(), 1u);
  EXPECT_EQ(content->pieces[0].unit, "*account");
  EXPECT_EQ(content->pieces[0].kind, UnitKind::Collection);
  EXPECT_TRUE(content->pieces[0].ops.empty());
  // Without the record nothing is grouped, whatever the places say.
  exec("DELETE FROM main.sync_e2e WHERE key = 'record'");
  auto plain = engine().write(
      [&](Connection& c) { return collect_snapshot_content(c, "dev-a", kBuildBase, 7, kBuildNow); });
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_TRUE(plain->pieces.empty());
}

TEST(SnapshotJsonMember, GoesBeforeTheClosingBrace) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"({"v":2})", R"({"v":2,"e2e":{"k":1}})"},
      // An empty object takes the member without a stray comma.
      {"{}", R"({"e2e":{"k":1}})"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    append_json_member(text, "e2e", R"({"k":1})");
    EXPECT_EQ(text, c.want) << c.text;
  }
}

}  // namespace
}  // namespace tw::core::sync
