// Filling a rich-text tracker with a text's content at the shallow root. A document whose older
// history was dropped has no operations for that content, only the text state at the shallow
// root; the tracker takes that state in as runs of unknown content (read back from the state
// when a difference reveals them) and style anchors. Only what a given version covers is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/btree/rich_text_elems.h"
#include "crdt/container/richtext/tracker/tracker.h"
#include "crdt/text/style_op.h"

namespace vorn {

class OpLog;

// A style a rich-text tracker's anchors name by index, with the end position its start
// operation carried.
struct TrackedStyle {
  SharedStyleOp style;
  std::uint32_t end = 0;
};
using StyleList = std::vector<TrackedStyle>;

// Replaces `tracker` by a new one holding the pieces of `chunks` (a text's content in text
// order) that `version` covers, in that order, and `styles` by the styles of the anchors kept.
Status seed_tracker_from_chunks(std::unique_ptr<Tracker>& tracker, StyleList& styles,
                                const std::vector<RichtextStateChunk>& chunks, const VersionVector& version);

// The same from the text's state at the op log's shallow root, for `target` when it lies before
// the shallow root or beside it, else for the shallow root's own version. Without a shallow
// root nothing changes.
Status seed_richtext_tracker_from_shallow_root(ContainerIdx container, OpLog& log, std::unique_ptr<Tracker>& tracker,
                                               StyleList& styles, const VersionVector& target);

}  // namespace vorn
