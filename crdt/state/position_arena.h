// The position arena is one codec for tree snapshots and change blocks alike, and lives with the
// other encoders: crdt/encoding/position_arena.h.
#pragma once

#include "crdt/encoding/position_arena.h"
