// Reading a range of a text's entities together with the styles over them: the range is cut into
// pieces that each hold part of one rope element under one set of styles, and the style runs
// over a range are recorded with their positions.
#pragma once

#include <cstdint>
#include <vector>

#include "crdt/container/richtext/richtext_state.h"

namespace vorn {

struct RichtextRangePiece {
  RichtextStateChunk elem;      // the part of the element inside the range
  std::uint64_t start = 0;      // its first entity
  Styles styles;                // the styles over it
};

// The pieces of entities [start, end) in order. The range must lie inside the text with
// start < end; anything else is a fault of the caller.
std::vector<RichtextRangePiece> richtext_range_pieces(RichtextState& state, std::uint64_t start, std::uint64_t end);

struct StyleRangeRecord {
  StyleMeta styles;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Called with each style run's styles and length in order, records them with their positions
// from `position` on.
struct StyleRangeRecorder {
  std::uint64_t position = 0;
  std::vector<StyleRangeRecord> records;

  void operator()(const Styles& styles, std::uint64_t len);
};

// The style runs over entities [start, end), clipped to the range; one unstyled run when the text
// has no styles.
std::vector<StyleRangeRecord> collect_style_ranges(const RichtextState& state, std::uint64_t start, std::uint64_t end);

}  // namespace vorn
