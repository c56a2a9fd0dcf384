/*
 * Applies batches of container diffs and single local operations to the states in a
 * ContainerStore, and turns applied batches into events. A batch is first checked and the states
 * it needs are decoded; then its entries run from the shallowest container to the deepest. While
 * recording, the walk also describes whole the children that come into view, one layer at a time.
 * Recorded batches wait until close_recorded folds them per container into one DocDiff, which
 * take_events hands out; pre_txn forces that when the origin or trigger changes. Local operations
 * change the state directly and record no diff here.
 */
#include "crdt/state/doc_state.h"

#include <algorithm>
#include <utility>

#include "crdt/common/debug_form.h"
#include "crdt/common/diag_log.h"
#include "crdt/common/fault.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/delta/delta_rope.h"
#include "crdt/state/diff_children.h"

namespace vorn {

namespace {

// Keys are copied and values moved. Every resolved key gets an engaged entry, and MapValue takes
// the lamport before the peer.
MapDelta map_delta_from_resolved(ResolvedMapDelta resolved) {
  MapDelta out;
  for (auto& [key, v] : resolved.updated) {
    out.updated.emplace(key, MapValue{std::move(v.value), v.idlp.lamport, v.idlp.peer});
  }
  return out;
}

// Uses inserts only, so the delta rebuilds the text, styles included, when applied to an empty
// one.
TextDeltaRope text_whole_content(RichtextState& text) {
  DeltaBuilder<TextPayload> b;
  for (auto& [slice, meta] : text.styled_text_pieces()) b.insert(StringSlice{std::move(slice)}, std::move(meta));
  return std::move(b).build();
}

std::string id_text(const SharedArena& arena, ContainerIdx idx) {
  auto id = arena.idx_to_id(idx);
  return id ? debug_text(*id) : std::string("None");
}

// Whether applying `diff` to `tree` in `mode` would hang a node under a node that does not exist
// or under itself. The tree skips such moves on its own when it checks moves (imports), so there
// they are no refusal; checkouts and linear updates apply moves unchecked and would break the
// tree, so there they refuse the whole batch. Deletions are never checked by the tree.
Status check_tree_delta(const TreeState& tree, const TreeDelta& diff, DiffApplyMode mode) {
  const bool checked = mode == DiffApplyMode::Import || mode == DiffApplyMode::ImportGreaterUpdates;
  // Holds the parents as earlier items of this diff would leave them, while the tree itself stays
  // untouched. A node created by one item can therefore be the parent in the next, and a removed
  // one hides the tree's own record.
  std::unordered_map<TreeID, std::optional<TreeParent>, TreeIdHash> overlay;  // none: removed
  auto parent_of = [&](TreeID id) -> std::optional<TreeParent> {
    if (auto it = overlay.find(id); it != overlay.end()) return it->second;
    if (const TreeNodeRecord* r = tree.node(id)) return r->parent;
    return std::nullopt;
  };
  // Climbs from the proposed parent towards the root. With B under A, moving A under B starts at
  // B, steps up to A, meets the target and reports a cycle. Reaching a parent that is not a node
  // ends the climb without a problem.
  auto problem = [&](TreeID target, const TreeParent& parent) -> std::optional<TreeErrorKind> {
    if (parent.kind != TreeParent::Kind::Node) return std::nullopt;
    // A climb without a loop cannot pass more nodes than the tree and the overlay hold together.
    // Running out means a loop that does not contain the target, which would otherwise keep this
    // going forever.
    std::size_t budget = tree.node_count() + overlay.size() + 1;
    TreeID at = parent.id;
    for (;;) {
      if (at == target) return TreeErrorKind::CyclicMoveError;
      std::optional<TreeParent> up = parent_of(at);
      if (!up) return TreeErrorKind::TreeNodeParentNotFound;
      if (up->kind != TreeParent::Kind::Node) return std::nullopt;
      if (budget-- == 0) return TreeErrorKind::CyclicMoveError;
      at = up->id;
    }
  };
  for (const TreeDeltaItem& item : diff.diff) {
    if (item.action == TreeDeltaItem::Action::UnCreate) {
      overlay[item.target] = std::nullopt;
      continue;
    }
    const bool move = item.action == TreeDeltaItem::Action::Create || item.action == TreeDeltaItem::Action::Move;
    if (auto kind = problem(item.target, item.parent)) {
      // The overlay is left as it was, because the tree will not carry out this move either; later
      // items must see the old parent.
      if (checked && move) continue;
      // A cycle is reported with a default id. A missing ancestor is reported under the item's
      // direct parent, even when the gap lies further up the chain.
      const TreeID at = *kind == TreeErrorKind::CyclicMoveError ? TreeID{} : item.parent.id;
      return fail(err::TreeError{TreeError{*kind, at, 0, 0}});
    }
    overlay[item.target] = item.parent;
  }
  return {};
}

}  // namespace

// Describes the state as if it had been built from nothing. The cases follow the position in the
// state variant, which is not the numbering of kind_code(): a list is 0 here but has kind code 1.
// Only the map needs `self`.
EventDiff whole_content_diff(AnyContainerState& state, const ContainerID& self) {
  switch (state.index()) {
    case 0: return EventDiff::list(list_delta_from_values(std::get<0>(state)->values()));
    case 1: {
      VornValue v = std::get<1>(state)->get_value();
      return EventDiff::list(list_delta_from_values(v.as_list()));
    }
    case 2: return EventDiff::map(map_delta_from_resolved(std::get<2>(state)->to_diff(self)));
    case 3: return EventDiff::text(text_whole_content(*std::get<3>(state)));
    case 4: return EventDiff::tree(std::get<4>(state)->get_all_tree_nodes());
    case 5: return EventDiff::counter(std::get<5>(state).value);
    default: return EventDiff::unknown();
  }
}

bool container_state_is_empty(AnyContainerState& state) {
  switch (state.index()) {
    case 0: return std::get<0>(state)->len() == 0;
    case 1: return std::get<1>(state)->op_len() == 0;
    case 2: return std::get<2>(state)->present_count() == 0;
    case 3: return std::get<3>(state)->is_empty();
    case 4: return std::get<4>(state)->node_count() == 0;
    // Counters and unknown states never count as empty here. A revived counter at 0.0 therefore
    // still gets an entry, which resolve_event_diff drops when the event is closed.
    default: return false;
  }
}

DocState::DocState(ContainerStore& store) : store_(store), arena_(store.arena()) {}

// Until end_transaction, apply_diff refuses to run. Having counter_start_values_ engaged is itself
// the switch that makes apply_local_op note starting values.
void DocState::start_transaction(bool track_counters) {
  in_transaction_ = true;
  changed_in_transaction_.clear();
  if (track_counters) counter_start_values_.emplace();
}

void DocState::end_transaction() {
  in_transaction_ = false;
  changed_in_transaction_.clear();
  counter_start_values_.reset();
}

// Leaves the queue empty, so an event is handed out once.
std::vector<DocDiff> DocState::take_events() { return std::exchange(events_, {}); }

// Batches recorded together become one event with one trigger, hence the check. Only the trigger
// is compared here; a change of origin is caught by pre_txn.
void DocState::record_diff(StateDiffBatch batch) {
  if (!recording_ || batch.diffs.empty()) return;
  if (!recorded_.empty()) check(recorded_.back().trigger == batch.trigger, "should call pre_txn before record_diff");
  recorded_.push_back(std::move(batch));
}

void DocState::pre_txn(const InternalString& origin, EventTrigger trigger) {
  if (!recording_ || recorded_.empty()) return;
  const StateDiffBatch& last = recorded_.back();
  // Same origin and trigger: the event stays open and the next batch folds into it.
  if (last.origin == origin && last.trigger == trigger) return;
  close_recorded();
}

// Orders the diffs by path length, so a parent comes before its children, then by rank. At equal
// length, ids with counters 0 and 7 rank 1 and 8, and root ids come before both; further ties keep
// their order. Afterwards paths[i] belongs to diffs[i].
void DocState::place_root_first(DocDiff& event) {
  struct Placed {
    std::pair<ContainerIdx, EventDiff> diff;
    std::vector<PathStep> path;
    std::int64_t rank = 0;  // 0 for a root, the id's counter + 1 otherwise
  };
  std::vector<Placed> placed;
  placed.reserve(event.diffs.size());
  for (auto& d : event.diffs) {
    auto path = container_path(store_, d.first);
    // A parent whose stored state does not decode cannot place its child: the diff is left out
    // like that of any container no root reaches.
    if (!path || !*path) continue;
    // This refers into `path`, so the rank has to be taken before the path is moved away below.
    const ContainerID& id = path->value().back().id;
    // Widened before the addition, so the sum is done in 64 bits.
    const std::int64_t rank = id.is_root ? 0 : static_cast<std::int64_t>(id.counter) + 1;
    placed.push_back({std::move(d), std::move(**path), rank});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
    return a.rank < b.rank;
  });
  event.diffs.clear();
  event.paths.clear();
  for (Placed& p : placed) {
    event.diffs.push_back(std::move(p.diff));
    event.paths.push_back(std::move(p.path));
  }
}

