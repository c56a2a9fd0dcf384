/*
 * Walks the style runs and the rope elements side by side over one span of entities, cutting
 * wherever either has a boundary. The style map is first reduced to clipped runs; the walk over
 * the leaves then keeps an index into them and copies out the part of each element it needs, so
 * the rope stays as it was. Recording the style ranges uses the same runs without touching the
 * elements. Runs point at their styles instead of copying them, so the map must not change while
 * they are in use.
 */
#include "crdt/container/richtext/richtext_range.h"

#include <algorithm>

#include "crdt/common/fault.h"

namespace vorn {

namespace {

struct Run {
  std::uint64_t start = 0, end = 0;
  const Styles* styles = nullptr;
};

// The style runs overlapping [start, end), clipped; `empty` stands for no style.
std::vector<Run> runs_over(const StyleRangeMap* map, std::uint64_t start, std::uint64_t end, const Styles& empty) {
  std::vector<Run> out;
  if (!map || !map->has_style()) {
    out.push_back(Run{start, end, &empty});
    return out;
  }
  std::uint64_t pos = 0;
  map->for_each_run([&](const Styles& styles, std::uint64_t len) {
    // With a style over entities [2, 6) of 8, asking for [1, 7) gives [1, 2), [2, 6) and [6, 7). A
    // run wholly outside has a >= b and is dropped.
    const std::uint64_t a = std::max(pos, start), b = std::min(pos + len, end);
    if (a < b) out.push_back(Run{a, b, &styles});
    pos += len;
  });
  return out;
}

// Entities [from, to) of the element that starts at entity `at`.
RichtextStateChunk cut_element(const RichtextStateChunk& elem, std::uint64_t at, std::uint64_t from, std::uint64_t to) {
  if (from == at && to == at + elem.rle_len()) return elem;
  RichtextStateChunk left = elem;
  RichtextStateChunk mid = from > at ? left.cut_at(from - at) : left;
  // cut_at keeps the front in place and returns the rest, so dropping its result trims mid to to -
  // from entities.
  if (to - from < mid.rle_len()) mid.cut_at(to - from);
  return mid;
}

}  // namespace

std::vector<RichtextRangePiece> richtext_range_pieces(RichtextState& state, std::uint64_t start, std::uint64_t end) {
  check(end > start, "assertion failed: end > start");
  check(end <= state.entity_len(), "assertion failed: end <= self.len_entity()");
  const RichtextRope& rope = state.rope();
  static const Styles kNoStyles;
  const std::vector<Run> runs = runs_over(state.style_map(), start, end, kNoStyles);

  std::vector<RichtextRangePiece> out;
  TreeCursor c = query_rope(rope, start, PosType::Entity)->cursor;
  std::uint64_t at = start - c.offset;
  std::optional<LeafIndex> leaf = c.leaf;
  // Moves forward only, since runs and elements both ascend; it stays in bounds because the runs
  // reach `end`.
  std::size_t run = 0;
  while (leaf && at < end) {
    const RichtextStateChunk& elem = *rope.get_elem(*leaf);
    const std::uint64_t elem_end = at + elem.rle_len();
    // If the cursor sits at an element's end, from equals to and that element adds no piece.
    std::uint64_t from = std::max(at, start);
    const std::uint64_t to = std::min(elem_end, end);
    while (from < to) {
      while (runs[run].end <= from) ++run;
      const std::uint64_t piece_end = std::min(to, runs[run].end);
      out.push_back(RichtextRangePiece{cut_element(elem, at, from, piece_end), from, *runs[run].styles});
      from = piece_end;
    }
    at = elem_end;
    auto next = rope.leaf_after(*leaf);
    leaf = next ? std::optional<LeafIndex>(next->leaf) : std::nullopt;
  }
  return out;
}

void StyleRangeRecorder::operator()(const Styles& styles, std::uint64_t len) {
  records.push_back(StyleRangeRecord{style_meta_from_styles(styles), position, position + len});
  position += len;
}

std::vector<StyleRangeRecord> collect_style_ranges(const RichtextState& state, std::uint64_t start, std::uint64_t end) {
  static const Styles kNoStyles;
  StyleRangeRecorder recorder{start, {}};
  for (const Run& r : runs_over(state.style_map(), start, end, kNoStyles)) recorder(*r.styles, r.end - r.start);
  check(recorder.position == end, "style ranges that do not cover their range");
  // A member is not moved implicitly on return; without std::move the records would be copied.
  return std::move(recorder.records);
}

}  // namespace vorn
