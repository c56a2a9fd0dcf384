/*
 * Computes what changed in a list between two versions by feeding its inserts and deletes to a
 * tracker and turning the tracker's delta into list items. Inserted values go into a table beside
 * the tracker, which itself holds only ranges of that table, so the two must be replaced together.
 * Between diffs the kept tracker is positioned by start_tracking and extended by apply_change.
 * calculate_diff then reads it or, when it cannot serve both versions, replays the container's
 * history into a new one. Inserts whose values the table lacks are read back from history by id.
 */
#include "crdt/diff/list_calculator.h"

#include <string>

#include "crdt/common/fault.h"
#include "crdt/history_cache/history_cache.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

namespace {

// Calls the callback for the container values in order and stops at its first error; an empty
// callback makes this a no-op.
Status report_containers(const std::vector<VornValue>& values, const NewContainerFn& on_new_container) {
  if (!on_new_container) return {};
  for (const VornValue& v : values) {
    if (!v.is(VornValue::Kind::Container)) continue;
    if (auto r = on_new_container(v.as_container()); !r) return fail(r.error());
  }
  return {};
}

}  // namespace

// The order matters: the tracker goes to `from` first, then to `to` with the flag set, and
// try_diff reports that second move. The tracker is left at `to`.
Result<std::vector<RopeDelta>> tracker_difference(Tracker& tracker, const VersionVector& from, const VersionVector& to,
                                                  const std::optional<VersionVector>& root) {
  if (auto r = tracker.try_checkout(with_shallow_root(from, root), false); !r) return fail(r.error());
  if (auto r = tracker.try_checkout(with_shallow_root(to, root), true); !r) return fail(r.error());
  return tracker.try_diff();
}

// A kept tracker can serve only versions between the one it started at and the one it has applied.
// Started at {A:3} and applied to {A:8}, it serves {A:5} but neither {A:2} nor {A:9}.
bool tracker_serves(const ListTracker& kept, const VersionVector& started, const VersionVector& vv) {
  return !kept.tracker.is_broken() && version_covers(vv, started) && version_covers(kept.tracker.applied_vv(), vv);
}

// Raises a version to at least the root for each peer: {A:2} with root {A:5, B:1} becomes {A:5,
// B:1}. Without a root it is returned unchanged.
VersionVector with_shallow_root(const VersionVector& v, const std::optional<VersionVector>& root) {
  if (!root) return v;
  VersionVector out = v;
  out.merge(*root);
  return out;
}

Result<std::unique_ptr<ListTracker>> rebuild_tracker(ContainerIdx container, OpLog& log, const VersionVector& version,
                                                     const TrackerReplay& replay) {
  auto fresh = std::make_unique<ListTracker>();
  if (replay.seed) {
    if (auto r = replay.seed(*fresh); !r) return fail(r.error());
  }
  auto r = replay_container_history(container, log, version, [&](VersionVector& at, const RichOp& op) -> Status {
    // The seed runs before the replay, so operations the root already includes are not fed on top
    // of it.
    if (replay.root && replay.root->includes(op.id())) return {};
    // An operation's positions count elements as they stood just before it, so concurrent
    // operations must be hidden before it is fed.
    if (auto checked_out = fresh->tracker.try_checkout(with_shallow_root(at, replay.root), false); !checked_out) {
      return checked_out;
    }
    return replay.feed(*fresh, op);
  });
  if (!r) return fail(r.error());
  return fresh;
}

bool is_forward(const VersionVector& from, const VersionVector& to) { return version_covers(to, from); }

bool is_forward(const DiffCalcVersionInfo& info) { return info.forward ? *info.forward : is_forward(info.from_vv, info.to_vv); }

// Concurrent versions compare as unordered, so neither covers the other: {A:2} and {B:1} give
// false both ways. Equal versions cover each other.
bool version_covers(const VersionVector& a, const VersionVector& b) {
  const auto o = a.partial_cmp(b);
  return o == std::partial_ordering::greater || o == std::partial_ordering::equivalent;
}

