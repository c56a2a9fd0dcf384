// The document handle. A `VornDoc` is the one owner's handle on one document: the history (op
// log), the current state of every container, the arena naming them, the configuration, the
// slot of the open transaction and the subscriber sets. It moves but does not copy: a second
// handle on the same document is no copy of it, and the engine's text handlers, which keep the
// document alive, share it on their own. Dropping the last holder commits the open transaction
// (the destructor never throws).
//
// Locks are taken in the order transaction slot, op log, state, and released before any
// subscriber runs, except that pre-commit subscribers run inside the commit with the slot held.
// Every public operation returns its error as a value: an internal fault met on the way becomes
// `VornError::Unknown` only after the slot is released, the automatic transaction renewed and
// the events delivered. What the engine's own code reaches inside a document is in doc_core.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "crdt/doc/events.h"
#include "crdt/doc/export.h"
#include "crdt/doc/txn.h"
#include "crdt/encoding/export_header.h"
#include "crdt/text/configure.h"
#include "crdt/version/version_vector.h"

namespace vorn {

struct DocCore;
struct CommitOutcome;
class DocInternal;

// What a local-update subscriber receives for each local commit: the committed change as an
// updates blob, or why it could not be encoded (the change is stored all the same).
using LocalUpdate = Result<std::vector<std::uint8_t>>;

class VornDoc {
 public:
  // An empty document with a peer id drawn from the system's secure random source.
  static Result<VornDoc> create();

  VornDoc(const VornDoc&) = delete;
  VornDoc& operator=(const VornDoc&) = delete;
  VornDoc(VornDoc&&) noexcept;
  VornDoc& operator=(VornDoc&&) noexcept;
  ~VornDoc();

  PeerID peer_id() const;
  // Refuses `PeerID::MAX`; in auto-commit mode commits the open transaction under the new peer.
  Status set_peer_id(PeerID peer);
  // A fresh random peer (never the reserved one).
  Status renew_peer_id();
  bool can_edit() const;
  bool is_detached() const;
  bool is_auto_commit() const;
  void set_detached_editing(bool on);
  void set_record_timestamp(bool on);
  const Configure& config() const;

  // Opens a transaction that the caller owns (its drop commits it). Refused while the document
  // is detached without detached editing.
  Result<Transaction> txn_with_origin(std::string_view origin);
  // Turns on auto-commit and opens its transaction when none is open and editing is allowed.
  Status start_auto_commit();
  // Commits the open transaction and opens the next one.
  Status commit();
  Status commit_with(CommitOptions options);

  bool has_container(const ContainerID& id);
  Frontiers state_frontiers();
  Frontiers oplog_frontiers();
  VersionVector oplog_vv();
  // The version vector of the version `frontiers` names; none when the history does not hold
  // one of its ids.
  Result<std::optional<VersionVector>> frontiers_to_vv(const Frontiers& frontiers);
  // Operations in the history above the shallow root.
  std::uint64_t op_count();

  // Subscriptions. Container events flow only while someone listens: subscribing turns on the
  // state's recording of events.
  Subscription subscribe(EventKey key, EventDispatcher::Callback callback);
  Subscription subscribe_pre_commit(std::function<bool(const PreCommitPayload&)> callback);
  Subscription subscribe_first_commit(std::function<bool(const PeerID&)> callback);
  Subscription subscribe_peer_id_change(std::function<bool(const ID&)> callback);
  // Local updates are each local commit's change as an updates blob; a commit whose blob cannot
  // be encoded still commits, and the subscribers receive the error. Refused when the document
  // has no update encoder.
  Result<Subscription> subscribe_local_update(std::function<bool(const LocalUpdate&)> callback);

  // The document as a blob. Pending edits are committed first and the next automatic transaction
  // keeps the commit options of the one committed. Encoding errors and faults come back as the
  // export's error, after the transaction slot is released and the transaction renewed.
  ExportResult export_with_mode(const ExportMode& mode);

