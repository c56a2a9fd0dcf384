/*
 * Indexes where a document's map, movable-list and tree operations happened, and answers what a
 * key or a list element held at a given version. An ensure call creates a part empty, build_index
 * fills it from the change store and then from the states at the shallow root, and insert_change
 * keeps it current afterwards. Queries pick the winning entry in the checkout index, then go back
 * to the change store through op_holding for a value the entry does not hold itself. A part must
 * exist before it can be filled, because insert_change and build_index skip absent parts. A build
 * that fails drops the parts it was filling.
 */
#include "crdt/history_cache/history_cache.h"

#include <deque>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

// Indexes whose top bit is set name a kind this version does not know.
bool is_unknown_kind(ContainerIdx idx) { return (idx.raw & 0x80000000u) != 0; }

// The value at `offset` of a list insert's values; none past them.
std::optional<VornValue> inserted_value(const ListValueRun& run, std::int64_t offset) {
  // A run holding a single value in place has one valid offset, 0.
  if (run.inline_value) {
    if (offset != 0) return std::nullopt;
    return *run.inline_value;
  }
  // With start 2 and end 5, offsets 0 to 2 pass and 3 is refused. Checking end against the
  // vector's size as well is what bounds the index below: start + offset stays under end.
  if (!run.values || offset < 0 || offset >= std::int64_t{run.end} - run.start || run.end > run.values->size()) {
    return std::nullopt;
  }
  return (*run.values)[run.start + static_cast<std::size_t>(offset)];
}

// The tree at the shallow root as one record per node: breadth first from the root level, then
// from the deleted area. A node's record is its last move, restated as the creation under its
// present parent (a deletion for a node directly in the deleted area).
std::vector<TreeMoveRecord> tree_node_records(const TreeState& tree) {
  std::vector<TreeMoveRecord> out;
  for (const TreeParent& top : {TreeParent::root(), TreeParent::deleted()}) {
    // The queue puts a parent's record before those of its children. Each node reached is queued
    // as a parent in turn, so nodes under a deleted node are found through it.
    std::deque<TreeParent> queue{top};
    while (!queue.empty()) {
      const TreeParent parent = queue.front();
      queue.pop_front();
      for (const TreeChild& child : tree.children(parent)) {
        const TreeNodeRecord* node = tree.node(child.id);
        check(node != nullptr, "a tree child is a node of its tree");
        auto op = std::make_shared<TreeOp>();
        op->target = child.id;
        // This holds for direct children of the deleted area. A node below a deleted node has a
        // Node parent and is restated as a creation under it.
        if (parent.kind == TreeParent::Kind::Deleted) {
          op->kind = TreeOp::Kind::Delete;
        } else {
          op->kind = TreeOp::Kind::Create;
          // A node at the root level keeps an empty parent, which is how a creation at the root is
          // written.
          if (parent.kind == TreeParent::Kind::Node) op->parent = parent.id;
          if (node->position) op->position = *node->position;
        }
        // The record keeps the id of the node's real last move, so it sorts and compares with
        // stored moves by that lamport and peer.
        out.push_back(TreeMoveRecord{std::move(op), node->last_move_id.peer, node->last_move_id.lamport,
                                     node->last_move_id.counter});
        queue.push_back(TreeParent::node(child.id));
      }
    }
  }
  return out;
}

}  // namespace

HistoryCache::HistoryCache(ChangeStore change_store, SharedArena arena)
    : change_store_(std::move(change_store)), arena_(std::move(arena)) {}

void HistoryCache::insert_change(const Change& change, bool for_checkout, bool for_importing) {
  if (!checkout_ && !importing_) return;
  for (const ChangeOp& op : change.ops) {
    // The kind is tested before container_type() is asked for it below.
    if (is_unknown_kind(op.container)) continue;
    // An operation's lamport is the change's plus its distance in counters: in a change at counter
    // 3 and lamport 10, the operation at counter 5 has lamport 12.
    const OpView view{&op, change.id.peer, change.lamport + static_cast<Lamport>(op.counter - change.id.counter), 0};
    switch (op.container.container_type().kind) {
      case ContainerKind::Map:
        if (for_checkout && checkout_) checkout_->map.record_op(view);
        break;
      case ContainerKind::MovableList:
        if (for_checkout && checkout_) checkout_->movable_list.record_op(view);
        break;
      case ContainerKind::Tree: {
        if (!for_importing || !importing_) break;
        const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&op.content);
        check(tree != nullptr, "internal error: entered unreachable code");
        auto cache = tree_move_cache(op.container);
        auto guard = cache->lock();
        // Keyed by (lamport, peer), so recording the same change again overwrites its own entry
        // and adds none.
        guard->all_moves[{view.lamport_at_start(), view.peer}] = TreeMoveCache::Move{*tree, view.counter_at_start()};
        break;
      }
      default:
        break;
    }
  }
}

