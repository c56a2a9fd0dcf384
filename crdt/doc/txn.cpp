/*
 * Records local edits as one transaction and turns them into a single change in the history.
 * `begin` fixes the starting frontiers, counter and lamport; `apply_local_op` then applies an
 * operation to the state at once, advances the counters and files an event hint under its
 * container. `commit` parks the change in the log while pre-commit subscribers run, inserts it,
 * and, if the state is recording, pairs operations with hints to make event diffs. Where both
 * locks are held, the oplog's is taken before the state's. An empty transaction can be ended with
 * `set_aside` and begun again with `resume`.
 */
#include "crdt/doc/txn.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "crdt/btree/delta_payloads.h"
#include "crdt/delta/delta_rope.h"
#include "crdt/doc/doc_core.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/state/event_diff.h"

namespace vorn {

// Counts characters rather than event units, since `diff_items_of` measures hints against
// operations in atoms.
Counter hint_atom_len(const EventHint& hint) {
  if (const auto* ins = std::get_if<InsertTextHint>(&hint)) return static_cast<Counter>(ins->unicode_len);
  return static_cast<Counter>(std::get<DeleteTextHint>(hint).unicode_len);
}

namespace {

// Whether `b` continues deletion `a` as the position rule of `DeleteSpan::join` accepts.
bool spans_continue(const DeleteSpan& a, const DeleteSpan& b) {
  // Only two spans that are both longer than one have directions to compare; a single deletion can
  // extend a run either way.
  if (!a.is_single() && !b.is_single()) return a.next_pos() == b.pos && a.direction() == b.direction();
  if (!a.is_single()) return a.next_pos() == b.pos;
  if (!b.is_single()) return a.pos == b.prev_pos();
  // Two single deletions join as a forward delete, where the following text moves into the same
  // place (5, then 5), or as a backspace (5, then 4).
  return a.pos == b.pos || a.pos == b.pos + 1;
}

}  // namespace

// Extends `last` in place and returns true, or returns false with `last` untouched so that the
// caller starts a new hint.
bool fold_hint(EventHint& last, const EventHint& next) {
  if (auto* a = std::get_if<InsertTextHint>(&last)) {
    const auto* b = std::get_if<InsertTextHint>(&next);
    // The next insertion must start exactly where the last one ends, in event units: 3 units at 10
    // fold with an insertion at 13, not at 12. Styles must match because a folded hint becomes one
    // insertion with one set of styles.
    if (!b || static_cast<std::uint32_t>(a->pos + a->event_len) != b->pos || a->styles != b->styles) return false;
    a->event_len += b->event_len;
    a->unicode_len += b->unicode_len;
    return true;
  }
  auto& a = std::get<DeleteTextHint>(last);
  const auto* b = std::get_if<DeleteTextHint>(&next);
  if (!b || !spans_continue(a.span, b->span)) return false;
  a.span.join(b->span);
  a.unicode_len += b->unicode_len;
  return true;
}

// Rounds to the nearest second by adding half of one before dividing: 1499 gives 1 and 1500 gives
// 2.
std::int64_t change_seconds_from_millis(double millis) {
  std::int64_t ms = 0;
  // NaN counts as zero and huge values are clamped first, because converting a double outside the
  // integer's range is undefined.
  if (std::isnan(millis)) ms = 0;
  else if (millis >= 9.2e18) ms = std::numeric_limits<std::int64_t>::max();
  else if (millis <= -9.2e18) ms = std::numeric_limits<std::int64_t>::min();
  else ms = static_cast<std::int64_t>(millis);
  // Adding 500 this close to the maximum would overflow, so the rounding is left out here.
  if (ms > std::numeric_limits<std::int64_t>::max() - 500) return ms / 1000;
  return (ms + 500) / 1000;
}

namespace {

// Atoms a recorded operation occupies: inserted characters, deleted ones, else one.
Counter raw_atom_len(const RawOpContent& content) {
  if (const auto* list = std::get_if<RawListOp>(&content.value)) {
    if (const auto* ins = std::get_if<RawInsertText>(list)) return static_cast<Counter>(ins->unicode_len);
    if (const auto* del = std::get_if<DeleteSpanWithId>(list)) return static_cast<Counter>(del->span.len());
    if (const auto* vals = std::get_if<RawInsertValues>(list)) {
      return static_cast<Counter>(vals->values.index() == 0 ? std::get<0>(vals->values).size()
                                                            : std::get<1>(vals->values).size());
    }
  }
  return 1;
}

// The event diffs of one container: each hint takes the operations its atoms cover, cutting an
// operation that reaches past it.
void diff_items_of(ContainerIdx idx, const std::vector<EventHint>& hints, std::vector<ChangeOp> ops,
                   std::vector<StateDiffEntry>& out) {
  // `next` carries over from hint to hint, so hints and operations must both be in the order they
  // were recorded.
  std::size_t next = 0;
  for (const EventHint& hint : hints) {
    if (next == ops.size()) break;
    Counter need = hint_atom_len(hint);
    std::string text;
    while (need > 0) {
      if (next == ops.size()) fault("Op/hint length mismatch: a text hint of " + std::to_string(hint_atom_len(hint)));
      ChangeOp& op = ops[next];
      ChangeOp part = op;
      // A hint of 5 atoms over operations of 3 and 4 takes the whole first one and 2 atoms of the
      // second. The other 2 are written back into `ops` without advancing `next`, so the next hint
      // starts with them.
      if (op.atom_len() > need) {
        part = op.slice(0, need);
        op = op.slice(need, op.atom_len());
      } else {
        ++next;
      }
      need -= part.atom_len();
      if (std::holds_alternative<InsertTextHint>(hint)) {
        const auto* list = std::get_if<ListOpContent>(&part.content);
        const auto* ins = list ? std::get_if<ListInsertText>(list) : nullptr;
        check(ins != nullptr, "a text insert hint covers an operation that inserts no text");
        text.append(ins->slice.text());
      }
    }
    DeltaBuilder<TextPayload> delta;
    if (const auto* ins = std::get_if<InsertTextHint>(&hint)) {
      delta.retain(ins->pos);
      delta.insert(StringSlice::owned(std::move(text)), ins->styles);
    } else {
      const DeleteSpan& span = std::get<DeleteTextHint>(hint).span;
      // A negative length runs backwards from `pos`, so the lowest deleted position has to be
      // worked out: `pos` 7 with length -3 covers 5 to 7 and starts at 5.
      const std::int64_t start = span.signed_len > 0 ? span.pos : span.pos + span.signed_len + 1;
      delta.retain(static_cast<std::uint64_t>(start));
      delta.del(span.len());
    }
    out.push_back(StateDiffEntry{idx, EventDiff::text(std::move(delta).build()), std::nullopt, false,
                                 DiffApplyMode::Import});
  }
  // An operation left over here was recorded without a hint to cover it, and its edit would be
  // absent from the events.
  check(next == ops.size(), "Missing hint for op");
}

}  // namespace

Status Transaction::begin(DocCore& doc, std::vector<DocDiff>* events) {
  auto log = doc.oplog.lock_oplog();
  auto cell = doc.state.lock_state();
  DocState& state = cell->state;
  // What was recorded before this transaction is closed off and handed to the caller before the
  // new one starts.
  if (events && state.is_recording()) {
    state.close_recorded();
    *events = state.take_events();
  }
  // The state runs one transaction at a time; this is tested before `start_transaction`, so the
  // running one is not ended by the refusal.
  if (state.in_transaction()) return fail(err::DuplicatedTransactionError{});
  state.pre_txn(event_origin_, EventTrigger::Local);
  state.start_transaction(false);

  frontiers_ = state.frontiers();
  peer_ = doc.peer->load();
  start_counter_ = next_counter_ = log->next_id(peer_).counter;
  auto lamport = log->dag().frontiers_next_lamport(frontiers_);
  if (!lamport) {
    // Failures from here on must end the transaction just started, or the next `begin` would be
    // refused as a duplicate.
    state.end_transaction();
    return fail(lamport.error());
  }
  start_lamport_ = next_lamport_ = *lamport;
  if (Status ok = log->check_peer_continuity(peer_, start_counter_, frontiers_); !ok) {
    state.end_transaction();
    return fail(ok.error());
  }
  return {};
}

Result<Transaction> Transaction::open(const std::shared_ptr<DocCore>& doc, InternalString origin) {
  Transaction t(doc->arena);
  t.event_origin_ = std::move(origin);
  if (Status ok = t.begin(*doc); !ok) return fail(std::move(ok.error()));
  // Set only once `begin` has succeeded: until then the destructor finds no document and does not
  // try to commit.
  t.doc_ = doc;
  return t;
}

// Ends the state's transaction without committing, and only when no operation or recorded event is
// waiting. `finished_` stays false so that `resume` can use the same object; on false nothing has
// changed.
bool Transaction::set_aside(DocCore& doc) {
  if (finished_ || !local_ops_.empty() || first_change_of_peer_) return false;
  auto cell = doc.state.lock_state();
  DocState& state = cell->state;
  if (state.is_recording() && !state.recorded().empty()) return false;
  state.end_transaction();
  return true;
}

Status Transaction::resume(DocCore& doc, std::vector<DocDiff>* events) {
  // `begin` reads the peer, frontiers and counters afresh, as the document may have moved on,
  // while the origin, message and timestamp already set are kept.
  hints_.clear();
  if (Status ok = begin(doc, events); !ok) {
    // Without this, the destructor's commit would end a transaction on the state that this object
    // does not own.
    finished_ = true;
    return ok;
  }
  return {};
}

Transaction::Transaction(Transaction&& o) noexcept
    : peer_(o.peer_),
      start_counter_(o.start_counter_),
      next_counter_(o.next_counter_),
      start_lamport_(o.start_lamport_),
      next_lamport_(o.next_lamport_),
      frontiers_(std::move(o.frontiers_)),
      local_ops_(std::move(o.local_ops_)),
      hints_(std::move(o.hints_)),
      doc_(std::move(o.doc_)),
      arena_(o.arena_),
      origin_(std::move(o.origin_)),
      event_origin_(std::move(o.event_origin_)),
      commit_msg_(std::move(o.commit_msg_)),
      timestamp_(o.timestamp_),
      hook_(std::move(o.hook_)),
      finished_(o.finished_),
      first_change_of_peer_(o.first_change_of_peer_) {
  o.finished_ = true;  // the moved-from shell must not commit
}

Transaction::~Transaction() {
  // A transaction dropped uncommitted is committed here, since its operations are already applied
  // to the state and the history has to receive them too.
  if (finished_ || doc_.expired()) return;
  PanicSlot panic;
  panic.run([&] { (void)commit(panic); });
  // A destructor cannot report: what the commit or its subscribers raised is dropped here.
}

// Replaces all three options, so one missing from `options` is cleared; `apply_options` leaves
// such a one as it was.
void Transaction::set_options(const CommitOptions& options) {
  origin_ = options.origin.value_or(InternalString());
  commit_msg_ = options.commit_msg;
  timestamp_ = options.timestamp;
}

void Transaction::apply_options(const CommitOptions& options) {
  if (options.origin) origin_ = *options.origin;
  if (options.timestamp) timestamp_ = options.timestamp;
  if (options.commit_msg) commit_msg_ = options.commit_msg;
}

Status Transaction::apply_local_op(ContainerIdx container, RawOpContent content, EventHint hint, DocCore& doc) {
  auto mine = doc_.lock();
  if (mine.get() != &doc) {
    const PeerID found = doc.peer->load();
    const PeerID expected = mine ? mine->peer->load() : found;
    return fail(err::UnmatchedContext{expected, found});
  }
  const Counter len = raw_atom_len(content);
  // An operation without atoms would not advance the counter, and the next one would get the same
  // id.
  check(len > 0, "assertion failed: len > 0");
  {
    auto log = doc.oplog.lock_oplog();
    auto cell = doc.state.lock_state();
    const std::optional<ContainerID> id = arena_.idx_to_id(container);
    check(id.has_value(), "a recorded operation names a registered container");
    if (!id->is_root) {
      auto active = cell->state.is_container_active(*id);
      if (!active) return fail(active.error());
      if (!*active) return fail(err::ContainerDeleted{std::make_shared<const ContainerID>(*id)});
    }
    auto op = arena_.stored_op_from_raw(content, next_counter_, container);
    if (!op) return fail(op.error());
    // The counters, hints and recorded operations change only after this succeeds, so a refused
    // operation uses up no ids.
    if (Status ok = cell->state.apply_local_op(content, *op, IdFull{peer_, next_lamport_, next_counter_}); !ok) {
      return ok;
    }
    const auto held = log->dag().vv().get(peer_);
    if (!first_change_of_peer_ && (!held || *held <= 0)) first_change_of_peer_ = true;
    // The first operation follows the transaction's starting frontiers; each later one follows the
    // atom just before it.
    const Frontiers deps = local_ops_.empty() ? frontiers_ : Frontiers(ID{peer_, next_counter_ - 1});
    log->dag().note_local_ops(deps, peer_, next_counter_, next_lamport_, len);
    log->recount_ops();  // the document's operation count includes what is still being recorded
    const Counter first = next_counter_;
    next_counter_ += len;
    next_lamport_ += static_cast<Lamport>(len);
    // With `first` 10 and `len` 3 the last atom is 12. The sum is made in 64 bits so that it can
    // be capped at the largest counter.
    const std::int64_t last = std::int64_t{first} + len - 1;
    cell->state.set_frontiers(
        Frontiers(ID{peer_, static_cast<Counter>(std::min<std::int64_t>(last, std::numeric_limits<Counter>::max()))}));
    push_op_merging(local_ops_, std::move(*op));
  }
  // Hints fold by their own rule, apart from how operations merge, so the two lists need not match
  // one to one; `diff_items_of` pairs them by atom count.
  auto& list = hints_[container];
  if (list.empty() || !fold_hint(list.back(), hint)) list.push_back(std::move(hint));
  return {};
}

Result<std::optional<CommitOptions>> Transaction::commit(PanicSlot& panic) {
  std::shared_ptr<DocCore> doc = doc_.lock();
  if (finished_ || !doc) return std::optional<CommitOptions>();
  // Set before any work, so that neither a second call nor the destructor commits again, even if
  // this commit fails.
  finished_ = true;

  // With nothing recorded no change is made, and the options go back to the caller instead of
  // being lost. A commit that makes a change returns none.
  if (local_ops_.empty()) {
    auto cell = doc->state.lock_state();
    cell->state.end_transaction();
    CommitOptions back;
    if (!origin_.as_str().empty()) back.origin = origin_;
    back.commit_msg = commit_msg_;
    back.timestamp = timestamp_;
    back.immediate_renew = true;
    return std::optional<CommitOptions>(std::move(back));
  }

  ChangeOps ops = std::move(local_ops_);
  Frontiers deps = std::move(frontiers_);
  std::int64_t timestamp = 0;
  if (timestamp_) {
    timestamp = *timestamp_;
  } else if (doc->config.record_timestamp->load()) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    timestamp = change_seconds_from_millis(
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  }

  Change change;
  change.id = ID{peer_, start_counter_};
  change.lamport = start_lamport_;
  change.deps = std::move(deps);
  change.commit_msg = std::move(commit_msg_);
  change.ops = std::move(ops);
  ChangeMeta meta;
  {
    auto log = doc->oplog.lock_oplog();
    // A change is never older than the changes it follows. Read when a change is made: most
    // transactions (the one a document opens after each import or commit) make none.
    change.timestamp = std::max(timestamp, log->latest_timestamp_of(change.deps));
    // Copied for the subscribers before the change itself is moved into the log.
    meta = ChangeMeta{change.id, change.lamport, change.timestamp, change.commit_msg, change.deps,
                      std::int64_t{change.content_len()}};
    log->park_uncommitted(std::move(change));
  }
  auto modifier = std::make_shared<ChangeModifier>();
  // Neither lock is held by this function here. Subscribers leave their message or timestamp in
  // `modifier`, which is read below once the change is taken back.
  panic.run([&] {
    doc->pre_commit_subscribers.emit(DocKey{}, PreCommitPayload{std::move(meta), origin_.str(), modifier});
  });

  {
    auto log = doc->oplog.lock_oplog();
    auto cell = doc->state.lock_state();
    std::optional<Change> taken = log->take_uncommitted();
    if (!taken) {
      cell->state.end_transaction();
      return fail(VornError::unknown("missing uncommitted change while committing transaction"));
    }
    {
      std::lock_guard lock(modifier->mu);
      if (modifier->message) taken->commit_msg = modifier->message;
      if (modifier->timestamp) taken->timestamp = *modifier->timestamp;
    }
    std::vector<StateDiffEntry> items;
    if (cell->state.is_recording()) {
      // The diffs are built while `taken` still owns its operations; inserting the change moves
      // them away.
      for (auto& [idx, hints] : hints_) {
        std::vector<ChangeOp> of_container;
        for (const ChangeOp& op : taken->ops) {
          if (op.container == idx) of_container.push_back(op);
        }
        if (!of_container.empty()) diff_items_of(idx, hints, std::move(of_container), items);
      }
      hints_.clear();
    }
    const Counter last = static_cast<Counter>(std::min<std::int64_t>(
        std::int64_t{start_counter_} + taken->content_len() - 1, std::numeric_limits<Counter>::max()));
    log->insert_new_change(std::move(*taken), true);
    cell->state.end_transaction();
    const Frontiers now(ID{peer_, last});
    cell->state.set_frontiers(now);
    if (!items.empty() && cell->state.is_recording()) {
      cell->state.record_diff(StateDiffBatch{event_origin_, EventTrigger::Local, std::move(items), now});
    }
  }
  // The hook runs after the locks are released, when the change is in the log and the state's
  // transaction has ended.
  if (CommitHook hook = take_hook()) {
    panic.run([&] { hook(*doc, span()); });
  }
  return std::optional<CommitOptions>();
}

}  // namespace vorn
