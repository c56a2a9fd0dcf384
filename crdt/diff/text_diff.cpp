#include "crdt/diff/text_diff.h"

#include <algorithm>

#include "crdt/common/fault.h"
#include "crdt/common/utf8.h"

namespace vorn {

namespace {

enum class StepKind : std::uint8_t { Insert = 0, Delete = 1, Equal = 2 };

struct Cell {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint32_t cost = 0;
  StepKind step = StepKind::Equal;
};

// A binary min-heap on cost alone. Which of several equally cheap cells comes out first decides
// the reported script, so both directions of sifting are fixed: a cell rises only while strictly
// cheaper than its parent, and on the way down the right child wins a tie.
class OpenList {
 public:
  bool empty() const { return cells_.empty(); }
  std::size_t size() const { return cells_.size(); }

  void push(Cell c) {
    cells_.push_back(c);
    sift_up(cells_.size() - 1);
  }

  Cell pop() {
    Cell last = cells_.back();
    cells_.pop_back();
    if (cells_.empty()) return last;
    const Cell top = cells_[0];
    std::size_t hole = 0;
    const std::size_t n = cells_.size();
    while (2 * hole + 2 < n) {
      std::size_t child = 2 * hole + 1;
      if (cells_[child + 1].cost <= cells_[child].cost) ++child;
      cells_[hole] = cells_[child];
      hole = child;
    }
    if (2 * hole + 1 == n - 1) {
      cells_[hole] = cells_[n - 1];
      hole = n - 1;
    }
    cells_[hole] = last;
    sift_up(hole);
    return top;
  }

 private:
  void sift_up(std::size_t i) {
    const Cell c = cells_[i];
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (c.cost >= cells_[parent].cost) break;
      cells_[i] = cells_[parent];
      i = parent;
    }
    cells_[i] = c;
  }

  std::vector<Cell> cells_;
};

// The cheapest path from (0, 0) to (n, m): each deleted or inserted unit costs 1, each new run of
// them 8 more, each new run of equal units 1 (none at the very start). A cell is settled once, by
// whichever step first reaches it at the lowest cost. Reports the path's edits and returns true,
// or returns false (having reported nothing) past the state limit.
bool refined_search(DiffSink& sink, std::span<const std::uint32_t> old_at, std::size_t a0,
                    std::span<const std::uint32_t> new_at, std::size_t b0) {
  const auto n = static_cast<std::uint32_t>(old_at.size());
  const auto m = static_cast<std::uint32_t>(new_at.size());
  // The settled map, by cell: the area bound keeps the whole grid small, so a flat array serves.
  constexpr std::uint8_t kUnsettled = 0xFF;
  const std::uint32_t stride = m + 1;
  std::vector<std::uint8_t> settled(static_cast<std::size_t>(n + 1) * stride, kUnsettled);
  const auto slot = [&](std::uint32_t x, std::uint32_t y) -> std::uint8_t& {
    return settled[static_cast<std::size_t>(x) * stride + y];
  };
  std::size_t settled_count = 0;
  OpenList open;
  open.push({0, 0, 0, StepKind::Equal});
  while (!open.empty()) {
    const Cell c = open.pop();
    if (slot(c.x, c.y) != kUnsettled) continue;
    slot(c.x, c.y) = static_cast<std::uint8_t>(c.step);
    ++settled_count;
    if (c.x == n && c.y == m) break;
    if (settled_count + open.size() > kRefinedStateLimit) return false;
    if (c.x < n && slot(c.x + 1u, c.y) == kUnsettled) {
      open.push({static_cast<std::uint16_t>(c.x + 1), c.y, c.cost + 1 + (c.step != StepKind::Delete ? 8u : 0u),
                 StepKind::Delete});
    }
    if (c.y < m && slot(c.x, c.y + 1u) == kUnsettled) {
      open.push({c.x, static_cast<std::uint16_t>(c.y + 1), c.cost + 1 + (c.step != StepKind::Insert ? 8u : 0u),
                 StepKind::Insert});
    }
    if (c.y < m && c.x < n && old_at[c.x] == new_at[c.y] && slot(c.x + 1u, c.y + 1u) == kUnsettled) {
      open.push({static_cast<std::uint16_t>(c.x + 1), static_cast<std::uint16_t>(c.y + 1),
                 c.cost + (c.step == StepKind::Equal ? 0u : 1u), StepKind::Equal});
    }
  }
  check(slot(n, m) != kUnsettled, "assertion failed: the cheapest-path search settles its end cell");

  std::vector<std::pair<StepKind, std::size_t>> runs;
  std::uint32_t x = n, y = m;
  while (x != 0 || y != 0) {
    const auto step = static_cast<StepKind>(slot(x, y));
    if (!runs.empty() && runs.back().first == step) {
      ++runs.back().second;
    } else {
      runs.emplace_back(step, 1);
    }
    if (step != StepKind::Insert) --x;
    if (step != StepKind::Delete) --y;
  }
  std::size_t ox = 0, oy = 0;
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    const auto [step, count] = *it;
    if (step == StepKind::Insert) {
      sink.on_insert(a0 + ox, b0 + oy, count);
      oy += count;
    } else if (step == StepKind::Delete) {
      sink.on_delete(a0 + ox, count);
      ox += count;
    } else {
      ox += count;
      oy += count;
    }
  }
  return true;
}

}  // namespace

DiffScratch DiffScratch::for_lengths(std::size_t old_len, std::size_t new_len) {
  const std::size_t d_max = (old_len + new_len + 1) / 2 + 1;
  DiffScratch s;
  s.forward.v.resize(2 * d_max);
  s.backward.v.resize(2 * d_max);
  s.forward.offset = s.backward.offset = static_cast<std::ptrdiff_t>(d_max);
  return s;
}

