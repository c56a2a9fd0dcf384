/*
 * Checks the link and tag lookups against small in-memory models. The fixture holds one collection
 * with a visible and a hidden entry plus two tags, and its tests share that setup. The table test
 * for resolve_folder_tag builds a new model for each case instead, because its cases need clashing
 * and trashed tags. Messages are compared as whole texts, so rewording one in the code means
 * changing it here too.
 */
#include "core/folder/format/front_values.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "core/folder/model/folder_model_test_support.h"

namespace tw::folder {
namespace {

using test_support::collection_row;
using test_support::entry_row;
using test_support::tag_row;
using test_support::uid;

// GoogleTest makes a new fixture object for each test, so nothing a test does to the model or
// index reaches the next one.
class FrontValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.collections[uid(1)] = collection_row(uid(1), "Work");
    model_.entries[uid(10)] = entry_row(uid(10), uid(1), "Plan");
    // Secret has a row in the same collection as Plan, so a link to it fails because of its flag
    // and not because of missing data.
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
  // The message quotes the target taken out of the brackets, not the value as written.
  const std::string kNoPlan = "there is no entry \"Work/Nope\" in the folder. Links look like \"[[Collection/Title]]\".";
  struct Case {
    json::Value value;
    std::optional<std::string> id;  // the entry linked
    std::string message;            // or the message; neither: no link
  };
  // The first four rows reach Plan by different spellings: plain, padded with an alias after "|",
  // lower case, and without brackets. The last three succeed without an id: a blank text, null,
  // and an array, even though it holds a good link.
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
    if (!c.message.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.message);
    } else {
      // ASSERT_TRUE leaves the test on failure, so *got is read only from a success; got.error()
      // is evaluated only when the assertion fails.
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.id);
    }
  }
}

TEST_F(FrontValuesTest, RelationTextsKeepUnresolvedLinksApartFromIds) {
  // An unresolved link keeps its brackets because the value's own text follows the "?", not the
  // extracted target. The number 3.0 becomes the text "3", and null adds nothing after the mark.
  json::Array values{json::Value("[[Work/Plan]]"), json::Value("[[Work/Nope]]"), json::Value(3.0), json::Value()};
  std::vector<std::string> want = {uid(10), "?[[Work/Nope]]", "?3", "?"};
  EXPECT_EQ(relation_link_texts(model_, names_, values), want);
}

TEST_F(FrontValuesTest, TagOptionNamesResolveOrGiveTheFirstMessage) {
  // The empty property id leaves nothing to narrow a shared name with, which is enough here
  // because the two tag names differ.
  auto tags = tag_option_names(model_, "", json::Array{json::Value(" urgent "), json::Value("Later")});
  ASSERT_TRUE(tags.has_value()) << tags.error();
  EXPECT_EQ(*tags, (std::vector<std::string>{uid(20), uid(21)}));

  // The good name comes first, so this also shows that an id already resolved is not returned
  // beside the message.
  auto not_names = tag_option_names(model_, "", json::Array{json::Value("Urgent"), json::Value(json::Array{})});
  ASSERT_FALSE(not_names.has_value());
  EXPECT_EQ(not_names.error(), "tag options are names.");

  // Both elements are bad in different ways; the unknown name comes first, so its message wins
  // over the one for a value that is no name.
  auto unknown = tag_option_names(model_, "", json::Array{json::Value("Someday"), json::Value(json::Array{})});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "There is no tag \"Someday\". Add it in the app first, or use a name from _schema.md.");
}

TEST(FolderFrontValues, ResolveFolderTagTable) {
  using namespace test_support;
  const std::string kTags = uid(25);
  struct Case {
    std::string name;
    std::vector<core::TagRow> tags;
    std::vector<std::string> options;
    std::string asked;
    std::expected<std::string, std::string> answer;
  };
  // The lookup tests only whether deleted_at is set, so 1 serves as well as a real time.
  core::TagRow trashed = tag_row(uid(52), "Work");
  trashed.deleted_at = 1;
  // `options` lists the tag ids made options of kTags. The "two left" row also shows that the
  // message quotes the name as asked, blanks and case included, although matching trims and lowers
  // it.
  const std::vector<Case> cases = {
      {"trimmed and lower-cased", {tag_row(uid(50), "work")}, {}, " Work\t", uid(50)},
      {"Unicode case", {tag_row(uid(50), "été")}, {}, "ÉTÉ", uid(50)},
      {"narrowed to the property's tags", {tag_row(uid(50), "Work"), tag_row(uid(51), "work")}, {uid(50)}, "Work",
       uid(50)},
      {"two left", {tag_row(uid(50), "Work"), tag_row(uid(51), "work")}, {uid(50), uid(51)}, " WORK ",
       std::unexpected("2 tags are called \" WORK \"; rename one in the app first.")},
      {"two without property tags", {tag_row(uid(50), "Work"), tag_row(uid(51), "work")}, {}, "work",
       std::unexpected("2 tags are called \"work\"; rename one in the app first.")},
      {"a tag in the Trash is no candidate", {trashed}, {uid(52)}, "Work",
       std::unexpected("There is no tag \"Work\". Add it in the app first, or use a name from _schema.md.")},
      {"the trashed one does not count among two", {trashed, tag_row(uid(50), "work")}, {}, "WORK", uid(50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderModel m;
    for (const auto& t : c.tags) put_rows(m, t);
    for (size_t i = 0; i < c.options.size(); ++i) put_rows(m, property_tag_row(kTags, c.options[i], "a" + std::to_string(i)));
    EXPECT_EQ(resolve_folder_tag(m, kTags, c.asked), c.answer);
  }
}

}  // namespace
}  // namespace tw::folder
