/*
 * Exercises the row writers against a real SQLite database, reading back through the row readers
 * or with plain SQL. The JSON literals are parsed into rows: the full ones fill their columns and
 * the sparse ones leave the optional ones empty, so storing sparse over full shows whether old
 * values linger. RowWrites runs on the main file alone with seeded parent rows, which the foreign
 * keys need. RowWritesLocked attaches the second file after that and covers the choice of file and
 * the numbering of locked entries.
 */
#include "core/tarnwick-core/write/row_writes.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/new_entry_put.h"

namespace tw::core {
namespace {

using row_test::row_of;

// Every column set, and every optional column empty; both refer only to the seeded parents.
constexpr std::string_view kCollectionFull =
    R"({"id":"C1","name":"Books","icon":"📚","description":"All *books*",)"
    R"("banner":{"version":1,"presetKey":"sky","later":[1,{"b":2}]},"settings":{"version":1,"tree":true,"later":"x"},)"
    R"("tags":["T1","T2"],"ai":"ask","hidden":true,"folder":"database","orderKey":"a0","hlc":"h1","createdAt":100,)"
    R"("updatedAt":101,"deletedAt":102})";
// Empty name and orderKey next to null icon and description: an empty string and NULL must come
// back as different things.
constexpr std::string_view kCollectionSparse =
    R"({"id":"C2","name":"","icon":null,"description":null,"banner":null,"settings":{"version":1},"tags":[],)"
    R"("ai":"none","hidden":false,"folder":"out","orderKey":"","hlc":"h","createdAt":1,"updatedAt":1,"deletedAt":null})";
// Belongs to the seeded collection C. The config carries more than its version, so its JSON text
// takes part in the round trip too.
constexpr std::string_view kPropertyFull =
    R"({"id":"P1","collectionId":"C","name":"Pages","kind":"number","config":{"version":1,"unit":"pp","decimals":2,)"
    R"("noAi":true,"later":true},"orderKey":"a1","hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":3})";
// Named P3 because P2 is taken: it is one of the two seeded properties, and the document rows
// below refer to it.
constexpr std::string_view kPropertySparse =
    R"({"id":"P3","collectionId":"C","name":"","kind":"children","config":{"version":1},"orderKey":"a2","hlc":"h",)"
    R"("createdAt":1,"updatedAt":2,"deletedAt":null})";
// The negative dateStart shows that times before the zero point are stored like others. parentId
// names the seeded entry E.
constexpr std::string_view kEntryFull =
    R"({"id":"E1","collectionId":"C","parentId":"E","title":"Day one","icon":"🌅","dateStart":-5,"dateEnd":10,)"
    R"("dateTz":"Europe/Oslo","allDay":true,"banner":{"version":2,"attachmentId":"A1"},"ai":"local","hidden":true,)"
    R"("orderKey":"a0","hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":3})";
// dateStart 0 is a real value beside the null dateEnd. The null ai leaves the entry without an
// access setting of its own, so its collection's counts.
constexpr std::string_view kEntrySparse =
    R"({"id":"E2","collectionId":"C","parentId":null,"title":"","icon":null,"dateStart":0,"dateEnd":null,)"
    R"("dateTz":null,"allDay":false,"banner":null,"ai":null,"hidden":false,"orderKey":null,"hlc":"h","createdAt":1,)"
    R"("updatedAt":1,"deletedAt":null})";
// Quotes and a line break in the text, a fraction in num, and a nested JSON value with a negative
// number and a null. The false in "bool" must stay apart from the null in the sparse row.
constexpr std::string_view kValueFull =
    R"({"entryId":"E","propertyId":"P","text":"t \"q\"\n","num":2.5,"dateStart":1,"dateEnd":2,"dateTz":"UTC",)"
    R"("allDay":true,"bool":false,"json":{"a":[1,-2,2.5,"x"],"b":null},"hlc":"h"})";
// Same entry and property as the full value, so storing it replaces that row. Its clock differs,
// to show that the new row is the one read back.
constexpr std::string_view kValueSparse =
    R"({"entryId":"E","propertyId":"P","text":null,"num":null,"dateStart":null,"dateEnd":null,"dateTz":null,)"
    R"("allDay":null,"bool":null,"json":null,"hlc":"h2"})";
// Differs from the sparse member in kind and memberId, which belong to the key the reader takes,
// so the two do not replace each other.
constexpr std::string_view kMemberFull =
    R"({"entryId":"E","propertyId":"P","kind":"relation","memberId":"E9","orderKey":"a0","hlc":"h"})";
constexpr std::string_view kMemberSparse =
    R"({"entryId":"E","propertyId":"P","kind":"file","memberId":"A1","orderKey":"","hlc":"h"})";
constexpr std::string_view kTagFull =
    R"({"id":"T1","name":"red","color":"#f00","hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":3})";
constexpr std::string_view kTagSparse =
    R"({"id":"T2","name":"","color":null,"hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":null})";
constexpr std::string_view kPropertyTag = R"({"propertyId":"P","tagId":"T","orderKey":"a0","hlc":"h"})";
// Sits on P2 while the sparse document sits on P, so the round trip writes two separate rows.
constexpr std::string_view kDocumentFull =
    R"({"entryId":"E","propertyId":"P2","markdown":"# Hi\n\n- a","hlc":"h","updatedAt":7})";
// Empty markdown and an updatedAt of 0 are both present values and must not come back as missing.
constexpr std::string_view kDocumentSparse =
    R"({"entryId":"E","propertyId":"P","markdown":"","hlc":"h","updatedAt":0})";
constexpr std::string_view kGlobalCollectionFull =
    R"({"id":"G1","name":"All","icon":"🌍","description":"d","banner":{"version":1},)"
    R"("settings":{"version":1,"members":{"mode":"all"}},"tags":["T"],"orderKey":"a0","hlc":"h","createdAt":1,)"
    R"("updatedAt":2,"deletedAt":3})";
constexpr std::string_view kGlobalCollectionSparse =
    R"({"id":"G2","name":"","icon":null,"description":null,"banner":null,)"
    R"("settings":{"version":1,"members":{"mode":"all"}},"tags":[],"orderKey":"","hlc":"h","createdAt":1,)"
    R"("updatedAt":2,"deletedAt":null})";
constexpr std::string_view kSettingObject =
    R"({"key":"Hubs/Home","json":{"dark":true,"size":12,"list":[1.5,"x",null]},"hlc":"h","updatedAt":3})";
// The JSON value itself is null here, which is different from having no setting under that key.
constexpr std::string_view kSettingNull = R"({"key":"theme","json":null,"hlc":"h","updatedAt":3})";
constexpr std::string_view kAttachmentFull =
    R"({"id":"A1","path":"2026-10/pancakes.jpg","name":"pancakes.jpg","mime":"image/jpeg","size":1024,)"
    R"("sha256":"ab","width":640,"height":480,"description":"desc","text":"menu","hlc":"h","createdAt":1,)"
    R"("updatedAt":2,"deletedAt":3})";
// A size of 0 next to null width and height: the first must be stored as a number, the others as
// NULL.
constexpr std::string_view kAttachmentSparse =
    R"({"id":"A2","path":"2026-10/a.bin","name":"a.bin","mime":"application/octet-stream","size":0,"sha256":"cd",)"
    R"("width":null,"height":null,"description":null,"text":null,"hlc":"h","createdAt":1,"updatedAt":2,)"
    R"("deletedAt":null})";
// Fills the trailing model, effort and mode columns too, which the seeded parent chat leaves at
// least partly empty.
constexpr std::string_view kChatFull =
    R"({"id":"CH1","title":"Plans","agentEntryId":"E","incognito":true,"summary":"s","continuedFrom":"CH0",)"
    R"("hlc":"h","createdAt":1,"updatedAt":2,"closedAt":3,"deletedAt":4,"model":"m","effort":"high",)"
    R"("mode":"ask_first"})";
// Two kinds of part and a meta with a fractional number, so both JSON columns carry nested
// content.
constexpr std::string_view kChatMessageFull =
    R"({"id":"M1","chatId":"CH","role":"assistant","parts":[{"type":"text","text":"hi"},)"
    R"({"type":"toolCall","callId":"c1","name":"search","args":{"q":"x"}}],)"
    R"("meta":{"model":"m1","costUsd":0.25,"alpha":1},"hlc":"h","createdAt":1,"deletedAt":2})";
constexpr std::string_view kChatMessageSparse =
    R"({"id":"M2","chatId":"CH","role":"tool","parts":[],"meta":null,"hlc":"h","createdAt":1,"deletedAt":null})";

constexpr std::string_view kClocks = R"({"name":"001:00000000:d"})";

// Base fixture for the main file. The parents are seeded after the base SetUp, since they are
// written through the connection it opens. Tests can therefore refer to C, P, P2, E, T and CH
// without creating them.
class RowWrites : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    seed_parents();
  }

  // Writes `row` with `store`, reads it back with `read` and expects the same row.
  template <class Row, class Store, class Read>
  void expect_round_trip(std::string_view json, Store&& store, Read&& read) {
    // The same helper runs for many literals, so a failure is printed together with the JSON that
    // caused it.
    SCOPED_TRACE(json);
    const Row row = row_of<Row>(json);
    auto stored = store(row);
    ASSERT_TRUE(stored) << stored.error().text();
    auto back = read(row);
    ASSERT_TRUE(back) << back.error().text();
    // A read has two layers: the Result says whether the query worked, and the optional inside
    // says whether a row was found. Both are asserted before the double dereference below.
    ASSERT_TRUE(*back);
    // Whole rows are compared, so two swapped parameters show up wherever their values differ.
    EXPECT_EQ(**back, row);
  }
};

