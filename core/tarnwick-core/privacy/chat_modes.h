// The working modes of an AI and the check that holds back the changes of one working in
// ask_first, plan or read_only. The mode comes from the caller (the command line's and the MCP
// server's --mode) and, for the app's own AI, from the chat it works in, whichever is stricter;
// a chat without a mode takes the person's default from the setting "security".
//
// The modes are a promise the caller makes to the person, not a lock: a program picks its own
// --mode. They hold back what an AI does by mistake, while the privacy gate and the permission
// groups hold back what it may not do at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/actor_kind.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct Command;

// The mode that applies to a caller, with the chat it applies in (only for the app's own AI).
struct EffectiveChatMode {
  schema::AiMode mode = schema::AiMode::Auto;
  std::optional<std::string> chat_id;
  bool operator==(const EffectiveChatMode&) const = default;
};

// The stricter of two modes (auto < ask_first < plan < read_only).
schema::AiMode stricter_mode(schema::AiMode a, schema::AiMode b);

// A mode name as the person's settings may hold it: ASCII capitals and "-" for "_" forgiven.
std::optional<schema::AiMode> ai_mode_from_setting_text(std::string_view text);

// "/ai/defaultChatMode" of the setting "security", auto when it is missing or names no mode.
Result<schema::AiMode> default_chat_mode(Connection& conn);

// Auto and no chat for callers that are not AIs; the caller's own mode for twk and mcp; for the
// app's AI in a chat, the stricter of its own mode and the chat's (or the default when the chat
// is missing or has none). A chat that cannot be read is the storage error.
Result<EffectiveChatMode> effective_chat_mode(Connection& conn, const Actor& caller);

// Whether the batch (empty for an undo) may go ahead in the caller's mode. `skill_use` is
// whether this write only counts the use of a skill, which every mode lets through, as it lets
// through the filing of questions and the caller's own Connected AIs record.
Result<void> check_chat_mode(Connection& conn, const Actor& caller, const std::vector<Command>& commands,
                             bool skill_use);

// Where the person changes a chat's mode.
PermissionAsk chat_mode_permission(std::string_view chat_id);

// The operation words of the batch, each once in order of first use, at most six and then
// "{n} more", joined by ", "; "undo" for no commands.
std::string change_summary(const std::vector<Command>& commands);

}  // namespace tw::core
