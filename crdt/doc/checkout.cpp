// Moving a document's state to another version of its history. The diff between the state's
// version and the target comes from the document's own diff calculator, which keeps what it
// replayed from one checkout to the next; the state applies it all or nothing and records its
// events, which the caller emits or drops. A document whose state is not at the latest version is
// detached: it takes no edits unless detached editing is on.
//
// Locks: the caller holds the transaction slot; a checkout takes the op log, the state and the
// diff calculator, in that order, and holds them until the diff is applied.
#include <utility>

#include "crdt/common/mergeable.h"
#include "crdt/doc/doc_core.h"
#include "crdt/doc/vorn_doc.h"

namespace vorn {

namespace {

constexpr const char* kCheckoutOrigin = "checkout";

// Every id must be one the history holds: a counter below the op log's entry for its peer.
Status check_target_ids(const Frontiers& target, const VersionVector& latest) {
  for (const ID& id : target.ids()) {
    const auto held = latest.get(id.peer);
    if (id.counter < 0 || !held || *held <= id.counter) return fail(err::FrontiersNotFound{id});
  }
  return {};
}

bool covers(const VersionVector& version, const VersionVector& latest) {
  for (const auto& [peer, counter] : latest.entries()) {
    if (version.counter_of(peer) < counter) return false;
  }
  return true;
}

// Root containers the calculator has met that the state store does not hold yet get a slot, so
// that the state at the latest version lists every root its history wrote to.
Status register_touched_roots(ContainerStore& store, const SharedArena& arena, const DiffCalculator& calc) {
  for (ContainerIdx idx : calc.touched_containers()) {
    const std::optional<ContainerID> id = arena.idx_to_id(idx);
    if (!id || !id->is_root || is_mergeable(*id)) continue;
    auto held = store.contains_id(*id);
    if (!held) return fail(held.error());
    if (*held) continue;
    if (auto made = store.get_or_create_wrapper_at(idx); !made) return fail(made.error());
  }
  return {};
}

// Runs `move` with pending edits committed and the transaction slot held; afterwards the slot is
// released, the automatic transaction renewed (when the document can be edited) and the recorded
// events delivered. Faults wait until all of that has run.
template <class Move>
Status with_slot_committed(VornDoc& doc, Move&& move) {
  CommitOutcome out = DocInternal::commit_internal(doc, CommitOptions{}, true);
  PanicSlot panic;
  auto moved = capture_panics(panic, [&] {
    // The checkout reports the damage it meets itself, not what an earlier operation met.
    DocInternal::core(doc).oplog.lock_oplog()->change_store().clear_block_error();
    return std::forward<Move>(move)();
  });
  out.guard.reset();
  panic.run([&] { DocInternal::renew_auto_commit(doc, std::move(out.options)); });
  panic.run([&] { DocInternal::emit_pending_events(doc); });
  panic.rethrow();
  return std::move(*moved);
}

void renew_peer_or_fault(VornDoc& doc) {
  if (Status ok = doc.renew_peer_id(); !ok) fault(std::string(kUnwrapErr) + ": " + ok.error().to_string());
}

}  // namespace

Status VornDoc::checkout_locked(const Frontiers& target, bool to_shrink_frontiers, const InternalString& origin,
                                EventTrigger trigger) {
  DocCore& c = *core_;
  if (!c.txn.is_held()) return fail(err::TransactionError{"checkout requires the transaction mutex to be held"});
  const Frontiers from = state_frontiers();
  if (from == target) {
    c.detached.store(!(from == oplog_frontiers()));
    return {};
  }

  auto log = c.oplog.lock_oplog();
  VornDag& dag = log->dag();
  if (dag.precedes_shallow_root(target)) return fail(err::SwitchToVersionBeforeShallowRoot{});
  Frontiers to = target;
  if (to_shrink_frontiers) {
    auto shrunk = dag.shrink_frontiers(target);
    if (!shrunk) return fail(std::move(shrunk.error()));
    to = std::move(*shrunk);
  }
  if (from == to) return {};

  auto cell = c.state.lock_state();
  auto calc = c.diff_calculator.lock_diff();
  const VersionVector latest = dag.vv();
  if (Status ok = check_target_ids(to, latest); !ok) return ok;
  auto before = dag.frontiers_to_vv(from);
  if (!before) return fail(std::move(before.error()));
  if (!*before) return fail(err::NotFoundError{"Cannot find the current state version " + debug_text(from)});
  auto after = dag.frontiers_to_vv(to);
  if (!after) return fail(std::move(after.error()));
  if (!*after) return fail(err::NotFoundError{"Cannot find the specified version " + debug_text(to)});

  auto calculation = calc->calc_diff(*log, **before, from, **after, to);
  if (!calculation) return fail(std::move(calculation.error()));
  // History decodes lazily: a block that failed to parse while replaying left out its changes, so
  // the diff cannot be trusted.
  if (Status ok = log->change_store().check_block_error(); !ok) return ok;

  c.detached.store(true);
  StateDiffBatch batch{origin, trigger, to_state_entries(std::move(calculation->diffs)), to};
  if (Status ok = cell->state.apply_diff(std::move(batch), calculation->mode); !ok) return ok;
  if (covers(**after, latest)) {
    if (Status ok = register_touched_roots(cell->store, c.arena, *calc); !ok) return ok;
  }
  return {};
}

Status VornDoc::checkout_without_emitting(const Frontiers& target, bool to_shrink_frontiers, bool to_commit_then_renew) {
  (void)to_commit_then_renew;  // the caller has already committed and renews afterwards itself
  return checkout_locked(target, to_shrink_frontiers, InternalString(kCheckoutOrigin), EventTrigger::Checkout);
}

Status VornDoc::checkout_to_latest(const InternalString& origin, EventTrigger trigger) {
  const Frontiers latest = oplog_frontiers();
  if (Status ok = checkout_locked(latest, false, origin, trigger); !ok) return ok;
  emit_pending_events();
  if (core_->config.detached_editing->load()) renew_peer_or_fault(*this);
  core_->detached.store(false);
  return {};
}

Status VornDoc::checkout(const Frontiers& version) {
  return doc_entry([&]() -> Status {
    return with_slot_committed(*this, [&]() -> Status {
      // The latest version is where an attached document stands: going there attaches.
      if (version == oplog_frontiers()) return checkout_to_latest(InternalString(kCheckoutOrigin), EventTrigger::Checkout);
      Status ok = checkout_locked(version, false, InternalString(kCheckoutOrigin), EventTrigger::Checkout);
      // Edits at an older version under the old peer would reuse its counters: they need a new one.
      if (ok && is_detached() && core_->config.detached_editing->load()) renew_peer_or_fault(*this);
      return ok;
    });
  });
}

Status VornDoc::attach() {
  return doc_entry([&]() -> Status {
    return with_slot_committed(*this, [&]() -> Status {
      return checkout_to_latest(InternalString(kCheckoutOrigin), EventTrigger::Checkout);
    });
  });
}

}  // namespace vorn
