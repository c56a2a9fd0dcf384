/*
 * Keeps the tools, the groups and the level words in constant arrays and answers questions about
 * them by walking those arrays from the start. A tool refers to its group by text, so that text
 * must equal a name in kGroups exactly; the compiler does not check this. The lookups and spans
 * hand out the array elements themselves, not copies, and these stay valid and unchanged for the
 * whole run of the program. Nothing has to be set up first and no call depends on an earlier one.
 */
#include "core/schema/permissions/tool_catalogue.h"

#include <array>

namespace tw::schema {
namespace {

// The count must change with the rows. One row too many does not compile, but one too few does:
// the array is then filled up with a blank tool, which find_tool_info("") would find.
constexpr std::array<ToolInfo, 61> kTools = {{
    {"list_collections", "read", "List your collections", true},
    {"describe_collection", "read", "See how a collection is set up", true},
    {"list_properties", "read", "List a collection's properties", true},
    {"get_collection_views", "read", "See a collection's views", true},
    {"query_entries", "read", "Find entries", true},
    {"read", "read", "Read an entry or a collection", true},
    {"get_entry_body", "read", "Read an entry's page", true},
    {"context", "read", "See what is around an entry", true},
    {"tree", "read", "See sub-entries", true},
    {"get_backlinks", "read", "See what links to an entry", true},
    {"search_entries", "read", "Search entries by words", true},
    {"recent", "read", "See recent entries", true},
    {"aggregate", "read", "Count and add up values", true},
    {"compare", "read", "Compare two periods", true},
    {"trend", "read", "See a trend over time", true},
    {"describe_dashboard_blocks", "read", "Learn how dashboards are written", true},
    {"validate_dashboard", "read", "Check a dashboard", true},
    {"resolve_block", "read", "See a dashboard block's numbers", true},
    {"history", "read", "See the change history", true},
    {"search", "read", "Search your data", true},
    {"related", "read", "Find related entries", true},
    {"session_search", "read", "Search past chats", true},
    {"list_trash", "read", "See the Trash", true},
    {"list_automations", "read", "List automations", true},
    {"brief", "read", "Read the brief", true},
    {"get_setting", "read", "Read a setting", true},
    {"make_setup", "read", "Make a setup pack", true},
    {"log_entry", "entries", "Add an entry", false},
    {"update_entry", "entries", "Change an entry", false},
    {"set_entry_body", "entries", "Write an entry's page", false},
    {"move_entry", "entries", "Move an entry under another", false},
    {"move_entries_to_collection", "entries", "Move entries to another collection", false},
    {"set_relation", "entries", "Link entries", false},
    {"add_file", "entries", "Attach a file to an entry", false},
    {"duplicate_entry", "entries", "Duplicate an entry", false},
    {"delete_entry", "trash", "Move an entry to the Trash", false},
    {"delete_chat", "trash", "Move a chat to the Trash", false},
    {"delete_global_collection", "trash", "Move a global collection to the Trash", false},
    {"create_collection", "structure", "Make a collection", false},
    {"update_collection", "structure", "Change a collection", false},
    {"add_property", "structure", "Add a property", false},
    {"rename_property", "structure", "Rename a property", false},
    {"set_property_config", "structure", "Change a property's settings", false},
    {"delete_property", "structure", "Move a property to the Trash", false},
    {"reorder_properties", "structure", "Reorder properties", false},
    {"rename_tag_option", "structure", "Rename a tag option", false},
    {"delete_tag_option", "structure", "Remove a tag option", false},
    {"manage_view", "structure", "Make or change a view", false},
    {"create_global_collection", "structure", "Make a global collection", false},
    {"install_setup", "structure", "Install a setup pack", false},
    {"delete_collection", "trash_collections", "Move a collection to the Trash", false},
    {"set_automation", "automations", "Make or change an automation", false},
    {"set_automation_enabled", "automations", "Switch an automation on or off", false},
    {"delete_automation", "automations", "Delete an automation", false},
    {"set_setting", "settings", "Change a setting", false},
    {"set_favorite", "settings", "Add or remove a favorite", false},
    {"list_memory", "memory_skills", "See what the AI remembers", true},
    {"save_memory", "memory_skills", "Remember a fact about you", false},
    {"forget_memory", "memory_skills", "Forget a fact", false},
    {"undo", "undo", "Undo a change", false},
    {"restore_item", "undo", "Restore from the Trash", false},
}};

// The last value is the level that holds when nothing was chosen. Moving one entry to the Trash is
// allowed by default, for example, while moving a whole collection there asks first. The count
// follows the same rule as that of kTools.
constexpr std::array<PermissionGroupInfo, 10> kGroups = {{
    {"read", "Read my data", PermissionLevel::Allow},
    {"entries", "Add and change entries", PermissionLevel::Allow},
    {"trash", "Move to the Trash", PermissionLevel::Allow},
    {"structure", "Change collections, properties and views", PermissionLevel::Allow},
    {"trash_collections", "Move collections to the Trash", PermissionLevel::Ask},
    {"automations", "Automations", PermissionLevel::Ask},
    {"settings", "Settings and the look", PermissionLevel::Allow},
    {"memory_skills", "Memory and skills", PermissionLevel::Allow},
    {"always_read", "What every AI always reads", PermissionLevel::Ask},
    {"undo", "Undo", PermissionLevel::Allow},
}};

// The position of each word is the numeric value of its level (Allow 0, Ask 1, Never 2), and both
// conversions below rest on that. A change in the order of PermissionLevel needs the same change
// here.
constexpr std::array<std::string_view, 3> kLevelWords = {"allow", "ask", "never"};

}  // namespace

// The level must be one of the three named values, because the index is not checked against the
// array's size.
std::string_view permission_level_word(PermissionLevel level) { return kLevelWords[static_cast<size_t>(level)]; }

// The reverse of permission_level_word: "never" matches at index 2, which is cast back to Never.
// The comparison is byte for byte, so "Never" matches nothing.
std::optional<PermissionLevel> permission_level_from_word(std::string_view word) {
  for (size_t i = 0; i < kLevelWords.size(); ++i) {
    if (kLevelWords[i] == word) return static_cast<PermissionLevel>(i);
  }
  return std::nullopt;
}

std::span<const ToolInfo> tool_catalogue() { return kTools; }

std::span<const PermissionGroupInfo> permission_groups() { return kGroups; }

const ToolInfo* find_tool_info(std::string_view name) {
  // The loop must run by reference: a copy would be gone on return, and the address would not
  // point into kTools. The first match wins, so each name should occur once.
  for (const ToolInfo& t : kTools) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

const PermissionGroupInfo* permission_group_info(std::string_view name) {
  for (const PermissionGroupInfo& g : kGroups) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

bool is_destructive_tool(std::string_view name) {
  const ToolInfo* tool = find_tool_info(name);
  // This comes before the name rules, so an unknown name such as "delete_everything" gives false
  // in spite of its beginning.
  if (tool == nullptr || tool->read_only) return false;
  // The prefix catches deletions that sit in other groups, such as delete_property in "structure"
  // and delete_automation in "automations". The last two tools match neither a trash group nor the
  // prefix and are named one by one; a new tool of that kind has to be added here. update_entry
  // meets none of the conditions and gives false.
  return tool->group == "trash" || tool->group == "trash_collections" || name.starts_with("delete_") ||
         name == "set_setting" || name == "forget_memory";
}

}  // namespace tw::schema
