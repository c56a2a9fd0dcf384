// Making a folder worker and starting it up. The set-up runs on the starter's thread, before the
// folder thread exists: it prepares the folder, reads the manifest and the whole account, and
// settles the Read-only switch. The start-up runs on the folder thread before its loop: it
// clears what an interrupted run left (temporary files), adopts the names the files already
// have, keeps `CLAUDE.md`, and runs the first full round.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/thread/round.h"
#include "core/folder/worker/folder_config.h"
#include "core/folder/worker/worker_state.h"
#include "core/platform/clock.h"

namespace tw::core {
class Engine;
}

namespace tw::folder {

struct SharedFolderStatus;

// What `CLAUDE.md` says: it only points its readers at `AGENTS.md`.
inline constexpr std::string_view kClaudeFileText =
    "# Your Tarnwick folder\n\nThe map of this folder is in AGENTS.md, imported here:\n@AGENTS.md\n";
inline constexpr std::string_view kClaudeFilePath = "CLAUDE.md";

// How far below the folder the start-up looks for leftover temporary files.
inline constexpr int kTempSweepDepth = 4;

// The worker for `config`: creates `.tarnwick`, `Collections` and `Settings`, makes sure the
// request key exists (when a data or app data folder is named), reads the manifest (a bad one
// starts empty and is noted as the problem "manifest"), subscribes the worker to the engine's
// log lines, reads the whole account as the folder actor and settles Read-only. `clock` is the
// worker's clock (the computer's when null). Fails with the I/O error of making or resolving the
// folder, or the engine's error of reading the account; a failed set-up leaves no subscription.
FolderResult<FolderWorker> folder_thread_setup(core::Engine& engine, FolderConfig config,
                                               std::shared_ptr<SharedFolderStatus> shared_status, std::string token,
                                               platform::Clock* clock = nullptr);

// The Read-only switch as the folder's `.tarnwick/settings.json` sets it: true only when the
// file is a JSON object whose "readOnly" is true.
bool read_only_from_settings_file(const std::filesystem::path& folder_root);

// Removes every plain file whose name ends with ".twk-tmp" down to kTempSweepDepth levels below
// the folder, following no link and skipping what cannot be read; failures are ignored. How many
// were removed.
size_t sweep_temp_files(const std::filesystem::path& folder_root);

// Adopts the collection folder names and entry file names the manifest's records give, so that
// a restart keeps every file where it is.
void adopt_manifest_names(const FolderModel& model, const ManifestIndex& manifest, FolderNames& names);

// Records the files a worker wrote but was stopped before recording (a kill between a write and
// the manifest's save): a plain file at the path of an item that has no recorded file, whose
// bytes are exactly the item's file now, and a sealed file that opens to an entry's or chat's
// copy that has none. So the next round neither reads them back as the person's edits nor seals
// a second copy under a longer name. Anything else is left to the round. How many were recorded.
size_t adopt_unrecorded_files(FolderWorker& worker);

// Writes `CLAUDE.md` when it is missing, or when the folder wrote it, it was not edited since,
// and its text is not the current one; a file the person wrote or edited is left alone.
void keep_claude_file(FolderWorker& worker);

// The start-up steps before the first round: sweep, adopt names, claim names, adopt unrecorded
// files, `CLAUDE.md`.
void prepare_folder_start(FolderWorker& worker);

// The whole start-up: `prepare_folder_start`, then the first full round, whose summary it gives.
RoundSummary folder_start_up(FolderWorker& worker);

}  // namespace tw::folder
