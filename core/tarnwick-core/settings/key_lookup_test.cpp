// Records that skip the keys they do not list (no catch-all): keys are matched exactly over
// their whole length, an unlisted key is dropped whatever it holds and however often it stands,
// and the array form gives the values in declared order. Shown on the value-member and document
// rows, read as a row change hands them over (buffered content) and from text.
#include <gtest/gtest.h>

#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

using test_support::buffered_error;
using test_support::read_buffered;

constexpr std::string_view kMember = R"("propertyId":"p","kind":"tag","memberId":"m","orderKey":"a0","hlc":"h")";

TEST(SettingsKeyLookup, OnlyTheExactKeyNamesAField) {
  const std::string_view spellings[] = {"EntryId", "entryid", "entry_id", "entryId ", "entryI", "entryIds", ""};
  for (std::string_view key : spellings) {
    const std::string text = "{\"" + std::string(key) + "\":\"e\"," + std::string(kMember) + "}";
    EXPECT_EQ(buffered_error<ValueMemberRow>(text), "missing field `entryId`") << key;
    EXPECT_EQ(json::from_text<DocumentRow>("{\"" + std::string(key) +
                                           R"(":"e","propertyId":"p","markdown":"","hlc":"h","updatedAt":1})")
                  .error()
                  .message,
              "missing field `entryId`")
        << key;
  }
  // Escapes are decoded before the key is matched.
  auto escaped = read_buffered<ValueMemberRow>(R"({"\u0065ntryId":"e",)" + std::string(kMember) + "}");
  ASSERT_TRUE(escaped) << escaped.error().text();
  EXPECT_EQ(escaped->entry_id, "e");
}

TEST(SettingsKeyLookup, UnlistedKeysAreSkippedAndLost) {
  const std::string with_extras = R"({"x":[{"a":1}],"hlc":"h","orderKey":"a0","x":null,"memberId":"m","kind":"tag",)"
                                  R"("propertyId":"p","entryId":"e","x":"again"})";
  auto text_read = json::from_text<ValueMemberRow>(with_extras);
  auto buffered_read = read_buffered<ValueMemberRow>(with_extras);
  ASSERT_TRUE(text_read) << text_read.error().text();
  ASSERT_TRUE(buffered_read) << buffered_read.error().text();
  EXPECT_EQ(*text_read, *buffered_read);
  EXPECT_EQ(json::to_json(*text_read),
            R"({"entryId":"e","propertyId":"p","kind":"tag","memberId":"m","orderKey":"a0","hlc":"h"})");
  // The same members in another order give the same record.
  EXPECT_EQ(*read_buffered<ValueMemberRow>(R"({"entryId":"e",)" + std::string(kMember) + "}"), *text_read);
  // A listed key twice is refused; the key is named as listed.
  EXPECT_EQ(buffered_error<ValueMemberRow>(R"({"entryId":"e",)" + std::string(kMember) + R"(,"hlc":"h2"})"),
            "duplicate field `hlc`");
}

TEST(SettingsKeyLookup, ArrayFormTakesTheValuesInDeclaredOrder) {
  auto row = read_buffered<ValueMemberRow>(R"(["e","p","relation","m","a0","h"])");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(*row, (ValueMemberRow{"e", "p", MemberKind::Relation, "m", "a0", "h"}));
  EXPECT_EQ(buffered_error<ValueMemberRow>(R"(["e","p","relation","m","a0","h",1])"),
            "invalid length 7, expected 6 elements in sequence");
}

}  // namespace
}  // namespace tw::core
