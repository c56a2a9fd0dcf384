// The two pieces of the Myers sequence diff whose design is fixed: the middle-snake search, which
// finds where an optimal edit path crosses the middle of the edit graph by searching from both
// ends at once, and the length of the equal tail of two sequences. Elements are 32-bit values
// compared for equality. The search may give up once a time limit, measured on a steady clock,
// has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "crdt/common/uninitialized_allocator.h"

namespace vorn {

// Per-diagonal furthest x, diagonal k at position offset + k. Reused by the caller across the
// recursion; only the diagonals touched are meaningful. Left uninitialised: the search reads only
// diagonals it wrote earlier in the same call, so arrays sized for whole texts never touch the
// pages a short search does not reach.
struct DiagonalArray {
  std::vector<std::size_t, UninitializedAllocator<std::size_t>> v;
  std::ptrdiff_t offset = 0;
  std::size_t& at(std::ptrdiff_t k);
};

struct IndexRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

struct TimeLimit {
  std::chrono::steady_clock::time_point start;
  std::chrono::duration<double, std::milli> limit;
  bool passed() const { return std::chrono::steady_clock::now() - start > limit; }
};

struct SnakeSearch {
  enum class Kind { Found, Exhausted, TimedOut };
  Kind kind = Kind::Exhausted;
  std::size_t d = 0;
  std::size_t old_index = 0;  // absolute, where the middle snake begins
  std::size_t new_index = 0;
  friend bool operator==(const SnakeSearch&, const SnakeSearch&) = default;
};

std::size_t common_suffix_length(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);
std::size_t common_prefix_length(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

// The ranges lie inside their sequences and the arrays cover every diagonal −d_max … d_max
// (d_max = ceil((n + m) / 2)); a breach is a fault of the caller.
SnakeSearch middle_snake(const std::optional<TimeLimit>& limit, std::span<const std::uint32_t> old_seq,
                         IndexRange old_range, std::span<const std::uint32_t> new_seq, IndexRange new_range,
                         DiagonalArray& vf, DiagonalArray& vb);

}  // namespace vorn
