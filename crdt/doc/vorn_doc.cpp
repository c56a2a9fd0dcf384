/*
 * Runs the life of a document's transactions: opening them, committing them, handing the results
 * to subscribers and opening the next one. The open transaction sits in a locked slot of the
 * shared core. `commit_internal` moves it out, commits it and runs its hook with the slot
 * released, then returns a `CommitOutcome` whose guard may still hold the slot. A caller must
 * release that guard before `renew_auto_commit`, which locks the slot itself. Imports can avoid
 * the commit by setting an empty transaction aside and resuming it. Faults are collected in a
 * `PanicSlot` and rethrown after the clean-up.
 */
#include "crdt/doc/vorn_doc.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "crdt/common/mergeable.h"
#include "crdt/doc/doc_core.h"
#include "crdt/encoding/export_header.h"

namespace vorn {

namespace {

// `set_peer_id` refuses this value, so `renew_peer_id` draws again when it comes up.
constexpr PeerID kPeerMax = std::numeric_limits<PeerID>::max();

// After the commit: the events the state recorded go to the dispatcher, then the encoded change
// to the local-update subscribers when there are any. The change is stored by then, so a failure
// to encode it goes to those subscribers rather than failing the commit. Holds the dispatcher, and
// the local-update set only weakly.
CommitHook make_commit_hook(DocCore& core) {
  std::weak_ptr<SubscriberSet<DocKey, LocalUpdate>> updates = core.local_update_subscribers;
  return [dispatcher = core.event_dispatcher, updates](DocCore& doc, const IdSpan& span) {
    PanicSlot panic;
    std::vector<DocDiff> diffs;
    {
      // The state lock covers just this block: the events move into `diffs`, so subscribers run
      // without it and may read the document.
      auto cell = doc.state.lock_state();
      if (cell->state.is_recording()) {
        cell->state.close_recorded();
        diffs = cell->state.take_events();
      }
    }
    // One run per event, so that a throwing subscriber does not keep the later events, or the
    // local update below, from being delivered.
    for (DocDiff& d : diffs) panic.run([&] { dispatcher->emit_and_drain(std::move(d)); });
    // A transaction without operations has equal ends, for example [5, 5), and sends no update.
    if (span.counter.start != span.counter.end) {
      if (auto set = updates.lock(); set && !set->empty()) {
        // The encoder is copied out under its mutex and called after the mutex is released, so a
        // slow encoding does not block replacing it.
        LocalUpdateEncoder encoder;
        {
          std::lock_guard lock(doc.encoder_mu);
          encoder = doc.local_update_encoder;
        }
        if (encoder) {
          // The op-log lock ends with this lambda, before the subscribers are called. A fault
          // while encoding becomes the error value they receive.
          LocalUpdate update = guard_entry([&]() -> LocalUpdate {
            auto log = doc.oplog.lock_oplog();
            return encoder(*log, span);
          });
          panic.run([&] { set->emit(DocKey{}, std::move(update)); });
        }
      }
    }
    panic.rethrow();
  };
}

}  // namespace

// The default encoder. It clears the store's block error before exporting and passes `span` as a
// one-element view, without copying it.
Result<std::vector<std::uint8_t>> encode_local_update(OpLog& log, const IdSpan& span) {
  log.change_store().clear_block_error();
  return export_updates_in_spans(log, std::span(&span, 1));
}

PeerID draw_random_peer() {
  PeerID value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  // `getrandom` may return fewer bytes than asked for. If 5 of 8 arrive, the next call asks for 3
  // and writes them from offset 5.
  while (got < sizeof value) {
    const ssize_t n = getrandom(out + got, sizeof value - got, 0);
    if (n < 0) {
      // A signal interrupted the call before it gave any bytes: `got` is unchanged and the same
      // request is repeated.
      if (errno == EINTR) continue;
      fault(std::string(kUnwrapErr) + ": getrandom: " + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

// The initializers depend on one another: the arena comes from the op log, and the state takes the
// arena, the configuration and `peer`. Members are built in declaration order, so those must be
// declared before what uses them. The state shares the `peer` pointer, so a later store to it
// reaches the state too.
DocCore::DocCore(PeerID first_peer)
    : arena(oplog.lock()->arena()),
      peer(std::make_shared<std::atomic<PeerID>>(first_peer)),
      state(group, LockKind::State, std::in_place, arena, config, peer),
      event_dispatcher(std::make_shared<EventDispatcher>(arena)),
      local_update_encoder(encode_local_update) {
  auto log = oplog.lock();
  log->change_store().set_merge_interval(config.merge_interval->load());
  log->install_history_loader();
}

Result<VornDoc> VornDoc::create() {
  return doc_entry([]() -> Result<VornDoc> {
    auto core = std::make_shared<DocCore>(draw_random_peer());
    // Set here because no `shared_ptr` owns the core yet while its constructor runs.
    core->self = core;
    return VornDoc(std::move(core));
  });
}

VornDoc::VornDoc(std::shared_ptr<DocCore> core) : core_(std::move(core)) {}
VornDoc::VornDoc(VornDoc&&) noexcept = default;
VornDoc& VornDoc::operator=(VornDoc&&) noexcept = default;

PeerID VornDoc::peer_id() const { return core_->peer->load(); }
bool VornDoc::can_edit() const { return core_->can_edit(); }
bool VornDoc::is_detached() const { return core_->detached.load(); }
bool VornDoc::is_auto_commit() const { return core_->auto_commit.load(); }
void VornDoc::set_record_timestamp(bool on) { core_->config.record_timestamp->store(on); }
const Configure& VornDoc::config() const { return core_->config; }

VornDoc::~VornDoc() {
  // A moved-from handle has no core. With another holder, such as a text handler, the count is
  // above 1 and the transaction stays open for it.
  if (!core_ || core_.use_count() != 1) return;
  // The last handle: what is pending becomes a change before the document goes.
  try {
    CommitOutcome out = commit_internal(CommitOptions{}, true);
    out.guard.reset();
  } catch (...) {
    // A destructor cannot report; the commit's clean-up already ran.
  }
}

// The configuration and the op log each keep this setting, so both are written.
void VornDoc::set_detached_editing(bool on) {
  core_->config.detached_editing->store(on);
  core_->oplog.lock_oplog()->set_detached_editing(on);
}

Status VornDoc::set_peer_id(PeerID peer) {
  return doc_entry([&]() -> Status {
    if (peer == kPeerMax) return fail(err::InvalidPeerID{});
    DocCore& c = *core_;
    const Counter next = c.oplog.lock_oplog()->next_id(peer).counter;
    if (c.auto_commit.load()) {
      bool in_txn = false;
      {
        // The peer is stored and the transaction checked under one state lock. That lock must be
        // gone before the commit, which takes the slot first in the lock order.
        auto cell = c.state.lock_state();
        c.peer->store(peer);
        in_txn = cell->state.in_transaction();
      }
      if (in_txn) {
        CommitOutcome out = commit_internal(CommitOptions{}, true);
        out.guard.reset();
        renew_auto_commit(std::move(out.options));
      }
    } else {
      auto cell = c.state.lock_state();
      // Without auto-commit the transaction belongs to the caller and has already read its peer
      // and counters, so the change is refused rather than the transaction committed.
      if (cell->state.in_transaction()) return fail(err::TransactionError{"Cannot change peer id during transaction"});
      c.peer->store(peer);
    }
    // Both branches have released the state lock here, so a subscriber may use the document.
    c.peer_id_change_subscribers.emit(DocKey{}, ID{peer, next});
    return {};
  });
}

Status VornDoc::renew_peer_id() {
  return doc_entry([&]() -> Status {
    PeerID peer = draw_random_peer();
    while (peer == kPeerMax) peer = draw_random_peer();
    Status ok = set_peer_id(peer);
    // A refusal, such as an open transaction without auto-commit, is raised as a fault here and
    // leaves through `doc_entry` as an error.
    if (!ok) fault(std::string(kUnwrapErr) + ": " + ok.error().to_string());
    return {};
  });
}

Transaction VornDoc::open_txn_or_fault(std::string_view origin) {
  auto t = open_txn(origin);
  if (!t) fault(std::string(kUnwrapErr) + ": " + t.error().to_string());
  return std::move(*t);
}

Result<Transaction> VornDoc::txn_with_origin(std::string_view origin) {
  return doc_entry([&] { return open_txn(origin); });
}

Result<Transaction> VornDoc::open_txn(std::string_view origin) {
  if (!can_edit()) {
    return fail(err::TransactionError{
        "VornDoc is in readonly detached mode. To make it writable in detached mode, call "
        "`set_detached_editing(true)`."});
  }
  auto t = Transaction::open(core_, InternalString(origin));
  if (!t) return t;
  // The hook needs an opened transaction to sit on; a failed open returns above without one.
  t->set_hook(make_commit_hook(*core_));
  return t;
}

void VornDoc::start_auto_commit_or_fault() {
  DocCore& c = *core_;
  // The flag stays on even if no transaction can be opened now, as in a readonly detached
  // document. A later `renew_auto_commit` opens one once editing is allowed.
  c.auto_commit.store(true);
  auto slot = c.txn.lock_txn();
  // A repeated start finds the slot filled and leaves the open transaction and its operations
  // alone.
  if (slot->has_value() || !c.can_edit()) return;
  auto t = open_txn("");
  if (!t) fault("auto-commit should be able to create a transaction: " + t.error().to_string());
  slot->emplace(std::move(*t));
}

Status VornDoc::start_auto_commit() {
  return doc_entry([&]() -> Status {
    start_auto_commit_or_fault();
    return {};
  });
}

void VornDoc::renew_auto_commit(std::optional<CommitOptions> options) {
  DocCore& c = *core_;
  if (!c.auto_commit.load()) return;
  auto slot = c.txn.lock_txn();
  if (slot->has_value() || !c.can_edit()) return;
  Transaction t = open_txn_or_fault("");
  // Options go in before the transaction reaches the slot, so no edit meets it without them.
  if (options) t.set_options(*options);
  slot->emplace(std::move(t));
}

CommitOutcome VornDoc::commit_internal(CommitOptions opts, bool keep_options) {
  DocCore& c = *core_;
  PanicSlot panic;
  std::optional<TxnGuard> slot;
  std::optional<CommitOptions> handed;
  panic.run([&] {
    slot.emplace(c.txn.lock_txn());
    // Without auto-commit nothing is committed, but the outcome still carries the held slot.
    if (!c.auto_commit.load()) return;
    for (;;) {
      // A peer's first change is announced before it is committed; a subscriber may record more
      // meanwhile, so the slot is looked at again afterwards.
      if (!slot->operator*().has_value()) return;
      // Taking the flag also clears it, so the next pass goes on to the commit instead of
      // announcing again. The slot is released first because a subscriber that edits needs it.
      if ((**slot)->take_first_change_of_peer()) {
        slot.reset();
        const PeerID peer = c.peer->load();
        panic.run([&] { c.first_commit_subscribers.emit(DocKey{}, peer); });
        slot.emplace(c.txn.lock_txn());
        continue;
      }
      Transaction t = std::move(***slot);
      (*slot)->reset();
      // The hook is taken off so that it can run below, after the slot is released.
      CommitHook hook = t.take_hook();
      t.apply_options(opts);
      const IdSpan span = t.span();
      auto committed = t.commit(panic);
      if (!committed) fault(std::string(kUnwrapErr) + ": " + committed.error().to_string());
      // Holds options when the transaction had no operations, and none after a stored change.
      handed = std::move(*committed);
      // An origin given for this commit belongs to it alone and is not handed to the next
      // transaction.
      if (handed && opts.origin) handed->origin.reset();
      if (!keep_options) handed.reset();
      // The next transaction is opened while the slot is still held, so no edit finds the slot
      // empty between the two.
      if (opts.immediate_renew && c.can_edit()) {
        Transaction next = open_txn_or_fault("");
        if (handed) next.set_options(*handed);
        (*slot)->emplace(std::move(next));
      }
      if (!hook) {
        if (opts.immediate_renew) slot.reset();
        return;
      }
      slot.reset();
      panic.run([&] { hook(c, span); });
      slot.emplace(c.txn.lock_txn());
      if (opts.immediate_renew) {
        slot.reset();
        return;
      }
      if (!slot->operator*().has_value()) return;
      // Someone opened a transaction while the hook ran: it is committed too.
      handed.reset();
    }
  });
  if (panic.holds()) {
    // The slot is released and the automatic transaction renewed before the fault goes on, so
    // that it never poisons the slot and the document stays editable.
    slot.reset();
    // The renewed transaction starts without the options of the one that faulted.
    panic.run([&] { renew_auto_commit(std::nullopt); });
    panic.rethrow();
  }
  return CommitOutcome{std::move(handed), std::move(slot)};
}

CommitOutcome VornDoc::set_aside_or_commit() {
  DocCore& c = *core_;
  {
    // The guard lives in this block so that, when setting aside is refused, it is released before
    // `commit_internal` locks the slot again. On success it moves into the outcome and stays
    // locked.
    TxnGuard slot = c.txn.lock_txn();
    if (c.auto_commit.load() && slot->has_value() && (*slot)->set_aside(c)) {
      CommitOutcome out;
      out.guard.emplace(std::move(slot));
      out.set_aside = true;
      return out;
    }
  }
  return commit_internal(CommitOptions{}, true);
}

void VornDoc::resume_or_renew(CommitOutcome out) {
  // Returning destroys `out`, and with it the guard that holds the slot.
  if (out.settled) return;
  if (!out.set_aside) {
    out.guard.reset();
    renew_auto_commit(std::move(out.options));
    return;
  }
  (void)resume_set_aside(out, nullptr);
}

bool VornDoc::resume_set_aside(CommitOutcome& out, std::vector<DocDiff>* events) {
  DocCore& c = *core_;
  TxnSlot& slot = **out.guard;
  // Marked before anything can fail, so that a later `resume_or_renew` does not try a second time.
  out.settled = true;
  // Whatever stops the transaction from being taken up again drops it without a commit.
  struct DropUnlessKept {
    TxnSlot& slot;
    bool kept = false;
    ~DropUnlessKept() {
      if (kept || !slot) return;
      // Abandoning comes before the reset: the destructor commits a transaction that is not
      // finished.
      slot->abandon();
      slot.reset();
    }
  } drop{slot};
  // Where renewing would open none, none stays open.
  if (!c.auto_commit.load() || !c.can_edit()) return false;
  Status resumed = slot->resume(c, events);
  if (!resumed) fault(std::string(kUnwrapErr) + ": " + resumed.error().to_string());
  drop.kept = true;
  return true;
}

Status VornDoc::commit() { return commit_with(CommitOptions{}); }

ExportResult VornDoc::export_with_mode(const ExportMode& mode) {
  // `doc_entry` passes on a `VornError`, so the exact encoding error is kept here and returned in
  // its place below.
  std::optional<VornEncodeError> refused;
  auto blob = doc_entry([&]() -> Result<std::vector<std::uint8_t>> {
    CommitOutcome out = commit_internal(CommitOptions{}, true);
    PanicSlot panic;
    // The slot stays held while encoding: no edit comes between, and the encoders may check out.
    auto encoded = capture_panics(panic, [&] { return export_document(*this, mode, true); });
    out.guard.reset();
    // Runs even when encoding faulted, so the document stays editable. The guard is released above
    // because renewing locks the slot.
    panic.run([&] { renew_auto_commit(std::move(out.options)); });
    panic.rethrow();
    // A fault has been rethrown by now, so `encoded` holds a result, either a blob or an encoding
    // error.
    if (!*encoded) {
      refused = std::move(encoded->error());
      return fail(VornError::unknown(refused->to_string()));
    }
    return std::move(**encoded);
  });
  if (refused) return std::unexpected(std::move(*refused));
  if (!blob) return std::unexpected(VornEncodeError::from_vorn_error(blob.error()));
  return std::move(*blob);
}

Status VornDoc::commit_with(CommitOptions options) {
  return doc_entry([&]() -> Status {
    // Overrides what the caller passed. With `keep_options` false the next transaction starts on
    // its own options, not this commit's message or timestamp.
    options.immediate_renew = true;
    CommitOutcome out = commit_internal(std::move(options), false);
    out.guard.reset();
    return {};
  });
}

bool VornDoc::has_container(const ContainerID& id) {
  // An ordinary root counts as present without a lookup; a mergeable root is looked up in the
  // state like any other container.
  if (id.is_root && !is_mergeable(id)) return true;
  auto cell = core_->state.lock_state();
  auto has = cell->state.has_container(id);
  // A lookup that failed also reads as absent.
  return has && *has;
}

Frontiers VornDoc::state_frontiers() { return core_->state.lock_state()->state.frontiers(); }
Frontiers VornDoc::oplog_frontiers() { return core_->oplog.lock_oplog()->dag().frontiers(); }
VersionVector VornDoc::oplog_vv() { return core_->oplog.lock_oplog()->dag().vv(); }
Result<std::optional<VersionVector>> VornDoc::frontiers_to_vv(const Frontiers& frontiers) {
  return doc_entry([&] { return core_->oplog.lock_oplog()->dag().frontiers_to_vv(frontiers); });
}
std::uint64_t VornDoc::op_count() { return core_->oplog.lock_oplog()->op_count(); }

Subscription VornDoc::subscribe(EventKey key, EventDispatcher::Callback callback) {
  // Recording is turned on before the callback is registered, and the state lock is released
  // between the two.
  core_->state.lock_state()->state.set_recording(true);
  return core_->event_dispatcher->subscribe(key, std::move(callback));
}

Subscription VornDoc::subscribe_pre_commit(std::function<bool(const PreCommitPayload&)> callback) {
  return core_->pre_commit_subscribers.subscribe(DocKey{}, std::move(callback));
}

Subscription VornDoc::subscribe_first_commit(std::function<bool(const PeerID&)> callback) {
  return core_->first_commit_subscribers.subscribe(DocKey{}, std::move(callback));
}

Subscription VornDoc::subscribe_peer_id_change(std::function<bool(const ID&)> callback) {
  return core_->peer_id_change_subscribers.subscribe(DocKey{}, std::move(callback));
}

Result<Subscription> VornDoc::subscribe_local_update(std::function<bool(const LocalUpdate&)> callback) {
  {
    // Checked at subscription time; the commit hook looks again at each commit, since the encoder
    // can be replaced later.
    std::lock_guard lock(core_->encoder_mu);
    if (!core_->local_update_encoder) {
      return fail(err::NotImplemented{"local updates need an update encoder, and this document has none"});
    }
  }
  return core_->local_update_subscribers->subscribe(DocKey{}, std::move(callback));
}

// After an empty encoder is set, new local-update subscriptions are refused and the commit hook
// sends existing subscribers nothing.
void DocInternal::set_local_update_encoder(VornDoc& doc, LocalUpdateEncoder encoder) {
  std::lock_guard lock(doc.core_->encoder_mu);
  doc.core_->local_update_encoder = std::move(encoder);
}

void VornDoc::emit_pending_events() {
  PanicSlot panic;
  // The events are returned by value, so the state lock is released before the first one is
  // delivered.
  for (DocDiff& d : drop_pending_events()) panic.run([&] { core_->event_dispatcher->emit_and_drain(std::move(d)); });
  panic.rethrow();
}

// Closes and removes the recorded events. They are lost unless the caller delivers what is
// returned, as `emit_pending_events` does.
std::vector<DocDiff> VornDoc::drop_pending_events() {
  auto cell = core_->state.lock_state();
  if (!cell->state.is_recording()) return {};
  cell->state.close_recorded();
  return cell->state.take_events();
}

}  // namespace vorn
