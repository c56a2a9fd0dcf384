#include "crdt/diff/richtext_calculator.h"

#include <algorithm>
#include <span>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "crdt/arena/text_slices.h"
#include "crdt/change/change.h"
#include "crdt/common/fault.h"
#include "crdt/delta/delta_rope.h"
#include "crdt/history_cache/history_cache.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

namespace {

constexpr const char* kUnhandledCheckout = "Unhandled checkout case";

bool is_shallow(OpLog& log) { return log.dag().shallow_root_vv().size() != 0; }

Result<TextChunk> text_chunk(const BytesSlice& slice, const IdFull& id) {
  auto chunk = text_chunk_from_bytes_slice(slice, id);
  if (!chunk) return decode_error("a text insert of " + to_string(ID{id.peer, id.counter}) + " is not valid UTF-8");
  return std::move(*chunk);
}

std::uint64_t clamp_pos(std::uint64_t pos, const Tracker& tracker, bool shallow) {
  return shallow ? std::min<std::uint64_t>(pos, static_cast<std::uint64_t>(std::max(tracker.len(), 0))) : pos;
}

// Whether the visible units from `start` carry the ids target:[target.counter, + len) in order.
bool targets_in_place(const Tracker& tracker, std::uint64_t start, const ID& target, std::uint64_t len) {
  std::uint64_t pos = start;
  std::int64_t want = target.counter;
  while (len > 0) {
    auto at = tracker.rope().id_span_at(pos);
    if (!at || at->first.peer != target.peer || at->first.counter != want) return false;
    const std::uint64_t take = std::min(at->second, len);
    pos += take;
    want += static_cast<std::int64_t>(take);
    len -= take;
  }
  return true;
}

// A delete in a shallow history whose targets are not where its position says (the content
// around them came from the shallow root): the visible units of the target span are found
// where they stand and deleted piece by piece.
Status delete_where_found(Tracker& tracker, const ID& op, const ID& target, std::uint64_t len, bool reversed) {
  struct Piece {
    Counter counter;
    std::uint64_t pos;
    std::uint64_t len;
  };
  std::vector<Piece> pieces;
  const std::int64_t lo = target.counter, hi = std::int64_t{target.counter} + static_cast<std::int64_t>(len);
  std::uint64_t pos = 0;
  tracker.rope().for_each([&](LeafIndex, const FugueSpan& s) {
    if (!s.status.is_active()) return;
    const ID id = s.real_id ? s.real_id->id() : ID{s.id.peer, s.id.counter};
    const std::int64_t a = std::max<std::int64_t>(id.counter, lo);
    const std::int64_t b = std::min<std::int64_t>(std::int64_t{id.counter} + static_cast<std::int64_t>(s.rle_len()), hi);
    if (id.peer == target.peer && a < b) {
      pieces.push_back(Piece{static_cast<Counter>(a), pos + static_cast<std::uint64_t>(a - id.counter), static_cast<std::uint64_t>(b - a)});
    }
    pos += s.rle_len();
  });
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) { return x.pos < y.pos; });
  const auto op_at = [&](const Piece& p) {
    const std::int64_t offset = reversed ? hi - (std::int64_t{p.counter} + static_cast<std::int64_t>(p.len)) : p.counter - lo;
    return ID{op.peer, static_cast<Counter>(std::int64_t{op.counter} + offset)};
  };
  if (reversed) {
    for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
      if (auto r = tracker.try_delete(op_at(*p), ID{target.peer, p->counter}, p->pos, p->len, true); !r) return r;
    }
    return {};
  }
  std::uint64_t deleted = 0;
  for (const Piece& p : pieces) {
    if (auto r = tracker.try_delete(op_at(p), ID{target.peer, p.counter}, p.pos - deleted, p.len, false); !r) return r;
    deleted += p.len;
  }
  return {};
}

// The first unit a delete covers, negative when it starts before the text: a backward delete of
// n at pos covers pos - n + 1 … pos.
inline std::int64_t delete_first_unit(const DeleteSpanWithId& del) {
  const std::int64_t len = del.span.signed_len;
  return len > 0 ? del.span.pos : del.span.pos + len + 1;
}

// The start of a delete, a start before the text refused.
Result<std::uint64_t> delete_start(const DeleteSpanWithId& del) {
  const std::int64_t start = delete_first_unit(del);
  if (start < 0) return decode_error("a text delete starts before the text: " + debug_text(del));
  return static_cast<std::uint64_t>(start);
}

