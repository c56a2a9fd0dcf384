// What every AI always reads: the Extra notes (the setting "brief"), the About me entry of
// Memory, the pinned skills, the Memory and Skills collections themselves and the AI
// instructions of collections. An AI's change to any of it notes the permission group
// "always_read" for the write's permission check. Also here: the one AI write that needs no
// permission, the bookkeeping of a skill's use ("Uses" one up, "Last used" now).
//
// Memory and Skills are known by name: exactly "memory" or "skills" in any ASCII case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The group an AI's change of always-read content consults.
inline constexpr std::string_view kAlwaysReadGroup = "always_read";
// A "Last used" date this close to now (either side) counts as the present use.
inline constexpr int64_t kSkillUseClockSlackMs = 600'000;

bool is_memory_or_skills_name(std::string_view name);

// The About me entry or a pinned skill, as stored now; false when the entry or its collection
// is missing.
Result<bool> is_always_read_entry(Connection& conn, std::string_view entry_id);
Result<bool> is_skill_entry(Connection& conn, std::string_view entry_id);
Result<bool> is_memory_or_skills_collection(Connection& conn, std::string_view collection_id);
Result<bool> is_memory_or_skills_property(Connection& conn, std::string_view property_id);

// Notes "always_read" when a command of the batch touches always-read content as the data
// stands now; the write path calls it before and after the commands run.
Result<void> note_always_read_for_commands(Connection& conn, const Actor& caller, const std::vector<Command>& commands);
// The same for one row change an undo is about to apply.
Result<void> note_always_read_for_undo(Connection& conn, const Actor& caller, const RowChange& change);

// Sets this thread's skill-use mark when the batch only counts a skill's use at `now_ms`, and
// clears it otherwise.
Result<void> note_skill_use_bookkeeping(Connection& conn, const Actor& caller, const std::vector<Command>& commands,
                                        int64_t now_ms);

}  // namespace tw::core
