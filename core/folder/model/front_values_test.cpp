/*
 * Checks how front matter values turn into entry and tag ids, and what comes out when they do not.
 * Each test starts from a model with one collection, an open and a hidden entry, and two tags, and
 * from a names index that knows the open entry only. Expected messages are compared word for word,
 * so a change of wording in the code has to be made here too.
 */
#include "core/folder/model/front_values.h"

#include <gtest/gtest.h>

#include "core/folder/model/folder_model_test_support.h"

namespace tw::folder {
namespace {

using test_support::collection_row;
using test_support::entry_row;
using test_support::tag_row;
using test_support::uid;

class FrontValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.collections[uid(1)] = collection_row(uid(1), "Work");
    model_.entries[uid(10)] = entry_row(uid(10), uid(1), "Plan");
    core::EntryRow secret = entry_row(uid(11), uid(1), "Secret");
    secret.hidden = true;
    model_.entries[uid(11)] = secret;
    model_.tags[uid(20)] = tag_row(uid(20), "Urgent");
    model_.tags[uid(21)] = tag_row(uid(21), "Later");
    // The names index knows the files the folder writes; the hidden entry has none.
    ASSERT_TRUE(entry_place(names_, model_, uid(10)).has_value());
  }
  FolderModel model_;
  FolderNames names_;
};

TEST_F(FrontValuesTest, LinksResolveToEntriesWrittenInTheFolder) {
  const std::string kNoPlan = "there is no entry \"Work/Nope\" in the folder. Links look like \"[[Collection/Title]]\".";
  struct Case {
    json::Value value;
    std::optional<std::string> id;  // the entry linked
    std::string message;            // or the message; neither: no link
  };
  // The first four spellings reach the same entry: padding, a label after the bar, lower case and
  // missing brackets make no difference. Blank text, null and an array count as no link and so
  // give no message.
  const Case cases[] = {
      {json::Value("[[Work/Plan]]"), uid(10), ""},
      {json::Value("  [[Work/Plan|my plan]] "), uid(10), ""},
      {json::Value("[[work/plan]]"), uid(10), ""},
      {json::Value("Work/Plan"), uid(10), ""},
      {json::Value("[[Work/Nope]]"), std::nullopt, kNoPlan},
      {json::Value("[[Work/Secret]]"), std::nullopt,
       "there is no entry \"Work/Secret\" in the folder. Links look like \"[[Collection/Title]]\"."},
      {json::Value("   "), std::nullopt, ""},
      {json::Value(), std::nullopt, ""},
      {json::Value(json::Array{json::Value("[[Work/Plan]]")}), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto got = resolve_folder_link(model_, names_, c.value);
    // An empty message marks a case that must succeed; its id may still be nullopt, which stands
    // for no link.
    if (!c.message.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.message);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.id);
    }
  }
}

TEST_F(FrontValuesTest, RelationTextsKeepUnresolvedLinksApartFromIds) {
  // The number 3.0 is written as 3, and null has no text, so only its mark is left.
  json::Array values{json::Value("[[Work/Plan]]"), json::Value("[[Work/Nope]]"), json::Value(3.0), json::Value()};
  std::vector<std::string> want = {uid(10), "?[[Work/Nope]]", "?3", "?"};
  EXPECT_EQ(relation_link_texts(model_, names_, values), want);
}

TEST_F(FrontValuesTest, TagOptionNamesResolveOrGiveTheFirstMessage) {
  // Padding and lower case do not stop a tag name from matching.
  auto tags = tag_option_names(model_, "", json::Array{json::Value(" urgent "), json::Value("Later")});
  ASSERT_TRUE(tags.has_value()) << tags.error();
  EXPECT_EQ(*tags, (std::vector<std::string>{uid(20), uid(21)}));

  // The first name resolves, so the message comes from the array, which is no scalar.
  auto not_names = tag_option_names(model_, "", json::Array{json::Value("Urgent"), json::Value(json::Array{})});
  ASSERT_FALSE(not_names.has_value());
  EXPECT_EQ(not_names.error(), "tag options are names.");

  // Both values are bad here; the message about the first shows that the list is worked through in
  // order.
  auto unknown = tag_option_names(model_, "", json::Array{json::Value("Someday"), json::Value(json::Array{})});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "There is no tag \"Someday\". Add it in the app first, or use a name from _schema.md.");
}

}  // namespace
}  // namespace tw::folder
