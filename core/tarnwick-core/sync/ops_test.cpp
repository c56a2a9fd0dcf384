/*
 * Runs the op builders and row lookups in write calls of the engine, on a database holding one
 * small row set, and compares what they give with expected values. The fixture creates the sync
 * tables and loads the rows before every test; helpers then wrap the write call and take document
 * ops apart. Document ops are judged by importing their updates and reading the resulting
 * Markdown, or by comparing bytes with those of the CRDT functions. What a builder writes to
 * main.sync_doc or main.sync_own_peer stays for the later calls of the same test, so the order of
 * calls inside a test matters.
 */
#include "core/tarnwick-core/sync/ops.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

using Texts = std::vector<std::string>;

// One row of every synced table. Clocks are short marks so that a pc shows whose clock it holds;
// entry e2's clocks are valid JSON that is not a clock map.
constexpr std::string_view kOpsFixtureRows = R"sql(
INSERT INTO main.collection (id, name, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('c1', 'Books', 'a', 'H', '{"_created":"C1","name":"C2"}', 1, 1);
INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('p1', 'c1', 'Notes', 'document', 'a', 'H', '{"_created":"P1"}', 1, 1),
         ('p2', 'c1', 'Title', 'text', 'b', 'H', '{"_created":"P2"}', 1, 1),
         ('p3', 'c1', 'Files', 'media', 'c', 'H', '{"_created":"P3"}', 1, 1),
         ('p:x', 'c1', 'Odd', 'text', 'd', 'H', '{"_created":"PX"}', 1, 1);
INSERT INTO main.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('e1', 'c1', 0, 'H', '{"_created":"E1","title":"E2"}', 1, 1),
         ('e2', 'c1', 0, 'H', '[]', 1, 1);
INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES ('e1', 'p2', 'one', 'H'), ('e2', 'p2', 'two', 'H'),
  ('e1', 'p:x', 'odd', 'H');
INSERT INTO main.value_member (entry_id, property_id, kind, member_id, hlc) VALUES ('e1', 'p3', 'file', 'a:7', 'H');
INSERT INTO main.tag (id, name, hlc, field_hlc_json, created_at, updated_at) VALUES ('t1', 'Red', 'H', '{"_created":"T1"}', 1, 1);
INSERT INTO main.property_tag (property_id, tag_id, order_key, hlc) VALUES ('p3', 't1', 'a', 'H');
INSERT INTO main.global_collection (id, name, settings_json, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('g1', 'All', '{"version":1,"members":{"mode":"all"}}', 'a', 'H', '{"_created":"G1"}', 1, 1);
INSERT INTO main.setting (key, json, hlc, updated_at) VALUES ('k', '1', 'H', 1);
INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at)
  VALUES ('a1', 'f', 'f.png', 'image/png', 1, 'x', 'H', 1, 1);
INSERT INTO main.chat (id, hlc, created_at, updated_at) VALUES ('ch1', 'H', 1, 1);
INSERT INTO main.chat_message (id, chat_id, role, hlc, created_at) VALUES ('m1', 'ch1', 'user', 'H', 1);
INSERT INTO main.document (entry_id, property_id, vorn, markdown, hlc, updated_at) VALUES ('e1', 'p1', NULL, 'Hello', 'HD', 77);
)sql";