// Folds the recorded batches in the order they were applied. The event runs from the frontiers
// noted before the first batch to the version of the last one, and takes its origin and trigger
// from the first.
void DocState::close_recorded() {
  if (recorded_.empty()) return;
  DocDiff event;
  event.origin = recorded_.front().origin;
  event.trigger = recorded_.front().trigger;
  event.from = recording_start_.value_or(Frontiers());
  event.to = recorded_.back().new_version;
  // Maps a container to its position in event.diffs. Positions survive the growth of that vector,
  // where pointers would not, but they stop being valid once place_root_first reorders it.
  std::unordered_map<ContainerIdx, std::size_t> slot;
  for (const StateDiffBatch& batch : recorded_) {
    for (const StateDiffEntry& entry : batch.diffs) {
      std::optional<EventDiff> diff = resolve_event_diff(std::nullopt, entry);
      if (!diff) continue;
      auto [it, fresh] = slot.try_emplace(entry.idx, event.diffs.size());
      if (fresh) {
        event.diffs.emplace_back(entry.idx, std::move(*diff));
        continue;
      }
      EventDiff& held = event.diffs[it->second].second;
      auto folded = EventDiff::compose(std::move(held), std::move(*diff));
      // A failed compose carries a diff as its error, and that diff takes the slot, so the
      // container keeps an entry either way.
      held = folded ? std::move(*folded) : std::move(folded.error());
    }
  }
  recorded_.clear();
  // Cleared so that the next recorded batch notes a new starting point.
  recording_start_.reset();
  place_root_first(event);
  events_.push_back(std::move(event));
}

