/*
 * Seeds one database with plain, sealed and device-only items and checks which ops are built when
 * an item is sent again whole, and which attachments join ops that are already placed. The fixture
 * creates the sync tables and inserts the rows. The helpers read a fresh PlaceContext, run the
 * builder and flatten each op to a short text, so a test compares the full list, order included.
 * The op builders make puts and docs with empty contents, so what an op refers to has to come from
 * its key or from the stored rows.
 */
#include "core/tarnwick-core/sync/whole_items.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

using OpTexts = std::vector<std::string>;

// A plain collection "c1" with two properties (order keys put "pA" before "pB"), one property
// tag, three entries (e2 kept on this device) with a value, a file member and a document; a chat
// whose messages were written out of order; a sealed collection "cS" with an entry; a chat kept
// on this device, the only user of "aLoose".
constexpr std::string_view kWholeItemRows = R"sql(
INSERT INTO main.collection (id, name, description, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('c1', 'Books', NULL, 'a', 'H', '{"_created":"C1"}', 1, 1),
         ('cS', 'Diary', 'cover twk://attachment/aDesc', 'b', 'H', '{"_created":"CS"}', 1, 1);
INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('pB', 'c1', 'Notes', 'document', 'b', 'H', '{"_created":"PB"}', 1, 1),
         ('pA', 'c1', 'Files', 'media', 'a', 'H', '{"_created":"PA"}', 1, 1),
         ('pS', 'cS', 'Files', 'media', 'a', 'H', '{"_created":"PS"}', 1, 1);
INSERT INTO main.tag (id, name, hlc, field_hlc_json, created_at, updated_at) VALUES ('t1', 'Red', 'H', '{"_created":"T1"}', 1, 1);
INSERT INTO main.property_tag (property_id, tag_id, order_key, hlc) VALUES ('pA', 't1', 'a', 'H');
INSERT INTO main.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('e3', 'c1', 0, 'H', '{"_created":"E3"}', 1, 1),
         ('e1', 'c1', 0, 'H', '{"_created":"E1"}', 1, 1),
         ('e2', 'c1', 0, 'H', '{"_created":"E2"}', 1, 1),
         ('eS', 'cS', 0, 'H', '{"_created":"ES"}', 1, 1);
INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES ('e1', 'pA', 'one', 'H'), ('e2', 'pA', 'two', 'H');
INSERT INTO main.value_member (entry_id, property_id, kind, member_id, hlc)
  VALUES ('e1', 'pA', 'file', 'aPlain', 'H'), ('e1', 'pA', 'tag', 't1', 'H'), ('eS', 'pS', 'file', 'aSealed', 'H');
INSERT INTO main.document (entry_id, property_id, vorn, markdown, hlc, updated_at)
  VALUES ('e3', 'pB', NULL, 'see twk://attachment/aSealed and twk://attachment/aSealed', 'HD', 7);
INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at)
  VALUES ('aPlain', 'f1', 'f1.png', 'image/png', 1, 'x', 'H', 1, 1),
         ('aSealed', 'f2', 'f2.png', 'image/png', 1, 'x', 'H', 1, 1),
         ('aLoose', 'f3', 'f3.png', 'image/png', 1, 'x', 'H', 1, 1),
         ('aDesc', 'f4', 'f4.png', 'image/png', 1, 'x', 'H', 1, 1);
INSERT INTO main.chat (id, hlc, created_at, updated_at) VALUES ('ch1', 'H', 1, 1), ('chD', 'H', 1, 1);
INSERT INTO main.chat_message (id, chat_id, role, parts_json, hlc, created_at)
  VALUES ('m0', 'ch1', 'user', '[]', 'H', 2),
         ('m2', 'ch1', 'user', '[]', 'H', 1),
         ('m1', 'ch1', 'user', '[{"type":"file","attachmentId":"aPlain"},{"type":"file","attachmentId":"aPlain"}]', 'H', 1),
         ('mD', 'chD', 'user', '[{"type":"file","attachmentId":"aLoose"}]', 'H', 1);
INSERT INTO main.sync_where (kind, id, place)
  VALUES ('entry', 'e2', 'device'), ('collection', 'cS', 'e2e'), ('chat', 'chD', 'device');
)sql";