// The rows start with document e1:p1 having Markdown but no CRDT state, and with no sync record
// for it; tests that need either one add it themselves.
class SyncOpsTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
    exec(kOpsFixtureRows);
  }
  // Runs `f` as one write. An error is recorded as a test failure and gives T{}, which for an
  // optional equals none, so a comparison with none may still hold while the test as a whole
  // fails.
  template <class T>
  T on_writer(const std::function<Result<T>(Connection&)>& f) {
    auto r = engine().write(f);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : T{};
  }
  // With `remember` set, the version this call records is where the next call for the same key
  // starts, so two equal calls in a row can give different results.
  std::optional<SyncDoc> doc_op(std::string_view key, DocOpRequest request) {
    return on_writer<std::optional<SyncDoc>>([&](Connection& c) { return build_doc_op(c, key, request); });
  }
  // Replaces the CRDT state of e1:p1 and leaves its markdown column at "Hello". Once a state is
  // stored, text seen in an op therefore comes from the state and not from that column.
  void store_state(const Blob& state) {
    auto r = engine().write([&](Connection& c) {
      return execute_cached(c, "UPDATE main.document SET vorn = ?1 WHERE entry_id = 'e1' AND property_id = 'p1'",
                            {state});
    });
    ASSERT_TRUE(r) << r.error().text();
  }
  // The update's raw bytes, so that sizes and contents are compared without the base64 around
  // them. An update that does not decode fails the test and counts as empty bytes.
  static Blob update_bytes(const SyncDoc& op) {
    auto bytes = base64_decode_lenient(op.update);
    EXPECT_TRUE(bytes);
    return bytes.value_or(Blob{});
  }
  // The Markdown an empty document holds after taking in `updates` in order.
  static std::string text_after(std::initializer_list<Blob> updates) {
    std::optional<Blob> state;
    std::string text;
    // Each import starts from the snapshot the one before left, beginning with no state at all. A
    // later op may hold just the changes after an earlier one, so the updates must be given in the
    // order they were built.
    for (const Blob& u : updates) {
      auto next = import_document_update(state, 5, u);
      EXPECT_TRUE(next) << next.error().text();
      if (!next) return {};
      state = std::move(next->snapshot);
      text = std::move(next->markdown);
    }
    return text;
  }
};

TEST_F(SyncOpsTest, PutsCarryFieldClocksAndUnitClocksByTable) {
  struct Case {
    std::string_view table;
    std::string_view key;
    // None means the table keeps no field clocks, while an empty map means it keeps them but this
    // row's could not be read.
    std::optional<FieldClocks> fh;
    std::optional<Texts> pc;
  };
  // Each pc follows the row to its units: entry e1 lies in collection c1, whose "_created" is C1,
  // so it carries one clock. The value_member key splits into e1, p3, file and a:7, the last piece
  // keeping its colon, and gives E1 and P3. Message m1 belongs to chat ch1, a table without field
  // clocks, so its list holds one empty text instead of being none.
  const Case cases[] = {
      {"collection", "c1", FieldClocks{{"_created", "C1"}, {"name", "C2"}}, std::nullopt},
      {"tag", "t1", FieldClocks{{"_created", "T1"}}, std::nullopt},
      {"global_collection", "g1", FieldClocks{{"_created", "G1"}}, std::nullopt},
      {"property", "p2", FieldClocks{{"_created", "P2"}}, Texts{"C1"}},
      {"entry", "e1", FieldClocks{{"_created", "E1"}, {"title", "E2"}}, Texts{"C1"}},
      // Clocks that do not read still give a put, with an empty map, and their values an
      // empty creation clock for the entry.
      {"entry", "e2", FieldClocks{}, Texts{"C1"}},
      {"value", "e2:p2", std::nullopt, Texts{"", "P2"}},
      {"value", "e1:p2", std::nullopt, Texts{"E1", "P2"}},
      {"value_member", "e1:p3:file:a:7", std::nullopt, Texts{"E1", "P3"}},
      {"property_tag", "p3:t1", std::nullopt, Texts{"P3", "T1"}},
      {"document", "e1:p1", std::nullopt, Texts{"E1", "P1"}},
      {"chat_message", "m1", std::nullopt, Texts{""}},
      {"setting", "k", std::nullopt, std::nullopt},
      {"attachment", "a1", std::nullopt, std::nullopt},
      {"chat", "ch1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::string(c.key));
    auto put = on_writer<std::optional<SyncPut>>([&](Connection& conn) { return build_put_op(conn, c.table, c.key, true); });
    ASSERT_TRUE(put);
    EXPECT_EQ(put->table, c.table);
    EXPECT_EQ(put->key, c.key);
    EXPECT_TRUE(put->row.is_object());
    EXPECT_EQ(put->fh, c.fh);
    EXPECT_EQ(put->pc, c.pc);
    // Leaving out the unit clocks must change nothing else: the field clocks are the same with and
    // without them.
    auto without = on_writer<std::optional<SyncPut>>([&](Connection& conn) { return build_put_op(conn, c.table, c.key, false); });
    ASSERT_TRUE(without);
    EXPECT_EQ(without->pc, std::nullopt);
    EXPECT_EQ(without->fh, c.fh);
  }
}

// Key e1:p:x splits at its first colon into entry e1 and property p:x. A split at the last colon
// would look for entry e1:p and find no row.
TEST_F(SyncOpsTest, RowFormsFollowTheKeyOfTheirTable) {
  auto odd = on_writer<std::optional<json::Value>>([](Connection& c) { return load_row_json(c, "value", "e1:p:x"); });
  ASSERT_TRUE(odd);
  ASSERT_NE(odd->find("propertyId"), nullptr);
  EXPECT_EQ(odd->find("propertyId")->as_string(), "p:x");
  EXPECT_EQ(odd->find("text")->as_string(), "odd");

  auto doc = on_writer<std::optional<json::Value>>([](Connection& c) { return load_row_json(c, "document", "e1:p1"); });
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find("markdown")->as_string(), "Hello");
  EXPECT_EQ(doc->find("hlc")->as_string(), "HD");
  EXPECT_EQ(doc->find("vorn"), nullptr);
  auto entry = on_writer<std::optional<json::Value>>([](Connection& c) { return load_row_json(c, "entry", "e1"); });
  ASSERT_TRUE(entry);
  // The field clocks travel in a put's fh, so the row form must not hold them under either
  // spelling, while the row's own hlc stays in it.
  EXPECT_EQ(entry->find("fieldHlc"), nullptr);
  EXPECT_EQ(entry->find("fieldHlcJson"), nullptr);
  EXPECT_EQ(entry->find("hlc")->as_string(), "H");
}