// Takes the row types through store and read one after the other on one database. Order matters
// little, because the literals refer to seeded parents and not to rows written earlier in the
// test.
TEST_F(RowWrites, EveryRowRoundTripsThroughItsWriterAndReader) {
  Connection& c = conn_;
  for (auto json : {kCollectionFull, kCollectionSparse}) {
    expect_round_trip<CollectionRow>(
        json, [&](const auto& r) { return store_collection_row(c, r, kClocks); },
        [&](const auto& r) { return read_collection_row(c, r.id); });
  }
  for (auto json : {kPropertyFull, kPropertySparse}) {
    expect_round_trip<PropertyRow>(
        json, [&](const auto& r) { return store_property_row(c, r, kClocks); },
        [&](const auto& r) { return read_property_row(c, r.id); });
  }
  for (auto json : {kEntryFull, kEntrySparse}) {
    expect_round_trip<EntryRow>(
        json, [&](const auto& r) { return store_entry_row(c, r, kClocks); },
        [&](const auto& r) { return read_entry_row(c, r.id); });
  }
  // The sparse value replaces the full one: both are the value of E and P.
  for (auto json : {kValueFull, kValueSparse}) {
    // The sparse pass also proves that nothing of the full value shines through, since both have
    // the same key.
    expect_round_trip<ValueRow>(
        json, [&](const auto& r) { return store_value_row(c, r); },
        [&](const auto& r) { return read_value_row(c, r.entry_id, r.property_id); });
  }
  for (auto json : {kMemberFull, kMemberSparse}) {
    expect_round_trip<ValueMemberRow>(
        json, [&](const auto& r) { return store_value_member_row(c, r); },
        [&](const auto& r) { return read_value_member_row(c, r.entry_id, r.property_id, r.kind, r.member_id); });
  }
  for (auto json : {kTagFull, kTagSparse}) {
    expect_round_trip<TagRow>(
        json, [&](const auto& r) { return store_tag_row(c, r, kClocks); },
        [&](const auto& r) { return read_tag_row(c, r.id); });
  }
  expect_round_trip<PropertyTagRow>(
      kPropertyTag, [&](const auto& r) { return store_property_tag_row(c, r); },
      [&](const auto& r) { return read_property_tag_row(c, r.property_id, r.tag_id); });
  for (auto json : {kDocumentFull, kDocumentSparse}) {
    expect_round_trip<DocumentRow>(
        json,
        [&](const auto& r) {
          // The temporary Blob lives until the call returns, which is long enough for the span.
          // DocumentRow has no CRDT field, so these bytes are not part of the comparison; other
          // tests read them back.
          return store_document_row(c, r, Blob{1, 2, 3});
        },
        [&](const auto& r) { return read_document_row(c, r.entry_id, r.property_id); });
  }
  for (auto json : {kGlobalCollectionFull, kGlobalCollectionSparse}) {
    expect_round_trip<GlobalCollectionRow>(
        json, [&](const auto& r) { return store_global_collection_row(c, r, kClocks); },
        [&](const auto& r) { return read_global_collection_row(c, r.id); });
  }
  for (auto json : {kSettingObject, kSettingNull}) {
    expect_round_trip<SettingRow>(
        json, [&](const auto& r) { return store_setting_row(c, r); },
        [&](const auto& r) { return read_setting_row(c, r.key); });
  }
  for (auto json : {kAttachmentFull, kAttachmentSparse}) {
    // The writer is told the side, while the reader takes just the id.
    expect_round_trip<AttachmentRow>(
        json, [&](const auto& r) { return store_attachment_row(c, Side::Main, r); },
        [&](const auto& r) { return read_attachment_row(c, r.id); });
  }
  // The seeded parent chat stands in for a sparse literal. It is stored already, so this pass goes
  // through the update branch of the upsert.
  for (auto json : {kChatFull, row_test::kParentChat}) {
    expect_round_trip<ChatRow>(
        json, [&](const auto& r) { return store_chat_row(c, Side::Main, r); },
        [&](const auto& r) { return read_chat_row(c, r.id); });
  }
  for (auto json : {kChatMessageFull, kChatMessageSparse}) {
    expect_round_trip<ChatMessageRow>(
        json, [&](const auto& r) { return store_chat_message_row(c, Side::Main, r); },
        [&](const auto& r) { return read_chat_message_row(c, r.id); });
  }
}

