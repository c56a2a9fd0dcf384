/*
 * Checks the JSON handling of row changes, each a table name, an operation, an id and an optional
 * row. Text goes through the reader into a variant with one alternative per table, the accessors
 * inspect it, and the writer turns it back into one fixed form. Other tests build changes from row
 * records, pass them through the sorted value form, and read whole lists. Expected strings are
 * compared exactly, so wording, key order and error columns are all part of what is held fixed.
 */
#include "core/tarnwick-core/model/row_change.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/model/model_test_support.h"

namespace tw::core {
namespace {

using test_support::kNoError;
using test_support::outcome;

// The order of the names is part of the expected message, so a table added to the model has to
// appear here at the place where the reader lists it.
constexpr std::string_view kThirteenTables =
    "one of `collection`, `property`, `entry`, `value`, `value_member`, `tag`, `property_tag`, `document`, "
    "`global_collection`, `setting`, `attachment`, `chat`, `chat_message`";

// A delete may leave the row out or give it as null, and both read as no row. The table name may
// stand anywhere in the object, and unknown keys are skipped even when repeated, as `note` is
// here. In the array form the table name has to come first.
TEST(ModelRowChange, DeleteWithoutRowAndTagAnywhere) {
  const std::string_view forms[] = {
      R"({"table":"entry","op":"delete","id":"E1"})",
      R"({"table":"entry","op":"delete","id":"E1","row":null})",
      R"({"op":"delete","id":"E1","row":null,"table":"entry"})",
      R"({"id":"E1","table":"entry","note":[{"x":1}],"op":"delete","note":2})",
      R"(["entry","delete","E1",null])",
  };
  for (std::string_view text : forms) {
    auto c = row_change_from_text(text);
    ASSERT_TRUE(c) << text << ": " << c.error().text();
    EXPECT_EQ(row_change_table(*c), RowTable::Entry);
    EXPECT_EQ(row_change_op(*c), RowOp::Delete);
    EXPECT_EQ(row_change_id(*c), "E1");
    EXPECT_FALSE(row_change_has_row(*c));
    // All five inputs are written back as the same text: table, op, id, row, with an explicit null
    // for the missing row and no trace of `note`.
    EXPECT_EQ(row_change_to_json(*c), R"({"table":"entry","op":"delete","id":"E1","row":null})") << text;
  }
}

TEST(ModelRowChange, Faults) {
  // Columns count from 1 and depend on the fault. A repeated or unknown table name is reported
  // where it stands: the second `table` key ends at column 24. Faults in op or id are reported at
  // the end of the object, so the bad `Put`, which ends at column 27, gives column 38. Array
  // lengths leave out the table name: `["setting","put","theme"]` has length 2 of 3, because the
  // array form needs a place for the row even when it is null.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"table":"entry","table":"entry","op":"delete","id":"E1"})", "duplicate field `table` at line 1 column 24"},
      {R"({"op":"delete","id":"E1"})", "missing field `table` at line 1 column 25"},
      {R"({"table":"Entry","op":"delete","id":"E1"})",
       "unknown variant `Entry`, expected " + std::string(kThirteenTables) + " at line 1 column 16"},
      {R"({"table":"valueMember","op":"delete","id":"E1"})",
       "unknown variant `valueMember`, expected " + std::string(kThirteenTables) + " at line 1 column 22"},
      {R"({"table":"entry","op":"Put","id":"E1"})",
       "unknown variant `Put`, expected `put` or `delete` at line 1 column 38"},
      {R"({"table":"entry","op":"delete"})", "missing field `id` at line 1 column 31"},
      {R"({"table":"entry","id":"E1"})", "missing field `op` at line 1 column 27"},
      {R"({"table":"entry","op":"delete","id":"E1","id":"E2"})", "duplicate field `id` at line 1 column 51"},
      {R"({"table":"entry","op":"delete","id":5})", "invalid type: integer `5`, expected a string at line 1 column 38"},
      {R"([])", "missing field `table` at line 1 column 2"},
      {R"(["setting","put","theme"])",
       "invalid length 2, expected struct variant RowChange::Setting with 3 elements at line 1 column 25"},
      {R"(["tag","delete","T1",null,1])", "invalid length 4, expected 3 elements in sequence at line 1 column 28"},
      {R"(null)", "invalid type: null, expected internally tagged enum RowChange at line 1 column 4"},
      {R"("entry")", R"(invalid type: string "entry", expected internally tagged enum RowChange at line 1 column 7)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(row_change_from_text(text)), want) << text;
}

// A put without a row is accepted by the reader, so code that applies a put has to test for the
// row itself.
TEST(ModelRowChange, PutWithoutRowReadsAndArrayFormCarriesTheRow) {
  auto put = row_change_from_text(R"({"table":"chat","op":"put","id":"C1","row":null})");
  ASSERT_TRUE(put) << put.error().text();
  EXPECT_EQ(row_change_op(*put), RowOp::Put);
  EXPECT_FALSE(row_change_has_row(*put));

  auto setting =
      row_change_from_text(R"(["setting","put","theme",{"key":"theme","json":"dark","hlc":"h","updatedAt":4}])");
  ASSERT_TRUE(setting) << setting.error().text();
  // The table name alone picks the variant alternative; `std::get` would throw if "setting" had
  // produced another row type.
  const auto& change = std::get<TableChange<SettingRow>>(*setting);
  EXPECT_EQ(change.op, RowOp::Put);
  EXPECT_EQ(change.id, "theme");
  ASSERT_TRUE(change.row);
  EXPECT_EQ(change.row->json.as_string(), "dark");
  EXPECT_EQ(change.row->updated_at, 4);
}

TEST(ModelRowChange, ConstructorsDeriveTheIdFromTheRow) {
  // The fields are given in declaration order: entry, property, kind, member, order key, clock.
  // The order key "a0" and the clock "h" do not enter the id.
  ValueMemberRow member{"E1", "P1", MemberKind::Relation, "E2", "a0", "h"};
  const RowChange put = put_value_member_change(member);
  EXPECT_EQ(row_change_table(put), RowTable::ValueMember);
  EXPECT_EQ(row_change_op(put), RowOp::Put);
  EXPECT_EQ(row_change_id(put), "E1:P1:relation:E2");
  EXPECT_EQ(std::get<TableChange<ValueMemberRow>>(put).row, member);
  // Split into at most four parts, the member id taking any rest, the parts come out whole.
  const std::string& id = row_change_id(put);
  // For "E1:P1:relation:E2" the cuts fall at offsets 2, 5 and 14, and the rest from offset 15 is
  // "E2". Taking the rest uncut means a colon inside the member id would not split it further.
  std::vector<std::string> parts;
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t colon = id.find(':', start);
    parts.push_back(id.substr(start, colon - start));
    start = colon + 1;
  }
  parts.push_back(id.substr(start));
  EXPECT_EQ(parts, (std::vector<std::string>{"E1", "P1", "relation", "E2"}));

  // Only the fields that make up the id are filled in, since the remaining ones have defaults and
  // play no part in it.
  CollectionRow collection;
  collection.id = "C1";
  EntryRow entry;
  entry.id = "E1";
  ValueRow value;
  value.entry_id = "E1";
  value.property_id = "P1";
  PropertyTagRow property_tag{"P1", "T1", "a0", "h"};
  DocumentRow document{"E1", "P2", "", "h", 1};
  SettingRow setting{"theme", json::Value("dark"), "h", 1};
  ChatMessageRow message;
  message.id = "M1";
  // Tables with one key column use it as the id, and tables keyed by two columns join them with a
  // colon, as in "E1:P1".
  const std::pair<RowChange, std::pair<RowTable, std::string_view>> cases[] = {
      {delete_collection_change(collection), {RowTable::Collection, "C1"}},
      {put_entry_change(entry), {RowTable::Entry, "E1"}},
      {delete_value_change(value), {RowTable::Value, "E1:P1"}},
      {put_property_tag_change(property_tag), {RowTable::PropertyTag, "P1:T1"}},
      {delete_document_change(document), {RowTable::Document, "E1:P2"}},
      {put_setting_change(setting), {RowTable::Setting, "theme"}},
      {delete_chat_message_change(message), {RowTable::ChatMessage, "M1"}},
  };
  for (const auto& [change, want] : cases) {
    EXPECT_EQ(row_change_table(change), want.first);
    EXPECT_EQ(row_change_id(change), want.second);
    // Deletes are among these cases too: a delete built from a record keeps that record, unlike
    // the deletes without a row read from text above.
    EXPECT_TRUE(row_change_has_row(change));
  }
  EXPECT_EQ(row_change_op(delete_document_change(document)), RowOp::Delete);
  EXPECT_EQ(row_change_to_json(delete_document_change(document)),
            R"({"table":"document","op":"delete","id":"E1:P2","row":{"entryId":"E1","propertyId":"P2",)"
            R"("markdown":"","hlc":"h","updatedAt":1}})");
}

// The text form keeps declaration order (table, op, id, row), while the value form sorts keys at
// both levels (id, op, row, table). Both describe the same change.
TEST(ModelRowChange, TextAndValueForms) {
  const RowChange change = put_property_tag_change(PropertyTagRow{"P1", "T1", "a0", "h"});
  const std::string text = row_change_to_json(change);
  EXPECT_EQ(text, R"({"table":"property_tag","op":"put","id":"P1:T1","row":{"propertyId":"P1","tagId":"T1",)"
                  R"("orderKey":"a0","hlc":"h"}})");
  const json::Value value = row_change_to_value(change);
  EXPECT_EQ(json::to_text(value), R"({"id":"P1:T1","op":"put","row":{"hlc":"h","orderKey":"a0","propertyId":"P1",)"
                                  R"("tagId":"T1"},"table":"property_tag"})");
  // The document form reads back to the same change, and so does an object built as sync builds
  // one from a received delete.
  auto back = row_change_from_value(value);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, change);
  // An explicit null row has to read as no row here as well, just as it does from text.
  json::Value received;
  received.set("table", "tag");
  received.set("op", "delete");
  received.set("id", "T9");
  received.set("row", nullptr);
  auto del = row_change_from_value(received);
  ASSERT_TRUE(del) << del.error().text();
  EXPECT_EQ(row_change_to_json(*del), R"({"table":"tag","op":"delete","id":"T9","row":null})");
  json::Value no_id = received;
  no_id.erase("id");
  // A change read from a value has no source text behind it, so the message ends without a line
  // and column.
  EXPECT_EQ(outcome(row_change_from_value(no_id)), "missing field `id`");
}

// A list is read and written as a whole, and the order of its changes is kept.
TEST(ModelRowChange, Lists) {
  auto empty = row_changes_from_text(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(row_changes_to_json(*empty), "[]");
  // The text is already in written form, with the null row spelled out and keys in order, so it
  // can be compared byte for byte after reading. The second delete carries a row, which has to
  // survive.
  const std::string list =
      R"([{"table":"tag","op":"delete","id":"T1","row":null},)"
      R"({"table":"setting","op":"delete","id":"k","row":{"key":"k","json":[],"hlc":"h","updatedAt":1}}])";
  auto read = row_changes_from_text(list);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(row_changes_to_json(*read), list);
  // One faulty element refuses the whole list. The first object fills columns 2 to 40 and the
  // second, which lacks its id, columns 42 to 70, so the fault is placed at the second one's
  // closing brace.
  EXPECT_EQ(outcome(row_changes_from_text(R"([{"table":"tag","op":"delete","id":"T1"},)"
                                          R"({"table":"tag","op":"delete"},)"
                                          R"({"table":"tag","op":"delete","id":"T3"}])")),
            "missing field `id` at line 1 column 70");
  // The wrong outer kind is noticed before anything is consumed, hence column 0.
  EXPECT_EQ(outcome(row_changes_from_text(R"({"table":"tag"})")),
            "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(ModelRowChange, VariantNamesFollowTheTags) {
  // The position in `tags` ties three things together: the JSON table name, the variant
  // alternative and the `RowTable` number. Reordering one without the others breaks the cast in
  // the loop below.
  const auto& tags = json::Union<RowChange>::tags;
  ASSERT_EQ(tags.size(), 13u);
  // The sampled positions are the first table and the four whose names contain an underscore,
  // where the variant name differs from the tag by more than its first letter.
  EXPECT_EQ(json::Record<TableChange<CollectionRow>>::name, variant_name_of(tags[0]));
  EXPECT_EQ(json::Record<TableChange<ValueMemberRow>>::name, variant_name_of(tags[4]));
  EXPECT_EQ(json::Record<TableChange<PropertyTagRow>>::name, variant_name_of(tags[6]));
  EXPECT_EQ(json::Record<TableChange<GlobalCollectionRow>>::name, variant_name_of(tags[8]));
  EXPECT_EQ(json::Record<TableChange<ChatMessageRow>>::name, variant_name_of(tags[12]));
  for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(wire_name(static_cast<RowTable>(i)), tags[i]);
}

}  // namespace
}  // namespace tw::core
