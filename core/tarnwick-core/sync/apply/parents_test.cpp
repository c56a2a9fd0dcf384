/*
 * Checks the fixed link table first, then the search built on it. The link test turns each link
 * into a short text, so a wrong parent, column, key source or order shows up as a readable
 * difference. The search tests write row changes as JSON, run them through one helper and compare
 * the resulting pairs, covering chains listed out of order, rows with two parents, and changes
 * that give no usable key.
 */
#include "core/tarnwick-core/sync/apply/parents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.h"

namespace tw::core::sync {
namespace {

struct LinkCase {
  std::string table;
  std::vector<std::string> links;  // "parent column member" or "parent column #piece"
};

// The "#" marks a key taken from the id, so a value's first link reads "entry entry_id #1" and
// cannot be mistaken for one read from a row member.
std::string describe_link(const ParentLink& link) {
  std::string out = std::string(link.parent_table) + " " + std::string(link.column) + " ";
  return link.from == ParentKeyFrom::RowMember ? out + std::string(link.member) : out + "#" + std::to_string(link.piece);
}

TEST(ParentLinks, EveryTableHasItsFixedLinks) {
  const std::vector<LinkCase> cases = {
      {"entry", {"collection collection_id collectionId"}},
      {"property", {"collection collection_id collectionId"}},
      {"value", {"entry entry_id #1", "property property_id #2"}},
      {"value_member", {"entry entry_id #1", "property property_id #2"}},
      {"document", {"entry entry_id #1", "property property_id #2"}},
      {"property_tag", {"property property_id #1", "tag tag_id #2"}},
      {"chat_message", {"chat chat_id chatId"}},
      {"collection", {}},
      {"tag", {}},
      {"global_collection", {}},
      {"setting", {}},
      {"attachment", {}},
      {"chat", {}},
  };
  for (const LinkCase& c : cases) {
    const auto links = table_parent_links(c.table);
    ASSERT_TRUE(links) << c.table;
    std::vector<std::string> got;
    for (const ParentLink& link : *links) got.push_back(describe_link(link));
    // Comparing whole vectors also pins the order of the links and catches an extra one.
    EXPECT_EQ(got, c.links) << c.table;
  }
  // Near misses in case, schema prefix and trailing space must stay unknown, since names are
  // compared exactly; the empty name would match a blank table entry.
  for (std::string_view unknown : {"Entry", "main.entry", "sync_state", "log", "", "entry "}) {
    EXPECT_FALSE(table_parent_links(unknown)) << unknown;
  }
}

json::Value change_of(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  // A text that does not parse marks the test as failed but still returns a default value, so the
  // remaining checks run.
  return v ? std::move(*v) : json::Value();
}

RemovedRows hanging_off(const std::vector<std::string_view>& texts, std::string_view table, std::string_view key) {
  std::vector<json::Value> changes;
  for (std::string_view t : texts) changes.push_back(change_of(t));
  // Pointers are taken only after the last change is stored, because a growing vector may move its
  // elements and leave earlier pointers dangling.
  std::vector<const json::Value*> pointers;
  for (const json::Value& c : changes) pointers.push_back(&c);
  return rows_hanging_off(pointers, table, key);
}

TEST(RowsHangingOff, FollowsChainsWhateverTheOrderOfTheList) {
  // The value is listed before the entry it hangs off; a later pass must still find it.
  const auto got = hanging_off(
      {
          R"({"table":"value","op":"put","id":"E:P","row":{}})",
          R"({"table":"entry","op":"put","id":"E","row":{"collectionId":"C"}})",
          R"({"table":"entry","op":"put","id":"F","row":{"collectionId":"D"}})",
          R"({"table":"value","op":"put","id":"F:P","row":{}})",
      },
      "collection", "C");
  // Pass one adds only entry E, pass two adds E:P, and pass three adds nothing and ends the loop.
  // Entry F sits in D, so F and F:P stay out.
  EXPECT_EQ(got, (RemovedRows{{"collection", "C"}, {"entry", "E"}, {"value", "E:P"}}));
}

TEST(RowsHangingOff, ReachesRowsThroughEitherParent) {
  // A value of another collection's entry still hangs off a property of this one.
  const auto got = hanging_off(
      {
          R"({"table":"property","op":"put","id":"P","row":{"collectionId":"C"}})",
          R"({"table":"document","op":"delete","id":"X:P","row":null})",
          R"({"table":"property_tag","op":"put","id":"P:T","row":{}})",
          R"({"table":"property_tag","op":"put","id":"Q:T","row":{}})",
      },
      "collection", "C");
  // The deleted document is reached although its row is null, because its key P comes from the id.
  // Adding P:T does not add tag T itself, so Q:T has no found parent and stays out.
  EXPECT_EQ(got, (RemovedRows{{"collection", "C"}, {"property", "P"}, {"document", "X:P"}, {"property_tag", "P:T"}}));
  // ...and a tag's property links reach the tag's side.
  EXPECT_EQ(hanging_off({R"({"table":"property_tag","op":"put","id":"Q:T","row":{}})"}, "tag", "T"),
            (RemovedRows{{"tag", "T"}, {"property_tag", "Q:T"}}));
}

TEST(RowsHangingOff, PassesOverWhatCannotBeLinked) {
  struct Case {
    std::string_view change;
    std::string_view table;
    std::string_view key;
    bool hangs;
  };
  // Cases starting from an empty key prove that a missing or blank parent key does not match it;
  // "E:" has an empty second piece. The number 7 is not read as the text "7", and further pieces
  // after the second do not disturb the property key.
  const std::vector<Case> cases = {
      // A value id without a colon names its entry only.
      {R"({"table":"value","op":"put","id":"E","row":{}})", "entry", "E", true},
      {R"({"table":"value","op":"put","id":"E","row":{}})", "property", "", false},
      {R"({"table":"value","op":"put","id":"E:","row":{}})", "property", "", false},
      {R"({"table":"chat_message","op":"put","id":"M","row":{"role":"user"}})", "chat", "", false},
      {R"({"table":"chat_message","op":"put","id":"M","row":{"chatId":""}})", "chat", "", false},
      {R"({"table":"chat_message","op":"put","id":"M","row":{"chatId":7}})", "chat", "7", false},
      {R"({"table":"chat_message","op":"put","id":"M","row":{"chatId":"K"}})", "chat", "K", true},
      {R"({"table":"chat_message","op":"delete","id":"M","row":null})", "chat", "K", false},
      {R"({"table":"notes","op":"put","id":"E","row":{"collectionId":"C"}})", "collection", "C", false},
      {R"({"table":"Entry","op":"put","id":"E","row":{"collectionId":"C"}})", "collection", "C", false},
      {R"({"table":7,"op":"put","id":"E","row":{"collectionId":"C"}})", "collection", "C", false},
      {R"({"op":"put","id":"E","row":{"collectionId":"C"}})", "collection", "C", false},
      {R"([1,2])", "collection", "C", false},
      {R"({"table":"value_member","op":"put","id":"E:P:file:a:b","row":{}})", "property", "P", true},
  };
  for (const Case& c : cases) {
    const auto got = hanging_off({c.change}, c.table, c.key);
    // The start pair is in the result even when nothing hangs off it, hence one pair or two.
    EXPECT_EQ(got.size(), c.hangs ? 2U : 1U) << c.change << " off " << c.table << " " << c.key;
    EXPECT_TRUE(got.contains({std::string(c.table), std::string(c.key)}));
  }
}

}  // namespace
}  // namespace tw::core::sync