std::optional<std::uint32_t> find_style(const StyleList& styles, PeerID peer, Counter counter) {
  for (std::size_t i = styles.size(); i-- > 0;) {
    if (styles[i].style->peer == peer && styles[i].style->cnt == counter) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

// Appends the text of ids peer:[counter, counter + n), which the tracker only knew as unknown
// content: below the shallow root from the state there, above it from the change store.
Status push_text_from_history(ContainerIdx container, OpLog& log, const ID& first, std::uint64_t n,
                              DeltaBuilder<RichtextPayload>& out) {
  if (first.peer == kPeerIdMax) return fail(VornError::unknown("unknown content of the tracker has no peer to read it from"));
  const std::int64_t end64 = std::int64_t{first.counter} + static_cast<std::int64_t>(n);
  if (end64 > INT32_MAX) return decode_error("an id span of " + std::to_string(n) + " from " + to_string(first) + " passes the last counter");
  const auto end = static_cast<Counter>(end64);
  Counter counter = first.counter;
  const Counter root = std::max(log.dag().shallow_root_vv().get(first.peer).value_or(0), 0);
  if (counter < root) {
    Result<std::vector<RichtextStateChunk>> chunks;
    {
      auto lock = log.history_cache_lock();
      chunks = log.history_cache().shallow_text_chunks_in_span(container, IdSpan{first.peer, CounterSpan{counter, std::min(end, root)}});
    }
    if (!chunks) return fail(chunks.error());
    for (RichtextStateChunk& c : *chunks) out.insert(std::move(c));
    counter = root;
  }
  if (counter >= end) return {};
  return for_each_op_in_span(log, first.peer, counter, end, container, [&](const Change& change, const ChangeOp& op) -> Status {
    const auto* list = std::get_if<ListOpContent>(&op.content);
    const auto* text = list ? std::get_if<ListInsertText>(list) : nullptr;
    // A delete that reached past the text it saw, or named ids it did not delete, gave the ids of
    // other operations to content only the tracker held: the history is damaged.
    if (!text) return decode_error("unknown text content in the tracker names an operation that inserts no text");
    const Lamport lamport = change.lamport + static_cast<Lamport>(op.counter - change.id.counter);
    auto chunk = text_chunk(text->slice, IdFull{first.peer, lamport, op.counter});
    if (!chunk) return fail(chunk.error());
    out.insert(RichtextStateChunk{std::move(*chunk)});
    return {};
  });
}

// The steps of the tracker's difference as a rich-text delta.
Result<RichtextDeltaRope> delta_of_steps(RichtextTracker& t, ContainerIdx container, OpLog& log,
                                         std::span<const RopeDelta> steps) {
  DeltaBuilder<RichtextPayload> out;
  // Most steps make one item each (a text range of the tracker's store may make more).
  out.reserve(steps.size());
  for (const RopeDelta& step : steps) {
    if (step.kind == RopeDelta::Kind::Retain) {
      out.retain(step.len);
      continue;
    }
    if (step.kind == RopeDelta::Kind::Delete) {
      out.del(step.len);
      continue;
    }
    const RichtextChunk& chunk = step.chunk;
    if (chunk.is_text()) {
      if (!step.lamport) return fail(VornError::unknown("a text insert in the tracker carries no Lamport time"));
      Status bad;
      Status read = t.texts.for_each_range(chunk.start, chunk.end, [&](const BytesSlice& slice, std::uint32_t k) {
        if (!bad) return;
        auto piece = text_chunk(slice, IdFull{step.id.peer, *step.lamport + k, step.id.counter + static_cast<Counter>(k)});
        if (!piece) {
          bad = fail(piece.error());
          return;
        }
        out.insert(RichtextStateChunk{std::move(*piece)});
      });
      if (!read) return fail(read.error());
      if (!bad) return fail(bad.error());
    } else if (chunk.start == RichtextChunk::kStyleStart || chunk.start == RichtextChunk::kStyleEnd) {
      if (chunk.end >= t.styles.size()) return fail(VornError::unknown("a style anchor of the tracker names no style"));
      out.insert(RichtextStateChunk{StyleAnchor{t.styles[chunk.end].style, chunk.start == RichtextChunk::kStyleStart}});
    } else if (chunk.is_unknown()) {
      if (auto r = push_text_from_history(container, log, step.id, chunk.len(), out); !r) return fail(r.error());
    } else {
      return fail(VornError::unknown("a move anchor in a text tracker"));
    }
  }
  return std::move(out).build();
}

// The tracker's difference from `from` to `to` as a rich-text delta.
Result<RichtextDeltaRope> difference(RichtextTracker& t, ContainerIdx container, OpLog& log, const VersionVector& from,
                                     const VersionVector& to) {
  // From the empty version (a fresh load) every unit is new: one pass over the tracker at `to`
  // gives the steps, and the tracker stays at `to` for the next calculation. A tracker seeded
  // at a shallow root shows that root's content at the empty version and takes the walk.
  auto steps = [&]() -> Result<std::vector<RopeDelta>> {
    if (from.size() == 0 && !is_shallow(log)) return t.tracker->try_diff_from_empty(to);
    if (auto r = t.tracker->try_checkout(from, false); !r) return fail(r.error());
    if (auto r = t.tracker->try_checkout(to, true); !r) return fail(r.error());
    return t.tracker->try_diff();
  }();
  if (!steps) return fail(steps.error());
  return delta_of_steps(t, container, log, *steps);
}

// The text trackers kept on the op log between calculations: each holds every operation of its
// text up to `held`, a version of the log, replayed from the empty version, so that the next
// calculation replays only what came since.
class KeptTextTrackers final : public KeptReplays {
 public:
  struct Kept {
    std::unique_ptr<RichtextTracker> tracker;
    VersionVector held;
  };
  std::unordered_map<ContainerIdx, Kept> texts;
};

// The text trackers the log keeps, when it keeps any. Text calculators alone keep replays on the
// log, so this is a test of the kept object's exact type, which every calculation asks a few
// times: a cheaper answer than a search of the class tree.
KeptTextTrackers* kept_text_trackers(OpLog& log) {
  KeptReplays* kept = log.kept_replays();
  return kept && typeid(*kept) == typeid(KeptTextTrackers) ? static_cast<KeptTextTrackers*>(kept) : nullptr;
}

// The kept tracker of `container`, taken off the log, when it still describes the log's history.
std::optional<KeptTextTrackers::Kept> take_kept_text_tracker(OpLog& log, ContainerIdx container) {
  auto* kept = kept_text_trackers(log);
  if (!kept) return std::nullopt;
  auto it = kept->texts.find(container);
  if (it == kept->texts.end()) return std::nullopt;
  KeptTextTrackers::Kept out = std::move(it->second);
  kept->texts.erase(it);
  if (out.tracker->tracker->is_broken() || !version_covers(log.dag().vv(), out.held)) return std::nullopt;
  return out;
}

void keep_text_tracker(OpLog& log, ContainerIdx container, std::unique_ptr<RichtextTracker> tracker, VersionVector held) {
  auto* kept = kept_text_trackers(log);
  if (!kept) {
    auto made = std::make_unique<KeptTextTrackers>();
    kept = made.get();
    log.keep_replays(std::move(made));
  }
  kept->texts.insert_or_assign(container, KeptTextTrackers::Kept{std::move(tracker), std::move(held)});
}

bool has_kept_text_tracker(OpLog& log, ContainerIdx container) {
  auto* kept = kept_text_trackers(log);
  return kept && kept->texts.contains(container);
}

// A tracker holding every operation of `container` up to `version`: the kept one brought forward
// over what it lacks, else a new one. `version` is raised to all the tracker holds. `known` and
// its heads are a version whose heads the caller holds (the calculation's start): when the kept
// tracker stopped there, as it does between imports, the replay starts from those heads.
// The kept tracker is fed in a pinned replay: it is checked out at each operation's own version
// (the sender's), and afterwards it stands where it stood before, near the version the difference
// starts from, without a second move back across what the sender had not seen.
Result<std::unique_ptr<RichtextTracker>> full_richtext_tracker(ContainerIdx container, OpLog& log, VersionVector& version,
                                                               const VersionVector& known, const Frontiers& known_heads) {
  if (auto kept = take_kept_text_tracker(log, container)) {
    RichtextTracker& t = *kept->tracker;
    VersionVector target = version;
    target.merge(kept->held);
    Status forward = t.tracker->try_begin_pinned_replay();
    if (forward) {
      forward = replay_container_history_above(container, log, kept->held, target,
                                               [&](VersionVector& at, const RichOp& op) -> Status {
        if (auto r = t.tracker->try_checkout(at, false); !r) return r;
        return feed_richtext_op(t, op, log, container, false);
      }, kept->held == known ? &known_heads : nullptr);
    }
    if (forward) forward = t.tracker->try_end_pinned_replay();
    // What failed on the way is met again by a full replay, which reports it.
    if (forward) {
      version = std::move(target);
      return std::move(kept->tracker);
    }
  }
  return rebuild_richtext_tracker(container, log, version);
}

// An import's difference counted at the kept tracker's head, when the import goes forward from a
// version holding everything the tracker holds. The operations the document already shows (its
// own edits since the last calculation) are fed first and change the head at once; the import's
// operations are then fed in a head replay, each placed at its own version (the sender's), and
// the replay's steps are the difference. The tracker is not moved back to the receiver's version
// afterwards: it stays at the last sender's, where the next import from that sender starts, so
// that a run of imports from one sender moves it only over what that sender saw meanwhile.
// None when the versions do not allow it: the kept tracker then stays on the log.
std::optional<Result<RichtextDeltaRope>> head_counted_difference(ContainerIdx container, OpLog& log,
                                                                 const DiffCalcVersionInfo& info) {
  auto* all = kept_text_trackers(log);
  if (!all) return std::nullopt;
  auto it = all->texts.find(container);
  if (it == all->texts.end()) return std::nullopt;
  // Between imports the tracker waits at the last one's end, where the next one starts.
  const bool held_at_from = it->second.held == info.from_vv;
  if ((!held_at_from && !version_covers(info.from_vv, it->second.held)) || !is_forward(info)) {
    return std::nullopt;
  }
  // The kept tracker is brought forward where it lies on the log, and stays there when it serves:
  // only one that does not leaves the log.
  KeptTextTrackers::Kept& kept = it->second;
  if (!kept.tracker->tracker->is_broken() && version_covers(log.dag().vv(), kept.held)) {
    RichtextTracker& t = *kept.tracker;
    auto feed = [&](VersionVector& at, const RichOp& op) -> Status {
      if (auto r = t.tracker->try_checkout_for_op(at); !r) return r;
      return feed_richtext_op(t, op, log, container, false);
    };
    Status fed;
    if (!held_at_from) fed = replay_container_history_above(container, log, kept.held, info.from_vv, feed);
    if (fed) fed = t.tracker->try_begin_head_replay();
    if (fed) fed = replay_container_history_above(container, log, info.from_vv, info.to_vv, feed, &info.from_frontiers);
    if (fed) {
      auto steps = t.tracker->try_end_head_replay();
      if (steps) {
        auto delta = delta_of_steps(t, container, log, *steps);
        if (delta) kept.held = info.to_vv;
        else all->texts.erase(container);
        return delta;
      }
    }
  }
  all->texts.erase(container);
  // What failed on the way is met again by a full replay, which reports it.
  auto fresh = rebuild_richtext_tracker(container, log, info.to_vv);
  if (!fresh) return fail(fresh.error());
  auto delta = difference(**fresh, container, log, info.from_vv, info.to_vv);
  if (delta) keep_text_tracker(log, container, std::move(*fresh), info.to_vv);
  return delta;
}

}  // namespace

Result<std::optional<TrackedStyle>> find_style_start_in_history(OpLog& log, ContainerIdx container, const ID& end_id) {
  const ID id{end_id.peer, end_id.counter > INT32_MIN ? end_id.counter - 1 : end_id.counter};
  const Counter root = std::max(log.dag().shallow_root_vv().get(id.peer).value_or(0), 0);
  if (id.counter < 0) return std::optional<TrackedStyle>();
  if (id.counter < root) {
    Result<std::optional<StyleOp>> below;
    {
      auto lock = log.history_cache_lock();
      below = log.history_cache().shallow_style_op(container, id);
    }
    if (!below) return fail(below.error());
    if (!*below) return std::optional<TrackedStyle>();
    return std::optional(TrackedStyle{std::make_shared<const StyleOp>(std::move(**below)), 0});
  }
  if (!log.dag().vv().includes(id)) return std::optional<TrackedStyle>();
  std::optional<TrackedStyle> found;
  auto r = for_each_op_in_span(log, id.peer, id.counter, id.counter + 1, std::nullopt, [&](const Change& change, const ChangeOp& op) -> Status {
    const auto* list = std::get_if<ListOpContent>(&op.content);
    const auto* start = list ? std::get_if<StyleStart>(list) : nullptr;
    if (!start || op.container != container) return decode_error("the operation before the style end " + to_string(end_id) + " is no style start of its text");
    const Lamport lamport = change.lamport + static_cast<Lamport>(op.counter - change.id.counter);
    found = TrackedStyle{std::make_shared<const StyleOp>(StyleOp{lamport, id.peer, id.counter, start->key, start->value, start->info}), start->end};
    return {};
  });
  if (!r) return fail(r.error());
  return found;
}

namespace {

// feed_richtext_op of the operation `op` of peer `p` whose first unit has Lamport time `lamport`:
// what it reads of the RichOp, which a run of a change's operations need not build for each.
Status feed_text_op(RichtextTracker& t, const ChangeOp& op, PeerID p, Lamport lamport, OpLog& log, ContainerIdx container,
                    bool shallow) {
  const auto* list = std::get_if<ListOpContent>(&op.content);
  if (!list) return fail(VornError::unknown(kUnreachable));
  Tracker& tracker = *t.tracker;
  const Counter c = op.counter;
  if (const auto* insert = std::get_if<ListInsertText>(list)) {
    const std::uint32_t n = insert->unicode_len;
    if (n == 0) return {};
    const std::uint64_t skip = tracker.take_known_prefix(p, c, n);
    if (skip >= n) return {};
    auto range = t.texts.push_skipping(insert->slice, n, static_cast<std::uint32_t>(skip));
    if (!range) return fail(range.error());
    const std::uint64_t pos = clamp_pos(insert->pos, tracker, shallow) + skip;
    return tracker.try_insert(pos, RichtextChunk{range->first, range->second},
                              IdFull{p, lamport + static_cast<Lamport>(skip), c + static_cast<Counter>(skip)});
  }
  if (const auto* del = std::get_if<DeleteSpanWithId>(list)) {
    // A replay meets a delete every few operations: only a start before the text takes the
    // call that makes its error.
    const std::int64_t first = delete_first_unit(*del);
    if (first < 0) return fail(delete_start(*del).error());
    const auto start = static_cast<std::uint64_t>(first);
    const std::uint64_t len = del->span.len();
    const bool reversed = del->span.signed_len < 0;
    if (shallow && len != 0 && !targets_in_place(tracker, start, del->id_start, len)) {
      return delete_where_found(tracker, ID{p, c}, del->id_start, len, reversed);
    }
    return tracker.try_delete(ID{p, c}, del->id_start, start, len, reversed);
  }
  if (const auto* style = std::get_if<StyleStart>(list)) {
    std::optional<std::uint32_t> index;
    if (tracker.applied_vv().counter_of(p) > c) index = find_style(t.styles, p, c);
    if (!index) {
      index = static_cast<std::uint32_t>(t.styles.size());
      t.styles.push_back(TrackedStyle{std::make_shared<const StyleOp>(StyleOp{lamport, p, c, style->key, style->value, style->info}), style->end});
    }
    if (tracker.take_known_prefix(p, c, 1) == 1) return {};
    return tracker.try_insert(clamp_pos(style->start, tracker, shallow), RichtextChunk::style_anchor(true, *index), IdFull{p, lamport, c});
  }
  if (std::holds_alternative<StyleEnd>(*list)) {
    std::optional<std::uint32_t> index = find_style(t.styles, p, c - 1);
    if (!index) {
      auto found = find_style_start_in_history(log, container, ID{p, c});
      if (!found) return fail(found.error());
      if (!*found) return fail(VornError::unknown(kUnhandledCheckout));
      index = static_cast<std::uint32_t>(t.styles.size());
      t.styles.push_back(std::move(**found));
    }
    if (tracker.take_known_prefix(p, c, 1) == 1) return {};
    const std::uint64_t pos = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(tracker.placing_len(), 0)),
                                                      std::uint64_t{t.styles[*index].end} + 1);
    return tracker.try_insert(pos, RichtextChunk::style_anchor(false, *index), IdFull{p, lamport, c});
  }
  return fail(VornError::unknown(kUnreachable));
}