// "put table key", "doc key", with " pc" when the op carries unit clocks.
std::string whole_op_text(const Op& op) {
  // A missing pc shows in the text too. The expected lists have it on the parts (properties,
  // entries, values, messages, documents) and not on the put of a collection, a chat or an
  // attachment.
  if (const auto* put = std::get_if<SyncPut>(&op)) {
    return fmt::format("put {} {}{}", put->table, put->key, put->pc ? " pc" : "");
  }
  if (const auto* doc = std::get_if<SyncDoc>(&op)) return fmt::format("doc {}{}", doc->key, doc->pc ? " pc" : "");
  // Another kind of op still becomes a text, so an unexpected one fails the list comparison
  // instead of being dropped.
  return "other";
}

// A sealed route prints its unit id, so a file sealed under the wrong unit fails the comparison. A
// route that is neither plain nor sealed prints as "device".
std::string placed_text(const PlacedOp& p) {
  std::string route = p.route.is_plain() ? "plain" : p.route.is_sealed() ? "sealed " + p.route.unit : "device";
  return whole_op_text(p.op) + " @" + route;
}

// Rows are seeded again for each test, so a test may delete or add rows before it calls a helper.
class WholeItemsTest : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    // The sync tables come before the rows because the seed text also inserts into
    // main.sync_where. If creating them fails, the assertion leaves SetUp before that insert can
    // fail with a less clear error.
    ASSERT_TRUE(create_sync_tables(conn_));
    exec(kWholeItemRows);
  }
  // Reads the state of the database at the time of the call, so rows a test changes have to be
  // changed before the helper that uses the context. An error is recorded as a test failure and an
  // empty context returned, because an error result holds no value to move out.
  PlaceContext context() {
    auto ctx = e2e_in_use(conn_);
    EXPECT_TRUE(ctx) << ctx.error().text();
    return ctx ? std::move(*ctx) : PlaceContext{};
  }
  // Returns the ops as texts in the order they were appended. After an error the ops written so
  // far are still returned, so the failure message shows how far the builder came.
  OpTexts item_ops(std::string_view table, std::string_view id) {
    PlaceContext ctx = context();
    std::vector<Op> ops;
    auto r = item_put_ops(ctx, table, id, ops);
    EXPECT_TRUE(r) << r.error().text();
    OpTexts out;
    for (const Op& op : ops) out.push_back(whole_op_text(op));
    return out;
  }
  // Takes the list by value because add_referenced_attachments appends to it. The case tables stay
  // const and each case starts from its own copy.
  OpTexts with_referenced(std::vector<PlacedOp> placed) {
    PlaceContext ctx = context();
    auto r = add_referenced_attachments(ctx, placed);
    EXPECT_TRUE(r) << r.error().text();
    OpTexts out;
    for (const PlacedOp& p : placed) out.push_back(placed_text(p));
    return out;
  }
  // Stores an end-to-end key record. The assertion inside leaves this helper and not the test that
  // called it, so a failed write is reported while the test runs on.
  void add_key_record() { ASSERT_TRUE(sync_e2e_put(conn_, "record", "{}")); }
};

// The key is entry, property, kind and member id joined by colons. With the row left empty, the
// attachment can be found through the key alone, which is why a key that was never seeded works as
// well.
Op member_put(std::string_view key) { return Op(SyncPut{.table = "value_member", .key = std::string(key), .row = {}, .fh = {}, .pc = {}}); }
// The empty row means that a chat message or a collection named here has its references read from
// the stored row of that key.
Op table_put(std::string_view table, std::string_view key) {
  return Op(SyncPut{.table = std::string(table), .key = std::string(key), .row = {}, .fh = {}, .pc = {}});
}
Op doc_of(std::string_view key) { return Op(SyncDoc{.key = std::string(key), .inc = "", .hlc = "", .updated_at = 0, .update = "", .pc = {}}); }
// The unit kind is fixed to a collection and placed_text prints the unit id alone, so these tests
// compare the id and not the kind.
RowRoute sealed_under(std::string_view unit) { return RowRoute::sealed(UnitKind::Collection, std::string(unit)); }

