// The current content of every container of a document at the version `frontiers`, with the
// bookkeeping that turns applied changes into events. Changes arrive by two roads: diffs of
// imports and checkouts (`apply_diff`, all or nothing) and the operations of a local transaction
// (`apply_local_op`). While recording, every applied batch is kept, in its event form, until a
// change of another origin or trigger closes the kept batches into one event.
//
// The caller holds the document's state lock for every call; the arena has its own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crdt/arena/dead_containers.h"
#include "crdt/arena/shared_arena.h"
#include "crdt/btree/rope_query.h"
#include "crdt/op/change_op.h"
#include "crdt/op/raw_op.h"
#include "crdt/state/container_store/container_paths.h"
#include "crdt/state/container_store/container_store.h"
#include "crdt/state/state_diff.h"
#include "crdt/version/version_vector.h"

namespace vorn {

// The changes of closed batches of one origin and trigger, per container in the order the
// containers first changed, each container's diffs folded into one.
struct DocDiff {
  InternalString origin;
  EventTrigger trigger = EventTrigger::Import;
  Frontiers from;
  Frontiers to;
  // From the root down: fewer path steps first, then roots before normal containers, which
  // follow in the order of their id's counter. A container no root reaches when the batches
  // close is left out.
  std::vector<std::pair<ContainerIdx, EventDiff>> diffs;
  // paths[i] leads from a root container down to diffs[i]'s container.
  std::vector<std::vector<PathStep>> paths;
};

class DocState {
 public:
  // The store's arena and peer are the document's.
  explicit DocState(ContainerStore& store);

  const Frontiers& frontiers() const { return frontiers_; }
  void set_frontiers(Frontiers f) { frontiers_ = std::move(f); }
  bool is_recording() const { return recording_; }
  void set_recording(bool on) { recording_ = on; }
  bool in_transaction() const { return in_transaction_; }
  // Opening a transaction starts the set of containers it changes; `track_counters` also keeps
  // each counter's value from before the transaction first changed it.
  void start_transaction(bool track_counters);
  void end_transaction();
  const std::unordered_set<ContainerIdx>& changed_in_transaction() const { return changed_in_transaction_; }
  const std::optional<std::unordered_map<ContainerIdx, double>>& counter_start_values() const {
    return counter_start_values_;
  }
  DeadContainersCache& dead_containers_cache() { return dead_cache_; }
  const std::vector<StateDiffBatch>& recorded() const { return recorded_; }
  // The events made so far, handed out once.
  std::vector<DocDiff> take_events();

  // Keeps the batch when recording and it has entries. A batch of another trigger than the last
  // kept one must be preceded by `pre_txn` (a fault otherwise).
  void record_diff(StateDiffBatch batch);
  // Before a change of `origin` and `trigger`: closes the kept batches into an event when the
  // last one has another origin or trigger.
  void pre_txn(const InternalString& origin, EventTrigger trigger);
  // Closes every kept batch into one event now.
  void close_recorded();

  // Applies the diffs of an import or checkout. Everything that can refuse is checked before
  // anything changes: a diff that does not fit its state, a tree diff that would hang a node
  // under a missing node or under itself, a stored state that does not decode. On refusal no
  // container, arena link, cache or `frontiers` has changed. Inside a transaction: refused.
  Status apply_diff(StateDiffBatch batch, DiffApplyMode mode);

  // One operation of the open transaction: links the child containers it names to its
  // container, gives every container it creates a slot, and applies it to its container's state.
  // `raw` is the operation as the edit made it, `op` as the history keeps it, `id` its first id.
  Status apply_local_op(const RawOpContent& raw, const ChangeOp& op, IdFull id);

  // ---- snapshots and cheap queries ----

  // Whether a snapshot can be loaded straight into this state: no transaction, no text in the
  // arena, no shallow root, an empty state store and only empty containers in memory.
  bool can_import_snapshot();
  // DecodeError "State is in txn" or "State is not empty, cannot import snapshot directly".
  Status check_snapshot_import();
  // After a snapshot's states were loaded into the store: when recording, records one batch
  // describing every container's whole content; then the state stands at `version`. Describing
  // only chosen containers needs the diff calculation from the empty version, which this state
  // does not do: a non-empty `containers` is refused.
  Status init_from_snapshot(const Frontiers& version, std::span<const ContainerIdx> containers,
                            const InternalString& origin);
  // A text container's length in `unit` (a `PosType`), answered from a stored entry's value
  // section when the container was not decoded; none for a container known nowhere.
  Result<std::optional<std::uint64_t>> text_len(ContainerIdx idx, PosType unit);
  Result<std::optional<std::uint64_t>> text_len_unicode(ContainerIdx idx) { return text_len(idx, PosType::Unicode); }
  // The container's value; the empty value of its kind when it is known nowhere.
  Result<VornValue> container_value(ContainerIdx idx);
  // A text container's text as shared bytes: of a container not decoded, the text inside its
  // stored entry, checked and kept there (nothing copied); of a decoded one, its text copied
  // once. Empty when the container is known nowhere; a Fault for a container of another kind.
  Result<Bytes> text_bytes(ContainerIdx idx);