// The end of the run of text inserts that starts at ops[k]: each inserts right after the text of
// the one before, with the counters that follow it (a person typing on, the keystrokes gathered
// in one change). A change's operations are made one after another by one peer, so each of them
// is made at the version of the one before plus that one.
std::size_t typed_run_end(std::span<const ChangeOp> ops, std::size_t k) {
  const auto insert_of = [](const ChangeOp& op) -> const ListInsertText* {
    const auto* list = std::get_if<ListOpContent>(&op.content);
    const auto* insert = list ? std::get_if<ListInsertText>(list) : nullptr;
    return insert && insert->unicode_len > 0 ? insert : nullptr;
  };
  const ListInsertText* last = insert_of(ops[k]);
  if (!last) return k + 1;
  std::size_t end = k + 1;
  for (; end < ops.size(); ++end) {
    const ListInsertText* next = insert_of(ops[end]);
    const ChangeOp& before = ops[end - 1];
    if (!next || std::int64_t{ops[end].counter} != std::int64_t{before.counter} + last->unicode_len ||
        std::uint64_t{next->pos} != std::uint64_t{last->pos} + last->unicode_len) {
      break;
    }
    last = next;
  }
  return end;
}

// Feeds a run of typed inserts (typed_run_end) of peer `p`, the first with Lamport time
// `lamport`, as one insert of their joined text. Each insert of the run would go on from the one
// before, right after its last unit, with the same right origin, taking the next ids and the next
// range of the tracker's text: where the tracker places a continued insert and how it grows the
// element it lands in (TrackerRope::insert). One insert of the whole run is placed there once and
// gives the same elements, so the run costs one placement instead of one per keystroke. A run
// the tracker already holds part of goes one operation at a time.
Status feed_typed_run(RichtextTracker& t, std::span<const ChangeOp> run, PeerID p, Lamport lamport, OpLog& log,
                      ContainerIdx container) {
  Tracker& tracker = *t.tracker;
  const ChangeOp& first = run.front();
  if (tracker.applied_vv().counter_of(p) > first.counter) {
    for (const ChangeOp& op : run) {
      const auto at = static_cast<Lamport>(lamport + static_cast<Lamport>(op.counter - first.counter));
      if (auto r = feed_text_op(t, op, p, at, log, container, false); !r) return r;
    }
    return {};
  }
  std::uint32_t from = 0, to = 0;
  for (std::size_t k = 0; k < run.size(); ++k) {
    const auto& insert = std::get<ListInsertText>(std::get<ListOpContent>(run[k].content));
    auto range = t.texts.push(insert.slice, insert.unicode_len);
    if (!range) return fail(range.error());
    if (k == 0) from = range->first;
    // The space of positions grows by each text pushed: the ranges follow one another.
    if (k > 0 && range->first != to) return fail(VornError::unknown("the texts of typed inserts do not follow each other"));
    to = range->second;
  }
  const auto* insert = std::get_if<ListInsertText>(std::get_if<ListOpContent>(&first.content));
  return tracker.try_insert(insert->pos, RichtextChunk{from, to}, IdFull{p, lamport, first.counter});
}

}  // namespace

