/*
 * Checks the payload builders against payloads filled in by hand, and the two lookups against near
 * misses as well as exact matches. Comparing whole payloads means that a builder setting one field
 * too many fails as surely as one that forgets a field.
 */
#include "core/importer/walk/payloads.h"

#include <gtest/gtest.h>

namespace tw::importer {
namespace {

TEST(WalkPayloads, OnlyTheGivenFieldsAreSet) {
  core::CreateCollection want_collection;
  want_collection.id = "c";
  want_collection.name = "Books";
  EXPECT_EQ(new_create_collection("c", "Books"), want_collection);

  core::CreateProperty want_property;
  want_property.id = "p";
  want_property.collection_id = "c";
  want_property.name = "Files";
  want_property.kind = core::PropertyKind::Media;
  EXPECT_EQ(new_create_property("p", "c", "Files", core::PropertyKind::Media), want_property);
  // Checked on the expected payload, but the equality above carries it over to the built one.
  EXPECT_FALSE(want_property.config.has_value());
}

TEST(WalkPayloads, PageVisibilityWords) {
  struct Case {
    std::string_view text;
    std::optional<core::PageVisibility> want;
  };
  // The near misses vary case, separator and leading space, one at a time.
  const Case cases[] = {
      {"always_show", core::PageVisibility::AlwaysShow},   {"hide_when_empty", core::PageVisibility::HideWhenEmpty},
      {"always_hide", core::PageVisibility::AlwaysHide},   {"Always_show", std::nullopt},
      {"ALWAYS_SHOW", std::nullopt},                       {"always-show", std::nullopt},
      {"", std::nullopt},                                  {" always_hide", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_visibility_from_v1(c.text), c.want) << c.text;
}

TEST(WalkPayloads, LiveImageProperty) {
  std::unordered_map<std::string, V1PropertySetting> records;
  records["live"].kind = "image";
  records["gone"].kind = "image";
  records["gone"].deleted_at = 5;
  // One letter more than "image", so a match on the beginning alone would be caught.
  records["many"].kind = "images";
  EXPECT_TRUE(is_live_image_property(records, "live"));
  EXPECT_FALSE(is_live_image_property(records, "gone"));
  EXPECT_FALSE(is_live_image_property(records, "many"));
}

}  // namespace
}  // namespace tw::importer
