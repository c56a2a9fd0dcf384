// The position arena: a list of fractional-index positions written once each, every one as the
// length of the prefix it shares with the one before and the bytes after it. Tree snapshots and
// the tree operations of a change block store their positions this way and refer to them by
// index. The writer lists positions in increasing order; the reader only needs each prefix to
// fit the position before it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crdt/common/error.h"

namespace vorn {

struct PositionRow {
  std::uint64_t common_prefix_len = 0;
  std::vector<std::uint8_t> rest;
  friend bool operator==(const PositionRow&, const PositionRow&) = default;
};

// Never empty: a list without positions is still a record of one empty table.
std::vector<std::uint8_t> encode_position_arena(std::span<const std::vector<std::uint8_t>> positions);
// Empty bytes give no rows (a change block without tree positions).
Result<std::vector<PositionRow>> decode_position_arena(std::span<const std::uint8_t> bytes);
// As `decode_position_arena`, but empty bytes are a truncated arena like any other.
Result<std::vector<PositionRow>> decode_position_rows(std::span<const std::uint8_t> bytes);
// Each row repeats a prefix of the position before it, so a few bytes per row can ask for a
// quadratic amount of memory. No real tree comes near a gigabyte of positions; past `max_bytes`
// the arena is refused as damaged rather than exhausting memory.
inline constexpr std::uint64_t kMaxExpandedPositionBytes = std::uint64_t{1} << 30;
Result<std::vector<std::vector<std::uint8_t>>> expand_position_arena(
    std::span<const PositionRow> rows, std::uint64_t max_bytes = kMaxExpandedPositionBytes);

}  // namespace vorn