Status feed_richtext_op(RichtextTracker& t, const RichOp& rich, OpLog& log, ContainerIdx container, bool shallow) {
  return feed_text_op(t, rich.op(), rich.peer, rich.lamport, log, container, shallow);
}

Result<std::unique_ptr<RichtextTracker>> rebuild_richtext_tracker(ContainerIdx container, OpLog& log,
                                                                  const VersionVector& version) {
  auto fresh = std::make_unique<RichtextTracker>();
  const bool shallow = is_shallow(log);
  if (shallow) {
    if (auto r = seed_richtext_tracker_from_shallow_root(container, log, fresh->tracker, fresh->styles, version); !r) {
      return fail(r.error());
    }
  }
  auto r = replay_into_tracker(container, log, version, *fresh->tracker,
                               [&](const RichOp& op) { return feed_richtext_op(*fresh, op, log, container, shallow); });
  if (!r) return fail(r.error());
  return fresh;
}

Status RichtextDiffCalculator::start_tracking(OpLog&, const VersionVector& vv, DiffMode mode) {
  if (mode == DiffMode::Linear) {
    linear_ = true;
    tracking_.reset();
    delta_.reset();
    pending_start_.reset();
    return {};
  }
  if (linear_) return fail(VornError::unknown("a text calculator in linear form is started again in another mode"));
  rebuild_ = false;
  from_kept_ = false;
  source_chosen_ = false;
  if (tracking_ && !tracking_->tracker->is_broken() && version_covers(vv, start_vv_) &&
      version_covers(tracking_->tracker->applied_vv(), vv)) {
    return tracking_->tracker->try_checkout(vv, false);
  }
  tracking_.reset();
  start_vv_ = vv;
  shallow_loaded_ = false;
  return {};
}