// A table name outside the fixed list, whatever its source, reads nothing and sends nothing.
TEST_F(SyncOpsTest, UnknownTablesMalformedKeysAndMissingRowsGiveNothing) {
  // Value key e1 has no colon and so looks for an empty property id, which no row has. For
  // value_member, File differs from the known kind file by case, and the next two keys have three
  // and two pieces where four are needed. SQLite itself would take Entry and main.entry for the
  // entry table, so these cases show that a name must equal a listed one exactly.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"entry", "nope"},
      {"value", "e1"},
      {"value_member", "e1:p3:File:a:7"},
      {"value_member", "e1:p3:file"},
      {"value_member", "e1:p3"},
      {"Entry", "e1"},
      {"main.entry", "e1"},
      {"sqlite_master", "entry"},
      {"sync_state", "base"},
      {"entry WHERE 1 OR id = ?1 --", "e1"},
      {"", "e1"},
  };
  for (const auto& [table, key] : cases) {
    SCOPED_TRACE(std::string(table) + " " + std::string(key));
    EXPECT_EQ(on_writer<std::optional<json::Value>>([&](Connection& c) { return load_row_json(c, table, key); }),
              std::nullopt);
    EXPECT_EQ(on_writer<std::optional<SyncPut>>([&](Connection& c) { return build_put_op(c, table, key, true); }),
              std::nullopt);
    EXPECT_EQ(on_writer<std::optional<std::string>>([&](Connection& c) { return row_created_hlc(c, table, key); }),
              std::nullopt);
    // This lookup has no none to give: an unknown table and a missing row both come back as an
    // empty map.
    EXPECT_EQ(on_writer<FieldClocks>([&](Connection& c) { return row_field_clocks(c, table, key); }), FieldClocks{});
  }
}

