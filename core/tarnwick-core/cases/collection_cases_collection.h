// The cases of the four collection commands: create a collection, change it, move it to the
// Trash and back. Each runs inside the open write (after the checks before each command),
// writes the one collection row through apply_row_changes and names the collection on the
// command's log line. Moving a collection to the Trash and back changes that row alone: its
// entries, properties, values and documents stay as they are.
#pragma once

#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/collection_commands.h"

namespace tw::core {

struct OpenWrite;

Result<void> create_collection(OpenWrite& write, const CreateCollection& payload);
Result<void> update_collection(OpenWrite& write, const UpdateCollection& payload);
// deleteCollection with `to_trash` set, restoreCollection with it clear. A collection already in
// the asked state is success with nothing written.
Result<void> trash_or_restore_collection(OpenWrite& write, std::string_view id, bool to_trash);

}  // namespace tw::core
