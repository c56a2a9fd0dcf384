// How the person's choices in the setting "security" turn a tool or a permission group and an
// AI key ("agent", "twk", "mcp:<client>", "paired:<id>", "unpaired") into allow, ask or never.
//
// The document is read as it stands, path by path: a missing setting is a null document, and
// any value of an unexpected type is treated as not set, so one odd value never hides the
// person's other choices. Where the settings say nothing, each group has its default.
//
// Under "/ai/permissions":
//   "tools", "groups"  objects from tool or group name to a level word
//   "ais"              records of single AIs: "allowed", "own", "tools", "groups"
//   "newOutsideAis"    "careful" puts AIs without a key under the careful rule
// and "/ai/collections", "/ai/automations" (booleans) lift the defaults of the two groups that
// ask first.
//
// The command line ("twk"), every MCP client ("mcp:...") and "unpaired" share the record
// "unpaired"; the command line and each client may also have an own record under their exact
// key, which can only make a level stricter (or bar the AI).
#pragma once

#include <optional>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/permissions/tool_catalogue.h"

namespace tw::schema {

// "unpaired" for "twk", "unpaired" and every key beginning "mcp:"; the key itself otherwise.
std::string_view permission_record_key(std::string_view ai_key);
// Whether the key is "twk", "unpaired" or begins with "mcp:".
bool is_outside_program_key(std::string_view ai_key);

// The JSON object under "/ai/permissions" -> "ais" at the key's shared record key; null when
// there is none or it is no object. Points into `security`.
const json::Value* ai_record(const json::Value& security, std::string_view ai_key);
// The object under "ais" at the key itself, only for "twk" and "mcp:..." keys; else null.
const json::Value* own_ai_record(const json::Value& security, std::string_view ai_key);

// Whether the AI may use the data at all: not when its shared record says "allowed": false;
// else not when its own record says so.
bool is_ai_allowed(const json::Value& security, std::string_view ai_key);

enum class PermissionRule : uint8_t {
  Own,       // the shared record has "own": true: its choices come first
  Careful,   // an AI without a key under "newOutsideAis": "careful": read allowed, all else asks
  Standard,  // the person's general choices and the group defaults
};

struct AiPermissionPolicy {
  PermissionRule rule = PermissionRule::Standard;
  const json::Value* record = nullptr;  // the shared record, when there is one; points into the document
};

AiPermissionPolicy ai_permission_policy(const json::Value& security, std::string_view ai_key);

// The group's level under the standard rule: the person's word for the group, else the default
// (allow for automations and trash_collections when their switch is on).
PermissionLevel group_default_permission(const json::Value& security, const PermissionGroupInfo& group);

// The level of one tool for one AI. An unknown tool is never.
PermissionLevel tool_permission(const json::Value& security, std::string_view ai_key, std::string_view tool);
// The level of one group for one AI. An unknown group is never; tool choices play no part.
PermissionLevel group_permission(const json::Value& security, std::string_view ai_key, std::string_view group);

// The memory switch "/memory/useMemory" of the setting "ai": only a boolean false turns AI
// memory off; no setting, no switch or a value of another type leaves it on.
bool memory_enabled(const std::optional<json::Value>& ai_setting);

}  // namespace tw::schema