TEST_F(WholeItemsTest, AResentCollectionSendsItsPropertiesWithTagsThenItsEntriesButNotThoseKeptOnThisDevice) {
  // The seed writes pB before pA and e3 before e1, so this order comes from sorting: pA has order
  // key 'a' and pB has 'b', and the entries follow by id. The tag link pA:t1 stands directly
  // behind its property, and the tag t1 itself is not sent. e2 is kept on this device, so its
  // value e2:pA is missing along with its put. e3 has no value, so its document follows its put at
  // once.
  EXPECT_EQ(item_ops("collection", "c1"), (OpTexts{
                                              "put collection c1",
                                              "put property pA pc",
                                              "put property_tag pA:t1 pc",
                                              "put property pB pc",
                                              "put entry e1 pc",
                                              "put value e1:pA pc",
                                              "put value_member e1:pA:file:aPlain pc",
                                              "put value_member e1:pA:tag:t1 pc",
                                              "put entry e3 pc",
                                              "doc e3:pB pc",
                                          }));
}

TEST_F(WholeItemsTest, EachKindOfItemSendsItsOwnParts) {
  struct Case {
    std::string_view table;
    std::string_view id;
    OpTexts want;
  };
  // m1 and m2 were both created at 1, so the id decides between them; m0 was created at 2 and
  // comes last although its id is the smallest. The empty lists stand for different reasons: e2 is
  // kept on this device, "gone" has no row, and tag and sync_state are not tables of whole items.
  // None of these may be an error, which item_ops checks.
  const Case cases[] = {
      {"chat", "ch1", {"put chat ch1", "put chat_message m1 pc", "put chat_message m2 pc", "put chat_message m0 pc"}},
      {"entry", "e1", {"put entry e1 pc", "put value e1:pA pc", "put value_member e1:pA:file:aPlain pc",
                       "put value_member e1:pA:tag:t1 pc"}},
      {"entry", "e2", {}},
      {"attachment", "aPlain", {"put attachment aPlain"}},
      {"entry", "gone", {}},
      {"tag", "t1", {}},
      {"sync_state", "base", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.table, c.id));
    EXPECT_EQ(item_ops(c.table, c.id), c.want);
  }
}

TEST_F(WholeItemsTest, AResentDocumentIsItsWholeHistoryAndIsRememberedAsSent) {
  std::vector<Op> ops;
  // Called directly on the connection: entry_put_ops takes no routes. e3 has one document and no
  // values, so its put is op 0 and the document op 1.
  ASSERT_TRUE(entry_put_ops(conn_, "e3", ops));
  ASSERT_EQ(ops.size(), 2u);
  const auto* doc = std::get_if<SyncDoc>(&ops[1]);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->inc, "");
  EXPECT_FALSE(doc->update.empty());
  // Two things are checked one after the other: that the read worked, and that a record for this
  // document exists. The second dereference below needs both.
  auto remembered = sync_doc_get(conn_, "e3", "pB");
  ASSERT_TRUE(remembered) << remembered.error().text();
  ASSERT_TRUE(*remembered);
  EXPECT_EQ((*remembered)->inc, "");
  EXPECT_TRUE((*remembered)->vv);
  // Sent again whole, even though nothing changed since.
  std::vector<Op> again;
  // A separate list is used because `doc` points into `ops`, and appending there could move the
  // elements and leave the pointer dangling. The equal update shows that the version remembered by
  // the first call does not shorten the second one to the changes since.
  ASSERT_TRUE(entry_put_ops(conn_, "e3", again));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(std::get<SyncDoc>(again[1]).update, doc->update);
}