// ---- applying diffs ----

// What a walk that describes events carries from layer to layer.
struct DocState::Walk {
  // `this_layer` holds containers at the current depth still to be described whole, and
  // `next_layer` those one below. `carry` marks containers whose entry must also keep the change
  // by itself beside the whole content. `out` collects the finished entries.
  std::unordered_set<ContainerIdx> this_layer;
  std::unordered_set<ContainerIdx> next_layer;
  std::unordered_set<ContainerIdx> carry;
  std::vector<StateDiffEntry> out;
};

// Asks the states whether they would accept their diffs, without applying any. Map and counter
// diffs have no check and pass; an entry without a diff is not looked at.
Status DocState::check_batch(const std::vector<StateDiffEntry>& entries) {
  for (const StateDiffEntry& entry : entries) {
    const bool internal = std::holds_alternative<InternalDiff>(entry.payload);
    const bool text = std::holds_alternative<TextInternalDiff>(entry.payload);
    if (!internal && !text) continue;
    if (!arena_.knows(entry.idx)) continue;  // skipped by the walk
    auto got = store_.get_state(entry.idx);
    if (!got) return fail(got.error());
    std::optional<AnyContainerState> fresh;
    AnyContainerState* state = *got;
    if (!state) {
      // No state is stored yet, so the diff is checked against a new empty one that is dropped
      // after this entry.
      fresh.emplace(create_container_state(entry.idx, store_.peer(), [] { return std::make_shared<RichtextState>(); }));
      state = &*fresh;
    }
    Status s;
    if (text) {
      auto* rich = std::get_if<std::shared_ptr<RichtextState>>(state);
      check(rich != nullptr, "a text diff for a container that is not a text");
      s = (*rich)->check_diff(std::get<TextInternalDiff>(entry.payload).delta);
    } else {
      const InternalDiff& d = std::get<InternalDiff>(entry.payload);
      if (auto* list = std::get_if<std::unique_ptr<ListState>>(state); list && std::holds_alternative<ListDiff>(d)) {
        s = (*list)->check_diff(std::get<ListDiff>(d));
      } else if (auto* ml = std::get_if<std::unique_ptr<MovableListState>>(state);
                 ml && std::holds_alternative<MovableListInnerDelta>(d)) {
        s = (*ml)->check_diff(std::get<MovableListInnerDelta>(d));
      } else if (auto* tree = std::get_if<std::unique_ptr<TreeState>>(state); tree && std::holds_alternative<TreeDelta>(d)) {
        // The mode is the entry's own, not the one given to apply_diff; it decides whether a bad
        // move is skipped or refuses the batch.
        s = check_tree_delta(**tree, std::get<TreeDelta>(d), entry.mode);
      }
    }
    if (!s) return s;
  }
  return {};
}