Status feed_list_op(ListTracker& t, const RichOp& rich) {
  const auto* list = std::get_if<ListOpContent>(&rich.op().content);
  if (!list) return fail(VornError::unknown(kUnreachable));
  const PeerID peer = rich.peer;
  const Counter first = rich.op().counter;
  if (const auto* insert = std::get_if<ListInsert>(list)) {
    const std::uint64_t n = insert->slice.len();
    if (n == 0) return {};
    // The first m elements may already be in the tracker; only the remainder is inserted, which
    // keeps a replayed or overlapping operation from adding elements twice.
    const std::uint64_t m = t.tracker.take_known_prefix(peer, first, n);
    if (m >= n) return {};
    ListValueRun rest;
    if (insert->slice.inline_value) {
      rest = insert->slice;  // m is 0: a single value is held whole or not at all
    } else {
      rest = ListValueRun::range(insert->slice.values, insert->slice.start + static_cast<std::uint32_t>(m), insert->slice.end);
    }
    auto range = t.values.push(std::move(rest));
    if (!range) return fail(range.error());
    // Position, Lamport time and counter all advance by the skipped m. With m = 2, an insert at
    // position 10, counter 7, Lamport 20 enters at position 12, counter 9, Lamport 22.
    return t.tracker.try_insert(insert->pos + m, RichtextChunk{range->first, range->second},
                                IdFull{peer, rich.lamport + static_cast<Lamport>(m), first + static_cast<Counter>(m)});
  }
  if (const auto* del = std::get_if<DeleteSpanWithId>(list)) {
    const std::int64_t len = del->span.signed_len;
    // A negative length deletes backwards from pos, so the lowest position is derived: pos 5 with
    // length -3 covers 3, 4 and 5, giving start 3. The check below must precede the unsigned cast,
    // as pos 1 with length -3 gives -1.
    const std::int64_t start = len > 0 ? del->span.pos : del->span.pos + len + 1;
    if (start < 0) return decode_error("a list delete starts before the list: " + debug_text(*del));
    return t.tracker.try_delete(ID{peer, first}, del->id_start, static_cast<std::uint64_t>(start), del->span.len(), len < 0);
  }
  return fail(VornError::unknown(kUnreachable));
}

Result<std::unique_ptr<ListTracker>> rebuild_list_tracker(ContainerIdx container, OpLog& log, const VersionVector& version) {
  return rebuild_tracker(container, log, version, TrackerReplay{{}, feed_list_op, std::nullopt});
}

// Appends an item, dropping empty ones and joining it to the last where possible. An insert item
// carries one id for its first value, so two inserts join only if peer, counter and Lamport time
// all continue: three values from counter 4, Lamport 9 accept a next item at counter 7, Lamport
// 12.
void push_list_item(ListDiff& diff, ListDiffItem item) {
  if (item.kind != ListDiffItem::Kind::Insert && item.len == 0) return;
  if (item.kind == ListDiffItem::Kind::Insert && item.values.empty()) return;
  if (!diff.items.empty()) {
    ListDiffItem& last = diff.items.back();
    if (last.kind == item.kind) {
      if (item.kind != ListDiffItem::Kind::Insert) {
        last.len += item.len;
        return;
      }
      const auto n = static_cast<std::int64_t>(last.values.size());
      if (last.id.peer == item.id.peer && std::int64_t{last.id.counter} + n == item.id.counter &&
          std::int64_t{last.id.lamport} + n == item.id.lamport) {
        last.values.insert(last.values.end(), std::make_move_iterator(item.values.begin()),
                           std::make_move_iterator(item.values.end()));
        return;
      }
    }
  }
  diff.items.push_back(std::move(item));
}

Status push_inserts_from_history(ContainerIdx container, PeerID peer, Counter counter, std::uint64_t len, OpLog& log,
                                 const NewContainerFn& on_new_container, ListDiff& diff) {
  if (peer == kPeerIdMax) return fail(VornError::unknown("unknown content of the tracker has no peer to read it from"));
  // Summed in 64 bits so that a span running past the largest counter is caught before the
  // narrowing cast.
  const std::int64_t end64 = std::int64_t{counter} + static_cast<std::int64_t>(len);
  if (end64 > INT32_MAX) return decode_error("an id span of " + std::to_string(len) + " from " + to_string(ID{peer, counter}) + " passes the last counter");
  const auto end = static_cast<Counter>(end64);
  const Counter root = std::max(log.dag().shallow_root_vv().get(peer).value_or(0), 0);
  if (counter < root) {
    // Counters below the shallow root come from the history cache, the rest from stored changes:
    // span 3..10 with root 6 reads 3..6 here and 6..10 below.
    const Counter below_end = std::min(end, root);
    Result<std::vector<ShallowListItem>> items;
    {
      auto lock = log.history_cache_lock();
      items = log.history_cache().shallow_list_items_in_span(container, IdSpan{peer, CounterSpan{counter, below_end}});
    }
    if (!items) return fail(items.error());
    for (ShallowListItem& item : *items) {
      std::vector<VornValue> one{std::move(item.value)};
      if (auto r = report_containers(one, on_new_container); !r) return r;
      push_list_item(diff, ListDiffItem::insert(std::move(one), item.id));
    }
    counter = root;
  }
  // Also ends the case where the whole span lay below the root, since counter was just raised to
  // root and may exceed end.
  if (counter >= end) return {};
  return for_each_op_in_span(log, peer, counter, end, container, [&](const Change& change, const ChangeOp& op) -> Status {
    const auto* list = std::get_if<ListOpContent>(&op.content);
    if (!list) return fail(VornError::unknown(kUnreachable));
    const auto* insert = std::get_if<ListInsert>(list);
    if (!insert) return {};  // deletes in the span hold no element
    std::vector<VornValue> values = run_values(insert->slice);
    if (auto r = report_containers(values, on_new_container); !r) return r;
    // Lamport times advance with counters inside a change: one starting at counter 10, Lamport 30
    // gives its operation at counter 14 Lamport 34.
    const Lamport lamport = change.lamport + static_cast<Lamport>(op.counter - change.id.counter);
    push_list_item(diff, ListDiffItem::insert(std::move(values), IdFull{peer, lamport, op.counter}));
    return {};
  });
}

