// The person's Allow / Ask first / Never per AI, per tool and per permission group, as the
// engine applies it: before every AI-facing read, and after the commands of an AI's batch or
// undo ran inside the write (a refusal rolls the write back). Only AI callers are checked; the
// person, the folder, the importer and automations pass.
//
// The choices themselves and how they resolve are the permission model's
// (core/schema/permissions/); this file decides from its answers and the approval grants, and
// builds the texts the AI and the app see.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/schema/permissions/tool_catalogue.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

using PermissionState = schema::PermissionLevel;

inline constexpr std::string_view kAiPermissionsPlace = "Settings → Security → AI permissions";

// One permission a check looked at: a tool by name or a group by id, with its state.
struct ConsultedPermission {
  std::string id;
  bool is_tool = false;
  PermissionState state = PermissionState::Allow;
  // "tool:<name>" or "group:<id>".
  std::string key() const;
};

// The document of the setting "security"; null when there is none or its JSON cannot be read.
Result<json::Value> read_security_settings(Connection& conn);

// The name messages use for the calling AI.
std::string ai_display_name(const Actor& caller);
// The refusal of an AI the person switched off, with the switch to turn it back on.
EngineError ai_switched_off_refusal(const Actor& caller, std::string_view ai_key);
// The settings hint of a consulted permission.
PermissionAsk permission_ask_for(const ConsultedPermission& permission);
PermissionAsk group_permission_ask(std::string_view group);

// Clears this thread's noted groups and skill-use mark; every write starts with it.
void reset_permission_context();

// Before an AI-facing read: nothing, or the refusal or question.
Result<void> check_read_permission(Connection& conn, const Actor& caller);
// After the commands of a batch ran (or, with no commands, after an undo).
Result<void> check_change_permissions(Connection& conn, const Actor& caller, const std::vector<Command>& commands);
// The decision over what a check consulted, in its order; an ask comes with the batch summary.
Result<void> decide_permissions(const Actor& caller, const std::vector<ConsultedPermission>& consulted,
                                Connection& conn, const std::vector<Command>& commands);

// An Ask first the engine raises by itself for `tool`, whatever the person set: the question
// (with `summary` on the card) unless the caller's grants for the tool already answer it. Only
// inside the approval grants of a host read.
Result<void> ask_first_for_tool(const Actor& caller, std::string_view tool, std::string summary);

// The permission group a command's change belongs to; reads the entry (and its collection) it
// names for the commands whose group depends on it.
Result<std::string_view> command_permission_group(Connection& conn, const Command& command);

}  // namespace tw::core
