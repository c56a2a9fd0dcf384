// The cases of the four global collection commands: create one, change it, move it to the Trash
// and back. A global collection shows entries of several collections and holds none of its
// own, so these cases check less than the collection cases: no privacy gate, no protected
// choice, no Trash check on an update (one in the Trash is changed and stays there), no name
// check and no banner version check. Each writes the one global_collection row through
// apply_row_changes; the log line names no collection.
#pragma once

#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/collection_commands.h"

namespace tw::core {

struct OpenWrite;

Result<void> create_global_collection(OpenWrite& write, const CreateGlobalCollection& payload);
Result<void> update_global_collection(OpenWrite& write, const UpdateGlobalCollection& payload);
// deleteGlobalCollection with `to_trash` set, restoreGlobalCollection with it clear; one
// already in the asked state is success with nothing written.
Result<void> trash_or_restore_global_collection(OpenWrite& write, std::string_view id, bool to_trash);

}  // namespace tw::core