Status RichtextDiffCalculator::ensure_own_tracker() {
  if (tracking_) return {};
  tracking_ = std::make_unique<RichtextTracker>();
  return tracking_->tracker->try_checkout(start_vv_, false);
}

bool RichtextDiffCalculator::answers_without_replay(OpLog& log, ContainerIdx idx) {
  return !linear_ && !is_shallow(log) && has_kept_text_tracker(log, idx);
}

Result<bool> RichtextDiffCalculator::ready_to_feed(OpLog& log, ContainerIdx container, bool shallow,
                                                   const VersionVector* version) {
  if (!source_chosen_) {
    source_chosen_ = true;
    from_kept_ = !shallow && has_kept_text_tracker(log, container);
  }
  // The kept tracker is brought forward by the calculation itself: the replay from the common
  // ancestor has nothing to feed then.
  if (from_kept_) return false;
  // Made by the first operation; the check spares every later one a call and its result.
  if (!tracking_) {
    if (auto made = ensure_own_tracker(); !made) return fail(made.error());
  }
  if (!shallow_loaded_ && shallow) {
    // The content at the shallow root comes first; the store starts anew after it.
    if (auto r = seed_richtext_tracker_from_shallow_root(container, log, tracking_->tracker, tracking_->styles,
                                                         log.dag().shallow_root_vv().to_vv());
        !r) {
      return fail(r.error());
    }
    tracking_->texts = TrackerTexts();
    shallow_loaded_ = true;
  }
  if (version) {
    if (auto r = tracking_->tracker->try_checkout(*version, false); !r) return fail(r.error());
  }
  return true;
}