// Tells a row without a creation clock (the empty text) from a row that is not there (none). Entry
// e2 exists but its clocks are a JSON array, so it gives the empty text, as do rows of tables
// without field clocks.
TEST_F(SyncOpsTest, CreationClocksComeFromFieldClocksOrThePresenceOfTheRow) {
  struct Case {
    std::string_view table;
    std::string_view key;
    std::optional<std::string> created;
  };
  const Case cases[] = {
      {"collection", "c1", "C1"}, {"entry", "e2", ""},     {"entry", "missing", std::nullopt},
      {"value", "e1:p2", ""},     {"chat", "ch1", ""},     {"chat", "missing", std::nullopt},
      {"setting", "k", ""},       {"setting", "absent", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::string(c.key));
    EXPECT_EQ(on_writer<std::optional<std::string>>([&](Connection& conn) { return row_created_hlc(conn, c.table, c.key); }),
              c.created);
  }
  // These clocks parse as a map but lack "_created", which must give the empty text and not the
  // clock of another field.
  exec("UPDATE main.tag SET field_hlc_json = '{\"name\":\"T9\"}' WHERE id = 't1'");
  EXPECT_EQ(on_writer<std::optional<std::string>>([](Connection& c) { return row_created_hlc(c, "tag", "t1"); }),
            std::optional<std::string>(""));
  // A row gone from its unit leaves the empty text in the list, in the unit's place.
  auto pc = on_writer<std::optional<Texts>>([](Connection& c) {
    // No value row gone:p2 exists and the JSON passed is empty, so both units are found from the
    // key alone. Entry gone is missing and property p2 has clock P2; the position in the list
    // tells which unit a clock belongs to.
    return units_created_clocks(c, "value", "gone:p2", json::Value());
  });
  EXPECT_EQ(pc, (Texts{"", "P2"}));
}

