// Keeping `AGENTS.md` at the folder's root: the brief for AI agents with the person's Extra
// notes. The person may edit the notes between the two marker lines; such an edit is saved into
// the setting "brief" and the file is written again. Any other edit is put back and the
// person's version kept as a conflict copy (in Read-only every edit is). A brief that cannot be
// built leaves the file on disk as it is and the problem "brief:build".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tools/brief/brief_file.h"

namespace tw::core {
class Engine;
struct Actor;
}  // namespace tw::core

namespace tw::folder {

struct FolderWorker;

// Builds the brief's parts for `caller` (client "twk", for the folder). The worker holds one in
// its "AGENTS.md" section; without one, building fails with kBriefNotBuiltMessage.
using BriefBuilder =
    std::function<Result<std::vector<tools::BriefPart>>(core::Engine& engine, const core::Actor& caller)>;

inline constexpr std::string_view kBriefNotBuiltMessage = "The brief for AI agents is not part of this build.";

// Rebuilds and writes `AGENTS.md` when the round is full or `agents_dirty` is set (the caller
// decides; the flag is cleared here first). `now_ms` is the round's time (UTC ms).
void refresh_agents_file(FolderWorker& worker, int64_t now_ms);

// The file's text with the Extra notes section cut out (from the start marker up to the end
// marker), line ends and trailing white space normalised, for telling whether an edit touched
// anything outside the notes.
std::string text_outside_notes(std::string_view text);

}  // namespace tw::folder
