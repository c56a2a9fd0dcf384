#include "crdt/oplog/op_log.h"

#include "crdt/common/fault.h"

namespace vorn {

OpLog::OpLog() : change_store_(ChangeStore::new_mem()), dag_(change_store_) {}

Status OpLog::import_history(Bytes exported_store) {
  auto info = change_store_.decode_all(std::move(exported_store));
  if (!info) return fail(info.error());
  return dag_.init_from_store(*info);
}

ID OpLog::next_id(PeerID peer) const { return ID{peer, dag_.vv().counter_of(peer)}; }

std::optional<ID> OpLog::id_at_lamport(PeerID peer, Lamport lamport) {
  return change_store_.id_at_lamport(peer, lamport);
}

std::optional<Lamport> OpLog::lamport_of_id(const ID& id) { return change_store_.lamport_of_id(id); }

Lamport OpLog::last_op_lamport_of_id(const ID& id) {
  auto found = change_store_.get_change_with_ops(id, arena_);
  if (!found) return 0xFFFFFFFF;
  const Change& c = (*found->block->changes)[found->index];
  const Counter last_op = c.ops.empty() ? 0 : c.ops.back().counter;
  return c.lamport + static_cast<Lamport>(last_op - c.id.counter);
}

std::vector<ChangeInBlock> OpLog::iter_changes(const IdSpan& span) {
  auto runs = change_store_.iter_changes_in_span(span, false);
  check(runs.has_value(), "a walk over stored changes that passes damage over does not fail");
  std::vector<ChangeInBlock> out;
  for (const ChangesInBlock& run : *runs) {
    for (std::size_t i = run.first; i < run.end; ++i) out.push_back(ChangeInBlock{run.block, i});
  }
  return out;
}

Result<CommonAncestorWalk> OpLog::walk_from_common_ancestors(const VersionVector& from_vv, const Frontiers& from_frontiers,
                                                             const VersionVector& to_vv, const Frontiers& to_frontiers) {
  return vorn::walk_from_common_ancestors(dag_, change_store_, arena_, from_vv, from_frontiers, to_vv, to_frontiers);
}

Result<ContainerSet> OpLog::containers_touched_between(const VersionVector& a, const VersionVector& b) {
  return vorn::containers_touched_between(change_store_, arena_, a, b);
}

}  // namespace vorn