TEST_F(SyncOpsTest, ADocumentWithoutStateIsTheSameFreshHistoryOnEveryDevice) {
  // A NULL state and one of zero bytes both count as no state and must give the same op.
  for (std::string_view stored : {"NULL", "x''"}) {
    SCOPED_TRACE(std::string(stored));
    exec(fmt::format("UPDATE main.document SET vorn = {} WHERE entry_id = 'e1'", stored));
    auto op = doc_op("e1:p1", {.full = false, .new_inc = "INC", .with_pc = false, .remember = false});
    ASSERT_TRUE(op);
    // Builds the expected state apart from the op, from the key's peer and the Markdown alone.
    // Equal bytes below mean that nothing particular to this device or this call enters the
    // update, so two devices holding the same text send the same history.
    auto fresh = set_document_markdown(std::nullopt, document_key_peer("e1:p1"), "Hello");
    ASSERT_TRUE(fresh) << fresh.error().text();
    auto whole = document_updates_since(fresh->snapshot, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(update_bytes(*op), whole->updates);
    EXPECT_EQ(text_after({update_bytes(*op)}), "Hello");
    EXPECT_EQ(op->inc, "INC");
    EXPECT_EQ(op->hlc, "HD");
    EXPECT_EQ(op->updated_at, 77);
    EXPECT_EQ(op->pc, std::nullopt);
    // Nothing is stored: neither the state nor, without remember, the record.
    EXPECT_EQ(count("SELECT count(*) FROM main.document WHERE length(vorn) > 0"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_doc"), 0);
  }
  // The peer is the key's first 60 hash bits with the lowest set, stable across calls.
  EXPECT_EQ(document_key_peer("e1:p1"), document_key_peer("e1:p1"));
  // An odd id cannot be 0. A last hexadecimal digit a (1010) becomes b (1011), for example, while
  // b stays as it is.
  EXPECT_EQ(document_key_peer("e1:p1") & 1U, 1U);
  EXPECT_LT(document_key_peer("e1:p1"), uint64_t{1} << 60);
  EXPECT_NE(document_key_peer("e1:p1"), document_key_peer("e1:p2"));
}

TEST_F(SyncOpsTest, ADocumentOpCarriesOnlyWhatChangedSinceTheLastOneSent) {
  auto first_state = set_document_markdown(std::nullopt, 11, "Hello");
  ASSERT_TRUE(first_state) << first_state.error().text();
  store_state(first_state->snapshot);
  // Asks for the changes since the last op and records the version sent, so repeating this request
  // shows whether anything is still unsent.
  const DocOpRequest absorb{.full = false, .new_inc = "INC-A", .with_pc = true, .remember = true};

  auto first = doc_op("e1:p1", absorb);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->inc, "INC-A");
  EXPECT_EQ(first->pc, (Texts{"E1", "P1"}));
  EXPECT_EQ(text_after({update_bytes(*first)}), "Hello");
  EXPECT_EQ(doc_op("e1:p1", absorb), std::nullopt) << "an unchanged document sends nothing again";

  auto second_state = set_document_markdown(first_state->snapshot, 11, "Hello world");
  ASSERT_TRUE(second_state) << second_state.error().text();
  store_state(second_state->snapshot);
  // The record made by the first op already names INC-A, so the INC-B offered here must be
  // ignored. Taking it would start a new incarnation for a body that merely changed.
  auto second = doc_op("e1:p1", {.full = false, .new_inc = "INC-B", .with_pc = true, .remember = true});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->inc, "INC-A") << "the stored incarnation stays";
  auto whole = document_updates_since(second_state->snapshot, std::nullopt);
  ASSERT_TRUE(whole);
  // Being smaller than the whole history shows that the op holds a difference; the next check
  // shows that this difference completes the first op.
  EXPECT_LT(update_bytes(*second).size(), whole->updates.size());
  EXPECT_EQ(text_after({update_bytes(*first), update_bytes(*second)}), "Hello world");

  // A snapshot wants the whole history, and leaves the record as it was.
  auto full = doc_op("e1:p1", {.full = true, .new_inc = "", .with_pc = false, .remember = false});
  ASSERT_TRUE(full);
  EXPECT_EQ(update_bytes(*full), whole->updates);
  EXPECT_EQ(full->pc, std::nullopt);
  // Had the full op cleared or replaced the recorded version, this request would give an op again.
  EXPECT_EQ(doc_op("e1:p1", absorb), std::nullopt);
}

TEST_F(SyncOpsTest, ARecordWithoutAVersionSendsEverythingAndThenRemembersIt) {
  // The record has an incarnation but no version, and the document has no CRDT state either. The
  // op must therefore keep OLD and still carry the full text.
  exec("INSERT INTO main.sync_doc (entry_id, property_id, inc, vv) VALUES ('e1', 'p1', 'OLD', NULL)");
  const DocOpRequest absorb{.full = false, .new_inc = "NEW", .with_pc = false, .remember = true};
  auto op = doc_op("e1:p1", absorb);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->inc, "OLD");
  EXPECT_EQ(text_after({update_bytes(*op)}), "Hello");
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_doc WHERE vv IS NOT NULL AND inc = 'OLD'"), 1);
  // The document's state is still not stored, so this call builds it afresh. The same key and
  // Markdown give the same version as the one just recorded, which leaves nothing to send.
  EXPECT_EQ(doc_op("e1:p1", absorb), std::nullopt);

  // A stored version that does not decode counts as none: everything goes again.
  exec("UPDATE main.sync_doc SET vv = x'ff'");
  auto again = doc_op("e1:p1", absorb);
  ASSERT_TRUE(again);
  EXPECT_EQ(text_after({update_bytes(*again)}), "Hello");
}

