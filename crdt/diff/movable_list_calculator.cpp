/*
 * Replays a list's operations into a tracker of slots while recording the changed elements, then
 * joins both layers into one delta. start_tracking keeps or replaces the tracker, apply_change
 * feeds it operation by operation, and calculate_diff reads the steps between two versions, first
 * rebuilding the tracker from history when the fed one will not do. The map of moves ties a slot
 * made by a move to the element it shows, so it must be filled together with the tracker. With a
 * shallow root, its slots are seeded before any operation is replayed.
 */
#include "crdt/diff/movable_list_calculator.h"

#include "crdt/diff/history_replay.h"
#include "crdt/diff/richtext_seed.h"
#include "crdt/history_cache/history_cache.h"
#include "crdt/oplog/op_log.h"

namespace vorn {
namespace {

// Where a moved element stands, from the history cache's movable-list index.
class HistoryMoveSource final : public MoveSourceLookup {
 public:
  explicit HistoryMoveSource(OpLog& log) : log_(log) {}
  Result<std::optional<ID>> visible_source(IdLp elem, const VersionVector& version) override {
    // Held to the end of the call, so building the indexes and reading the position happen under
    // one lock.
    auto lock = log_.history_cache_lock();
    HistoryCache& cache = log_.history_cache();
    if (auto built = cache.ensure_all_indexes(); !built) return fail(built.error());
    auto pos = cache.last_pos_at(elem, version);
    if (!pos) return fail(pos.error());
    // An element without a position at `version` is an empty answer, not an error.
    if (!*pos) return std::optional<ID>();
    return std::optional<ID>(ID{(*pos)->peer, (*pos)->counter});
  }