// An upsert keeps the stored created_at; every other column, an optional one that becomes
// empty included, takes the new value, and so do the field clocks.
TEST_F(RowWrites, AnUpdateKeepsCreatedAtAndTakesEverythingElse) {
  Connection& c = conn_;
  {
    CollectionRow before = row_of<CollectionRow>(kCollectionFull);
    ASSERT_TRUE(store_collection_row(c, before, "{}"));
    CollectionRow after = row_of<CollectionRow>(kCollectionSparse);
    // Taking over the stored id is what triggers the conflict; with its own id C2 the row would
    // simply be inserted.
    after.id = before.id;
    // 999 is a time that must not reach the table. It is set back to the stored 100 before the
    // comparison, so the test fails if the update wrote it.
    after.created_at = 999;
    ASSERT_TRUE(store_collection_row(c, after, kClocks));
    after.created_at = before.created_at;
    EXPECT_EQ(read_collection_row(c, before.id).value(), after);
    // The first put stored "{}", so finding kClocks shows that the clocks are replaced together
    // with the row.
    EXPECT_EQ(read_field_hlcs(c, FieldClockTable::Collection, before.id).value(), kClocks);
  }
  {
    PropertyRow before = row_of<PropertyRow>(kPropertyFull);
    ASSERT_TRUE(store_property_row(c, before, "{}"));
    PropertyRow after = row_of<PropertyRow>(kPropertySparse);
    // Same pattern for a property: the row P1 takes over the sparse values, its kind included, and
    // keeps its creation time of 1.
    after.id = before.id;
    after.created_at = 999;
    ASSERT_TRUE(store_property_row(c, after, kClocks));
    after.created_at = before.created_at;
    EXPECT_EQ(read_property_row(c, before.id).value(), after);
    EXPECT_EQ(read_field_hlcs(c, FieldClockTable::Property, before.id).value(), kClocks);
  }
  {
    EntryRow before = row_of<EntryRow>(kEntryFull);
    ASSERT_TRUE(store_entry_row(c, before, "{}"));
    // Read before the update, to be compared after it. A delete followed by a new insert could
    // have given the entry another number.
    const int64_t rowid = one<int64_t>("SELECT rowid FROM entry WHERE id = 'E1'");
    EntryRow after = row_of<EntryRow>(kEntrySparse);
    after.id = before.id;
    after.created_at = 999;
    ASSERT_TRUE(store_entry_row(c, after, kClocks));
    after.created_at = before.created_at;
    EXPECT_EQ(read_entry_row(c, before.id).value(), after);
    EXPECT_EQ(read_field_hlcs(c, FieldClockTable::Entry, before.id).value(), kClocks);
    EXPECT_EQ(one<int64_t>("SELECT rowid FROM entry WHERE id = 'E1'"), rowid);
  }
  {
    TagRow before = row_of<TagRow>(kTagFull);
    ASSERT_TRUE(store_tag_row(c, before, "{}"));
    TagRow after = row_of<TagRow>(kTagSparse);
    // T1 loses its color and its deletedAt here, so going from a value to NULL is covered for tags
    // as well.
    after.id = before.id;
    after.created_at = 999;
    ASSERT_TRUE(store_tag_row(c, after, kClocks));
    after.created_at = before.created_at;
    EXPECT_EQ(read_tag_row(c, before.id).value(), after);
    EXPECT_EQ(read_field_hlcs(c, FieldClockTable::Tag, before.id).value(), kClocks);
  }
  {
    GlobalCollectionRow before = row_of<GlobalCollectionRow>(kGlobalCollectionFull);
    ASSERT_TRUE(store_global_collection_row(c, before, "{}"));
    GlobalCollectionRow after = row_of<GlobalCollectionRow>(kGlobalCollectionSparse);
    // The full row's banner and tags give way to null and an empty list under the same id.
    after.id = before.id;
    after.created_at = 999;
    ASSERT_TRUE(store_global_collection_row(c, after, kClocks));
    after.created_at = before.created_at;
    EXPECT_EQ(read_global_collection_row(c, before.id).value(), after);
    EXPECT_EQ(read_field_hlcs(c, FieldClockTable::GlobalCollection, before.id).value(), kClocks);
  }
  {
    ChatRow before = row_of<ChatRow>(kChatFull);
    ASSERT_TRUE(store_chat_row(c, Side::Main, before));
    // A chat has no field clocks, so this block compares the row alone.
    ChatRow after = row_of<ChatRow>(row_test::kParentChat);
    after.id = before.id;
    after.created_at = 999;
    ASSERT_TRUE(store_chat_row(c, Side::Main, after));
    after.created_at = before.created_at;
    EXPECT_EQ(read_chat_row(c, before.id).value(), after);
  }
}

