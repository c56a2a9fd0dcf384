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
  // The version just before the change, the replay's own: the reader may raise it while it holds
  // the item and must give it back before asking for the next one. It lives in the replay, which
  // must stay in place while its items are read.
  SharedVersionCell* version = nullptr;

  const Change& change() const { return (*block->changes)[index]; }
};

class CausalReplay {
 public:
  // `arena` names the containers of the blocks decoded on the way.
  CausalReplay(CausalChangeWalk walk, SharedArena arena) : walk_(std::move(walk)), arena_(std::move(arena)) {}
  // A replay of the changes between `common_vv` and `target`, over `dag`, that walks nothing until
  // `start_in_peer_order` gives it its nodes; the walk is made where the replay stands.
  CausalReplay(VornDag& dag, const ChangeStore& store, VersionVector common_vv, const VersionVector& target,
               SharedArena arena)
      : walk_{CausalNodeIter(dag), std::nullopt, SharedVersionCell{}, &dag, store, std::move(common_vv), target, 0},
        arena_(std::move(arena)) {}
  // Walks the nodes holding `targets` (sorted by peer, one span per peer) from `frontiers`, as
  // CausalNodeIter::make_in_peer_order does, from the first; on an error the replay is over.
  Status start_in_peer_order(Frontiers frontiers, PeerSpans targets);

  // Its items point at the version it holds: it stays where it was made.
  CausalReplay(const CausalReplay&) = delete;
  CausalReplay& operator=(const CausalReplay&) = delete;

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

}  // namespace vorn