 private:
  OpLog& log_;
};

// A document whose older history was dropped knows the list's slots at the shallow root only
// from the state there: each slot goes into the tracker under the id of the insert or move that
// made it, in list order, and the moves that made shown slots are entered in `moves`.
Status seed_from_shallow_root(ContainerIdx idx, OpLog& log, ListTracker& t, MoveMap& moves, const VersionVector& root) {
  Result<std::vector<ShallowSlot>> slots;
  {
    // The inner block frees the lock before the tracker work, which needs only the copied slots.
    auto lock = log.history_cache_lock();
    slots = log.history_cache().shallow_movable_slots(idx);
  }
  if (!slots) return fail(slots.error());
  // Taken before seeding, so that the tracker can be put back at this version, joined with the
  // root, at the end.
  const VersionVector before = t.tracker.current_vv();
  std::vector<SeedRun> runs;
  runs.reserve(slots->size());
  std::uint32_t k = 0;
  for (const ShallowSlot& slot : *slots) {
    // A slot made by an insert shows the element of its own (peer, lamport) and needs no entry. A
    // slot with id (1, 3) that shows element (1, 2) was made by a move and gets one.
    if (slot.shown && !(*slot.shown == IdLp{slot.id.peer, slot.id.lamport})) moves[ID{slot.id.peer, slot.id.counter}] = *slot.shown;
    // Each slot is a run of length 1 with a one-wide chunk numbered by its place in the list: the
    // third gets {2, 3}.
    runs.push_back(SeedRun{slot.id.peer, slot.id.counter, slot.id.lamport, 1, RichtextChunk{k, k + 1}});
    ++k;
  }
  if (auto r = seed_tracker_in_order(t.tracker, std::move(runs)); !r) return r;
  return t.tracker.try_checkout(with_shallow_root(before, root), false);
}

}  // namespace

MovableListCalculator::MovableListCalculator() : state_(std::make_unique<ListTracker>()) {}

Status MovableListCalculator::feed(OpLog& log, ListTracker& tracker, MoveMap& moves, const RichOp& op) {
  const auto* list = std::get_if<ListOpContent>(&op.op().content);
  if (!list) return fail(VornError::unknown("a movable list diff fed an operation that is not a list operation"));
  if (const auto* move = std::get_if<ListMoveOp>(list)) {
    // Keyed by the move's own id, since that names the slot it makes; the same form of key is used
    // when seeding.
    moves[op.id()] = move->elem_id;
    HistoryMoveSource source(log);
    return tracker.tracker.apply_move(op.id_full(), move->elem_id, move->from, move->to, &source);
  }
  // A set changes an element's value and no slot, so the tracker has nothing to replay.
  if (std::holds_alternative<ListSetOp>(*list)) return {};
  return feed_list_op(tracker, op);
}

Status MovableListCalculator::start_tracking(OpLog&, const VersionVector& vv, DiffMode mode) {
  rebuild_ = false;
  elements_.start_tracking(mode);
  // A tracker that cannot serve `vv` is replaced, and the new one holds no root slots yet, so
  // `seeded_` falls with it. The element records are kept either way.
  if (!tracker_serves(*state_, start_vv_, vv)) {
    state_ = std::make_unique<ListTracker>();
    start_vv_ = vv;
    seeded_ = false;
  }
  return state_->tracker.try_checkout(vv, false);
}

Status MovableListCalculator::apply_change(OpLog& log, const RichOp& op, const VersionVector* version) {
  // Recorded before the early return below, so an operation the root already includes still marks
  // its elements as changed.
  elements_.record(op);
  auto root = shallow_root_state_vv(log);
  if (!root) return fail(root.error());
  if (*root && !seeded_) {
    // The slots at the shallow root come first; the operations after it are replayed onto them.
    if (auto r = seed_from_shallow_root(op.op().container, log, *state_, elements_.moves(), **root); !r) return r;
    seeded_ = true;
  }
  // The seeded slots already contain this operation's effect; replaying it would apply it twice.
  if (*root && (*root)->includes(op.id())) return {};
  // Without a version the tracker stays where the previous operation left it.
  if (version) {
    if (auto r = state_->tracker.try_checkout(with_shallow_root(*version, *root), false); !r) return r;
  }
  return feed(log, *state_, elements_.moves(), op);
}

Result<CalculatedDiff> MovableListCalculator::calculate_diff(ContainerIdx idx, OpLog& log,
                                                             const DiffCalcVersionInfo& info,
                                                             const NewContainerFn& on_new_container) {
  // The fed tracker is used only for a forward diff replayed from exactly `from_vv`, with no
  // rebuild asked for and the tracker unbroken.
  const bool rebuild = !is_forward(info) || !(info.replay_base_vv == info.from_vv) || rebuild_ ||
                       state_->tracker.is_broken();
  auto root = shallow_root_state_vv(log);
  if (!root) return fail(root.error());
  if (rebuild) {
    // The rebuilt tracker must know the operations of both versions, as either may hold some the
    // other lacks.
    VersionVector both = info.from_vv;
    both.merge(info.to_vv);
    // Replay and seeding fill this local map, which replaces the old one together with the
    // tracker; a failed rebuild leaves both as they were.
    MoveMap moves;
    TrackerReplay replay{{}, [&](ListTracker& t, const RichOp& op) { return feed(log, t, moves, op); }, *root};
    if (*root) replay.seed = [&](ListTracker& t) { return seed_from_shallow_root(idx, log, t, moves, **root); };
    auto fresh = rebuild_tracker(idx, log, both, replay);
    if (!fresh) return fail(fresh.error());
    state_ = std::move(*fresh);
    elements_.moves() = std::move(moves);
    start_vv_ = VersionVector();
    // Set with or without a root: if there is one, the replay has seeded its slots, and
    // apply_change must not do so again.
    seeded_ = true;
  }
  auto steps = tracker_difference(state_->tracker, info.from_vv, info.to_vv, *root);
  if (!steps) return fail(steps.error());

  std::vector<TrackedSlotItem> slots;
  slots.reserve(steps->size());
  for (const RopeDelta& step : *steps) {
    switch (step.kind) {
      case RopeDelta::Kind::Retain: slots.push_back({SlotDiffItem::Kind::Retain, step.len, 0, 0, 0, std::nullopt}); break;
      case RopeDelta::Kind::Delete: slots.push_back({SlotDiffItem::Kind::Delete, step.len, 0, 0, 0, std::nullopt}); break;
      case RopeDelta::Kind::Insert:
        // An inserted slot needs a lamport to be named by, and a chunk that is either text or the
        // anchor of a move.
        if (!step.lamport || step.chunk.is_unknown() || (!step.chunk.is_text() && step.chunk.start != RichtextChunk::kMoveAnchor))
          return decode_error("a movable list's tracker shows a slot its history does not name");
        slots.push_back({SlotDiffItem::Kind::Insert, step.chunk.len(), step.id.peer, *step.lamport, step.id.counter,
                         std::nullopt});
        break;
    }
  }
  const DiffMode mode = elements_.mode();
  const bool from_history = mode == DiffMode::Checkout || mode == DiffMode::Import;
  MovableListInnerDelta delta;
  delta.elements = elements_.take_for_diff();
  movable_list_items(slots, elements_.moves(), delta.elements, from_history, delta.list);
  if (from_history) {
    // Held until the return, so `on_new_container` runs under this lock.
    auto lock = log.history_cache_lock();
    HistoryCache& cache = log.history_cache();
    if (auto built = cache.ensure_all_indexes(); !built) return fail(built.error());
    // The target version is passed before the source version, the reverse of tracker_difference
    // above.
    if (auto r = resolve_movable_list_elements(delta.elements, cache, info.to_vv, info.from_vv, on_new_container); !r)
      return fail(r.error());
  }
  return CalculatedDiff{InternalDiff(std::move(delta)), mode};
}

}  // namespace vorn
