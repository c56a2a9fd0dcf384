/*
 * Pins how the converter's shared ConversionState takes in data: helpers append commands to its
 * slots, entries wait in a list of their own, and a tally keeps row fates and notes. Each test
 * starts from a fresh state, calls helpers in a chosen order, and compares the resulting commands
 * or the tally. Between them the tests fix which repeated calls are ignored and which add up, and
 * that take_commands joins the slots in a set order and leaves the state empty.
 */
#include "core/importer/convert/conversion_state.h"

#include <gtest/gtest.h>

#include "core/importer/convert/command_builders.h"
#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/row_ids.h"

namespace tw::importer {
namespace {

using test_support::command_texts;
using test_support::commands_of;

// A row is keyed by table and id together: the second fate for agents/7 is ignored, while agent/s7
// is a row of its own. Three calls therefore leave two fates.
TEST(ConversionState, TheFirstFateOfARowStands) {
  ConversionState state;
  record_row_fate(state, "agents", "7", RowFate::converted("A"));
  record_row_fate(state, "agents", "7", RowFate::dropped("B"));
  record_row_fate(state, "agent", "s7", RowFate::imported());
  // Stops the test on a null lookup, because the next lines dereference the result.
  ASSERT_NE(find_row_fate(state.tally, "agents", "7"), nullptr);
  EXPECT_EQ(*find_row_fate(state.tally, "agents", "7"), RowFate::converted("A"));
  EXPECT_EQ(*find_row_fate(state.tally, "agent", "s7"), RowFate::imported());
  EXPECT_EQ(find_row_fate(state.tally, "agents", "s7"), nullptr);
  EXPECT_EQ(state.tally.row_fates.size(), 2u);
}

TEST(ConversionState, NoteCounters) {
  ConversionState state;
  // Adding zero leaves no entry behind, so the expected map has no "zero" key.
  add_to_note(state, "zero", 0);
  count_note(state, "twice");
  count_note(state, "twice");
  add_to_note(state, "many", 5);
  EXPECT_EQ(state.tally.notes, (std::map<std::string, uint64_t, std::less<>>{{"many", 5}, {"twice", 2}}));
}

TEST(ConversionState, OrderKeys) {
  // The key is the position plus 100000000000, padded with zeros to at least 12 digits, so a
  // negative position sorts as text before a positive one: -1 gives 099999999999. Sums below zero
  // end at 0, and the largest int64 stays itself instead of overflowing.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "100000000000"},
      {5, "100000000005"},
      {-1, "099999999999"},
      {-99999999999, "000000000001"},
      {-100000000000, "000000000000"},
      {std::numeric_limits<int64_t>::min(), "000000000000"},
      {900000000000, "1000000000000"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
  };
  for (auto [position, want] : cases) EXPECT_EQ(property_order_key(position), want) << position;
}

TEST(ConversionState, BuiltinCollectionsAndPropertiesTakeMadeIds) {
  ConversionState state;
  // The id is derived from a fixed name, so a later import arrives at the same one.
  const std::string id = create_builtin_collection(state, "agents", "Agents", "A", "agent", "agents", true);
  EXPECT_EQ(id, import_row_id("collection", "agents"));
  const std::string key = define_collection_property(state, id, "agents", "Key", core::PropertyKind::Text, 0, {});
  EXPECT_EQ(key, import_row_id("property", "agents/Key"));
  // The kind is also kept in the state by property id, beside the createProperty command.
  EXPECT_EQ(state.property_kinds.at(key), core::PropertyKind::Text);
  EXPECT_EQ(command_texts(state.slot(Slot::Collections)),
            std::vector<std::string>{R"({"op":"createCollection","id":")" + id +
                                     R"(","name":"Agents","icon":"A","settings":{"version":1,)"
                                     R"("oneEntryCalled":"agent","severalCalled":"agents","tree":true}})"});
  EXPECT_EQ(command_texts(state.slot(Slot::Properties)),
            std::vector<std::string>{R"({"op":"createProperty","id":")" + key + R"(","collectionId":")" + id +
                                     R"(","name":"Key","kind":"text","orderKey":"100000000000"})"});
}

