/*
 * Searches the edit graph from both ends in rounds of d edits, forward first and then backward.
 * Diagonal k is x - y; `vf` holds the furthest x from the start and `vb` the furthest x counted
 * from the end, so forward diagonal k faces backward diagonal delta - k. The paths meet once their
 * two x values add up to at least n.
 */
#include "crdt/diff/middle_snake.h"

#include <cstring>

#include "crdt/common/fault.h"

namespace vorn {

std::size_t& DiagonalArray::at(std::ptrdiff_t k) {
  // Diagonals may be negative; with offset 4, k = -3 lands at index 1. The sign is tested before
  // the cast to unsigned.
  const std::ptrdiff_t i = offset + k;
  check(i >= 0 && static_cast<std::size_t>(i) < v.size(), "index out of bounds: diagonal outside its array");
  return v[static_cast<std::size_t>(i)];
}

std::size_t common_suffix_length(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  // When a block differs or fewer than four elements remain, the single steps find the exact end:
  // with 6 elements and 5 equal at the tail, one block gives 4 and one step gives 5.
  std::size_t i = 0;
  // Four elements (16 bytes) at a time while they agree.
  while (i + 4 <= n && std::memcmp(a.data() + a.size() - i - 4, b.data() + b.size() - i - 4, 16) == 0) i += 4;
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

std::size_t common_prefix_length(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i + 4 <= n && std::memcmp(a.data() + i, b.data() + i, 16) == 0) i += 4;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

SnakeSearch middle_snake(const std::optional<TimeLimit>& limit, std::span<const std::uint32_t> old_seq,
                         IndexRange old_range, std::span<const std::uint32_t> new_seq, IndexRange new_range,
                         DiagonalArray& vf, DiagonalArray& vb) {
  check(old_range.start <= old_range.end && old_range.end <= old_seq.size() && new_range.start <= new_range.end &&
            new_range.end <= new_seq.size(),
        "range end index out of range for slice");
  const std::size_t n = old_range.end - old_range.start;
  const std::size_t m = new_range.end - new_range.start;
  const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(m);
  const bool odd = (delta & 1) != 0;
  const std::size_t d_max = n + m - (n + m) / 2;
  check(vf.v.size() > d_max, "assertion failed: vf.len() >= d_max");
  check(vb.v.size() > d_max, "assertion failed: vb.len() >= d_max");
  // Seeds round 0, where k = 0 takes its x from diagonal 1.
  vf.at(1) = 0;
  vb.at(1) = 0;
  const auto old_at = old_seq.subspan(old_range.start, n);
  const auto new_at = new_seq.subspan(new_range.start, m);

  for (std::ptrdiff_t d = 0; d <= static_cast<std::ptrdiff_t>(d_max); ++d) {
    for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
      // Takes the neighbour that reaches further: from k + 1 x stays (an insertion), from k - 1 it
      // grows by one (a deletion). Steps of 2 keep both neighbours at the previous round's values,
      // so one array is enough.
      std::size_t x = (k == -d || (k != d && vf.at(k - 1) < vf.at(k + 1))) ? vf.at(k + 1) : vf.at(k - 1) + 1;
      const std::ptrdiff_t y0 = static_cast<std::ptrdiff_t>(x) - k;
      const std::size_t x0 = x;
      if (x < n && y0 >= 0 && static_cast<std::size_t>(y0) < m) {
        x += common_prefix_length(old_at.subspan(x), new_at.subspan(static_cast<std::size_t>(y0)));
      }
      vf.at(k) = x;
      // With an odd delta the total is 2d - 1 edits, so the facing backward diagonal must come
      // from round d - 1. For [1,2,3] and [1,3], round 1 has vf(1) = 3 and vb(0) = 1; 4 >= 3
      // reports the snake at (2, 1).
      if (odd && std::abs(k - delta) <= d - 1 && vf.at(k) + vb.at(delta - k) >= n) {
        return {SnakeSearch::Kind::Found, static_cast<std::size_t>(d), old_range.start + x0,
                new_range.start + static_cast<std::size_t>(y0)};
      }
      if (limit && limit->passed()) return {SnakeSearch::Kind::TimedOut};
    }
    for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
      std::size_t x = (k == -d || (k != d && vb.at(k - 1) < vb.at(k + 1))) ? vb.at(k + 1) : vb.at(k - 1) + 1;
      std::ptrdiff_t y = static_cast<std::ptrdiff_t>(x) - k;
      if (x < n && y >= 0 && static_cast<std::size_t>(y) < m) {
        const std::size_t s =
            common_suffix_length(old_at.first(n - x), new_at.first(m - static_cast<std::size_t>(y)));
        x += s;
        y += static_cast<std::ptrdiff_t>(s);
      }
      vb.at(k) = x;
      // With an even delta both sides have made d edits. Here x already includes the matched run,
      // so counting back from the ends gives where the snake begins.
      if (!odd && std::abs(k - delta) <= d && vb.at(k) + vf.at(delta - k) >= n) {
        return {SnakeSearch::Kind::Found, static_cast<std::size_t>(d), old_range.end - x,
                new_range.end - static_cast<std::size_t>(y)};
      }
      if (limit && limit->passed()) return {SnakeSearch::Kind::TimedOut};
    }
  }
  return {SnakeSearch::Kind::Exhausted};
}

}  // namespace vorn
