// Positions in a rich-text rope in each of its units, and the queries of the movable list by
// all items or by alive items only. A style anchor counts as one entity and as nothing in the
// other units; a byte or UTF-16 offset inside a character converts to the whole characters
// before it.
#pragma once

#include <cstdint>
#include <optional>

#include "crdt/btree/instances.h"

namespace vorn {

enum class PosType : std::uint8_t { Bytes = 0, Unicode = 1, Utf16 = 2, Event = 3, Entity = 4 };

// Characters of `chunk` before `offset` counted in `unit`, and the reverse.
std::uint64_t chars_from_unit(const TextChunk& chunk, std::uint64_t offset, PosType unit);
std::uint64_t unit_from_chars(const TextChunk& chunk, std::uint64_t chars, PosType unit);

std::uint64_t pos_field(const PosCache& c, PosType unit);

// Descends by `unit` and applies the rope's rule at the element; the result's offset is in
// Unicode characters.
std::optional<QueryResult> query_rope(const RichtextRope& rope, std::uint64_t pos, PosType unit);

// A query that also counts the position in a second unit: `index` sums the second unit over
// everything before the result, plus the element's part before the offset. Meant for positions
// inside the rope; at or past the end the count is not meaningful.
struct IndexedQuery {
  std::optional<QueryResult> result;
  std::uint64_t index = 0;
};

// Descends by `unit` as query_rope does and counts `index` (entities, or Unicode characters for an
// entity descent).
IndexedQuery query_rope_indexed(const RichtextRope& rope, std::uint64_t pos, PosType unit, PosType index);

// The position of a cursor (offset in Unicode characters) in `unit`.
std::uint64_t rope_prefix_len(const RichtextRope& rope, TreeCursor cursor, PosType unit);

// Movable-list queries: by every slot, or by the slots an element points at.
std::optional<QueryResult> query_movable_all(const MovableListTree& list, std::uint64_t pos);
std::optional<QueryResult> query_movable_alive(const MovableListTree& list, std::uint64_t pos);

}  // namespace vorn
