/*
 * Compares the tool catalogue with a second copy written out by hand, row by row and in order, so
 * a change to a tool, group or default has to be made in both places. The same rows then give the
 * expected answers of tool_permission and group_permission when there is no setting. The remaining
 * tests fix a sample of labels, the exactness of the lookups, the set of destructive tools and the
 * three level words.
 */
#include "core/schema/permissions/tool_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/schema/permissions/ai_permissions.h"

namespace tw::schema {
namespace {

// One expected tool, without its label: the walk over the rows only asks that a label is not
// empty, and a few labels are compared word for word in a separate test.
struct CatalogueRow {
  const char* name;
  const char* group;
  bool read_only;
};

// The catalogue as the app lists it; every level below is what an AI gets when the person has
// chosen nothing.
const std::vector<CatalogueRow> kCatalogue = {
      {"list_collections", "read", true},
      {"describe_collection", "read", true},
      {"list_properties", "read", true},
      {"get_collection_views", "read", true},
      {"query_entries", "read", true},
      {"read", "read", true},
      {"get_entry_body", "read", true},
      {"context", "read", true},
      {"tree", "read", true},
      {"get_backlinks", "read", true},
      {"search_entries", "read", true},
      {"recent", "read", true},
      {"aggregate", "read", true},
      {"compare", "read", true},
      {"trend", "read", true},
      {"describe_dashboard_blocks", "read", true},
      {"validate_dashboard", "read", true},
      {"resolve_block", "read", true},
      {"history", "read", true},
      {"search", "read", true},
      {"related", "read", true},
      {"session_search", "read", true},
      {"list_trash", "read", true},
      {"list_automations", "read", true},
      {"brief", "read", true},
      {"get_setting", "read", true},
      {"make_setup", "read", true},
      {"log_entry", "entries", false},
      {"update_entry", "entries", false},
      {"set_entry_body", "entries", false},
      {"move_entry", "entries", false},
      {"move_entries_to_collection", "entries", false},
      {"set_relation", "entries", false},
      {"add_file", "entries", false},
      {"duplicate_entry", "entries", false},
      {"delete_entry", "trash", false},
      {"delete_chat", "trash", false},
      {"delete_global_collection", "trash", false},
      {"create_collection", "structure", false},
      {"update_collection", "structure", false},
      {"add_property", "structure", false},
      {"rename_property", "structure", false},
      {"set_property_config", "structure", false},
      {"delete_property", "structure", false},
      {"reorder_properties", "structure", false},
      {"rename_tag_option", "structure", false},
      {"delete_tag_option", "structure", false},
      {"manage_view", "structure", false},
      {"create_global_collection", "structure", false},
      {"install_setup", "structure", false},
      {"delete_collection", "trash_collections", false},
      {"set_automation", "automations", false},
      {"set_automation_enabled", "automations", false},
      {"delete_automation", "automations", false},
      {"set_setting", "settings", false},
      {"set_favorite", "settings", false},
      {"list_memory", "memory_skills", true},
      {"save_memory", "memory_skills", false},
      {"forget_memory", "memory_skills", false},
      {"undo", "undo", false},
      {"restore_item", "undo", false},
};

// One expected group with the level that applies while nothing is chosen.
struct GroupRow {
  const char* name;
  PermissionLevel by_default;
};

// The order matters, as the group test compares each row with the catalogue's group at the same
// index.
const std::vector<GroupRow> kGroupDefaults = {
    {"read", PermissionLevel::Allow},          {"entries", PermissionLevel::Allow},
    {"trash", PermissionLevel::Allow},         {"structure", PermissionLevel::Allow},
    {"trash_collections", PermissionLevel::Ask}, {"automations", PermissionLevel::Ask},
    {"settings", PermissionLevel::Allow},      {"memory_skills", PermissionLevel::Allow},
    {"always_read", PermissionLevel::Ask},     {"undo", PermissionLevel::Allow},
};

// An unknown group is reported with ADD_FAILURE because GoogleTest's fatal assertions work only in
// functions that return void. The Never returned after it is a level that no row in the table has.
PermissionLevel default_of(std::string_view group) {
  for (const GroupRow& g : kGroupDefaults) {
    if (g.name == group) return g.by_default;
  }
  ADD_FAILURE() << "no group " << group;
  return PermissionLevel::Never;
}

TEST(Permissions, EveryToolResolvesToItsGroupDefaultWithoutSettings) {
  // A default-constructed value is null and stands for a setting that was never stored.
  const json::Value no_setting;
  // This has to stop the test when the sizes differ, since the loop uses an index into kCatalogue
  // for the catalogue too.
  ASSERT_EQ(tool_catalogue().size(), kCatalogue.size());
  for (size_t i = 0; i < kCatalogue.size(); ++i) {
    const CatalogueRow& row = kCatalogue[i];
    SCOPED_TRACE(row.name);
    const ToolInfo* info = find_tool_info(row.name);
    // Fatal, because the lines below read through the pointer.
    ASSERT_NE(info, nullptr);
    // Comparing addresses shows more than equal names would: the lookup returns the catalogue's
    // own element, it stands at the expected position, and no earlier row has the same name.
    EXPECT_EQ(info, &tool_catalogue()[i]) << "catalogue order";
    EXPECT_EQ(info->group, row.group);
    EXPECT_EQ(info->read_only, row.read_only);
    EXPECT_FALSE(info->label.empty());
    // Proves that the group text in the tool's row leads to a real group.
    ASSERT_NE(permission_group_info(info->group), nullptr);
    // One key of each form. With nothing chosen, the kind of AI makes no difference:
    // delete_collection gives Ask for all five.
    for (const char* key : {"agent", "twk", "mcp:Claude Desktop", "paired:0123456789ab", "unpaired"}) {
      EXPECT_EQ(tool_permission(no_setting, key, row.name), default_of(row.group)) << key;
    }
  }
}

// Asks for the groups by name and so also reaches "always_read", which the walk over the tools
// cannot, as no tool belongs to it.
TEST(Permissions, EveryGroupResolvesToItsDefaultWithoutSettings) {
  const json::Value no_setting;
  ASSERT_EQ(permission_groups().size(), kGroupDefaults.size());
  for (size_t i = 0; i < kGroupDefaults.size(); ++i) {
    const GroupRow& row = kGroupDefaults[i];
    SCOPED_TRACE(row.name);
    const PermissionGroupInfo* info = permission_group_info(row.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, &permission_groups()[i]) << "catalogue order";
    EXPECT_EQ(info->default_level, row.by_default);
    EXPECT_EQ(group_permission(no_setting, "agent", row.name), row.by_default);
  }
}

TEST(Permissions, AlwaysReadHasNoToolAndEveryOtherGroupHasSome) {
  std::set<std::string_view> used;
  for (const ToolInfo& t : tool_catalogue()) used.insert(t.group);
  for (const PermissionGroupInfo& g : permission_groups()) {
    // One comparison checks both directions: "always_read" must be missing from the set, and each
    // other group must be in it. A group left without tools fails here.
    EXPECT_EQ(used.contains(g.name), g.name != "always_read") << g.name;
  }
}

TEST(Permissions, LabelsAreTheAppsTexts) {
  EXPECT_EQ(find_tool_info("list_collections")->label, "List your collections");
  EXPECT_EQ(find_tool_info("list_properties")->label, "List a collection's properties");
  EXPECT_EQ(find_tool_info("delete_global_collection")->label, "Move a global collection to the Trash");
  EXPECT_EQ(find_tool_info("restore_item")->label, "Restore from the Trash");
  EXPECT_EQ(permission_group_info("structure")->label, "Change collections, properties and views");
  EXPECT_EQ(permission_group_info("always_read")->label, "What every AI always reads");
}

// Neither case nor spaces are forgiven, and a space does not stand for an underscore. The empty
// name also shows that the array has no blank row.
TEST(Permissions, LookupsAreExact) {
  EXPECT_EQ(find_tool_info("Search"), nullptr);
  EXPECT_EQ(find_tool_info(" search"), nullptr);
  EXPECT_EQ(find_tool_info(""), nullptr);
  EXPECT_EQ(permission_group_info("Read"), nullptr);
  EXPECT_EQ(permission_group_info("trash collections"), nullptr);
}

TEST(Permissions, DestructiveToolsAreExactlyTheOnesThatRemoveOrOverwrite) {
  const std::set<std::string_view> destructive = {"delete_entry",      "delete_chat",       "delete_global_collection",
                                                  "delete_property",   "delete_tag_option", "delete_collection",
                                                  "delete_automation", "set_setting",       "forget_memory"};
  // Goes through the whole catalogue and not just the expected names, so a tool that wrongly
  // counts as destructive fails as surely as one that wrongly does not. A new "delete_" tool that
  // can write must therefore be added to the set.
  for (const ToolInfo& t : tool_catalogue()) {
    EXPECT_EQ(is_destructive_tool(t.name), destructive.contains(t.name)) << t.name;
  }
  EXPECT_FALSE(is_destructive_tool("delete_everything"));  // not in the catalogue
  EXPECT_FALSE(is_destructive_tool(""));
}

TEST(Permissions, LevelWordsAreExactlyTheThreeWords) {
  EXPECT_EQ(permission_level_from_word("allow"), PermissionLevel::Allow);
  EXPECT_EQ(permission_level_from_word("ask"), PermissionLevel::Ask);
  EXPECT_EQ(permission_level_from_word("never"), PermissionLevel::Never);
  // A capital letter, a leading space, an unknown word and an empty text each give no level, not a
  // default one.
  for (const char* other : {"Never", "ALLOW", " ask", "deny", ""}) {
    EXPECT_EQ(permission_level_from_word(other), std::nullopt) << other;
  }
  // Each level goes to its word and back, which ties the two conversions together; with the three
  // fixed words above, it also settles what permission_level_word returns.
  for (PermissionLevel l : {PermissionLevel::Allow, PermissionLevel::Ask, PermissionLevel::Never}) {
    EXPECT_EQ(permission_level_from_word(permission_level_word(l)), l);
  }
}

}  // namespace
}  // namespace tw::schema
