// Who makes a change (the kind of caller) and the AI working mode in force. These closed
// enumerations travel inside errors and log lines, so they live at the bottom of the tree.
#pragma once

#include <optional>
#include <string_view>

namespace tw::schema {

enum class ActorKind { User, Ai, Twk, Mcp, Folder, Import, Automation };

// Stored and shown as lower case ("user", "ai", ...).
std::string_view actor_kind_text(ActorKind kind);
std::optional<ActorKind> actor_kind_from_name(std::string_view text);
std::string_view actor_kind_debug_name(ActorKind kind);

enum class AiMode { Auto, AskFirst, Plan, ReadOnly };

// Stored as "auto", "ask_first", "plan", "read_only".
std::string_view ai_mode_text(AiMode mode);
std::optional<AiMode> ai_mode_from_name(std::string_view text);
std::string_view ai_mode_debug_name(AiMode mode);

}  // namespace tw::schema
