// What the command line asks of other parts of the program: problem reports, relocating data and
// the key store, which this build does not hold yet, and the brief, the update status, cloud
// sync and the visible folder's report and guard, which it does. Each is a narrow seam under
// the name its callers use: where doing nothing is the true outcome on a computer where the part
// never ran (no sync set up, no report queued), it does nothing; where the caller needs a
// result, it answers none or fails with an error that says the part is not in this build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

// The error of a command whose handler is not in this build: code invalid, nothing changed.
EngineError not_in_this_build(std::string_view what);

// One sync round (6 s) before a command when this computer syncs through twk, saying on
// standard error when it could not sync (cloudsync/sync_around.h); never fails the command.
void sync_before_command_and_report(core::Engine& engine);
// One sync round after a successful write, and a folder round (folder_round_once) when it synced.
void sync_after_write(core::Engine& engine);
// Queues a health report of the sync state when one is due (health/sync_report.h); never fails.
void queue_health_report(core::Engine& engine);

// The brief every AI reads first, as the caller's own AI may read it (no AI named, no folder
// part), as Markdown: the parts joined. When it cannot be built, the MCP server's initialize
// sends its fixed instructions instead.
Result<std::string> brief_markdown_text(core::Engine& engine, const core::Actor& caller, bool incognito);
// The same brief in its JSON form: {"parts": [{"chars", "id", "text", "title"}], "text"}.
Result<json::Value> brief_json_value(core::Engine& engine, const core::Actor& caller, bool incognito);

// The JSON value of the update resource and of "updates" in `twk status`: the update status
// (update/update_notice.h).
json::Value updates_resource_value();
// "cloud" of `twk status`: where Cloud Sync stands on this computer (cloudsync/cloud_status.h).
json::Value cloud_status(core::Engine& engine);
// The folder section of `twk status` and `twk doctor`: the visible folder's place, its owner and
// its last status, read from its files.
json::Value folder_status_section();

// Refuses when the data folder holds no database while the visible folder shows the account
// exists (its own database, or a manifest that records entry files); the refusal's text comes
// without its closing full stop, for the caller to go on.
Result<void> guard_new_account(const std::filesystem::path& data_folder, const std::filesystem::path& folder);

}  // namespace tw::cli