TEST_F(WholeItemsTest, OpsCarryTheAttachmentsTheyReferToOnlyWhereTheAttachmentMayGo) {
  // Has to come before the cases, because with_referenced reads the context anew for each of them.
  add_key_record();
  struct Case {
    const char* name;
    std::vector<PlacedOp> placed;
    OpTexts want;
  };
  // The seed decides where each file may go. aPlain is used by e1 and m1, which are both plain.
  // aSealed is used by eS in the sealed collection cS and also by the document of the plain entry
  // e3, and still counts as sealed. aLoose is used by the device-only chat alone. Added puts stand
  // behind all the given ops and not beside their referrer: with two sealed ops of aSealed the
  // result is op, op, attachment. In the aLoose case the plain op is passed over and the sealed op
  // after it still brings the file, with its own route.
  const Case cases[] = {
      {"a plain member brings its plain file",
       {{RowRoute::plain(), member_put("e1:pA:file:aPlain")}},
       {"put value_member e1:pA:file:aPlain @plain", "put attachment aPlain @plain"}},
      {"a sealed member brings its sealed file under its own unit",
       {{sealed_under("cS"), member_put("eS:pS:file:aSealed")}},
       {"put value_member eS:pS:file:aSealed @sealed cS", "put attachment aSealed @sealed cS"}},
      {"a sealed file is never sent beside a plain op",
       {{RowRoute::plain(), doc_of("e3:pB")}},
       {"doc e3:pB @plain"}},
      {"two ops of one sealed file bring it once",
       {{sealed_under("cS"), member_put("eS:pS:file:aSealed")}, {sealed_under("cS"), doc_of("e3:pB")}},
       {"put value_member eS:pS:file:aSealed @sealed cS", "doc e3:pB @sealed cS", "put attachment aSealed @sealed cS"}},
      {"a file already in the line is not added again",
       {{RowRoute::plain(), table_put("attachment", "aPlain")}, {RowRoute::plain(), member_put("e1:pA:file:aPlain")}},
       {"put attachment aPlain @plain", "put value_member e1:pA:file:aPlain @plain"}},
      {"a file no synced item uses travels only sealed with its referrer",
       {{RowRoute::plain(), table_put("chat_message", "mD")}, {sealed_under("cS"), table_put("chat_message", "mD")}},
       {"put chat_message mD @plain", "put chat_message mD @sealed cS", "put attachment aLoose @sealed cS"}},
      {"a message's plain file",
       {{RowRoute::plain(), table_put("chat_message", "m1")}},
       {"put chat_message m1 @plain", "put attachment aPlain @plain"}},
      {"a collection's description links its file",
       {{sealed_under("cS"), table_put("collection", "cS")}},
       {"put collection cS @sealed cS", "put attachment aDesc @sealed cS"}},
      {"a member of another kind and a missing file refer to nothing",
       {{RowRoute::plain(), member_put("e1:pA:tag:t1")}, {RowRoute::plain(), member_put("e1:pA:file:aGone")}},
       {"put value_member e1:pA:tag:t1 @plain", "put value_member e1:pA:file:aGone @plain"}},
      {"puts of other tables refer to nothing",
       {{RowRoute::plain(), table_put("entry", "e1")}, {RowRoute::plain(), table_put("attachment", "aLoose")}},
       {"put entry e1 @plain", "put attachment aLoose @plain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with_referenced(c.placed), c.want);
  }
}

TEST_F(WholeItemsTest, WithoutEndToEndInUseNoAttachmentIsAdded) {
  // No key record is added here, and deleting the stored places removes the sealed collection as
  // well. The op is the same one that brings aPlain along in the first case of the test above, so
  // the difference comes from the context alone.
  exec("DELETE FROM main.sync_where");
  EXPECT_EQ(with_referenced({{RowRoute::plain(), member_put("e1:pA:file:aPlain")}}),
            OpTexts{"put value_member e1:pA:file:aPlain @plain"});
}

TEST_F(WholeItemsTest, TheAttachmentsARowRefersTo) {
  struct Case {
    std::string_view table;
    std::string_view key;
    std::vector<std::string> want;
  };
  // The member id is all that follows the third colon, so "e1:p1:file:a:7" gives "a:7", while
  // "e1:p1:file" has no member part and gives nothing. The e1:p1 keys are not in the seed, so
  // value members are answered from the key without a row. The document of e3 links aSealed twice
  // and m1 names aPlain twice, and both give one id. c1 has a NULL description, which counts as no
  // links.
  const Case cases[] = {
      {"value_member", "e1:p1:file:a7", {"a7"}},
      {"value_member", "e1:p1:file:a:7", {"a:7"}},
      {"value_member", "e1:p1:tag:t3", {}},
      {"value_member", "e1:p1:file", {}},
      {"document", "e3:pB", {"aSealed"}},
      {"document", "e3:none", {}},
      {"collection", "cS", {"aDesc"}},
      {"collection", "c1", {}},
      {"chat_message", "m1", {"aPlain"}},
      {"chat_message", "mD", {"aLoose"}},
      {"chat_message", "m0", {}},
      {"entry", "e1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.table, c.key));
    auto ids = attachment_refs_of_row(conn_, c.table, c.key);
    ASSERT_TRUE(ids) << ids.error().text();
    EXPECT_EQ(*ids, c.want);
  }
}

}  // namespace
}  // namespace tw::core::sync