// A replace leaves nothing of the stored row, its created_at included.
TEST_F(RowWrites, AReplaceTakesTheWholeNewRow) {
  Connection& c = conn_;
  {
    // No change of id is needed here: both literals already name E and P, which is the key.
    const ValueRow before = row_of<ValueRow>(kValueFull);
    ASSERT_TRUE(store_value_row(c, before));
    const ValueRow after = row_of<ValueRow>(kValueSparse);
    ASSERT_TRUE(store_value_row(c, after));
    EXPECT_EQ(read_value_row(c, "E", "P").value(), after);
  }
  {
    ValueMemberRow before = row_of<ValueMemberRow>(kMemberFull);
    ASSERT_TRUE(store_value_member_row(c, before));
    // The four key fields stay as they are and just order_key and hlc change, so the second put
    // must hit the stored row.
    ValueMemberRow after = before;
    after.order_key = "";
    after.hlc = "h2";
    ASSERT_TRUE(store_value_member_row(c, after));
    EXPECT_EQ(read_value_member_row(c, "E", "P", MemberKind::Relation, "E9").value(), after);
  }
  {
    PropertyTagRow row = row_of<PropertyTagRow>(kPropertyTag);
    ASSERT_TRUE(store_property_tag_row(c, row));
    // One changed order_key is enough, since the key is the pair of property and tag.
    row.order_key = "z";
    ASSERT_TRUE(store_property_tag_row(c, row));
    EXPECT_EQ(read_property_tag_row(c, "P", "T").value(), row);
  }
  {
    ASSERT_TRUE(store_document_row(c, row_of<DocumentRow>(kDocumentFull), Blob{1}));
    DocumentRow after = row_of<DocumentRow>(kDocumentSparse);
    // The sparse literal names P, so it is pointed at P2 to land on the stored document.
    after.property_id = "P2";
    ASSERT_TRUE(store_document_row(c, after, Blob{2, 2}));
    EXPECT_EQ(read_document_row(c, "E", "P2").value(), after);
    // The stored state was one byte, so two bytes show that the CRDT column was replaced along
    // with the markdown. The extra parentheses keep the comma in the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(read_document_crdt(c, "E", "P2").value(), (Blob{2, 2}));
  }
  {
    ASSERT_TRUE(store_setting_row(c, row_of<SettingRow>(kSettingObject)));
    SettingRow after = row_of<SettingRow>(kSettingNull);
    // Replaces an object with JSON null under one key, which must read back as a stored null and
    // not as a missing setting.
    after.key = "Hubs/Home";
    ASSERT_TRUE(store_setting_row(c, after));
    EXPECT_EQ(read_setting_row(c, "Hubs/Home").value(), after);
  }
  {
    ASSERT_TRUE(store_attachment_row(c, Side::Main, row_of<AttachmentRow>(kAttachmentFull)));
    AttachmentRow after = row_of<AttachmentRow>(kAttachmentSparse);
    after.id = "A1";
    // In contrast to the upserts, 999 is what must be read back: the expected row is not corrected
    // before the comparison.
    after.created_at = 999;
    ASSERT_TRUE(store_attachment_row(c, Side::Main, after));
    EXPECT_EQ(read_attachment_row(c, "A1").value(), after);
  }
  {
    ASSERT_TRUE(store_chat_message_row(c, Side::Main, row_of<ChatMessageRow>(kChatMessageFull)));
    ChatMessageRow after = row_of<ChatMessageRow>(kChatMessageSparse);
    after.id = "M1";
    // The same holds for a message, where the new creation time is kept as given.
    after.created_at = 999;
    ASSERT_TRUE(store_chat_message_row(c, Side::Main, after));
    EXPECT_EQ(read_chat_message_row(c, "M1").value(), after);
  }
}

