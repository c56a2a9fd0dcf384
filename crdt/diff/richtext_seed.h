// Filling a rich-text tracker with a text's content at the shallow root. A document whose older
// history was dropped has no operations for that content, only the text state at the shallow
// root; the tracker takes that state in as runs of unknown content (read back from the state
// when a difference reveals them) and style anchors. Only what a given version covers is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// A run of units held at the shallow root, with its ids and the content the tracker gives it.
struct SeedRun {
  PeerID peer = 0;
  Counter counter = 0;
  Lamport lamport = 0;
  std::uint64_t len = 0;
  RichtextChunk content;
};

// Puts `runs`, given in sequence order, into `tracker` in the order of their ids, each at the
// place its predecessors in sequence order leave it (O(n log n) for n runs). A run whose ids an
// earlier run of its peer already holds is left out, or cut to the ids beyond.
Status seed_tracker_in_order(Tracker& tracker, std::vector<SeedRun> runs);

// Replaces `tracker` by a new one holding the pieces of `chunks` (a text's content in text
// order) that `version` covers, in that order, and `styles` by the styles of the anchors kept.
Status seed_tracker_from_chunks(std::unique_ptr<Tracker>& tracker, StyleList& styles,
                                const std::vector<RichtextStateChunk>& chunks, const VersionVector& version);

// The version the states at the op log's shallow root stand at (that of its frontiers, which
// the operations at the frontiers belong to); none for a log that holds its whole history.
Result<std::optional<VersionVector>> shallow_root_state_vv(OpLog& log);

// The same from the text's state at the op log's shallow root, for `target` when it lies before
// the shallow root or beside it, else for the shallow root's own version. Without a shallow
// root nothing changes.
Status seed_richtext_tracker_from_shallow_root(ContainerIdx container, OpLog& log, std::unique_ptr<Tracker>& tracker,
                                               StyleList& styles, const VersionVector& target);

}  // namespace vorn