TEST_F(SyncOpsTest, AFreshIncarnationIsTheLatestRemovalOfTheDocumentKnownHere) {
  struct Case {
    const char* what;
    const char* tombs;  // the removals known here, as SQL rows of main.sync_tomb
    const char* expect;
  };
  // Clocks compare as text, so of T3 and T7 the second is the later one. In the last case one row
  // has the right table with another key and the other the right key with another table; both
  // parts must match for a removal to count.
  const Case cases[] = {
      {"never removed: the one every device names", "", ""},
      {"removed twice: the later removal", "('document', 'e1:p1', 'T3'), ('document', 'e1:p1', 'T7')", "T7"},
      {"another document's or table's removal does not count", "('document', 'e1:p2', 'T9'), ('entry', 'e1:p1', 'T9')",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one database; without this, T7 of the second case would still be there for
    // the third.
    exec("DELETE FROM main.sync_tomb");
    // With no rows to insert, VALUES would be followed by nothing and the statement would not
    // parse.
    if (*c.tombs != '\0') {
      // Each row goes through the store's own upsert, which keeps the later clock.
      exec(fmt::format("INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES {} "
                       "ON CONFLICT(tbl, key) DO UPDATE SET hlc = max(hlc, excluded.hlc)",
                       c.tombs));
    }
    EXPECT_EQ(on_writer<std::string>([](Connection& conn) { return document_fresh_incarnation(conn, "e1:p1"); }),
              c.expect);
  }
}

TEST_F(SyncOpsTest, DocumentKeysWithoutAColonOrARowGiveNoOp) {
  // Both `full` and `remember` are set, so a missing document must give none even when everything
  // is asked for, and must leave no record behind.
  const DocOpRequest absorb{.full = true, .new_inc = "I", .with_pc = true, .remember = true};
  for (std::string_view key : {"e1", "e1:nope", "nope:p1", ""}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(doc_op(key, absorb), std::nullopt);
  }
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_doc"), 0);
  EXPECT_EQ(on_writer<std::optional<std::string>>([](Connection& c) { return sync_doc_inc(c, "e1", "p1"); }),
            std::nullopt);
  // The same request on an existing document does write the record, under the offered incarnation
  // since there was none before.
  ASSERT_TRUE(doc_op("e1:p1", absorb));
  EXPECT_EQ(on_writer<std::optional<std::string>>([](Connection& c) { return sync_doc_inc(c, "e1", "p1"); }),
            std::optional<std::string>("I"));
}

TEST_F(SyncOpsTest, PeerIdsAreAnnouncedOnce) {
  exec("INSERT INTO main.sync_own_peer (device, peer, sent) VALUES ('dev-a', '5', 1), ('dev-a', '30', 0), "
       "('dev-b', '7', 0)");
  // Id 200 is noted first and then sent along with the waiting 30. Ids are ordered as text, so 200
  // comes before 30 because 2 sorts before 3; id 5 is left out because its sent mark is already 1.
  auto first = on_writer<std::optional<SyncPeer>>([](Connection& c) { return build_peer_op(c, "dev-a", 200); });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ids, (Texts{"200", "30"})) << "in text order, without the one sent before";
  EXPECT_EQ(on_writer<std::optional<SyncPeer>>([](Connection& c) { return build_peer_op(c, "dev-a", std::nullopt); }),
            std::nullopt);
  // Offering 200 again must not add it as unsent, or a device would announce the same id each time
  // it is passed in.
  EXPECT_EQ(on_writer<std::optional<SyncPeer>>([](Connection& c) { return build_peer_op(c, "dev-a", 200); }),
            std::nullopt)
      << "a known id keeps its sent mark";
  // The waiting id of dev-b is neither sent nor marked by the calls made for dev-a.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_own_peer WHERE device = 'dev-b' AND sent = 0"), 1);
}

TEST_F(SyncOpsTest, QueryTextsCollectTheFirstColumn) {
  EXPECT_EQ(on_writer<Texts>([](Connection& c) {
              // The colon sorts after the digits in byte order, so p:x comes last.
              return query_texts(c, "SELECT id FROM main.property WHERE collection_id = ?1 ORDER BY id", "c1");
            }),
            (Texts{"p1", "p2", "p3", "p:x"}));
  EXPECT_EQ(on_writer<Texts>([](Connection& c) { return query_texts(c, "SELECT key FROM main.setting WHERE key = 'k'"); }),
            (Texts{"k"}));
  // SQLite reads an unbound parameter as NULL, and id = NULL matches no row, so without the
  // refusal this mistake would look like an empty result.
  auto wrong = engine().write([](Connection& c) { return query_texts(c, "SELECT id FROM main.tag WHERE id = ?1"); });
  EXPECT_FALSE(wrong) << "a parameter left unbound is refused";
  auto extra = engine().write([](Connection& c) { return query_texts(c, "SELECT id FROM main.tag", "t1"); });
  EXPECT_FALSE(extra) << "a parameter the statement lacks is refused";
}

}  // namespace
}  // namespace tw::core::sync