// Decodes, before anything changes, every state the walk will read: the states of the entries'
// containers and, when events are described, the children their diffs bring with everything
// below them. A damaged stored state thus refuses the batch before any container changed.
Status DocState::prepare_children(const std::vector<StateDiffEntry>& entries) {
  // Work list of children still to be read. It may hold the same id several times.
  std::vector<ContainerID> stack;
  for (const StateDiffEntry& entry : entries) {
    if (!arena_.knows(entry.idx)) continue;
    const InternalDiff* d = std::get_if<InternalDiff>(&entry.payload);
    // check_batch has read the state of an entry with a diff already; without events nothing
    // more of that state is wanted here.
    const bool read = d || std::holds_alternative<TextInternalDiff>(entry.payload);
    if (recording_ || !read) {
      auto st = store_.get_state(entry.idx);
      if (!st) return fail(st.error());
      // Described whole when revived or without a diff, so what it holds now is read as well.
      if (recording_ && *st) {
        for (ContainerID& id : container_state_children(**st)) stack.push_back(std::move(id));
      }
    }
    if (d) {
      for (ContainerID& id : internal_diff_children(*d)) stack.push_back(std::move(id));
    }
  }
  if (!recording_) {
    // Only the children's slots are made; their stored states must still load.
    for (const ContainerID& id : stack) {
      auto idx = arena_.register_container(id);
      if (!idx) return fail(idx.error());
      if (auto st = store_.get_state(*idx); !st) return fail(st.error());
    }
    return {};
  }
  // Reads each container once, which also ends the loop when the same child is reached by several
  // ways.
  std::unordered_set<ContainerIdx> seen;
  while (!stack.empty()) {
    ContainerID id = std::move(stack.back());
    stack.pop_back();
    auto idx = arena_.register_container(id);
    if (!idx) return fail(idx.error());
    if (!seen.insert(*idx).second) continue;
    auto state = store_.get_state(*idx);
    if (!state) return fail(state.error());
    if (!*state) continue;
    for (ContainerID& child : container_state_children(**state)) stack.push_back(std::move(child));
  }
  return {};
}

// Describes a container whole and queues its children in `target`, which must be the set for the
// layer below it. An empty container yields no entry. If it is in `carry`, the mark passes on to
// every child it holds.
Result<std::optional<StateDiffEntry>> DocState::revive_container(ContainerIdx idx,
                                                                 std::unordered_set<ContainerIdx>& target,
                                                                 std::unordered_set<ContainerIdx>& carry) {
  auto got = store_.get_decoded_state(idx);
  if (!got) return fail(got.error());
  AnyContainerState& state = **got;
  if (container_state_is_empty(state)) return std::optional<StateDiffEntry>();
  const bool carried = carry.contains(idx);
  auto id = arena_.idx_to_id(idx);
  check(id.has_value(), "a revived container without an id");
  EventDiff diff = whole_content_diff(state, *id);
  Status s = visit_child_containers(diff, arena_, [&](ContainerIdx child) {
    target.insert(child);
    if (carried) carry.insert(child);
  });
  if (!s) return fail(s.error());
  StateDiffEntry entry{idx, std::move(diff), std::nullopt, true, DiffApplyMode::Checkout};
  // The outer optional is now engaged with nothing inside: the entry takes part in carrying, but
  // this container had no change of its own.
  if (carried) entry.incremental.emplace();
  return std::optional<StateDiffEntry>(std::move(entry));
}

