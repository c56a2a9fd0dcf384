/*
 * Turns the person's "security" document, an AI key and a tool or group name into a level.
 * tool_permission and group_permission first let ai_permission_policy pick the rule, then read a
 * level under that rule, fall back to the general words and group defaults where it says nothing,
 * and last let the own record tighten the result. is_ai_allowed is answered apart from the levels,
 * which take no account of it, so a caller needs both answers. Nothing is stored between calls.
 */
#include "core/schema/permissions/ai_permissions.h"

#include <algorithm>

namespace tw::schema {
namespace {

// Both a record key and an AI key in its own right, so is_outside_program_key compares with it
// too.
constexpr std::string_view kShared = "unpaired";

// Null goes in and comes out, so lookups can be nested without a check at each step; a path that
// breaks off anywhere ends as null.
const json::Value* member(const json::Value* v, std::string_view key) {
  return v != nullptr ? v->find(key) : nullptr;
}

const json::Value* permissions_of(const json::Value& security) { return member(security.find("ai"), "permissions"); }

// Not the opposite of is_false: for a missing value or the text "true" both answer false, so each
// caller's default stays in force.
bool is_true(const json::Value* v) { return v != nullptr && v->is_bool() && v->as_bool(); }
bool is_false(const json::Value* v) { return v != nullptr && v->is_bool() && !v->as_bool(); }

const json::Value* as_object(const json::Value* v) { return v != nullptr && v->is_object() ? v : nullptr; }

// The level word under `name` in `object`: exactly "allow", "ask" or "never", else nothing.
std::optional<PermissionLevel> level_word(const json::Value* object, std::string_view name) {
  const json::Value* v = member(object, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return permission_level_from_word(v->as_string());
}

// The tool's word comes before its group's within one record. A null record gives nothing.
std::optional<PermissionLevel> record_tool_word(const json::Value* record, const ToolInfo& tool) {
  if (auto l = level_word(member(record, "tools"), tool.name)) return l;
  return level_word(member(record, "groups"), tool.group);
}

// The own record of a command line or MCP client, when it asks for its choices to apply.
const json::Value* tightening_record(const json::Value& security, std::string_view ai_key) {
  const json::Value* own = own_ai_record(security, ai_key);
  return is_true(member(own, "own")) ? own : nullptr;
}

// An own record's word can only make a level stricter.
PermissionLevel tighten(PermissionLevel level, std::optional<PermissionLevel> word) {
  // Relies on the levels being declared from lenient to strict: max(Allow, Ask) is Ask and
  // max(Never, Ask) stays Never. Another order of the enum would let an own record loosen a level.
  return word ? std::max(level, *word) : level;
}

// The name is compared whole, so the group "always_read" asks here.
PermissionLevel careful_level(std::string_view group) {
  return group == "read" ? PermissionLevel::Allow : PermissionLevel::Ask;
}

}  // namespace

// The result may be a view of `ai_key` itself, so it must not outlive the caller's text.
std::string_view permission_record_key(std::string_view ai_key) {
  return is_outside_program_key(ai_key) ? kShared : ai_key;
}

bool is_outside_program_key(std::string_view ai_key) {
  return ai_key == "twk" || ai_key == kShared || ai_key.starts_with("mcp:");
}

const json::Value* ai_record(const json::Value& security, std::string_view ai_key) {
  return as_object(member(member(permissions_of(security), "ais"), permission_record_key(ai_key)));
}

const json::Value* own_ai_record(const json::Value& security, std::string_view ai_key) {
  // For other keys, "unpaired" included, ai_record already finds the record under the key itself.
  if (ai_key != "twk" && !ai_key.starts_with("mcp:")) return nullptr;
  return as_object(member(member(permissions_of(security), "ais"), ai_key));
}

bool is_ai_allowed(const json::Value& security, std::string_view ai_key) {
  // Either record is enough to bar, and "allowed" counts whatever the record's "own" says.
  if (is_false(member(ai_record(security, ai_key), "allowed"))) return false;
  return !is_false(member(own_ai_record(security, ai_key), "allowed"));
}

AiPermissionPolicy ai_permission_policy(const json::Value& security, std::string_view ai_key) {
  const json::Value* record = ai_record(security, ai_key);
  // Tested before the careful rule, so a shared record with "own": true takes outside programs out
  // of it.
  if (is_true(member(record, "own"))) return {PermissionRule::Own, record};
  const json::Value* outside = member(permissions_of(security), "newOutsideAis");
  if (is_outside_program_key(ai_key) && outside != nullptr && outside->is_string() && outside->as_string() == "careful") {
    return {PermissionRule::Careful, record};
  }
  return {PermissionRule::Standard, record};
}

PermissionLevel group_default_permission(const json::Value& security, const PermissionGroupInfo& group) {
  // Read before the switches, so a group word "never" holds even when the switch is on.
  if (auto l = level_word(member(permissions_of(security), "groups"), group.name)) return *l;
  const json::Value* ai = security.find("ai");
  if (group.name == "automations" && is_true(member(ai, "automations"))) return PermissionLevel::Allow;
  if (group.name == "trash_collections" && is_true(member(ai, "collections"))) return PermissionLevel::Allow;
  return group.default_level;
}

PermissionLevel tool_permission(const json::Value& security, std::string_view ai_key, std::string_view tool_name) {
  const ToolInfo* tool = find_tool_info(tool_name);
  if (tool == nullptr) return PermissionLevel::Never;
  const AiPermissionPolicy policy = ai_permission_policy(security, ai_key);
  std::optional<PermissionLevel> level;
  if (policy.rule == PermissionRule::Own) {
    // May stay empty, and then the general words below decide. An own group word still comes
    // before a general tool word: with own "read": "ask" and general "search": "allow", search
    // asks.
    level = record_tool_word(policy.record, *tool);
  } else if (policy.rule == PermissionRule::Careful) {
    level = careful_level(tool->group);
  }
  if (!level) level = level_word(member(permissions_of(security), "tools"), tool->name);
  // The dereference needs every group named by a tool in the catalogue to be a known group.
  if (!level) level = group_default_permission(security, *permission_group_info(tool->group));
  return tighten(*level, record_tool_word(tightening_record(security, ai_key), *tool));
}

PermissionLevel group_permission(const json::Value& security, std::string_view ai_key, std::string_view group_name) {
  const PermissionGroupInfo* group = permission_group_info(group_name);
  if (group == nullptr) return PermissionLevel::Never;
  const AiPermissionPolicy policy = ai_permission_policy(security, ai_key);
  // A rule without a case below would end as never.
  PermissionLevel level = PermissionLevel::Never;
  switch (policy.rule) {
    case PermissionRule::Own:
      level = level_word(member(policy.record, "groups"), group->name)
                  .value_or(group_default_permission(security, *group));
      break;
    case PermissionRule::Careful:
      level = careful_level(group->name);
      break;
    case PermissionRule::Standard:
      level = group_default_permission(security, *group);
      break;
  }
  return tighten(level, level_word(member(tightening_record(security, ai_key), "groups"), group->name));
}

bool memory_enabled(const std::optional<json::Value>& ai_setting) {
  if (!ai_setting) return true;
  const json::Value* use = member(ai_setting->find("memory"), "useMemory");
  return use == nullptr || !use->is_bool() || use->as_bool();
}

}  // namespace tw::schema
