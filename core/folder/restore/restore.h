// Restoring an account from a visible folder into the account open now: the folder is checked,
// a complete copy of its account is built in a staging folder (from its database with the files
// edited since, or from its files alone), the difference is planned as one batch that only adds
// and changes, missing attachment files are copied under the app data folder's "Attachments",
// and the batch is applied as one change group. Nothing in the open account changes before that
// last step, and a dry run stops before it. The staging folder goes whatever the outcome.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/restore/restore_options.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::core {
class Engine;
struct Actor;
}  // namespace tw::core

namespace tw::folder {

// Points at which a test can stop a restore; empty hooks do nothing.
struct RestoreHooks {
  std::function<void()> after_attachments;  // the files are written, the batch not yet applied
};

// Restores `folder` into `engine` as `caller`. The report says what came back (or would, on a
// dry run); "group" is set only when a batch was applied.
RestoreResult<RestoreReport> restore_from_folder(core::Engine& engine, const core::Actor& caller,
                                                 const std::filesystem::path& folder, const RestoreOptions& options,
                                                 const RestoreHooks& hooks = {});

// Applies the planned commands as one change group with the source label "restore", made as
// `caller` with the reason note "restore from the folder {folder_text}" (its other reason
// fields kept); answers the new group's id.
Result<std::string> apply_restore_batch(core::Engine& engine, const core::Actor& caller, std::string_view folder_text,
                                        std::vector<core::Command> commands);

// Whether `<dot_folder>/e2e-recovery.json` is a regular file (not a folder, not a link).
bool has_recovery_file(const std::filesystem::path& dot_folder);

// The reason note of a restore's batch.
std::string restore_reason_note(std::string_view folder_text);


}  // namespace tw::folder