ListDiffCalculator::ListDiffCalculator() : state_(std::make_unique<ListTracker>()) {}

// Keeps the current tracker if it can serve vv; otherwise starts an empty one there and records vv
// as the lowest version it can serve.
Status ListDiffCalculator::start_tracking(OpLog&, const VersionVector& vv, DiffMode) {
  rebuild_ = false;
  if (!tracker_serves(*state_, start_vv_, vv)) {
    state_ = std::make_unique<ListTracker>();
    start_vv_ = vv;
  }
  return state_->tracker.try_checkout(vv, false);
}

// With no version given the tracker stays where it is, so it must already stand just before the
// operation.
Status ListDiffCalculator::apply_change(OpLog&, const RichOp& op, const VersionVector* version) {
  if (version) {
    if (auto r = state_->tracker.try_checkout(*version, false); !r) return r;
  }
  return feed_list_op(*state_, op);
}

Result<CalculatedDiff> ListDiffCalculator::calculate_diff(ContainerIdx idx, OpLog& log, const DiffCalcVersionInfo& info,
                                                          const NewContainerFn& on_new_container) {
  const bool forward = is_forward(info);
  const bool shallow = log.dag().shallow_root_vv().size() != 0;
  bool reuse;
  if (idx.container_type().kind != ContainerKind::List) {
    reuse = true;
  } else if (info.replay_base_is_critical && !shallow) {
    reuse = forward;
  } else {
    // Without a critical base, or with a shallow history, the kept tracker is used only if the
    // replay began exactly at from_vv and no rebuild is pending.
    reuse = forward && info.replay_base_vv == info.from_vv && !rebuild_;
  }
  // Comes last because a broken tracker overrides every choice above.
  if (state_->tracker.is_broken()) reuse = false;

  Result<std::vector<RopeDelta>> steps;
  if (reuse) {
    steps = tracker_difference(state_->tracker, info.from_vv, info.to_vv);
  } else {
    // The replay must reach both versions, as the tracker is checked out to each: {A:5, B:1} and
    // {A:3, B:4} need {A:5, B:4}.
    VersionVector both = info.from_vv;
    both.merge(info.to_vv);
    auto fresh = rebuild_list_tracker(idx, log, both);
    if (!fresh) return fail(fresh.error());
    steps = tracker_difference((*fresh)->tracker, info.from_vv, info.to_vv);
    // Must happen before the steps are read: their chunks are ranges into the new tracker's value
    // table, not the old one's.
    state_ = std::move(*fresh);
  }
  if (!steps) return fail(steps.error());

  ListDiff diff;
  for (const RopeDelta& step : *steps) {
    switch (step.kind) {
      case RopeDelta::Kind::Retain:
        push_list_item(diff, ListDiffItem::retain(step.len));
        break;
      case RopeDelta::Kind::Delete:
        push_list_item(diff, ListDiffItem::remove(step.len));
        break;
      case RopeDelta::Kind::Insert: {
        const RichtextChunk& chunk = step.chunk;
        if (chunk.is_text()) {
          if (!step.lamport) return fail(VornError::unknown("a list insert in the tracker carries no Lamport time"));
          // The range visitor returns nothing, so the first callback error is kept here and
          // returned after the read.
          Status reported;
          Status read = state_->values.for_each_range(chunk.start, chunk.end, [&](const ListValueRun& piece, std::uint32_t k) {
            std::vector<VornValue> values = run_values(piece);
            if (auto r = report_containers(values, on_new_container); !r && reported) reported = r;
            // k is the piece's offset within the chunk, so a step at counter 10, Lamport 40 gives
            // a piece at k = 3 the id 13, Lamport 43.
            push_list_item(diff, ListDiffItem::insert(std::move(values),
                                                      IdFull{step.id.peer, *step.lamport + k, step.id.counter + static_cast<Counter>(k)}));
          });
          if (!read) return fail(read.error());
          // These chunks carry no range of the value table, so their elements are looked up by id.
          if (!reported) return fail(reported.error());
        } else if (chunk.is_unknown() || chunk.start == RichtextChunk::kMoveAnchor) {
          if (auto r = push_inserts_from_history(idx, step.id.peer, step.id.counter, chunk.len(), log, on_new_container, diff); !r) {
            return fail(r.error());
          }
        } else {
          return fail(VornError::unknown("a style anchor in a list tracker"));
        }
        break;
      }
    }
  }
  return CalculatedDiff{InternalDiff(std::move(diff)), DiffMode::Checkout};
}

}  // namespace vorn