namespace {

// The text state a text diff is applied to.
RichtextState& text_state_of(AnyContainerState& state) {
  auto* rich = std::get_if<std::shared_ptr<RichtextState>>(&state);
  check(rich != nullptr, "a text diff for a container that is not a text");
  return **rich;
}

// Applies an internal diff, taken from `payload`; with `convert`, returns the change in the
// event form.
Result<std::optional<EventDiff>> apply_to_state(AnyContainerState& state, DiffPayload&& payload, DiffApplyMode mode,
                                                const ContainerID& self, bool convert) {
  if (auto* text = std::get_if<TextInternalDiff>(&payload)) {
    RichtextState& rich = text_state_of(state);
    if (!convert) {
      rich.apply_diff(text->delta);
      return std::optional<EventDiff>();
    }
    return std::optional<EventDiff>(EventDiff::text(rich.apply_diff_for_event(text->delta)));
  }
  // The caller has ruled out an absent payload and the event form, so only an internal diff can be
  // left.
  InternalDiff diff = std::move(std::get<InternalDiff>(payload));
  if (!convert) {
    if (auto s = apply_diff_by_kind(state, std::move(diff), mode, self); !s) return fail(s.error());
    return std::optional<EventDiff>();
  }
  // There is no case for text, position 3, because text diffs returned above.
  switch (state.index()) {
    case 0: return std::optional<EventDiff>(EventDiff::list(std::get<0>(state)->apply_diff_and_convert(std::get<ListDiff>(std::move(diff)))));
    case 1:
      return std::optional<EventDiff>(EventDiff::list(
          std::get<1>(state)->apply_diff_and_convert(std::get<MovableListInnerDelta>(std::move(diff)), mode)));
    case 2:
      return std::optional<EventDiff>(EventDiff::map(
          map_delta_from_resolved(std::get<2>(state)->apply_diff(std::get<MapDelta>(std::move(diff)), mode, self))));
    case 4:
      return std::optional<EventDiff>(
          EventDiff::tree(std::get<4>(state)->apply_diff_and_convert(std::get<TreeDelta>(diff), mode)));
    case 5: {
      // The event carries the increment and not the sum: a counter at 2.0 with increment 0.5 ends
      // at 2.5 and reports 0.5.
      const double inc = std::get<CounterDiff>(diff).increment;
      std::get<5>(state).value += inc;
      return std::optional<EventDiff>(EventDiff::counter(inc));
    }
    default: return std::optional<EventDiff>(EventDiff::unknown());
  }
}

// The change alone is enough to keep an entry. A carried container that just lost its last element
// has empty whole content, yet its removal must still be reported.
bool entry_worth_keeping(const StateDiffEntry& e) {
  if (e.incremental && *e.incremental) return true;
  const EventDiff* d = std::get_if<EventDiff>(&e.payload);
  return d && !d->is_empty();
}

}  // namespace

// Without a walk the diff is only applied. With one, the payload ends up as an event diff, either
// the change itself or, for a revived container, the whole content after the change, and the
// children found in it are queued for the next layer.
Status DocState::apply_entry(StateDiffEntry& entry, Walk* walk) {
  if (!walk) {
    if (const auto* text = std::get_if<TextInternalDiff>(&entry.payload)) {
      // A text diff applied without an event asks for no id and names no child: the diff is
      // applied where it lies and dropped after.
      LogSpan span("apply diff on");
      auto got = store_.get_decoded_state(entry.idx);
      if (!got) return fail(got.error());
      text_state_of(**got).apply_diff(text->delta);
      entry.payload = std::monostate{};
      return {};
    }
  }
  DiffPayload payload = std::exchange(entry.payload, std::monostate{});
  auto id = arena_.idx_to_id(entry.idx);
  check(id.has_value(), "a container of known depth without an id");
  // No diff came with this container: its content is not changed, only described whole if there is
  // a walk.
  if (std::holds_alternative<std::monostate>(payload)) {
    if (!walk) return {};
    auto got = store_.get_decoded_state(entry.idx);
    if (!got) return fail(got.error());
    EventDiff diff = whole_content_diff(**got, *id);
    if (auto s = visit_child_containers(diff, arena_, [&](ContainerIdx c) { walk->next_layer.insert(c); }); !s) return s;
    entry.payload = std::move(diff);
    return {};
  }
  check(!std::holds_alternative<EventDiff>(payload), "a diff in its event form reached apply_diff");
  if (const InternalDiff* d = std::get_if<InternalDiff>(&payload)) {
    for (const ContainerID& child : internal_diff_children(*d)) {
      auto idx = arena_.register_container(child);
      if (!idx) return fail(idx.error());
      // An existing parent link is kept. The slots are made before the diff is applied, so the
      // children it names already have a wrapper in the store.
      if (!arena_.parent_link(*idx)) arena_.link_parent(*idx, entry.idx);
      if (auto w = store_.get_or_create_wrapper_at(*idx); !w) return fail(w.error());
    }
  }
  LogSpan span("apply diff on");
  auto got = store_.get_decoded_state(entry.idx);
  if (!got) return fail(got.error());
  AnyContainerState& state = **got;
  if (!walk) {
    auto r = apply_to_state(state, std::move(payload), entry.mode, *id, false);
    if (!r) return fail(r.error());
    return {};
  }
  // Being in this_layer means a parent brought or revived this container earlier in the walk, so
  // its change alone would not be enough to describe it.
  const bool reviving = entry.revival || walk->this_layer.contains(entry.idx);
  const bool carried = reviving && walk->carry.contains(entry.idx);
  std::unordered_set<ContainerIdx> new_children;
  EventDiff diff;
  // Both forms are needed here: the change, taken while applying, and the whole content, read only
  // afterwards so that it includes the change.
  if (carried) {
    auto change = apply_to_state(state, std::move(payload), entry.mode, *id, true);
    if (!change) return fail(change.error());
    if (auto s = collect_child_containers(**change, arena_, new_children); !s) return s;
    if ((*change)->is_empty()) {
      entry.incremental.emplace();
    } else {
      entry.incremental.emplace(std::move(**change));
    }
    diff = whole_content_diff(state, *id);
  } else if (reviving) {
    auto r = apply_to_state(state, std::move(payload), entry.mode, *id, false);
    if (!r) return fail(r.error());
    diff = whole_content_diff(state, *id);
  } else {
    auto change = apply_to_state(state, std::move(payload), entry.mode, *id, true);
    if (!change) return fail(change.error());
    diff = std::move(**change);
  }
  Status s = visit_child_containers(diff, arena_, [&](ContainerIdx child) {
    walk->next_layer.insert(child);
    // Under an unrevived parent only mergeable children carry on. Under a carried one, children
    // that this diff did not bring do as well; a newly brought plain child does not, since its
    // whole content is already all new.
    if (!reviving) {
      if (is_mergeable_idx(arena_, child)) walk->carry.insert(child);
    } else if (carried) {
      if (!new_children.contains(child) || is_mergeable_idx(arena_, child)) walk->carry.insert(child);
    }
  });
  if (!s) return s;
  entry.payload = std::move(diff);
  return {};
}