Status RichtextDiffCalculator::apply_change(OpLog& log, const RichOp& op, const VersionVector* version) {
  if (linear_) return apply_linear(log, op);
  const ContainerIdx container = op.op().container;
  const bool shallow = is_shallow(log);
  auto ready = ready_to_feed(log, container, shallow, version);
  if (!ready) return fail(ready.error());
  if (!*ready) return {};
  return feed_richtext_op(*tracking_, op, log, container, shallow);
}

Status RichtextDiffCalculator::apply_ops(OpLog& log, const Change& change, std::span<const ChangeOp> ops,
                                         const VersionVector* version) {
  if (linear_) return ContainerDiffCalculator::apply_ops(log, change, ops, version);
  // What apply_change readies before each operation is ready after the run's first: it is done
  // once for the run.
  const ContainerIdx container = ops.front().container;
  const bool shallow = is_shallow(log);
  auto ready = ready_to_feed(log, container, shallow, version);
  if (!ready) return fail(ready.error());
  if (!*ready) return {};
  RichtextTracker& t = *tracking_;
  for (std::size_t k = 0; k < ops.size();) {
    const ChangeOp& op = ops[k];
    const auto lamport = static_cast<Lamport>(change.lamport + static_cast<Lamport>(op.counter - change.id.counter));
    // Typing gathered in one change goes in as one insert per run of keystrokes. A shallow
    // document's positions are bounded one insert at a time (clamp_pos): it feeds them so.
    const std::size_t end = shallow ? k + 1 : typed_run_end(ops, k);
    if (end - k > 1) {
      if (auto r = feed_typed_run(t, ops.subspan(k, end - k), change.id.peer, lamport, log, container); !r) return r;
    } else if (auto r = feed_text_op(t, op, change.id.peer, lamport, log, container, shallow); !r) {
      return r;
    }
    k = end;
  }
  return {};
}