// The main schema deletes children ON DELETE CASCADE: an update in place must not touch them.
TEST_F(RowWrites, PuttingAStoredParentKeepsItsChildren) {
  Connection& c = conn_;
  // The children go in first, while their seeded parents exist. If a put below deleted and
  // reinserted its parent, the cascade would remove them and the counts at the end would drop.
  ASSERT_TRUE(store_value_row(c, row_of<ValueRow>(kValueFull)));
  ASSERT_TRUE(store_value_member_row(c, row_of<ValueMemberRow>(kMemberFull)));
  ASSERT_TRUE(store_document_row(c, row_of<DocumentRow>(kDocumentFull), {}));
  ASSERT_TRUE(store_chat_message_row(c, Side::Main, row_of<ChatMessageRow>(kChatMessageFull)));
  ASSERT_TRUE(store_property_tag_row(c, row_of<PropertyTagRow>(kPropertyTag)));

  // Puts the stored parents again with the same ids, from the collection down to the chat.
  ASSERT_TRUE(store_collection_row(c, row_of<CollectionRow>(row_test::kParentCollection), "{}"));
  ASSERT_TRUE(store_property_row(c, row_of<PropertyRow>(row_test::kParentProperties[0]), "{}"));
  ASSERT_TRUE(store_entry_row(c, row_of<EntryRow>(row_test::kParentEntry), "{}"));
  ASSERT_TRUE(store_tag_row(c, row_of<TagRow>(row_test::kParentTag), "{}"));
  ASSERT_TRUE(store_chat_row(c, Side::Main, row_of<ChatRow>(row_test::kParentChat)));

  // Two is the number of seeded properties, P and P2; both depend on the collection that was just
  // put again.
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM property WHERE collection_id = 'C'"), 2);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM entry WHERE collection_id = 'C'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM value"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM value_member"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM document"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM chat_message"), 1);
  // This row hangs on both a property and a tag, and both of those were written again above.
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM property_tag"), 1);
}

// Looks at the raw columns instead of going through the readers, since a writer and a reader that
// share a mistake would still pass a round trip.
TEST_F(RowWrites, StoredColumnForms) {
  Connection& c = conn_;
  ASSERT_TRUE(store_collection_row(c, row_of<CollectionRow>(kCollectionFull), kClocks));
  ASSERT_TRUE(store_collection_row(c, row_of<CollectionRow>(kCollectionSparse), kClocks));
  ASSERT_TRUE(store_entry_row(c, row_of<EntryRow>(kEntryFull), kClocks));
  ASSERT_TRUE(store_chat_row(c, Side::Main, row_of<ChatRow>(kChatFull)));
  ChatRow plan = row_of<ChatRow>(kChatFull);
  // A second id keeps both chats stored, so two mode names can be checked side by side with the
  // seeded chat's empty one.
  plan.id = "CH2";
  plan.mode = schema::AiMode::Plan;
  ASSERT_TRUE(store_chat_row(c, Side::Main, plan));
  ASSERT_TRUE(store_value_row(c, row_of<ValueRow>(kValueFull)));
  ASSERT_TRUE(store_chat_message_row(c, Side::Main, row_of<ChatMessageRow>(kChatMessageSparse)));

  // Pairs of a query and its expected text. quote() turns NULL into the word NULL, which tells it
  // apart from an empty string and lets it be read as text. "ask/database/1" shows enums stored by
  // name and a true flag as 1. typeof shows num as a real and the false flag as integer 0, not
  // NULL. The banner and settings texts keep their members in the order given.
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"SELECT tags_json FROM collection WHERE id = 'C1'", R"(["T1","T2"])"},
      {"SELECT tags_json FROM collection WHERE id = 'C2'", "[]"},
      {"SELECT banner_json FROM collection WHERE id = 'C1'", R"({"version":1,"presetKey":"sky","later":[1,{"b":2}]})"},
      {"SELECT quote(banner_json) FROM collection WHERE id = 'C2'", "NULL"},
      {"SELECT settings_json FROM collection WHERE id = 'C1'", R"({"version":1,"tree":true,"later":"x"})"},
      {"SELECT ai || '/' || folder || '/' || hidden FROM collection WHERE id = 'C1'", "ask/database/1"},
      {"SELECT ai FROM entry WHERE id = 'E1'", "local"},
      {"SELECT mode FROM chat WHERE id = 'CH1'", "ask_first"},
      {"SELECT mode FROM chat WHERE id = 'CH2'", "plan"},
      {"SELECT quote(mode) FROM chat WHERE id = 'CH'", "NULL"},
      {"SELECT field_hlc_json FROM collection WHERE id = 'C1'", kClocks},
      {"SELECT typeof(num) || '/' || typeof(bool) || '/' || bool || '/' || json FROM value",
       R"(real/integer/0/{"a":[1,-2,2.5,"x"],"b":null})"},
      {"SELECT parts_json || '/' || quote(meta_json) FROM chat_message WHERE id = 'M2'", "[]/NULL"},
  };
  for (const auto& [sql, want] : texts) EXPECT_EQ(one<std::string>(sql), want) << sql;
}