TEST(ConversionState, TagsAreMadeOnceWithTheirUpdateTime) {
  ConversionState state;
  // An update time equal to the creation time needs no setRowTimes. The repeated t1 is ignored as
  // a whole, so its later time of 20 is not written either.
  create_tag_once(state, "t1", "red", "#f00", 10, std::nullopt, 10);
  create_tag_once(state, "t1", "red again", "#0f0", 10, std::nullopt, 20);
  create_tag_once(state, "t2", "blue", std::nullopt, std::nullopt, std::nullopt, 30);
  create_tag_once(state, "t3", "green", std::nullopt, 1, 2, 5);
  EXPECT_EQ(command_texts(state.slot(Slot::Tags)),
            (std::vector<std::string>{
                R"({"op":"createTag","id":"t1","name":"red","color":"#f00","createdAt":10})",
                R"({"op":"createTag","id":"t2","name":"blue"})",
                R"({"op":"setRowTimes","table":"tag","id":"t2","updatedAt":30})",
                R"({"op":"createTag","id":"t3","name":"green","createdAt":1,"deletedAt":2})",
                R"({"op":"setRowTimes","table":"tag","id":"t3","updatedAt":5})",
            }));
}

TEST(ConversionState, FileMembersAreAddedOnceTagsEveryTime) {
  ConversionState state;
  add_member(state, "e", "p", core::MemberKind::File, "a", std::nullopt);
  // The extra "k" does not make this a new member; entry, property and file decide. Two file
  // members and two equal tag members make the four.
  add_member(state, "e", "p", core::MemberKind::File, "a", "k");
  add_member(state, "e", "p2", core::MemberKind::File, "a", std::nullopt);
  add_member(state, "e", "p", core::MemberKind::Tag, "t", std::nullopt);
  add_member(state, "e", "p", core::MemberKind::Tag, "t", std::nullopt);
  EXPECT_EQ(commands_of<core::AddMember>(state, Slot::Values).size(), 4u);
}

TEST(ConversionState, DocumentsCollectTheirTexts) {
  ConversionState state;
  set_document(state, "e", "p", "# One");
  set_document(state, "e", "p", "Two");
  // The collected text gains a newline after each part, while each call still appends its own edit
  // command.
  EXPECT_EQ(state.document_texts.at("e"), "# One\nTwo\n");
  auto edits = commands_of<core::EditDocument>(state, Slot::Values);
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(core::command_to_json(state.slot(Slot::Values)[1]),
            R"({"op":"editDocument","entryId":"e","propertyId":"p","edit":{"type":"replaceMarkdown","markdown":"Two"}})");
}

TEST(ConversionState, TakeCommandsConcatenatesTheSlotsInOrder) {
  ConversionState state;
  // The calls run against the expected order, so the result shows the order of the slots and not
  // that of the calls. Entries sit outside the slots and come out between collections and values.
  set_value(state, "e1", "p", core::ValueData{});
  state.entries.push_back(new_entry_record("e1", "c"));
  create_builtin_collection(state, "x", "X", "", "x", "xs", false);
  create_tag_once(state, "t", "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  state.slot(Slot::Settings).emplace_back(core::SetSetting{"k", json::Value(1)});
  auto all = take_commands(state);
  std::vector<std::string_view> ops;
  for (const auto& c : all) ops.push_back(core::command_op_name(c));
  EXPECT_EQ(ops, (std::vector<std::string_view>{"createTag", "createCollection", "createEntry", "setValue", "setSetting"}));
  // Taking moves the commands out; nothing may stay behind to be written twice.
  EXPECT_TRUE(state.entries.empty());
  for (const auto& list : state.command_slots) EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace tw::importer