Status DocState::apply_diff(StateDiffBatch batch, DiffApplyMode mode) {
  if (in_transaction_) return fail(err::TransactionError{"apply_diff should not be called in a transaction"});
  LogSpan span("apply_diff");
  std::vector<StateDiffEntry> entries = std::move(batch.diffs);
  batch.diffs.clear();

  // Everything that can refuse is asked before anything changes.
  if (auto s = check_batch(entries); !s) return s;
  if (auto s = prepare_children(entries); !s) return s;
  // Working buffers are borrowed from the members to reuse their memory and given back at the end.
  // An early failure merely loses the capacity.
  std::vector<std::uint16_t> depths = std::exchange(depth_scratch_, {});
  // Depth 0 stands for a container the arena cannot place; `skipped` relies on it below.
  depths.assign(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!arena_.knows(entries[i].idx)) continue;
    auto d = arena_.depth_of(entries[i].idx);
    if (!d) return fail(d.error());
    depths[i] = *d;
  }

  // A checkout clears both caches. Other batches clear only the second, and only when they touch
  // kind code 3, a tree, or 4, a movable list.
  if (mode == DiffApplyMode::Checkout || batch.trigger == EventTrigger::Checkout) {
    dead_cache_.under_map_or_list.clear();
    dead_cache_.under_tree_or_movable_list.clear();
  } else if (std::any_of(entries.begin(), entries.end(), [](const StateDiffEntry& e) {
               const std::uint8_t k = e.idx.kind_code();
               return k == 3 || k == 4;
             })) {
    dead_cache_.under_tree_or_movable_list.clear();
  }
  // Must come before any state changes: closing an event looks up container paths in the store,
  // and they should be those the earlier batches left.
  pre_txn(batch.origin, batch.trigger);

  // Links the metadata map of each created node to its tree first. The batch may hold an entry for
  // that map, whose depth can only be found through the link: with the tree at depth 1, the map is
  // at 2.
  bool linked = false;
  for (const StateDiffEntry& entry : entries) {
    const TreeDelta* tree = nullptr;
    if (const InternalDiff* d = std::get_if<InternalDiff>(&entry.payload)) tree = std::get_if<TreeDelta>(d);
    if (!tree || !arena_.knows(entry.idx)) continue;
    for (const TreeDeltaItem& item : tree->diff) {
      if (item.action != TreeDeltaItem::Action::Create) continue;
      auto meta = arena_.register_container(tree_node_meta_id(item.target));
      if (!meta) return fail(meta.error());
      if (!arena_.parent_link(*meta)) arena_.link_parent(*meta, entry.idx);
      linked = true;
    }
  }

  // Depths again when the tree step registered or linked containers, which may be of the batch;
  // otherwise the arena is as the first pass found it.
  if (linked) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!arena_.knows(entries[i].idx)) continue;
      auto d = arena_.depth_of(entries[i].idx);
      // Unlike in the first pass, a missing depth is no failure here; the entry gets 0 and is
      // skipped.
      depths[i] = d ? *d : 0;
    }
  }
  // Sorts positions instead of entries. Depths 2, 1, 2 give the order 1, 0, 2: parents go first,
  // and entries of equal depth keep their batch order.
  std::vector<std::size_t> order = std::exchange(order_scratch_, {});
  order.resize(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (order.size() > 1) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depths[a] < depths[b]; });
  }

  auto skipped = [&](std::size_t i) {
    if (depths[i] != 0) return false;
    log_event(LogLevel::Warn,
              id_text(arena_, entries[i].idx) +
                  " is not in arena. It could be a dangling container that was deleted before the shallow start version.");
    return true;
  };
  if (!recording_) {
    // Without an event to describe, no layer is revived and no entry is kept for one: the
    // entries are only applied in depth order.
    for (std::size_t i : order) {
      if (skipped(i)) continue;
      if (auto s = apply_entry(entries[i], nullptr); !s) return s;
    }
  } else {
    Walk walk;
    walk.out.reserve(entries.size());
    std::uint16_t layer = 0;
    // The layer below becomes this one; what this one held is revived into it.
    auto descend = [&]() -> Status {
      // The inner exchange runs first, so next_layer is emptied into this_layer and the old
      // this_layer comes out. Taking it out matters, because reviving inserts into this_layer
      // while the loop runs over the old set.
      std::unordered_set<ContainerIdx> to_create = std::exchange(walk.this_layer, std::exchange(walk.next_layer, {}));
      for (ContainerIdx idx : to_create) {
        auto e = revive_container(idx, walk.this_layer, walk.carry);
        if (!e) return fail(e.error());
        if (*e) walk.out.push_back(std::move(**e));
      }
      return {};
    };
    for (std::size_t i : order) {
      if (skipped(i)) continue;
      StateDiffEntry& entry = entries[i];
      // Goes down one layer at a time even across a gap. From depth 1 to 3 it descends twice,
      // which revives waiting containers at depth 2 that have no entry in the batch.
      while (layer < depths[i]) {
        if (auto s = descend(); !s) return s;
        ++layer;
      }
      if (auto s = apply_entry(entry, &walk); !s) return s;
      // Only after apply_entry, which looks in this_layer to see whether to describe the container
      // whole. Left in, it would be revived a second time on the next descent.
      walk.this_layer.erase(entry.idx);
      if (entry_worth_keeping(entry)) walk.out.push_back(std::move(entry));
    }
    // No entries are left, but queued containers may still have children. Each round revives one
    // layer and collects the one below, until a round finds none.
    while (!walk.this_layer.empty() || !walk.next_layer.empty()) {
      std::unordered_set<ContainerIdx> to_create = std::exchange(walk.this_layer, {});
      for (ContainerIdx idx : to_create) {
        auto e = revive_container(idx, walk.next_layer, walk.carry);
        if (!e) return fail(e.error());
        if (*e) walk.out.push_back(std::move(**e));
      }
      walk.this_layer = std::exchange(walk.next_layer, {});
    }
    batch.diffs = std::move(walk.out);
  }

  depth_scratch_ = std::move(depths);
  order_scratch_ = std::move(order);
  // Notes the version before this batch, so it has to precede the update of frontiers_.
  if (recording_ && recorded_.empty() && !recording_start_) recording_start_ = frontiers_;
  frontiers_ = batch.new_version;
  if (recording_) record_diff(std::move(batch));
  return {};
}