  // ---- which containers are alive ----

  // The roots a liveness walk starts from: the arena's roots (after registering every stored
  // container) that the store holds, in registration order.
  Result<std::vector<ContainerIdx>> walk_roots();
  // Every container reachable from the roots, each given a slot. Outside a transaction the set
  // is kept per (frontiers, roots) while small enough, so repeated exports reuse it.
  Result<std::shared_ptr<const std::unordered_set<ContainerIdx>>> collect_alive_containers();
  Result<bool> has_container(const ContainerID& id);
  // Whether every ancestor up to a plain root still holds the container.
  Result<bool> is_container_active(const ContainerID& id);
  // The state-store keys of the stored containers within `version` that no root reaches, read
  // from entry headers and value peeks without loading anything into the store. A stored child
  // whose entry names another parent than the container listing it is refused.
  Result<std::vector<Bytes>> unreachable_container_keys(const VersionVector& version);
  bool alive_cache_held() const { return alive_cache_.has_value(); }

  // Whether a movable-list diff lacks the value or position of an element its state does not
  // hold (and so cannot be applied to this state alone).
  Result<bool> movable_list_diff_incomplete(std::span<const StateDiffEntry> entries);

 private:
  struct Walk;
  // Gives each of the event's diffs its path and puts them in order; drops those without one.
  void place_root_first(DocDiff& event);
  Status check_batch(const std::vector<StateDiffEntry>& entries);
  Status prepare_children(const std::vector<StateDiffEntry>& entries);
  Result<std::optional<StateDiffEntry>> revive_container(ContainerIdx idx, std::unordered_set<ContainerIdx>& target,
                                                         std::unordered_set<ContainerIdx>& carry);
  // `walk` is null when no event is described.
  Status apply_entry(StateDiffEntry& entry, Walk* walk);
  // Asks the container's wrapper: the slot's, else one made from its stored entry, which is kept
  // in the slot afterwards only when it decoded something; none when it is in neither place.
  template <class T>
  Result<std::optional<T>> ask_wrapper(ContainerIdx idx, const std::function<Result<T>(ContainerWrapper&)>& ask);
  // The same for a container with no slot, whose stored entry was read already.
  template <class T>
  Result<std::optional<T>> ask_entry(ContainerIdx idx, Bytes entry, const std::function<Result<T>(ContainerWrapper&)>& ask);

  struct AliveCache {
    Frontiers frontiers;
    std::vector<ContainerIdx> roots;
    std::shared_ptr<const std::unordered_set<ContainerIdx>> alive;
  };

  Frontiers frontiers_;
  std::optional<Frontiers> recording_start_;
  std::optional<AliveCache> alive_cache_;
  std::vector<StateDiffBatch> recorded_;
  std::vector<DocDiff> events_;
  bool recording_ = false;
  ContainerStore& store_;
  SharedArena arena_;
  std::unordered_set<ContainerIdx> changed_in_transaction_;
  DeadContainersCache dead_cache_;
  std::optional<std::unordered_map<ContainerIdx, double>> counter_start_values_;
  bool in_transaction_ = false;
  // The depth and order tables of `apply_diff`, kept between calls so that an import of a few
  // containers does not allocate them each time; a call takes them and gives them back.
  std::vector<std::uint16_t> depth_scratch_;
  std::vector<std::size_t> order_scratch_;
};

// The whole content of a state as the diff that creates it from nothing.
EventDiff whole_content_diff(AnyContainerState& state, const ContainerID& self);
// One entry per occupied slot of the store, in slot order: the diff that rebuilds the
// container's whole current state, in Checkout mode. Decodes states not yet decoded; the first
// state that does not decode ends the walk with its error.
Result<std::vector<StateDiffEntry>> whole_state_diffs(ContainerStore& store);
// Lists, texts, maps and trees without content are empty; counters and unknown states never are.
bool container_state_is_empty(AnyContainerState& state);

}  // namespace vorn
