/*
 * Checks row keys from three sides: the builders that join them from a row in memory, SQL
 * expressions that join them from stored columns, and split_row_key, which cuts them apart. The
 * builder tests also check that a put and a delete of the same row report the same table and key.
 * Only the SQL test goes through a database connection.
 */
#include "core/tarnwick-core/storage/row_key.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

using row_test::row_of;

// Fills the text, number, date, flag and JSON fields together, so comparing the whole row or its
// JSON shows up any field that gets lost. The false flag and the nested null must come through as
// values, not be dropped as if unset.
constexpr std::string_view kRowKeyValue =
    R"({"entryId":"E","propertyId":"P","text":"t","num":-1.5,"dateStart":10,"dateEnd":20,"dateTz":"Asia/Tokyo",)"
    R"("allDay":true,"bool":false,"json":{"deep":[{"a":[1,{"b":null}]}]},"hlc":"h"})";

TEST(RowKeys, KeysOfRowsWithoutAnIdOfTheirOwn) {
  EXPECT_EQ(value_row_key(row_of<ValueRow>(kRowKeyValue)), "E:P");
  EXPECT_EQ(pair_key(DocumentRow{"E", "P2", "", "h", 1}), "E:P2");
  // A property tag is keyed by its property, not by an entry.
  EXPECT_EQ(pair_key(PropertyTagRow{"P", "T", "a0", "h"}), "P:T");

  // The three rows differ only in kind, so the kind alone must keep their keys apart: the same X
  // under E and P is a relation, a file and a tag with three separate keys.
  const ValueMemberRow relation{"E", "P", MemberKind::Relation, "X", "", "h"};
  ValueMemberRow file = relation;
  file.kind = MemberKind::File;
  ValueMemberRow tag = relation;
  tag.kind = MemberKind::Tag;
  EXPECT_EQ(value_member_key(relation), "E:P:relation:X");
  EXPECT_EQ(value_member_key(file), "E:P:file:X");
  EXPECT_EQ(value_member_key(tag), "E:P:tag:X");
}

TEST(RowKeys, ADeleteCarriesTheWholeRowBesideItsKey) {
  const ValueRow row = row_of<ValueRow>(kRowKeyValue);
  const RowChange change = delete_value_change(row);
  EXPECT_EQ(row_change_op(change), RowOp::Delete);
  EXPECT_EQ(row_change_id(change), "E:P");
  EXPECT_EQ(std::get<TableChange<ValueRow>>(change).row, row);
  // Compared as exact text, so the order of the fields is pinned along with their values.
  EXPECT_EQ(row_change_to_json(change),
            R"({"table":"value","op":"delete","id":"E:P","row":{"entryId":"E","propertyId":"P","text":"t",)"
            R"("num":-1.5,"dateStart":10,"dateEnd":20,"dateTz":"Asia/Tokyo","allDay":true,"bool":false,)"
            R"("json":{"deep":[{"a":[1,{"b":null}]}]},"hlc":"h"}})");
}

class RowKeysInSql : public row_test::RowStoreTest {};

// The keys SQL builds from stored rows equal the keys built here.
TEST_F(RowKeysInSql, SqlJoinsTheSameKeys) {
  seed_parents();
  const ValueRow value = row_of<ValueRow>(kRowKeyValue);
  // The member id holds a colon itself. Neither side escapes it, so both must give
  // E:P:relation:E:odd.
  const ValueMemberRow member{"E", "P", MemberKind::Relation, "E:odd", "", "h"};
  const DocumentRow document{"E", "P2", "", "h", 1};
  const PropertyTagRow property_tag{"P", "T", "a0", "h"};
  ASSERT_TRUE(store_value_row(conn_, value));
  ASSERT_TRUE(store_value_member_row(conn_, member));
  ASSERT_TRUE(store_document_row(conn_, document, {}));
  ASSERT_TRUE(store_property_tag_row(conn_, property_tag));

  EXPECT_EQ(one<std::string>("SELECT entry_id || ':' || property_id FROM value"), value_row_key(value));
  // The kind comes straight from its column here, so the match also requires the stored word to be
  // the one the builder puts in the key. Changing either spelling alone breaks this.
  EXPECT_EQ(one<std::string>("SELECT entry_id || ':' || property_id || ':' || kind || ':' || member_id "
                             "FROM value_member"),
            value_member_key(member));
  EXPECT_EQ(one<std::string>("SELECT entry_id || ':' || property_id FROM document"), pair_key(document));
  EXPECT_EQ(one<std::string>("SELECT property_id || ':' || tag_id FROM property_tag"), pair_key(property_tag));
}