TEST_F(RowWrites, AnEmptyCrdtStateIsAZeroLengthBlob) {
  Connection& c = conn_;
  // An empty span may carry a null data pointer, and SQLite binds a null blob pointer as NULL, so
  // the empty state needs its own check.
  ASSERT_TRUE(store_document_row(c, row_of<DocumentRow>(kDocumentFull), {}));
  EXPECT_EQ(one<std::string>("SELECT typeof(vorn) FROM document"), "blob");
  auto state = read_document_crdt(c, "E", "P2");
  ASSERT_TRUE(state) << state.error().text();
  // The optional must be filled and the bytes inside it empty: the document exists, its state just
  // has no content.
  ASSERT_TRUE(*state);
  EXPECT_TRUE((*state)->empty());
}

TEST_F(RowWrites, ARefusedRowIsAStorageErrorAndNothingIsStored) {
  Connection& c = conn_;
  PropertyRow orphan = row_of<PropertyRow>(kPropertyFull);
  // No collection has this id, so the foreign key refuses the row when the statement runs.
  orphan.collection_id = "nowhere";
  auto r = store_property_row(c, orphan, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_EQ(r.error().message, "The database failed: FOREIGN KEY constraint failed.");
  EXPECT_EQ(r.error().fix, kStorageFix);
  // value() unwraps the Result; the empty optional in it means that no row was found.
  EXPECT_FALSE(read_property_row(c, orphan.id).value());

  // The field clocks are checked JSON.
  auto clocks = store_tag_row(c, row_of<TagRow>(kTagFull), "not json");
  ASSERT_FALSE(clocks);
  // The refusal comes from the database, since the writer passes the clocks on without parsing
  // them.
  EXPECT_EQ(clocks.error().code, ErrorCode::Storage);
  EXPECT_FALSE(read_tag_row(c, "T1").value());

  // Without locked.sqlite attached, a row the caller places there has nowhere to go.
  auto chat = store_chat_row(c, Side::Locked, row_of<ChatRow>(kChatFull));
  ASSERT_FALSE(chat);
  // The message names locked.chat, which shows that the caller's side went into the SQL unchanged
  // and did not fall back to main.
  EXPECT_EQ(chat.error().message, "The database failed: no such table: locked.chat.");
}

TEST_F(RowWrites, WithoutTheLockedFileANewEntryGoesToMainWhateverItsHeldCollection) {
  CollectionRow closed = row_of<CollectionRow>(kCollectionSparse);
  // The entry and its collection are both closed and the collection is hidden too, so the access
  // settings alone would speak for the locked file.
  closed.hidden = true;
  ASSERT_TRUE(store_collection_row(conn_, closed, "{}"));
  EntryRow e = row_of<EntryRow>(kEntrySparse);
  e.collection_id = closed.id;
  e.ai = AiAccess::None;
  // Comparing with a Result holding false tells "written to main" apart from a failed write, which
  // a plain check for false would not.
  EXPECT_EQ(store_new_entry_row(conn_, e, "{}", closed), Result<bool>(false));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.entry WHERE id = 'E2'"), 1);
}

// Adds the locked file to the RowWrites fixture. It is attached after the parents are seeded, so
// C, E and the others sit in main, and tests start with no entry in the locked file.
class RowWritesLocked : public RowWrites {
 protected:
  void SetUp() override {
    RowWrites::SetUp();
    attach_locked();
  }
  // A minimal entry in collection C where just the id and its own access vary. `hidden` starts as
  // false, so a test that needs it sets it on the copy.
  EntryRow entry(std::string_view id, std::optional<AiAccess> ai) {
    EntryRow e = row_of<EntryRow>(kEntrySparse);
    e.id = id;
    e.ai = ai;
    return e;
  }
};

// Follows five new entries to their files, then checks that the rows hanging on an entry land
// beside it.
TEST_F(RowWritesLocked, ANewEntryGoesWhereThePlacementRulePutsIt) {
  Connection& c = conn_;
  EXPECT_FALSE(store_entry_row(c, entry("open", AiAccess::Any), "{}").value());
  // With no access of its own the entry goes by collection C, and ends up in main.
  EXPECT_FALSE(store_entry_row(c, entry("follows", std::nullopt), "{}").value());
  EXPECT_TRUE(store_entry_row(c, entry("closed", AiAccess::None), "{}").value());
  // Ask counts as closed for placement, just as None does: of the values tried here, Any alone
  // leads to main.
  EXPECT_TRUE(store_entry_row(c, entry("asks", AiAccess::Ask), "{}").value());
  EntryRow hidden = entry("hidden", AiAccess::Any);
  // Hidden is enough by itself: the entry goes to the locked file although its ai is Any.
  hidden.hidden = true;
  EXPECT_TRUE(store_entry_row(c, hidden, "{}").value());

  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.entry WHERE id IN ('open', 'follows')"), 2);
  // The three locked entries are numbered in the order they were written, starting at the floor:
  // +0, +1 and +2.
  EXPECT_EQ(one<int64_t>("SELECT rowid FROM locked.entry WHERE id = 'closed'"), kFirstLockedEntryRowid);
  EXPECT_EQ(one<int64_t>("SELECT rowid FROM locked.entry WHERE id = 'asks'"), kFirstLockedEntryRowid + 1);
  EXPECT_EQ(one<int64_t>("SELECT rowid FROM locked.entry WHERE id = 'hidden'"), kFirstLockedEntryRowid + 2);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.entry WHERE id IN ('closed', 'asks', 'hidden')"), 0);

  // The rows of a locked entry follow it; those of a plain one stay in main.
  ValueRow value = row_of<ValueRow>(kValueFull);
  // The literal names E, which is in main, so the entry id is changed to send the row after the
  // locked entry.
  value.entry_id = "closed";
  ASSERT_TRUE(store_value_row(c, value));
  ValueMemberRow member = row_of<ValueMemberRow>(kMemberFull);
  member.entry_id = "closed";
  ASSERT_TRUE(store_value_member_row(c, member));
  DocumentRow document = row_of<DocumentRow>(kDocumentFull);
  document.entry_id = "closed";
  ASSERT_TRUE(store_document_row(c, document, {}));
  // The same value is used again for an entry in main, so the entry id alone accounts for the
  // different file.
  value.entry_id = "open";
  ASSERT_TRUE(store_value_row(c, value));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.value WHERE entry_id = 'closed'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.value_member WHERE entry_id = 'closed'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.document WHERE entry_id = 'closed'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.value WHERE entry_id = 'open'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.value WHERE entry_id = 'closed'"), 0);
}

// A caller that found the entry nowhere and holds its collection row gets the file that asking
// the files would give, for every mix of the entry's and the collection's access.
TEST_F(RowWritesLocked, ANewEntryPlacedByItsHeldCollectionGoesWhereAskingPutsIt) {
  Connection& c = conn_;
  const std::optional<AiAccess> entry_ais[] = {std::nullopt, AiAccess::Any, AiAccess::Ask, AiAccess::None,
                                               AiAccess::Local};
  int n = 0;
  // Three access values times two hidden flags give 6 collections; with 5 entry settings and two
  // hidden flags in each, 60 entries are stored.
  for (const AiAccess collection_ai : {AiAccess::Any, AiAccess::Ask, AiAccess::None}) {
    for (const bool collection_hidden : {false, true}) {
      CollectionRow collection = row_of<CollectionRow>(kCollectionSparse);
      // n counts entries and goes up by ten per collection, so the ids run K0, K10, K20 and on,
      // and the first collection holds N0 to N9.
      collection.id = "K" + std::to_string(n);
      collection.ai = collection_ai;
      collection.hidden = collection_hidden;
      // Must be stored first: entry_belongs_locked gets just the collection's id, and the entry's
      // foreign key needs the row.
      ASSERT_TRUE(store_collection_row(c, collection, "{}"));
      for (const std::optional<AiAccess>& ai : entry_ais) {
        for (const bool hidden : {false, true}) {
          EntryRow e = entry("N" + std::to_string(n++), ai);
          e.collection_id = collection.id;
          e.hidden = hidden;
          // The expected side is asked for before the entry is stored, so both answers are about
          // an entry that is not there yet.
          auto asked = entry_belongs_locked(c, ai, hidden, collection.id);
          ASSERT_TRUE(asked);
          auto held = store_new_entry_row(c, e, "{}", collection);
          ASSERT_TRUE(held);
          EXPECT_EQ(*held, *asked) << e.id;
          const std::string side = *held ? "locked" : "main";
          // Looks into the file itself, so the returned flag and the place of the row are checked
          // separately.
          EXPECT_EQ(one<int64_t>("SELECT count(*) FROM " + side + ".entry WHERE id = '" + e.id + "'"), 1) << e.id;
        }
      }
    }
  }
}

// Checks both sides of the floor: a stored rowid below it is ignored and one above it is
// continued.
TEST_F(RowWritesLocked, NewLockedRowidsStartAboveEveryPlainRowid) {
  Connection& c = conn_;
  // A locked entry below the floor (a file from before the rule) does not pull the next one down.
  exec(
      "INSERT INTO locked.entry (rowid, id, collection_id, date_start, hlc, created_at, updated_at) "
      "VALUES (7, 'old', 'C', 0, 'h', 1, 1)");
  EXPECT_TRUE(store_entry_row(c, entry("first", AiAccess::Local), "{}").value());
  // Counting on from the stored 7 would have given 8.
  EXPECT_EQ(one<int64_t>("SELECT rowid FROM locked.entry WHERE id = 'first'"), kFirstLockedEntryRowid);
  // Written with plain SQL to put a high rowid in place without storing the entries in between.
  exec(
      "INSERT INTO locked.entry (rowid, id, collection_id, date_start, hlc, created_at, updated_at) "
      "VALUES (1099511627800, 'high', 'C', 0, 'h', 1, 1)");
  EXPECT_TRUE(store_entry_row(c, entry("next", AiAccess::Local), "{}").value());
  // One above the highest stored rowid, 1099511627800, and no longer the floor plus one.
  EXPECT_EQ(one<int64_t>("SELECT rowid FROM locked.entry WHERE id = 'next'"), 1099511627801);
}

// Changes the access of a stored entry in both directions and expects it to stay in its file under
// its old rowid.
TEST_F(RowWritesLocked, AStoredEntryIsUpdatedWhereItIsWithItsRowid) {
  Connection& c = conn_;
  ASSERT_FALSE(store_entry_row(c, entry("plain", AiAccess::Any), "{}").value());
  ASSERT_TRUE(store_entry_row(c, entry("closed", AiAccess::None), "{}").value());
  const int64_t plain_rowid = one<int64_t>("SELECT rowid FROM main.entry WHERE id = 'plain'");

  // Now closed to AI, yet still written to main: moving it is not the writer's business.
  EntryRow plain = entry("plain", AiAccess::None);
  plain.title = "renamed";
  // False although the entry is now closed: the result reports the file written to, not the file
  // the rule would pick.
  EXPECT_FALSE(store_entry_row(c, plain, "{}").value());
  EXPECT_EQ(one<int64_t>("SELECT rowid FROM main.entry WHERE id = 'plain'"), plain_rowid);
  // Joins the two changed columns, "none" and "renamed", to show that the update did reach the
  // stored row.
  EXPECT_EQ(one<std::string>("SELECT ai || title FROM main.entry WHERE id = 'plain'"), "nonerenamed");

  // Now open to AI, yet still written to locked.
  EntryRow closed = entry("closed", AiAccess::Any);
  closed.title = "renamed";
  EXPECT_TRUE(store_entry_row(c, closed, "{}").value());
  // The update took no new number: this is still the first locked rowid.
  EXPECT_EQ(one<int64_t>("SELECT rowid FROM locked.entry WHERE id = 'closed'"), kFirstLockedEntryRowid);
  EXPECT_EQ(one<std::string>("SELECT ai || title FROM locked.entry WHERE id = 'closed'"), "anyrenamed");
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM entry"), 3);  // E, plain and closed: no copies
}

TEST_F(RowWritesLocked, RowsOfAnEntryStoredNowhereGoToMain) {
  Connection& c = conn_;
  // With the checks on, rows of an entry that does not exist would be refused; switched off, they
  // show which file the writers fall back to.
  exec("PRAGMA foreign_keys = OFF");
  ValueRow value = row_of<ValueRow>(kValueFull);
  value.entry_id = "ghost";
  ASSERT_TRUE(store_value_row(c, value));
  ValueMemberRow member = row_of<ValueMemberRow>(kMemberFull);
  member.entry_id = "ghost";
  ASSERT_TRUE(store_value_member_row(c, member));
  DocumentRow document = row_of<DocumentRow>(kDocumentFull);
  document.entry_id = "ghost";
  ASSERT_TRUE(store_document_row(c, document, {}));
  // One row from each of the three tables adds up to 3. A row that had gone to the locked file
  // would be missing from the sum, since all three counts name main.
  EXPECT_EQ(one<int64_t>("SELECT (SELECT count(*) FROM main.value) + (SELECT count(*) FROM main.value_member) + "
                         "(SELECT count(*) FROM main.document WHERE entry_id = 'ghost')"),
            3);
}

TEST_F(RowWritesLocked, ChatsFilesAndMessagesGoToTheNamedSide) {
  Connection& c = conn_;
  ChatRow chat = row_of<ChatRow>(kChatFull);
  // The chat goes first so that the message can refer to it in the same file; foreign keys in
  // SQLite do not reach across attached files.
  ASSERT_TRUE(store_chat_row(c, Side::Locked, chat));
  ChatMessageRow message = row_of<ChatMessageRow>(kChatMessageFull);
  // The literal names CH, which is seeded in main, so the message is pointed at the locked chat
  // instead.
  message.chat_id = chat.id;
  ASSERT_TRUE(store_chat_message_row(c, Side::Locked, message));
  ASSERT_TRUE(store_attachment_row(c, Side::Locked, row_of<AttachmentRow>(kAttachmentFull)));
  // The second attachment goes to main, to show that the side is taken anew from each call.
  ASSERT_TRUE(store_attachment_row(c, Side::Main, row_of<AttachmentRow>(kAttachmentSparse)));

  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.chat WHERE id = 'CH1'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.chat_message WHERE id = 'M1'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.attachment WHERE id = 'A1'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.attachment WHERE id = 'A2'"), 1);
  // The chat must be in one file only, or a read over both files would find its id twice.
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.chat WHERE id = 'CH1'"), 0);
  // Read back through the views over both files.
  EXPECT_EQ(read_chat_row(c, "CH1").value(), chat);
  // The reader gets just the id, so it must find the message without being told its side.
  EXPECT_EQ(read_chat_message_row(c, "M1").value(), message);
}

}  // namespace
}  // namespace tw::core
