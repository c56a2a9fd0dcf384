#include "crdt/history_cache/tree_history.h"

#include <algorithm>
#include <tuple>

namespace vorn {
namespace {

// One past `counter`, held at the greatest counter; nothing for an end that is not positive.
void raise_end(VersionVector& vv, PeerID peer, Counter counter) {
  const std::int64_t end = std::min<std::int64_t>(std::int64_t{counter} + 1, 2147483647);
  if (end <= 0) return;
  const auto present = vv.get(peer);
  if (!present || *present < end) vv.set(peer, static_cast<Counter>(end));
}

}  // namespace

bool TreeMoveOrder::operator()(const TreeMoveRecord& a, const TreeMoveRecord& b) const {
  return std::tie(a.lamport, a.peer) < std::tie(b.lamport, b.peer);
}

std::vector<TreeMoveRecord> TreeMoveCache::moves_in(const VersionVector& vv) const {
  std::vector<TreeMoveRecord> out;
  for (const auto& [key, move] : all_moves) {
    if (move.counter < vv.counter_of(key.second)) out.push_back({move.op, key.second, key.first, move.counter});
  }
  return out;
}

void TreeMoveCache::fold_shallow_node(const TreeMoveRecord& record) {
  max_lamport = std::max(max_lamport, record.lamport);
  raise_end(covered, record.peer, record.counter);
  raise_end(covered, record.op->target.peer, record.op->target.counter);
  node_moves[record.op->target].insert(record);
}

}  // namespace vorn