Status RichtextDiffCalculator::apply_linear(OpLog& log, const RichOp& rich) {
  const ContainerIdx container = rich.op().container;
  if (!delta_) delta_.emplace();
  RichtextDeltaRope& delta = *delta_;
  return guard_entry([&]() -> Status {
    const auto* list = std::get_if<ListOpContent>(&rich.op().content);
    if (!list) return fail(VornError::unknown(kUnreachable));
    const PeerID p = rich.peer;
    const Counter c = rich.op().counter;
    if (const auto* insert = std::get_if<ListInsertText>(list)) {
      auto chunk = text_chunk(insert->slice, IdFull{p, rich.lamport, c});
      if (!chunk) return fail(chunk.error());
      insert_value(delta, insert->pos, RichtextStateChunk{std::move(*chunk)});
      return {};
    }
    if (const auto* del = std::get_if<DeleteSpanWithId>(list)) {
      auto start = delete_start(*del);
      if (!start) return fail(start.error());
      delete_at(delta, *start, del->span.len());
      return {};
    }
    if (const auto* style = std::get_if<StyleStart>(list)) {
      TrackedStyle started{std::make_shared<const StyleOp>(StyleOp{rich.lamport, p, c, style->key, style->value, style->info}), style->end};
      insert_value(delta, style->start, RichtextStateChunk{StyleAnchor{started.style, true}});
      pending_start_ = std::move(started);
      return {};
    }
    if (std::holds_alternative<StyleEnd>(*list)) {
      std::optional<TrackedStyle> start = std::exchange(pending_start_, std::nullopt);
      if (!start) {
        auto found = find_style_start_in_history(log, container, ID{p, c});
        if (!found) return fail(found.error());
        start = std::move(*found);
      }
      if (!start) return fail(VornError::unknown(kUnhandledCheckout));
      if (start->style->peer != p || start->style->cnt != c - 1) {
        return fail(VornError::unknown("a style end of " + to_string(ID{p, c}) + " does not follow its style start"));
      }
      insert_value(delta, std::uint64_t{start->end} + 1, RichtextStateChunk{StyleAnchor{start->style, false}});
      return {};
    }
    return fail(VornError::unknown(kUnreachable));
  });
}

