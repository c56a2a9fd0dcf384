// A document's history: the shared arena, the change store holding the encoded blocks and the
// change graph over them. Pending changes, the history cache and the import record join it as
// they are built. Used under the document's op-log lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crdt/arena/shared_arena.h"
#include "crdt/dag/version_walk.h"
#include "crdt/dag/vorn_dag.h"
#include "crdt/oplog/change_store/change_store.h"

namespace vorn {

class OpLog {
 public:
  OpLog();

  // A document opened from a stored history knows its version without decoding any block.
  Status import_history(Bytes exported_store);

  // The id of `peer`'s next operation: its counter in the version, 0 for a peer never seen.
  ID next_id(PeerID peer) const;
  // The id with Lamport `lamport` of `peer`, when a stored change holds it.
  std::optional<ID> id_at_lamport(PeerID peer, Lamport lamport);
  std::optional<Lamport> lamport_of_id(const ID& id);
  // The Lamport time of the first unit of the last operation of the change holding `id`;
  // 0xFFFFFFFF when no stored change holds it.
  Lamport last_op_lamport_of_id(const ID& id);
  // The stored changes that `span` touches, in counter order.
  std::vector<ChangeInBlock> iter_changes(const IdSpan& span);
  bool has_ops_of_peer(PeerID peer) const { return dag_.has_ops_of_peer(peer); }
  // The version `from` and `to` share and the causal walk from it over the changes up to both;
  // the walk borrows this log.
  Result<CommonAncestorWalk> walk_from_common_ancestors(const VersionVector& from_vv, const Frontiers& from_frontiers,
                                                        const VersionVector& to_vv, const Frontiers& to_frontiers);
  // The containers touched by operations in one of `a` and `b` but not the other.
  Result<ContainerSet> containers_touched_between(const VersionVector& a, const VersionVector& b);

  const SharedArena& arena() const { return arena_; }
  ChangeStore& change_store() { return change_store_; }
  VornDag& dag() { return dag_; }
  std::uint64_t op_count() const { return op_count_; }

 private:
  SharedArena arena_;
  ChangeStore change_store_;
  VornDag dag_;
  std::uint64_t op_count_ = 0;
};

}  // namespace vorn