TEST(RowKeys, EveryBuilderKeysItsTableFromTheRow) {
  // Just the fields that make up a key are filled in where a row is built step by step; the rest
  // keep their defaults, so the expected key can come from nowhere else.
  CollectionRow collection;
  collection.id = "C";
  PropertyRow property;
  property.id = "P";
  EntryRow entry;
  entry.id = "E";
  ValueRow value;
  value.entry_id = "E";
  value.property_id = "P";
  const ValueMemberRow member{"E", "P", MemberKind::File, "A", "", "h"};
  TagRow tag;
  tag.id = "T";
  const PropertyTagRow property_tag{"P", "T", "", "h"};
  const DocumentRow document{"E", "P", "", "h", 0};
  GlobalCollectionRow global;
  global.id = "G";
  // A setting is keyed by its first field as it stands, and the slash stays part of the key.
  const SettingRow setting{"Hubs/Home", json::Value(true), "h", 0};
  AttachmentRow attachment;
  attachment.id = "A";
  ChatRow chat;
  chat.id = "CH";
  ChatMessageRow message;
  message.id = "M";

  // The put and the delete are made from the same row and share one expected table and key; a
  // delete keyed differently from its put would name another row.
  struct Case {
    RowChange put;
    RowChange del;
    RowTable table;
    std::string_view key;
  };
  // The loop checks just the tables listed here, so a new row table needs its own line to be
  // covered.
  const Case cases[] = {
      {put_collection_change(collection), delete_collection_change(collection), RowTable::Collection, "C"},
      {put_property_change(property), delete_property_change(property), RowTable::Property, "P"},
      {put_entry_change(entry), delete_entry_change(entry), RowTable::Entry, "E"},
      {put_value_change(value), delete_value_change(value), RowTable::Value, "E:P"},
      {put_value_member_change(member), delete_value_member_change(member), RowTable::ValueMember, "E:P:file:A"},
      {put_tag_change(tag), delete_tag_change(tag), RowTable::Tag, "T"},
      {put_property_tag_change(property_tag), delete_property_tag_change(property_tag), RowTable::PropertyTag, "P:T"},
      {put_document_change(document), delete_document_change(document), RowTable::Document, "E:P"},
      {put_global_collection_change(global), delete_global_collection_change(global), RowTable::GlobalCollection, "G"},
      {put_setting_change(setting), delete_setting_change(setting), RowTable::Setting, "Hubs/Home"},
      {put_attachment_change(attachment), delete_attachment_change(attachment), RowTable::Attachment, "A"},
      {put_chat_change(chat), delete_chat_change(chat), RowTable::Chat, "CH"},
      {put_chat_message_change(message), delete_chat_message_change(message), RowTable::ChatMessage, "M"},
  };
  for (const Case& c : cases) {
    // Names the table in a failure message, since all the cases share the same expectations below.
    SCOPED_TRACE(wire_name(c.table));
    EXPECT_EQ(row_change_table(c.put), c.table);
    EXPECT_EQ(row_change_table(c.del), c.table);
    EXPECT_EQ(row_change_op(c.put), RowOp::Put);
    EXPECT_EQ(row_change_op(c.del), RowOp::Delete);
    EXPECT_EQ(row_change_id(c.put), c.key);
    EXPECT_EQ(row_change_id(c.del), c.key);
    EXPECT_TRUE(row_change_has_row(c.put));
    EXPECT_TRUE(row_change_has_row(c.del));
  }
}

TEST(RowKeys, SplitRowKeyCutsAtTheFirstColon) {
  // The second case shows that a longer key keeps its tail whole: splitting "P:relation:X" again
  // would give "P" and "relation:X". It also means the first id comes back whole only if it has no
  // colon, as "a:b:P" would split into "a" and "b:P".
  const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> cases[] = {
      {"E:P", {"E", "P"}}, {"E:P:relation:X", {"E", "P:relation:X"}}, {":P", {"", "P"}}, {"E:", {"E", ""}},
      {":", {"", ""}},
  };
  for (const auto& [key, want] : cases) {
    auto parts = split_row_key(key);
    ASSERT_TRUE(parts) << key;
    EXPECT_EQ(parts->first, want.first) << key;
    EXPECT_EQ(parts->second, want.second) << key;
  }

  // What decides is the colon, not the length: ":" above splits into two empty parts, while these
  // two keys have no colon and fail. For the empty key the message reads "Bad row key .".
  for (std::string_view key : {"E", ""}) {
    auto bad = split_row_key(key);
    ASSERT_FALSE(bad) << key;
    EXPECT_EQ(bad.error().code, ErrorCode::Internal);
    EXPECT_EQ(bad.error().message, fmt::format("Bad row key {}.", key));
    EXPECT_EQ(bad.error().fix, kBugFix);
  }
}

}  // namespace
}  // namespace tw::core
