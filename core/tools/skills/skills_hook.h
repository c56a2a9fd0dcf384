// The step after every successful tool call by an AI: it counts the use of a skill (its "Uses"
// one up, its "Last used" now) when the call read a skill entry or handed a pinned skill's
// instructions over, and it points the AI at the skills that apply to the collections the call
// worked on, under the answer's key "read_first".
//
// Both are noted in one process-wide set of keys, so a long-lived process (the MCP server)
// counts a skill and points at it once per AI, while every command-line run starts afresh.
// Nothing removes a key. A caller that promises no changes (mode read-only or plan, or the
// read-only MCP server, which calls in mode read-only) still gets the hints but writes no count.
// Every failure inside is dropped: the answer then stays as it stood.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_def.h"

namespace tw::tools {

struct SkillInfo;

// The instructions of a pinned skill are cut to this many characters in a hint.
inline constexpr size_t kHintInstructionsChars = 15000;
// The label of the change groups that count a skill's use.
inline constexpr std::string_view kSkillUseLabel = "skill-use";

// The caller inside the process-wide keys: "chat:<chat id>" (kind ai in a chat), "agent" (kind
// ai without one), "twk", "mcp:<program>"; none for every other kind, which gets no hook.
std::optional<std::string> skill_user_key(const core::Actor& caller);

// True the first time the process sees `key` (and keeps it); false after that. Any thread.
bool note_once(std::string_view key);

// {"id", "instructions"?, "kind", "line", "title"}: "instructions" only for a pinned skill whose
// instructions are not blank, trimmed and cut to kHintInstructionsChars under a line saying
// whose rules they are.
json::Value skill_hint_json(const SkillInfo& skill);

// Counts one use of the skill for this user key, once per process: "Uses" becomes its whole part
// (never below 0) plus one, "Last used" now, as one change group labelled "skill-use". Nothing
// when the use was counted already, when there is no Skills collection, when it has neither
// property, or when the caller promises no changes. A failed read or write is the error.
Result<void> record_skill_use(ToolContext& ctx, std::string_view user_key, std::string_view skill_id);

// The hook itself; the tool framework calls it after a handler succeeded.
void run_skills_hook(ToolContext& ctx, const ToolDef& tool, json::Value& answer);

}  // namespace tw::tools
