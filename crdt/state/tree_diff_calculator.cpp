/*
 * Records tree operations as delta items during a run, and separately finds the least Lamport time
 * at which two versions differ. A run begins with `start_tracking`, feeds operations through
 * `apply_change`, and hands them out through `take_recorded`; `finish_calculation` resets it.
 * `recording_` decides whether operations are kept and whether they come out sorted.
 */
#include "crdt/state/tree_diff_calculator.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

#include "crdt/common/fault.h"
#include "crdt/dag/vorn_dag.h"
#include "crdt/state/tree_state.h"
#include "crdt/version/version_vector.h"

namespace vorn {

void TreeDiffCalculator::start_tracking(DiffApplyMode mode) {
  recorded_.clear();
  switch (mode) {
    case DiffApplyMode::Checkout:
    case DiffApplyMode::Import: recording_ = Recording::Off; return;
    case DiffApplyMode::Linear: recording_ = Recording::Linear; return;
    case DiffApplyMode::ImportGreaterUpdates: recording_ = Recording::ImportGreaterUpdates; return;
  }
  fault("an unknown diff mode");
}

void TreeDiffCalculator::apply_change(PeerID peer, const ChangeOp& op, Lamport lamport, Counter slice_start) {
  const auto* content = std::get_if<std::shared_ptr<const TreeOp>>(&op.content);
  // Checked ahead of the mode, so a wrong operation is a fault even in a run that records nothing.
  check(content != nullptr && *content != nullptr, "a tree diff fed an operation that is not a tree operation");
  if (recording_ == Recording::Off) return;
  const TreeOp& tree_op = **content;
  TreeDeltaItem item;
  item.target = tree_op.target;
  // The slice start shifts both numbers: Lamport time 10, counter 5 and slice start 2 give 12 and
  // 7.
  item.last_effective_move_op_id =
      IdFull{peer, lamport + static_cast<Lamport>(slice_start), op.counter + slice_start};
  switch (tree_op.kind) {
    case TreeOp::Kind::Create:
    case TreeOp::Kind::Move:
      item.action = tree_op.kind == TreeOp::Kind::Create ? TreeDeltaItem::Action::Create : TreeDeltaItem::Action::Move;
      item.parent = tree_parent_of(tree_op.parent);
      item.position = std::make_shared<const std::vector<std::uint8_t>>(tree_op.position);
      break;
    case TreeOp::Kind::Delete:
      // A deletion is kept as an item under the deleted parent, with its position left at the
      // default.
      item.action = TreeDeltaItem::Action::Delete;
      item.parent = TreeParent::deleted();
      break;
  }
  recorded_.push_back(std::move(item));
}

std::optional<std::pair<TreeDelta, DiffApplyMode>> TreeDiffCalculator::take_recorded() {
  switch (recording_) {
    case Recording::Off: return std::nullopt;
    // The exchange leaves `recorded_` empty but the mode unchanged, so a second call in the same
    // run returns an empty delta, not none.
    case Recording::Linear: return std::pair{TreeDelta{std::exchange(recorded_, {})}, DiffApplyMode::Linear};
    case Recording::ImportGreaterUpdates: break;
  }
  TreeDelta delta{std::exchange(recorded_, {})};
  // Items keyed (5, peer 2), (4, peer 9), (5, peer 1) come out as (4, 9), (5, 1), (5, 2).
  std::stable_sort(delta.diff.begin(), delta.diff.end(), [](const TreeDeltaItem& a, const TreeDeltaItem& b) {
    return std::tie(a.last_effective_move_op_id.lamport, a.last_effective_move_op_id.peer) <
           std::tie(b.last_effective_move_op_id.lamport, b.last_effective_move_op_id.peer);
  });
  return std::pair{std::move(delta), DiffApplyMode::ImportGreaterUpdates};
}

void TreeDiffCalculator::finish_calculation() {
  recorded_.clear();
  recording_ = Recording::Off;
}

Result<std::optional<Lamport>> min_lamport_of_difference(const VersionVector& a, const VersionVector& b, VornDag& dag) {
  std::optional<Lamport> least;
  // The first operation of `peer` that `more` holds and `fewer` lacks, when there is one.
  auto visit = [&](const VersionVector& more, const VersionVector& fewer, PeerID peer) -> Status {
    const Counter have = fewer.counter_of(peer);
    if (have >= more.counter_of(peer)) return {};
    // A version's counter is the end of what it holds, so it is also the first number it lacks.
    // With 3 against 5, operations 3 and 4 differ and only 3 is looked up, since Lamport times
    // grow along a peer's operations.
    const ID first{peer, have};
    auto lamport = dag.get_lamport(first);
    if (!lamport) return fail(lamport.error());
    if (!*lamport) fault("op " + to_string(first) + " of a tree diff version is not in the DAG");
    least = least ? std::min(*least, **lamport) : **lamport;
    return {};
  };
  for (const auto& [peer, counter] : a.entries())
    if (auto r = visit(a, b, peer); !r) return fail(r.error());
  // The second direction finds peers that are ahead in `b` or absent from `a`. A peer listed in
  // both versions is visited twice but counts at most once, as only one side can be ahead.
  for (const auto& [peer, counter] : b.entries())
    if (auto r = visit(b, a, peer); !r) return fail(r.error());
  return least;
}

}  // namespace vorn