// ---- local operations ----

Status DocState::apply_local_op(const RawOpContent& raw, const ChangeOp& op, IdFull id) {
  // Sets the parent to the operated container without asking for an existing link, unlike
  // apply_entry.
  auto link = [&](const ContainerID& child) -> Status {
    auto idx = arena_.register_container(child);
    if (!idx) return fail(idx.error());
    arena_.link_parent(*idx, op.container);
    return {};
  };
  auto link_value = [&](const VornValue& v) -> Status {
    return v.is(VornValue::Kind::Container) ? link(v.as_container()) : Status{};
  };
  Status linked;
  if (const auto* set = std::get_if<MapSet>(&raw.value)) {
    if (set->value) linked = link_value(*set->value);
  } else if (const auto* list = std::get_if<RawListOp>(&raw.value)) {
    if (const auto* ins = std::get_if<RawInsertValues>(list)) {
      // The inserted values are held either as an owned container or as a view; both are read
      // through one span.
      std::span<const VornValue> values = ins->values.index() == 0
                                              ? std::span<const VornValue>(std::get<0>(ins->values))
                                              : std::get<1>(ins->values);
      for (const VornValue& v : values) {
        linked = link_value(v);
        if (!linked) break;
      }
    } else if (const auto* lset = std::get_if<ListSetOp>(list)) {
      linked = link_value(lset->value);
    }
  } else if (const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&raw.value)) {
    // Runs for every kind of tree operation, not just creation.
    linked = link(tree_node_meta_id((*tree)->target));
  }
  if (!linked) return linked;

  Status created;
  op.visit_created_children([&](const ContainerID& child) {
    // The visitor cannot be stopped, so once a child has failed the others are ignored and the
    // first error is kept.
    if (!created) return;
    auto idx = arena_.register_container(child);
    if (!idx) {
      created = fail(idx.error());
      return;
    }
    if (auto w = store_.get_or_create_wrapper_at(*idx); !w) created = fail(w.error());
  });
  if (!created) return created;

  auto got = store_.get_decoded_state(op.container);
  if (!got) return fail(got.error());
  AnyContainerState& state = **got;
  if (in_transaction_) changed_in_transaction_.insert(op.container);
  if (auto* counter = std::get_if<CounterState>(&state); counter && counter_start_values_) {
    // Keeps the first value only. A counter at 1.0 that gets +2 and then +3 still has 1.0 as its
    // start, which is why this runs before the increment is applied.
    counter_start_values_->try_emplace(op.container, counter->value);
  }
  if (const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&raw.value);
      tree && (*tree)->kind == TreeOp::Kind::Move) {
    dead_cache_.under_tree_or_movable_list.clear();
  }

  // Position in the state variant again. Only the tree can refuse its operation at this point, and
  // by then the links and child wrappers above have been made.
  switch (state.index()) {
    case 0: std::get<0>(state)->apply_local_op(std::get<ListOpContent>(op.content), id); return {};
    case 1: std::get<1>(state)->apply_local_op(std::get<ListOpContent>(op.content), id); return {};
    case 2: std::get<2>(state)->apply_local_op(std::get<MapSet>(op.content), id); return {};
    case 3: std::get<3>(state)->apply_op(std::get<ListOpContent>(op.content), id); return {};
    case 4: {
      auto r = std::get<4>(state)->apply_local_op(*std::get<std::shared_ptr<const TreeOp>>(op.content), id);
      if (!r) return fail(r.error());
      return {};
    }
    case 5: {
      const double* inc = std::get_if<double>(&raw.value);
      check(inc != nullptr, "a counter got an operation that is not an increment");
      std::get<5>(state).value += *inc;
      return {};
    }
    default: fault("an operation reached a container of unknown kind");
  }
}

// Tells whether a movable list delta leaves out something about an element that the current state
// does not know either. True on the first such entry; other kinds of diff are passed over.
Result<bool> DocState::movable_list_diff_incomplete(std::span<const StateDiffEntry> entries) {
  for (const StateDiffEntry& entry : entries) {
    const InternalDiff* d = std::get_if<InternalDiff>(&entry.payload);
    const auto* delta = d ? std::get_if<MovableListInnerDelta>(d) : nullptr;
    if (!delta) continue;
    auto got = store_.get_state(entry.idx);
    if (!got) return fail(got.error());
    if (*got) {
      auto* ml = std::get_if<std::unique_ptr<MovableListState>>(*got);
      check(ml != nullptr, "movable list diff for a non movable list container");
      if ((*ml)->delta_names_unknown_elements(delta->elements)) return true;
      continue;
    }
    // With no state there is nothing to fill gaps from, so every element must bring both its
    // position and its value id. One with just a position makes the diff incomplete; an empty
    // delta does not.
    for (const auto& [elem, change] : delta->elements) {
      if (!change.pos || !change.value_id) return true;
    }
  }
  return false;
}

}  // namespace vorn