  // A new document loaded from a snapshot blob, with auto-commit started. Only snapshots open a
  // document ("Decode error: (Invalid encode mode)" for the other modes).
  static Result<VornDoc> open_snapshot(ByteSpan bytes);
  // As `open_snapshot`, the same checks in the same order with the same errors, but the document
  // keeps views into `bytes` instead of a copy of the blob's body: a caller that owns the stored
  // bytes hands them over and the body is read once, never copied. The document (and anything it
  // hands out) keeps the whole buffer behind `bytes` alive while it uses it.
  static Result<VornDoc> open_shared_snapshot(Bytes bytes);
  // Merges an exported blob into this document, after committing pending edits as their own
  // change: a snapshot loads straight into a blank document, any other blob's changes join the
  // history, and an attached document's state follows with events carrying `origin`, delivered
  // before this returns. Changes missing dependencies wait (`pending`). A refusal leaves the
  // document as it was; editing goes on in a new automatic transaction with the same options.
  Result<ImportOutcome> import_update_blob(ByteSpan bytes, std::string_view origin = "");

  // Moves the state to `version` of the history, after committing pending edits. Unless that
  // is the latest version the document is then detached: readonly, or with detached editing on,
  // edited under a fresh peer id. The events of the move are delivered before it returns.
  Status checkout(const Frontiers& version);
  // Back to the latest version and attached again; with detached editing on, under a fresh peer.
  Status attach();

 private:
  friend class DocInternal;

  explicit VornDoc(std::shared_ptr<DocCore> core);

  // ---- for the engine's own export, import and checkout, through DocInternal ----

  // Moves the state to `target` (its shrunk form with `to_shrink_frontiers`) and marks the
  // document detached; the state records the events and the caller emits or drops them. The
  // caller holds the transaction slot. On failure the state is where it was, but a failure of
  // the state's application leaves the document marked detached.
  Status checkout_locked(const Frontiers& target, bool to_shrink_frontiers, const InternalString& origin,
                         EventTrigger trigger);
  // `checkout_locked` for the encoders, origin "checkout"; `to_commit_then_renew` changes nothing.
  Status checkout_without_emitting(const Frontiers& target, bool to_shrink_frontiers, bool to_commit_then_renew);
  // To the op log's latest version, then the recorded events emitted, a fresh peer under detached
  // editing, and attached. The caller holds the transaction slot with no transaction open.
  Status checkout_to_latest(const InternalString& origin, EventTrigger trigger);
  // Commits the open transaction (see `CommitOutcome`); internal faults are thrown.
  CommitOutcome commit_internal(CommitOptions options, bool keep_options);
  // `import_update_blob`; without `may_set_aside` the open transaction is always committed first
  // and a new one opened afterwards.
  Result<ImportOutcome> import_entry(ByteSpan bytes, std::string_view origin, bool may_set_aside);
  // Before the document changes under the held slot (an import): an open automatic transaction
  // without operations is set aside rather than committed and opened again afterwards. Committing
  // it would store nothing and its hook would deliver nothing, and the one opened afterwards
  // would carry the same options, origin and hook: taking it up again on the new version gives
  // that transaction without making it anew. Otherwise `commit_internal(CommitOptions{}, true)`.
  CommitOutcome set_aside_or_commit();
  // After that change: takes the set-aside transaction up again on the new version, or renews
  // the automatic transaction, and releases the slot. A transaction that cannot be taken up is a
  // fault, as renewing would make it.
  void resume_or_renew(CommitOutcome out);
  // Takes the set-aside transaction of `out` up again, keeping the slot held; with `events`, the
  // events the state recorded are closed into it under the same lock first. False when the
  // transaction is dropped instead (where renewing would open none), `events` left as it was.
  // Either way `out` is settled: `resume_or_renew` then only releases the slot.
  bool resume_set_aside(CommitOutcome& out, std::vector<DocDiff>* events);
  // Opens the next automatic transaction with `options` when auto-commit is on, none is open and
  // the document can be edited. The caller has released the slot.
  void renew_auto_commit(std::optional<CommitOptions> options);
  // Hands the events the state recorded to the dispatcher.
  void emit_pending_events();
  std::vector<DocDiff> drop_pending_events();

  void start_auto_commit_or_fault();
  // The import under the held transaction slot; delivers the recorded events at the end, after
  // taking up a transaction `out` set aside.
  Result<ImportOutcome> import_with(ByteSpan bytes, const InternalString& origin, CommitOutcome& out);
  Result<Transaction> open_txn(std::string_view origin);
  Transaction open_txn_or_fault(std::string_view origin);

  std::shared_ptr<DocCore> core_;
};

}  // namespace vorn
