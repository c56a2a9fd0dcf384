// Comparing the operations of two changes that claim the same ids, as history that arrives again
// (or from another document) is checked against what is already known. Operations of one document
// compare their container indexes; of two documents, the container ids their arenas give.
#pragma once

#include <optional>

#include "crdt/arena/shared_arena.h"
#include "crdt/change/change.h"

namespace vorn {

// With `numbers_loose`, an integer and a floating-point number of equal value compare equal.
bool values_equal(const VornValue& a, const VornValue& b, bool numbers_loose);
bool op_contents_equal(const SharedArena& arena_a, const SharedArena& arena_b, bool numbers_loose, const ChangeOp& a,
                       const ChangeOp& b);
// The first counter of [from, to) at which the two changes differ (one of them has no operation
// there, or the operations there differ), or none when they agree over the whole range.
std::optional<Counter> find_first_difference(const SharedArena& arena_a, const SharedArena& arena_b, bool numbers_loose,
                                             const Change& a, const Change& b, Counter from, Counter to);

}  // namespace vorn
