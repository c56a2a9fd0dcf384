// The setRowTimes case: the importer sets the update and Trash times of a tag, global
// collection or file record it wrote, and the Trash time of a chat message, so that they carry
// the times of the database it imports from. Every other caller is refused. A time left out
// keeps the stored one; no time can be cleared. The put is applied with the Writer's
// counts_updated_at mark, so a change of the times alone is written and logged.
#pragma once

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/trash_commands.h"

namespace tw::core {

struct OpenWrite;

Result<void> set_row_times(OpenWrite& write, const SetRowTimes& command);

}  // namespace tw::core
