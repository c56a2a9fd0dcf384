// The inside of a document, for the engine's own code (export, import, checkout, the text handler,
// the encoders) and its tests: the parts a `VornDoc` holds, and the calls that need the
// transaction slot held or hand it back held. Nothing outside the engine includes this.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/diff/diff_driver.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/oplog/op_log.h"
#include "crdt/state/container_store/container_store.h"
#include "crdt/state/doc_state.h"
#include "crdt/sync/named_lock.h"

namespace vorn {

// The state part of a document: the store of container states and the state over it.
struct StateCell {
  StateCell(SharedArena arena, Configure config, SharedPeer peer)
      : store(std::move(arena), std::move(config), std::move(peer)), state(store) {}
  StateCell(const StateCell&) = delete;
  StateCell& operator=(const StateCell&) = delete;
  ContainerStore store;
  DocState state;
};

using TxnSlot = std::optional<Transaction>;
// Encodes the committed counters of one peer as an update blob, under the op-log lock.
using LocalUpdateEncoder = std::function<Result<std::vector<std::uint8_t>>(OpLog&, const IdSpan&)>;
using TxnGuard = MutexGuard<TxnSlot>;

struct DocCore {
  std::shared_ptr<LockGroup> group = std::make_shared<LockGroup>();
  VornMutex<OpLog> oplog{group, LockKind::OpLog};
  SharedArena arena;
  Configure config = Configure::new_default();
  SharedPeer peer;
  VornMutex<StateCell> state;
  // Kept from one checkout to the next, so that a checkout reuses what earlier ones replayed.
  VornMutex<DiffCalculator> diff_calculator{group, LockKind::DiffCalculator, std::in_place,
                                            DiffCalculator::RetainMode::Keep};
  VornMutex<TxnSlot> txn{group, LockKind::Txn};
  std::shared_ptr<EventDispatcher> event_dispatcher;
  std::shared_ptr<SubscriberSet<DocKey, LocalUpdate>> local_update_subscribers =
      std::make_shared<SubscriberSet<DocKey, LocalUpdate>>();
  SubscriberSet<DocKey, ID> peer_id_change_subscribers;
  SubscriberSet<DocKey, PeerID> first_commit_subscribers;
  SubscriberSet<DocKey, PreCommitPayload> pre_commit_subscribers;
  std::atomic<bool> auto_commit{false};
  std::atomic<bool> detached{false};
  std::weak_ptr<DocCore> self;
  std::mutex encoder_mu;
  LocalUpdateEncoder local_update_encoder;

  explicit DocCore(PeerID first_peer);
  DocCore(const DocCore&) = delete;
  DocCore& operator=(const DocCore&) = delete;

  bool can_edit() const { return !detached.load() || config.detached_editing->load(); }
};

// What `commit_internal` hands back: options for the next transaction (only after an empty one
// with `keep_options`) and, when it did not renew, the transaction slot still held. `set_aside`:
// nothing was committed; the held slot keeps the open automatic transaction, set aside.
// `settled`: the set-aside transaction was taken up again (or dropped) already.
struct CommitOutcome {
  std::optional<CommitOptions> options;
  std::optional<TxnGuard> guard;
  bool set_aside = false;
  bool settled = false;
};

// The calls of a document that the engine's own code makes and its users never do.
class DocInternal {
 public:
  static DocCore& core(const VornDoc& doc) { return *doc.core_; }
  // Another handle on the same document: what a text handler holds to keep it alive.
  static VornDoc share(const VornDoc& doc) { return VornDoc(doc.core_); }

  static CommitOutcome commit_internal(VornDoc& doc, CommitOptions options, bool keep_options) {
    return doc.commit_internal(std::move(options), keep_options);
  }
  static void renew_auto_commit(VornDoc& doc, std::optional<CommitOptions> options) {
    doc.renew_auto_commit(std::move(options));
  }
  static Status checkout_locked(VornDoc& doc, const Frontiers& target, bool to_shrink_frontiers,
                                const InternalString& origin, EventTrigger trigger) {
    return doc.checkout_locked(target, to_shrink_frontiers, origin, trigger);
  }
  static Status checkout_without_emitting(VornDoc& doc, const Frontiers& target, bool to_shrink_frontiers,
                                          bool to_commit_then_renew) {
    return doc.checkout_without_emitting(target, to_shrink_frontiers, to_commit_then_renew);
  }
  static Status checkout_to_latest(VornDoc& doc, const InternalString& origin, EventTrigger trigger) {
    return doc.checkout_to_latest(origin, trigger);
  }
  // An import that commits the open automatic transaction first and opens a new one afterwards,
  // even when that transaction is empty and could be set aside: what setting it aside must match.
  static Result<ImportOutcome> import_committing_first(VornDoc& doc, ByteSpan bytes, std::string_view origin) {
    return doc.import_entry(bytes, origin, false);
  }
  static void emit_pending_events(VornDoc& doc) { doc.emit_pending_events(); }
  static std::vector<DocDiff> drop_pending_events(VornDoc& doc) { return doc.drop_pending_events(); }
  // Replaces how local commits become update blobs (none: local updates cannot be subscribed to).
  static void set_local_update_encoder(VornDoc& doc, LocalUpdateEncoder encoder);
};

// The updates blob of the changes in `span`: what local-update subscribers receive.
Result<std::vector<std::uint8_t>> encode_local_update(OpLog& log, const IdSpan& span);

// Eight bytes from the system's secure random source; a failing source is a fault.
PeerID draw_random_peer();

// Runs a public entry: faults and exceptions that callbacks threw come back as Unknown.
template <class F>
auto doc_entry(F&& body) -> decltype(body()) {
  try {
    return guard_entry(std::forward<F>(body));
  } catch (...) {
    return fail(VornError::unknown("a callback threw a value that is not an exception"));
  }
}

}  // namespace vorn
