// Every container an operation creates enters the arena with a link to the operation's
// container and a depth one below it, whenever a change enters the op log or its operations are
// decoded from a block.
#pragma once

#include "crdt/arena/shared_arena.h"
#include "crdt/op/change_op.h"

namespace vorn {

// Fails only when the arena cannot take another container.
Status register_created_children(const SharedArena& arena, const ChangeOp& op);

}  // namespace vorn
