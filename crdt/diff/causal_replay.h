// Turns the causal walk between two versions into the slices of changes a diff replays: each
// item is the part of one change above the replay base and below the target, with the version
// of the document just before that change. Changes come in causal order; a graph node made of
// many changes is walked change by change without asking the graph again.
//
// Stored history decodes lazily, so damage can first show here: a block that does not decode,
// a node without a stored change or an operation too long to count end the replay with an error
// item, never a fault.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "crdt/arena/shared_arena.h"
#include "crdt/change/change.h"
#include "crdt/dag/version_walk.h"
#include "crdt/oplog/change_store/changes_block.h"

namespace vorn {

struct ReplayItem {
  std::shared_ptr<const ChangesBlock> block;  // operations decoded
  std::size_t index = 0;                      // of the change in the block
  Counter start = 0;                          // the counters [start, end) of the change to replay
  Counter end = 0;
  // The version just before the change, shared with the replay: the reader may raise it while it
  // holds the item and must give it back before asking for the next one.
  std::shared_ptr<SharedVersionCell> version;

  const Change& change() const { return (*block->changes)[index]; }
};

class CausalReplay {
 public:
  // `arena` names the containers of the blocks decoded on the way.
  CausalReplay(CausalChangeWalk walk, SharedArena arena) : walk_(std::move(walk)), arena_(std::move(arena)) {}

  // The next slice; none once the walk is over. After an error item the replay is over.
  std::optional<Result<ReplayItem>> next();

  const VersionVector& replay_base() const { return walk_.common_vv; }
  const VersionVector& target() const { return walk_.target; }

 private:
  // Drops the current node so that the next call ends the replay, and hands back the version.
  VornError end_with(VornError error);

  CausalChangeWalk walk_;
  SharedArena arena_;
  // The blocks of the last changes yielded of a few peers, operations decoded, when the store
  // built them from changes (new history, whose blocks never overlap another; stored bytes, which
  // could, are always looked up). A peer's next change mostly lies in the block of its last one,
  // which then answers without the store's lock and search; the store does not change while a
  // replay runs.
  std::array<std::shared_ptr<const ChangesBlock>, 8> recent_blocks_;
  // For each recent block, the index of the change last yielded from it: a peer's next slice
  // mostly lies in that change (the graph cut its node inside it) or the one after, which is
  // checked instead of searching the block.
  std::array<std::size_t, 8> recent_last_{};
  std::size_t next_recent_ = 0;
};

// The units `op` occupies; none when the count does not fit 31 bits (damaged history). Inline:
// the replays ask it for every operation they feed.
inline std::optional<Counter> checked_atom_len(const ChangeOp& op) {
  const auto* list = std::get_if<ListOpContent>(&op.content);
  if (!list) return 1;
  // Typed text and deletions, most of what a replay feeds, are counted here as the general count
  // counts them, without its call.
  std::uint64_t n = 0;
  if (const auto* text = std::get_if<ListInsertText>(list)) n = text->unicode_len;
  else if (const auto* del = std::get_if<DeleteSpanWithId>(list)) n = del->span.len();
  else n = content_len(*list);
  if (n > static_cast<std::uint64_t>(std::numeric_limits<Counter>::max())) return std::nullopt;
  return static_cast<Counter>(n);
}

}  // namespace vorn
