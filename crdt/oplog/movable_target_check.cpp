// The end-of-import check of movable-list moves and sets: the element each one names by the
// Lamport time of its insert must be an insert of the same list that the operation had seen.
#include <map>

#include "crdt/history_cache/history_cache.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

namespace {

// `id` and `container` are filled in only when an operation was found; with NotFound they keep
// their defaults.
struct TargetElement {
  enum class Kind : std::uint8_t { ListInsert, OtherOp, NotFound };
  Kind kind = Kind::NotFound;
  ID id;
  ContainerIdx container;
};

Status outside_history(const MovableListTarget& t) {
  return decode_error("Movable list op " + to_string(t.op_id) + " targets element " + to_string(t.target) +
                      ", which is not in the list's causal history");
}

}  // namespace

Status OpLog::check_movable_list_targets() {
  if (!import_open_) return {};
  // Taken out before anything is checked, so a refusal consumes them as well.
  const std::vector<MovableListTarget> targets = std::exchange(import_record_.movable_targets, {});
  const bool shallow = dag_.shallow_root_vv().size() != 0;
  // Many operations may name one element; each distinct peer and Lamport pair is looked up once.
  std::map<std::pair<PeerID, Lamport>, TargetElement> resolved;

  const auto resolve = [&](const IdLp& target) {
    TargetElement out;
    auto found = change_store_.get_change_by_lamport_lte(target.peer, target.lamport);
    if (!found) return out;
    const ChangeSummary d = found->block->change(found->index);
    // The change found starts at or before the target but may end short of it: one at Lamport 4
    // with length 3 covers 4 to 6, so target 7 is not found. The sum is taken in 64 bits so that
    // it cannot wrap.
    if (d.len <= 0 || std::uint64_t{target.lamport} >= std::uint64_t{d.lamport} + static_cast<std::uint64_t>(d.len)) {
      return out;
    }
    // Inside a change counters and Lamport times advance together: with a start at counter 0 and
    // Lamport 4, Lamport 8 is counter 4.
    const Counter counter = d.id.counter + static_cast<Counter>(target.lamport - d.lamport);
    auto with_ops = change_store_.get_change_with_ops(ID{target.peer, counter}, arena_);
    const ChangeOp* op = with_ops ? with_ops->block->find_op(counter) : nullptr;
    if (!op) return out;
    const auto* list = std::get_if<ListOpContent>(&op->content);
    out.kind = list && std::holds_alternative<ListInsert>(*list) ? TargetElement::Kind::ListInsert
                                                                  : TargetElement::Kind::OtherOp;
    out.id = ID{target.peer, counter};
    out.container = op->container;
    return out;
  };

  for (const MovableListTarget& t : targets) {
    auto [slot, fresh] = resolved.try_emplace({t.target.peer, t.target.lamport});
    if (fresh) slot->second = resolve(t.target);
    const TargetElement& elem = slot->second;
    const bool older = t.target.lamport < t.op_lamport;

    if (elem.kind == TargetElement::Kind::NotFound) {
      // A damaged block can hide the insert, so recorded damage is reported before the operation
      // is blamed.
      if (auto damaged = change_store_.check_block_error(); !damaged) return damaged;
      // Below a shallow root the insert's change may be gone, so the history cache answers
      // instead, and an element it holds skips the checks below.
      if (older && shallow) {
        std::lock_guard lock(history_cache_mu_);
        auto held = history_cache_->shallow_has_movable_list_element(t.container, t.target);
        if (!held) return fail(held.error());
        if (*held) continue;
      }
      return outside_history(t);
    }
    if (!older || elem.kind != TargetElement::Kind::ListInsert || elem.container != t.container) {
      return outside_history(t);
    }
    if (elem.id.peer == t.op_id.peer && elem.id.counter < t.op_id.counter) continue;
    auto node = dag_.get_covering_node(t.op_id);
    if (!node) return fail(node.error());
    if (!*node) return outside_history(t);
    auto seen = dag_.node_vv(*node);
    if (!seen) return fail(seen.error());
    // An older Lamport time does not prove the insert was seen, since it may be concurrent. The
    // version's counters are exclusive ends: counter 3 needs an end of at least 4, and an absent
    // peer counts as 0.
    if (elem.id.counter < 0 || elem.id.counter >= seen->get(elem.id.peer).value_or(0)) return outside_history(t);
  }
  return {};
}

}  // namespace vorn
