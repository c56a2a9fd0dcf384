/*
 * Checks that derived ids are repeatable, well formed and distinct. One id is compared with a
 * literal value, which catches a change of rule that comparing the function with itself would
 * miss. The built-in set is then rebuilt id by id through the same function.
 */
#include "core/tarnwick-core/catalogue/importer_ids.h"

#include <gtest/gtest.h>

#include <set>

namespace tw::core {
namespace {

// Checks the shape only: hyphens at the four fixed places and lower-case hexadecimal digits
// elsewhere. The version and variant digits are tested separately.
bool is_uuid_text(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(ImporterIds, SameInputSameIdAndKnownValue) {
  EXPECT_EQ(importer_row_id("collection", "notes"), importer_row_id("collection", "notes"));
  // SHA-256 of "tarnwick-importer/v1\0collection\0notes", version and variant bits set.
  EXPECT_EQ(importer_row_id("collection", "notes"), "d505c5d7-1931-8d61-98d8-b390af6c1f53");
}

TEST(ImporterIds, ZeroBytesKeepThePartsApart) {
  EXPECT_NE(importer_row_id("collection", "notes"), importer_row_id("notes", "collection"));
  // Without a separator both pairs would hash the same "abc" and collide.
  EXPECT_NE(importer_row_id("ab", "c"), importer_row_id("a", "bc"));
  EXPECT_NE(importer_row_id("", "x"), importer_row_id("x", ""));
  EXPECT_NE(importer_row_id("property", "notes/Document"), importer_row_id("property", "notes/document"));
}

TEST(ImporterIds, EveryIdIsAVersion8Uuid) {
  // Includes an empty kind and key, which still hash the prefix and both zero bytes, and a key
  // with bytes outside ASCII.
  const std::pair<const char*, const char*> inputs[] = {
      {"collection", "notes"}, {"", ""}, {"entry", "dashboards/overview"}, {"property", "\xe6\x97\xa5"}, {"k", "v"}};
  for (const auto& [kind, key] : inputs) {
    const std::string id = importer_row_id(kind, key);
    SCOPED_TRACE(id);
    EXPECT_TRUE(is_uuid_text(id));
    // Index 14 follows 8 digits, a hyphen, 4 digits and another hyphen, so it is the high half of
    // digest byte 6.
    EXPECT_EQ(id[14], '8');  // the 13th hexadecimal digit
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);  // the 17th
  }
}

TEST(ImporterIds, BuiltInIdsInOrderAndAllDifferent) {
  const ImporterBuiltinIds& ids = importer_builtin_ids();
  const auto all = ids.in_order();
  EXPECT_EQ(all[0], importer_row_id("collection", "notes"));
  EXPECT_EQ(all[1], importer_row_id("property", "notes/document"));
  EXPECT_EQ(all[2], importer_row_id("property", "notes/children"));
  EXPECT_EQ(all[3], importer_row_id("collection", "dashboards"));
  EXPECT_EQ(all[4], importer_row_id("property", "dashboards/Grid"));
  EXPECT_EQ(all[5], importer_row_id("property", "dashboards/Look"));
  EXPECT_EQ(all[6], importer_row_id("entry", "dashboards/overview"));
  // A set drops duplicates, so seven entries mean that no two ids are equal.
  EXPECT_EQ(std::set<std::string_view>(all.begin(), all.end()).size(), 7u);
}

}  // namespace
}  // namespace tw::core