Status HistoryCache::build_index(bool for_checkout, bool for_importing) {
  if ((!for_checkout && !for_importing) || (!checkout_ && !importing_)) return {};
  // The steps run inside a lambda so that each early error return still reaches the cleanup below.
  auto result = [&]() -> Status {
    std::vector<ID> ids;
    // The visit just collects ids; operations are loaded in the loop below, once the visit has
    // returned.
    change_store_.visit_all_changes([&](const ChangeSummary& c) { ids.push_back(c.id); });
    // The visit itself reports no failure, so damage is asked for here; otherwise a build over a
    // damaged block could pass as complete.
    if (auto damaged = change_store_.check_block_error(); !damaged) return damaged;
    // Changes arrive block after block: one lookup per block, not per change.
    ChangeInBlock at;
    for (const ID& id : ids) {
      const ChangesBlock* block = at.block.get();
      if (block && block->changes && id.peer == block->peer && id.counter >= block->counter_range.start &&
          id.counter < block->counter_range.end) {
        at.index = block->change_index_of(id.counter);
      } else {
        auto found = change_store_.get_change_with_ops(id, arena_);
        if (!found) return fail(missing_from_store(id));
        at = *found;
      }
      insert_change((*at.block->changes)[at.index], for_checkout, for_importing);
    }
    // Shallow-root states come last, into parts that already hold the stored changes.
    return fold_shallow_root(for_checkout, for_importing);
  }();
  if (!result) {
    // A half-built part would answer wrongly; the next need builds it again.
    if (for_checkout) {
      checkout_.reset();
      seeded_maps_.clear();
    }
    // Just the flagged parts are dropped. A part that was complete before this build stays usable.
    if (for_importing) importing_.reset();
  }
  return result;
}

Status HistoryCache::fold_shallow_root(bool for_checkout, bool for_importing) {
  if (!shallow_root_) return {};
  auto ids = shallow_root_->tree_and_movable_list_ids();
  if (!ids) return fail(ids.error());
  for (const ContainerIdx idx : *ids) {
    if (is_unknown_kind(idx)) continue;
    const ContainerKind kind = idx.container_type().kind;
    if (kind == ContainerKind::MovableList && for_checkout && checkout_) {
      // The entries are recorded inside the callback, while the state is at hand.
      auto read = shallow_root_->read_state(idx, [&](const AnyContainerState* state) {
        if (!state) return;
        const auto* list = std::get_if<std::unique_ptr<MovableListState>>(state);
        check(list != nullptr, "a container's state is of the container's kind");
        for (const MovableSlot& slot : (*list)->slots()) {
          if (!slot.pointed_by) continue;
          const ElementRecord* elem = (*list)->element(*slot.pointed_by);
          // The slot counts only if the element names it as its position in return; otherwise the
          // pair does not tell where the element is.
          if (!elem || elem->pos != IdLp{slot.id.peer, slot.id.lamport}) continue;
          // One call gives both the position and the value, under the slot's id. The id of a later
          // set of the value is not passed on.
          checkout_->movable_list.record_from_state(*slot.pointed_by, slot.id, elem->value);
        }
      });
      if (!read) return read;
    } else if (kind == ContainerKind::Tree && for_importing && importing_) {
      // The records are copied out of the callback, so the tree record's lock is taken after
      // read_state has returned.
      std::vector<TreeMoveRecord> records;
      auto read = shallow_root_->read_state(idx, [&](const AnyContainerState* state) {
        if (!state) return;
        const auto* tree = std::get_if<std::unique_ptr<TreeState>>(state);
        check(tree != nullptr, "a container's state is of the container's kind");
        records = tree_node_records(**tree);
      });
      if (!read) return read;
      if (records.empty()) continue;
      auto cache = tree_move_cache(idx);
      auto locked = cache->lock();
      for (const TreeMoveRecord& r : records)
        locked->all_moves[{r.lamport, r.peer}] = TreeMoveCache::Move{r.op, r.counter};
      for (const TreeMoveRecord& r : records) locked->fold_shallow_node(r);
    }
  }
  return {};
}