Result<CalculatedDiff> RichtextDiffCalculator::calculate_diff(ContainerIdx idx, OpLog& log, const DiffCalcVersionInfo& info,
                                                              const NewContainerFn&) {
  if (linear_) {
    RichtextDeltaRope delta = delta_ ? std::move(*delta_) : RichtextDeltaRope();
    delta_.reset();
    return CalculatedDiff{TextInternalDiff{std::move(delta)}, DiffMode::Linear};
  }
  const bool shallow = is_shallow(log);
  if (!source_chosen_) {
    // Fed nothing: the driver left the replay out because the kept tracker answers.
    source_chosen_ = true;
    from_kept_ = !shallow && has_kept_text_tracker(log, idx);
  }
  // Both versions together: what a tracker made or brought forward here holds. The difference
  // counted at the kept tracker's head (most imports) does not need it.
  const auto both_versions = [&] {
    VersionVector both = info.from_vv;
    both.merge(info.to_vv);
    return both;
  };
  if (from_kept_) {
    if (auto counted = head_counted_difference(idx, log, info)) {
      if (!*counted) return fail(counted->error());
      return CalculatedDiff{TextInternalDiff{std::move(**counted)}, DiffMode::Checkout};
    }
    VersionVector both = both_versions();
    auto kept = full_richtext_tracker(idx, log, both, info.from_vv, info.from_frontiers);
    if (!kept) return fail(kept.error());
    auto delta = difference(**kept, idx, log, info.from_vv, info.to_vv);
    if (!delta) return fail(delta.error());
    // The next import starts from this one's end: the kept tracker waits there, so that its
    // difference starts where it stands and its replay does not first bring this import's
    // operations back in. A tracker that cannot move there is not kept: the next calculation
    // builds one from the history, which reports what is wrong with it.
    if ((*kept)->tracker->try_checkout(info.to_vv, false)) keep_text_tracker(log, idx, std::move(*kept), std::move(both));
    return CalculatedDiff{TextInternalDiff{std::move(*delta)}, DiffMode::Checkout};
  }
  if (auto made = ensure_own_tracker(); !made) return fail(made.error());
  VersionVector both = both_versions();
  const bool forward = is_forward(info);
  const bool reuse = forward && !shallow && !tracking_->tracker->is_broken() &&
                     (info.replay_base_is_critical || (info.replay_base_vv == info.from_vv && !rebuild_));
  if (reuse) {
    auto delta = difference(*tracking_, idx, log, info.from_vv, info.to_vv);
    if (!delta) return fail(delta.error());
    // A tracker replayed from the empty version holds the whole history: the log keeps it for
    // the next calculation. Else one is built once, when the history reads: a block that does
    // not is left to the work that needs it, which this difference did not.
    if (start_vv_.size() == 0) {
      keep_text_tracker(log, idx, std::exchange(tracking_, nullptr), std::move(both));
    } else if (log.change_store().check_block_error()) {
      auto whole = rebuild_richtext_tracker(idx, log, both);
      if (whole) keep_text_tracker(log, idx, std::move(*whole), std::move(both));
      else log.change_store().clear_block_error();
    }
    return CalculatedDiff{TextInternalDiff{std::move(*delta)}, DiffMode::Checkout};
  }
  auto fresh = rebuild_richtext_tracker(idx, log, both);
  if (!fresh) return fail(fresh.error());
  auto delta = difference(**fresh, idx, log, info.from_vv, info.to_vv);
  if (!delta) return fail(delta.error());
  if (shallow) {
    tracking_ = std::move(*fresh);
    shallow_loaded_ = true;
  } else {
    // The whole history's tracker stays with the log for the next calculation, of whichever
    // calculator: each import makes calculators of its own.
    keep_text_tracker(log, idx, std::move(*fresh), std::move(both));
  }
  return CalculatedDiff{TextInternalDiff{std::move(*delta)}, DiffMode::Checkout};
}

void RichtextDiffCalculator::finish_calculation() {
  if (!linear_) return;
  delta_.reset();
  pending_start_.reset();
}

}  // namespace vorn
