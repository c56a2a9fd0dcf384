// The fixed catalogue through which every AI and outside tool works on the data: 61 tools in
// 10 permission groups, each with the label the app shows, and the three permission levels.
// The catalogue is the same in every app; its order is the order the app lists it in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tw::schema {

// Ordered by strictness: a stricter level compares greater.
enum class PermissionLevel : uint8_t { Allow, Ask, Never };

// "allow", "ask", "never": the words the settings hold.
std::string_view permission_level_word(PermissionLevel level);
// The level of exactly one of the three words; any other text (a capital letter included) is
// no level.
std::optional<PermissionLevel> permission_level_from_word(std::string_view word);

struct ToolInfo {
  std::string_view name;
  std::string_view group;  // the name of its permission group
  std::string_view label;
  bool read_only = false;
};

struct PermissionGroupInfo {
  std::string_view name;
  std::string_view label;
  PermissionLevel default_level = PermissionLevel::Allow;  // when the person chose nothing
};

// The 61 tools, in catalogue order.
std::span<const ToolInfo> tool_catalogue();
// The 10 groups, in catalogue order. "always_read" has no tool: it is asked for by name.
std::span<const PermissionGroupInfo> permission_groups();

// Exact-name lookups; none for a name not in the catalogue.
const ToolInfo* find_tool_info(std::string_view name);
const PermissionGroupInfo* permission_group_info(std::string_view name);

// Whether a tool removes or overwrites (announced as the tool's destructive hint): never for a
// name outside the catalogue or a read-only tool; otherwise for the trash groups, names
// beginning "delete_", set_setting and forget_memory.
bool is_destructive_tool(std::string_view name);

}  // namespace tw::schema