Status HistoryCache::ensure_all_indexes() {
  if (!checkout_) {
    // Created before the build, which fills existing parts and returns at once when there are
    // none.
    checkout_.emplace();
    if (!importing_) {
      importing_.emplace();
      return build_index(true, true);
    }
    // The tree part is already complete here, so the pass leaves it alone.
    return build_index(true, false);
  }
  return ensure_importing_index();
}

Status HistoryCache::ensure_importing_index() {
  if (importing_) return {};
  importing_.emplace();
  return build_index(false, true);
}

Result<const CheckoutIndex*> HistoryCache::checkout_index_for_map(ContainerIdx container) {
  if (auto built = ensure_all_indexes(); !built) return fail(built.error());
  // The container is marked even when there is no store; set_shallow_root_store clears the marks,
  // so a store given later is still read.
  if (!seeded_maps_.insert(container).second || !shallow_root_) return &*checkout_;
  auto read = shallow_root_->read_state(container, [&](const AnyContainerState* state) {
    // No state, or a state of another kind, adds nothing, and the index is returned as it is.
    const auto* map = state ? std::get_if<std::unique_ptr<MapState>>(state) : nullptr;
    if (!map) return;
    for (const auto& [key, v] : (*map)->entries())
      checkout_->map.record_from_state(container, key, v.value, v.peer, v.lamp);
  });
  if (!read) {
    seeded_maps_.erase(container);  // asked again, the state is read again
    return fail(read.error());
  }
  return &*checkout_;
}

void HistoryCache::set_shallow_root_store(std::shared_ptr<ShallowRootStates> store) {
  shallow_root_ = std::move(store);
  // Only the marks go: entries folded from the former store stay in the checkout index.
  seeded_maps_.clear();
}

void HistoryCache::clear() {
  checkout_.reset();
  importing_.reset();
  seeded_maps_.clear();
}

std::shared_ptr<LockedTreeMoveCache> HistoryCache::tree_move_cache(ContainerIdx container) {
  if (!importing_) return nullptr;
  // The map and the caller share ownership, so a record in use outlives clear().
  auto& slot = (*importing_)[container];
  if (!slot) slot = std::make_shared<LockedTreeMoveCache>("mutex");
  return slot;
}

Result<const ChangeOp*> HistoryCache::op_holding(const ID& id, ChangeInBlock& keep) {
  auto found = change_store_.get_change_with_ops(id, arena_);
  if (!found) return fail(missing_from_store(id));
  // The returned pointer reaches into the block held by `keep`, so the caller must keep that alive
  // as long as it uses the operation.
  keep = *found;
  const ChangeOp* op = keep.block->find_op(id.counter);
  if (!op) return fail(missing_from_store(id));
  return op;
}

VornError HistoryCache::missing_from_store(const ID& id) const {
  // A damaged block explains the missing operation better than its absence does, so its error goes
  // first.
  if (auto damaged = change_store_.check_block_error(); !damaged) return damaged.error();
  return VornError::decode("the stored history does not hold operation " + to_string(id));
}

Result<ID> HistoryCache::creating_op(IdLp elem_id) {
  if (auto id = change_store_.id_at_lamport(elem_id.peer, elem_id.lamport)) return *id;
  if (auto damaged = change_store_.check_block_error(); !damaged) return fail(damaged.error());
  return decode_error("the history names element " + to_string(elem_id) + " that no stored change created");
}

Result<MapValue> HistoryCache::resolve_map_value(const MapHistoryEntry& entry) {
  // An entry folded from the shallow root holds its value and needs no lookup. The value may
  // itself be none, for a deleted key.
  if (const auto* held = std::get_if<InlineValue>(&entry.value)) return MapValue{**held, entry.lamport, entry.peer};
  ChangeInBlock keep;
  auto op = op_holding(ID{entry.peer, std::get<StoredValue>(entry.value).counter}, keep);
  if (!op) return fail(op.error());
  const auto* set = std::get_if<MapSet>(&(*op)->content);
  check(set != nullptr, "a map history entry names a map set");
  return MapValue{set->value, entry.lamport, entry.peer};
}

