/*
 * Pins down the skill property table and the text names of property and view kinds. The first test
 * looks rows up by name, the second walks the whole table for uniqueness and readable
 * configurations, and the last ties each kind name to its enumerator. Ids and configurations are
 * compared with literal text, so an edit to a row checked this way must be made here too.
 */
#include "core/tarnwick-core/catalogue/builtin_skills.h"

#include <gtest/gtest.h>

#include <set>

#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tarnwick-core/settings/property_config.h"

namespace tw::core {
namespace {

TEST(BuiltIn, SkillPropertiesAreFoundByExactName) {
  const BuiltinSkillProperty* uses = find_builtin_skill_property("Uses");
  // The assertion form that ends the test is needed here, since the next lines read through the
  // pointer.
  ASSERT_NE(uses, nullptr);
  EXPECT_EQ(uses->id, "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d03");
  EXPECT_EQ(uses->kind, PropertyKind::Number);
  EXPECT_EQ(uses->config, R"({"managedBy":"tarnwick","syncLevel":"protected"})");
  EXPECT_EQ(find_builtin_skill_property("uses"), nullptr);
  EXPECT_EQ(find_builtin_skill_property("Uses "), nullptr);
  EXPECT_EQ(find_builtin_skill_property("guide version"), nullptr);

  const BuiltinSkillProperty* guide = find_builtin_skill_property("Guide version");
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->id, "786ac68b-6dfd-81e4-820f-19babaa127ae");
  // A row without a configuration holds no value at all, which differs from holding an empty text.
  EXPECT_EQ(guide->config, std::nullopt);
  EXPECT_EQ(find_builtin_skill_property("Instructions")->kind, PropertyKind::Document);
  EXPECT_EQ(find_builtin_skill_property("Applies to")->config, R"({"display":{"options":{"pick":"collections"}}})");
}

TEST(BuiltIn, SkillPropertiesHaveDistinctIdsAndReadableConfigs) {
  // Sets of views compare the characters, not the addresses, so two rows with equal text collapse
  // into one and the counts below fall short of 17.
  std::set<std::string_view> names, ids;
  for (const BuiltinSkillProperty& p : builtin_skill_properties()) {
    names.insert(p.name);
    ids.insert(p.id);
    // 36 is the length of a UUID in text form: 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(p.id.size(), 36u) << p.name;
    if (p.config) {
      auto config = property_config_from_text(*p.config);
      ASSERT_TRUE(config.has_value()) << p.name;
      // Parsing alone is not enough: a misspelt key could end up among the unknown members, so
      // that list has to be empty.
      EXPECT_TRUE(config->unknown.members.empty()) << p.name;
    }
  }
  EXPECT_EQ(builtin_skill_properties().size(), 17u);
  EXPECT_EQ(names.size(), 17u);
  EXPECT_EQ(ids.size(), 17u);
  EXPECT_EQ(find_builtin_skill_property("Last used")->kind, PropertyKind::Date);
  EXPECT_EQ(find_builtin_skill_property("Last used")->config, find_builtin_skill_property("Uses")->config);
}

TEST(BuiltIn, KindNamesCompareExactly) {
  EXPECT_EQ(property_kind_from_name("text"), PropertyKind::Text);
  EXPECT_EQ(property_kind_from_name("Text"), std::nullopt);
  EXPECT_EQ(property_kind_from_name(" text"), std::nullopt);
  EXPECT_EQ(property_kind_from_name("scaler"), PropertyKind::Scaler);
  EXPECT_EQ(property_kind_from_name("children"), PropertyKind::Children);
  EXPECT_EQ(property_kind_from_name(""), std::nullopt);
  EXPECT_EQ(view_kind_from_name("list"), ViewKind::List);
  EXPECT_EQ(view_kind_from_name(" list"), std::nullopt);
  EXPECT_EQ(view_kind_from_name("List"), std::nullopt);
  EXPECT_EQ(view_kind_from_name("table"), ViewKind::Table);

  // The position of a name is the numeric value of its enumerator: "text" is 0, "grid" is 2,
  // "children" is 13. Inserting or reordering enumerators breaks the loop below.
  const char* names[] = {"text", "document", "grid",      "number", "checkbox", "date",    "tags",
                         "relation", "media", "json", "stopwatch", "scaler", "formula", "children"};
  for (size_t i = 0; i < std::size(names); ++i) {
    const auto kind = static_cast<PropertyKind>(i);
    EXPECT_EQ(property_kind_name(kind), names[i]);
    EXPECT_EQ(property_kind_from_name(names[i]), kind);
  }
  const char* views[] = {"table", "board", "mosaic", "books", "calendar", "gallery", "feed", "list"};
  // View names are checked in one direction only, from name to kind.
  for (size_t i = 0; i < std::size(views); ++i) EXPECT_EQ(view_kind_from_name(views[i]), static_cast<ViewKind>(i));
}

}  // namespace
}  // namespace tw::core