DiffStatus diff_ranges(DiffSink& sink, bool refined, const std::optional<TimeLimit>& limit,
                       std::span<const std::uint32_t> old_seq, IndexRange old_range,
                       std::span<const std::uint32_t> new_seq, IndexRange new_range, DiffScratch& scratch) {
  check(old_range.start <= old_range.end && old_range.end <= old_seq.size() && new_range.start <= new_range.end &&
            new_range.end <= new_seq.size(),
        "range end index out of range for slice");
  std::size_t a0 = old_range.start, a1 = old_range.end, b0 = new_range.start, b1 = new_range.end;
  const std::size_t prefix = common_prefix_length(old_seq.subspan(a0, a1 - a0), new_seq.subspan(b0, b1 - b0));
  a0 += prefix;
  b0 += prefix;
  const std::size_t suffix = common_suffix_length(old_seq.subspan(a0, a1 - a0), new_seq.subspan(b0, b1 - b0));
  a1 -= suffix;
  b1 -= suffix;
  const std::size_t n = a1 - a0, m = b1 - b0;
  if (n == 0 && m == 0) return {};

  if (refined && std::max<std::uint64_t>(n, 1) * std::max<std::uint64_t>(m, 1) <= kRefinedAreaLimit) {
    if (n == 0) {
      sink.on_insert(a0, b0, m);
      return {};
    }
    if (m == 0) {
      sink.on_delete(a0, n);
      return {};
    }
    if (refined_search(sink, old_seq.subspan(a0, n), a0, new_seq.subspan(b0, m), b0)) return {};
  }
  if (m == 0) {
    sink.on_delete(a0, n);
    return {};
  }
  if (n == 0) {
    sink.on_insert(a0, b0, m);
    return {};
  }

  const SnakeSearch split = middle_snake(limit, old_seq, {a0, a1}, new_seq, {b0, b1}, scratch.forward, scratch.backward);
  switch (split.kind) {
    case SnakeSearch::Kind::TimedOut:
      return std::unexpected(DiffTimedOut{});
    case SnakeSearch::Kind::Exhausted:
      sink.on_delete(a0, n);
      sink.on_insert(a0, b0, m);
      return {};
    case SnakeSearch::Kind::Found:
      break;
  }
  // Both ends differ here, so the split lies strictly inside and each half is smaller.
  check(split.old_index >= a0 && split.old_index <= a1 && split.new_index >= b0 && split.new_index <= b1 &&
            !(split.old_index == a0 && split.new_index == b0) && !(split.old_index == a1 && split.new_index == b1),
        "assertion failed: the middle snake splits inside its ranges");
  if (auto left = diff_ranges(sink, refined, limit, old_seq, {a0, split.old_index}, new_seq, {b0, split.new_index}, scratch);
      !left) {
    return left;
  }
  return diff_ranges(sink, refined, limit, old_seq, {split.old_index, a1}, new_seq, {split.new_index, b1}, scratch);
}

std::optional<std::size_t> edit_distance_within(std::span<const std::uint32_t> old_seq,
                                                std::span<const std::uint32_t> new_seq, std::size_t max_cost) {
  const std::size_t n = old_seq.size(), m = new_seq.size();
  const std::size_t d_max = std::min(max_cost, n + m);
  // Furthest x on each diagonal k = x - y, at index k + offset. A path may step past the last
  // row or column; one that ends past both got there through the edge, and from where it first
  // met the edge the real path along it costs no more, so the first cost to reach both ends is
  // the edit distance.
  const auto offset = static_cast<std::ptrdiff_t>(d_max + 1);
  std::vector<std::size_t> furthest(2 * d_max + 3, 0);
  for (std::size_t d = 0; d <= d_max; ++d) {
    const auto sd = static_cast<std::ptrdiff_t>(d);
    for (std::ptrdiff_t k = -sd; k <= sd; k += 2) {
      const std::size_t down = furthest[static_cast<std::size_t>(k + 1 + offset)];
      const std::size_t right = furthest[static_cast<std::size_t>(k - 1 + offset)];
      std::size_t x = (k == -sd || (k != sd && right < down)) ? down : right + 1;
      // y never goes below 0: each step to a diagonal keeps or raises the y it came with.
      std::size_t y = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) - k);
      if (x < n && y < m) {
        const std::size_t run = common_prefix_length(old_seq.subspan(x), new_seq.subspan(y));
        x += run;
        y += run;
      }
      furthest[static_cast<std::size_t>(k + offset)] = x;
      if (x >= n && y >= m) return d;
    }
  }
  return std::nullopt;
}

std::vector<std::uint32_t> text_to_code_points(std::string_view text) {
  check(is_valid_utf8(text), "assertion failed: the text is valid UTF-8");
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::size_t len = utf8_char_len(*p);
    std::uint32_t v = len == 1 ? *p : len == 2 ? (*p & 0x1Fu) : len == 3 ? (*p & 0x0Fu) : (*p & 0x07u);
    for (std::size_t i = 1; i < len; ++i) v = v << 6 | (p[i] & 0x3Fu);
    out.push_back(v);
    p += len;
  }
  return out;
}

std::string code_points_to_text(std::span<const std::uint32_t> units) {
  std::string out;
  out.reserve(units.size());
  for (const std::uint32_t v : units) {
    check(v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF), "assertion failed: a Unicode scalar value");
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
    } else if (v < 0x800) {
      out.push_back(static_cast<char>(0xC0 | v >> 6));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | v >> 12));
      out.push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | v >> 18));
      out.push_back(static_cast<char>(0x80 | (v >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
  }
  return out;
}

}  // namespace vorn
