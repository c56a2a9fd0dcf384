// The cases of the four tag commands over the one global pool of tags: create a tag, change
// it, move it to the Trash and back. Tags have no AI choice and pass no privacy gate; the log
// line of a tag command names no collection.
//
// Moving a tag to the Trash also takes its id out of the tag lists of every collection and
// global collection, each list a row change of the same command, so undoing the command's
// group puts the lists back. Restoring a tag clears its deleted_at only: the lists stay as
// they are. Members of kind tag and the tag options of properties are never touched here.
#pragma once

#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/tag_commands.h"

namespace tw::core {

struct OpenWrite;

Result<void> create_tag(OpenWrite& write, const CreateTag& payload);
Result<void> update_tag(OpenWrite& write, const UpdateTag& payload);
// deleteTag with `to_trash` set, restoreTag with it clear; a tag already in the asked state is
// success with nothing written.
Result<void> trash_or_restore_tag(OpenWrite& write, std::string_view id, bool to_trash);
// Removes every element equal to the id from the tag lists of all collections and global
// collections (those in the Trash too), writing each changed row with a new updated_at.
Result<void> remove_tag_from_collections(OpenWrite& write, std::string_view tag_id);

}  // namespace tw::core