Result<std::optional<IdFull>> HistoryCache::last_pos_at(IdLp elem_id, const VersionVector& vv) {
  check(checkout_.has_value(), "the checkout index is built before it is read");
  if (const ListMoveEntry* move = checkout_->movable_list.last_move_at(elem_id, vv)) {
    // A move folded in from the shallow root may have no stored change; the entry's own lamport
    // then stands.
    const auto lamport = change_store_.lamport_of_id(ID{move->id.peer, move->id.counter});
    return IdFull{move->id.peer, lamport.value_or(move->id.lamport), move->id.counter};
  }
  auto created = creating_op(elem_id);
  if (!created) return fail(created.error());
  // A version holds the counters below its number: an element created at counter 1 is absent at
  // {1: 1} and present at {1: 2}.
  if (created->counter >= vv.counter_of(elem_id.peer)) return std::nullopt;
  return IdFull{elem_id.peer, elem_id.lamport, created->counter};
}

Result<std::optional<ValueWithId>> HistoryCache::value_at(IdLp elem_id, const VersionVector& vv) {
  check(checkout_.has_value(), "the checkout index is built before it is read");
  ChangeInBlock keep;
  if (const ListSetEntry* set = checkout_->movable_list.last_set_at(elem_id, vv)) {
    if (const auto* held = std::get_if<InlineValue>(&set->value)) {
      check((*held)->has_value(), "a list element at the shallow root holds a value");
      return ValueWithId{***held, set->id};
    }
    auto op = op_holding(ID{set->id.peer, std::get<StoredValue>(set->value).counter}, keep);
    if (!op) return fail(op.error());
    const auto* list = std::get_if<ListOpContent>(&(*op)->content);
    const auto* set_op = list ? std::get_if<ListSetOp>(list) : nullptr;
    check(set_op != nullptr, "a list set entry names a list set");
    const Change& change = (*keep.block->changes)[keep.index];
    // The lamport is worked out from the stored change, by the same distance in counters as in
    // insert_change.
    const Lamport lamport = change.lamport + static_cast<Lamport>((*op)->counter - change.id.counter);
    return ValueWithId{set_op->value, IdLp{set->id.peer, lamport}};
  }
  auto created = creating_op(elem_id);
  if (!created) return fail(created.error());
  if (created->counter >= vv.counter_of(elem_id.peer)) return std::nullopt;
  auto op = op_holding(*created, keep);
  if (!op) return fail(op.error());
  // The element id comes from received operations: one that names anything but a list insert
  // value is refused, not trusted.
  const auto* list = std::get_if<ListOpContent>(&(*op)->content);
  const auto* insert = list ? std::get_if<ListInsert>(list) : nullptr;
  std::optional<VornValue> value;
  // An insert of two values at counter 0 creates elements at counters 0 and 1; the one at counter
  // 1 has offset 1 and takes the second value.
  if (insert) value = inserted_value(insert->slice, std::int64_t{created->counter} - (*op)->counter);
  if (!value) return decode_error("the history names element " + to_string(elem_id) + " that no list insert created");
  return ValueWithId{std::move(*value), elem_id};
}

Result<MapDelta> HistoryCache::map_diff_from_history(ContainerIdx container, std::span<const InternalString> keys,
                                                     const VersionVector& from, const VersionVector& to) {
  auto index = checkout_index_for_map(container);
  if (!index) return fail(index.error());
  MapDelta out;
  for (const InternalString& key : keys) {
    const auto number = checkout_->map.key_number(key);
    if (!number) continue;
    const MapHistoryEntry* before = checkout_->map.last_entry_at(container, *number, from);
    const MapHistoryEntry* after = checkout_->map.last_entry_at(container, *number, to);
    if (!before && !after) continue;
    // Lamport and peer together identify a write, so equal pairs mean the key did not change.
    if (before && after && before->lamport == after->lamport && before->peer == after->peer) continue;
    // A bare none means that no write is visible at `to`. A deletion is a write, and comes out
    // below as a MapValue without a value.
    if (!after) {
      out.updated[key.str()] = std::nullopt;
      continue;
    }
    auto value = resolve_map_value(*after);
    if (!value) return fail(value.error());
    out.updated[key.str()] = std::move(*value);
  }
  return out;
}

}  // namespace vorn
