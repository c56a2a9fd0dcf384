/*
 * Builds the sections of three kinds of snapshot: shallow, state-only and whole-history at a
 * version. Each builder reads the history and notes where the document stands, then gathers
 * states, in most cases by moving the live document to the versions it needs, and finally restores
 * position and attachment and drops the recorded events. The shallow builder avoids the trip to
 * the start when it can reuse stored root states or replay the start into a fresh document. Locks
 * are taken oplog first, then state, and are let go before a move, because moving locks the state
 * itself.
 */
#include "crdt/doc/doc_core.h"
#include "crdt/doc/shallow_export.h"

#include <string>
#include <utility>

#include "crdt/common/id_codec.h"
#include "crdt/doc/export.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/oplog/shallow_start.h"
#include "crdt/state/shallow_snapshot.h"
#include "crdt/state/text_style_redaction.h"

namespace vorn {

namespace {

using SectionsResult = std::expected<SnapshotSections, VornEncodeError>;
using ShallowResult = std::expected<TrimmedSnapshot, VornEncodeError>;

// Returns the bare `std::unexpected`, so it converts to whatever result type the caller has.
std::unexpected<VornEncodeError> unreachable(std::string_view operation, const Frontiers& f) {
  return std::unexpected(VornEncodeError{VornEncodeError::Kind::FrontiersNotFound,
                                         std::string(operation) + ": unreachable frontiers " + debug_text(f)});
}

// The version vector of `f`; `FrontiersNotFound` naming `operation` when the history lacks it.
std::expected<VersionVector, VornEncodeError> version_of(OpLog& log, const Frontiers& f, std::string_view operation) {
  // Two layers of failure: the outer one is an error of the lookup itself, an empty inner value
  // means the history does not hold this version.
  auto vv = log.dag().frontiers_to_vv(f);
  if (!vv) return encode_fail(vv.error());
  if (!*vv) return unreachable(operation, f);
  return std::move(**vv);
}

// The root's frontiers sit in the same store as the container entries, under this key. Code that
// walks or trims those entries has to treat it apart, as it is no container id.
ByteSpan frontiers_key() {
  return {reinterpret_cast<const std::uint8_t*>(kShallowRootFrontiersKey.data()), kShallowRootFrontiersKey.size()};
}

// Moves the document's state to `to`; the document is detached afterwards unless `to` is where
// it stood.
Status move_state(VornDoc& doc, const Frontiers& to) {
  // The state guard is a temporary that ends with this condition, so it is not held during the
  // checkout below. Being there already costs nothing and leaves the detached flag as it is.
  if (DocInternal::core(doc).state.lock_state()->state.frontiers() == to) return {};
  return DocInternal::checkout_without_emitting(doc, to, false, false);
}

// Drops what the moves recorded for subscribers: an export is not an edit.
void discard_recorded_events(VornDoc& doc) { (void)DocInternal::drop_pending_events(doc); }

// Brings the document back to `saved` with the attached or detached status it had.
std::expected<void, VornEncodeError> restore_document_version(VornDoc& doc, const Frontiers& saved, bool reattach) {
  if (auto moved = move_state(doc, saved); !moved) return encode_fail(moved.error());
  // Moves leave the document detached, so the flag needs clearing only for one that was attached,
  // and only after the last move. If that move failed, the document stays detached at the version
  // it reached.
  if (reattach) DocInternal::core(doc).detached.store(false);
  return {};
}

// Runs `body`, then puts the document back, whatever `body` gave; a failing restore wins.
template <class T, class Body>
std::expected<T, VornEncodeError> then_restore(VornDoc& doc, const Frontiers& saved, bool was_attached, Body&& body) {
  std::expected<T, VornEncodeError> result = body();
  auto restored = restore_document_version(doc, saved, was_attached);
  // Comes after the move back, so what that move recorded is dropped too.
  discard_recorded_events(doc);
  if (!restored) return std::unexpected(std::move(restored.error()));
  return result;
}

// A cached root re-exported without the containers that are not alive at it: the root's
// entries are loaded into a fresh document, and what its roots do not reach is left out. A root
// that does not load fails the export rather than travelling on unchecked.
struct CheckedRoot {
  // Keys of the containers that were left out. The caller has its own store of the same root and
  // must remove them there as well.
  std::vector<Bytes> removed;
  // The root exported again without those keys, with its frontiers entry written anew.
  Bytes bytes;
};
std::expected<std::optional<CheckedRoot>, VornEncodeError> check_cached_shallow_root(const Bytes& root_bytes,
                                                                                      const Frontiers& root) {
  auto fresh = VornDoc::create();
  if (!fresh) return encode_fail(fresh.error());
  // This locks the fresh document, not the one being exported, whose locks the caller is holding.
  auto cell = DocInternal::core(*fresh).state.lock_state();
  // Only a failure matters here; the frontiers written out later come from `root`.
  auto named = cell->store.import_lazy(root_bytes);
  if (!named) return encode_fail(named.error());
  auto keys = locked_kv_keys(cell->store.inner().kv());
  if (!keys) return encode_fail(keys.error());
  // An empty store gives no result rather than an empty root, and the caller then keeps the bytes
  // it has.
  if (keys->empty()) return std::nullopt;
  auto alive = cell->state.collect_alive_containers();
  if (!alive) return encode_fail(alive.error());
  // The walk yields arena indexes while the store is keyed by encoded container ids, so the
  // indexes are turned back into ids. An index without an id adds no key, and an entry not in this
  // set is dropped.
  KeySet alive_keys;
  for (ContainerIdx idx : **alive) {
    if (auto id = cell->store.arena().idx_to_id(idx)) alive_keys.insert(container_id_to_bytes(*id));
  }
  // Without this the frontiers entry would count as a dead container, be reported as removed, and
  // then be deleted from the caller's store too.
  alive_keys.insert(std::vector<std::uint8_t>(frontiers_key().begin(), frontiers_key().end()));
  CheckedRoot checked;
  SharedKvStore kept = locked_kv_clone_store(cell->store.inner().kv());
  for (Bytes& key : keys_not_in(std::move(*keys), alive_keys)) checked.removed.push_back(std::move(key));
  if (auto retained = locked_kv_retain_keys(kept, alive_keys); !retained) return encode_fail(retained.error());
  // Written from `root`, so the exported table names its version whatever the cached bytes held.
  locked_kv_set(kept, frontiers_key(), Bytes::take(root.encode()));
  auto bytes = locked_kv_export_all(kept);
  if (!bytes) return encode_fail(bytes.error());
  checked.bytes = std::move(*bytes);
  return checked;
}

// The snapshot of a shallow document at its own root while it stands at its latest version: the
// stored root states travel as they are (checked once more), nothing is moved.
SectionsResult reuse_shallow_root(StateCell& cell, Bytes history, const Frontiers& start, const VersionVector& vv0,
                                  std::uint64_t ops_after) {
  // The caller has seen a stored root under this same state lock, so the copy has to be there.
  auto root_copy = cell.store.shallow_root_snapshot();
  check(root_copy.has_value(), "a shallow document keeps its root states");
  // The same root in two forms: the bytes that travel and a store to compare with and redact.
  // Whatever is cut from one has to be cut from the other.
  auto [root_bytes, root_kv] = std::move(*root_copy);
  auto checked = check_cached_shallow_root(root_bytes, start);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (*checked) {
    // The latest states are compared with this store, and a redaction exports the bytes from it
    // again. Dead entries left here would come back that way.
    for (const Bytes& key : (*checked)->removed) {
      if (auto removed = locked_kv_remove(root_kv, key.span()); !removed) return encode_fail(removed.error());
    }
    root_bytes = std::move((*checked)->bytes);
  }

  std::optional<SharedKvStore> latest;
  // The count includes the start's own operation. Up to the limit no latest states are written,
  // and whoever opens the snapshot replays the operations over the root.
  if (ops_after > kShallowStateReplayLimit) {
    auto keys = locked_kv_key_set(root_kv);
    if (!keys) return encode_fail(keys.error());
    // This loop builds nothing. It makes sure that each entry besides the frontiers has a readable
    // container id of a known kind, and fails the export before any states are compared.
    for (const auto& key : *keys) {
      // The sizes go first because this form of `std::equal` reads as many bytes from the second
      // range as the first one has.
      if (ByteSpan(key).size() == frontiers_key().size() &&
          std::equal(key.begin(), key.end(), frontiers_key().begin()))
        continue;
      auto id = container_id_from_bytes(key);
      if (!id) return encode_fail(id.error());
      if (id->type.kind == ContainerKind::Unknown)
        return std::unexpected(VornEncodeError{VornEncodeError::Kind::UnknownContainer, ""});
    }
    auto delta = latest_state_delta_store(cell.state, cell.store, ops_after, vv0, root_kv, *keys);
    if (!delta) return std::unexpected(std::move(delta.error()));
    latest = std::move(*delta);
  }

  auto changed = redact_dead_text_styles(root_kv, latest);
  if (!changed) return std::unexpected(std::move(changed.error()));
  SnapshotSections sections;
  sections.history = std::move(history);
  // New bytes are needed only if the redaction altered something; otherwise those already in hand
  // travel on, which keeps repeated exports of an unchanged document identical.
  if (*changed) {
    // The frontiers entry has to be in the store before the export, as the table is the root's
    // sole record of its version here.
    locked_kv_set(root_kv, frontiers_key(), Bytes::take(start.encode()));
    auto exported = locked_kv_export_all(root_kv);
    if (!exported) return encode_fail(exported.error());
    root_bytes = std::move(*exported);
  }
  sections.shallow_root_state = std::move(root_bytes);
  // Exported after the redaction, which was handed this store as well.
  if (latest) {
    auto state = locked_kv_export_all(*latest);
    if (!state) return encode_fail(state.error());
    sections.state = std::move(*state);
  }
  return sections;
}

// The sections over root states already taken: the latest states (where the document stands)
// as the entries that differ from them, then the sections themselves.
ShallowResult sections_over_root(VornDoc& doc, Bytes history, const Frontiers& start, const VersionVector& vv0,
                                 std::uint64_t ops_after, RootStates root, RootStatesFrom from) {
  std::optional<SharedKvStore> latest;
  {
    auto cell = DocInternal::core(doc).state.lock_state();
    // The document must already stand at the target version, since its current state is what gets
    // compared with the root. Whether the latest states are wanted at all is judged from
    // `ops_after`.
    auto delta = latest_state_delta_store(cell->state, cell->store, ops_after, vv0, root.store, root.alive_keys);
    if (!delta) return std::unexpected(std::move(delta.error()));
    latest = std::move(*delta);
  }
  auto sections = finish_shallow_sections(std::move(history), start, root.store, latest, root.alive_keys);
  if (!sections) return std::unexpected(std::move(sections.error()));
  // `from` has no influence on the sections; it reports to the caller which way was taken.
  return TrimmedSnapshot{std::move(*sections), start, from};
}

// The sections of a history from `start` to `target`: the document is moved to the start for the
// root states, then to the target for the states that differ from them. The caller moves it back.
ShallowResult sections_between(VornDoc& doc, Bytes history, const Frontiers& start, const VersionVector& vv0,
                               const Frontiers& target, std::uint64_t ops_after) {
  DocCore& c = DocInternal::core(doc);
  // The start comes first and the target last, because the comparison with the root reads the
  // state where the document then stands. An early return may leave it at either version, so this
  // has to run inside `then_restore`.
  if (auto moved = move_state(doc, start); !moved) return encode_fail(moved.error());
  RootStates root;
  {
    // The guard lives in its own block: the next move locks the state again.
    auto cell = c.state.lock_state();
    auto captured = capture_root_states(cell->state, cell->store);
    if (!captured) return std::unexpected(std::move(captured.error()));
    root = std::move(*captured);
  }
  if (auto moved = move_state(doc, target); !moved) return encode_fail(moved.error());
  return sections_over_root(doc, std::move(history), start, vv0, ops_after, std::move(root), RootStatesFrom::Checkout);
}

// The operations of the start version as an updates blob, when replaying them into a fresh
// document is the cheaper way to the root states; none otherwise.
std::expected<std::optional<std::vector<std::uint8_t>>, VornEncodeError> start_ops_for_replay(
    OpLog& log, const VersionVector& vv0, std::uint64_t ops_after, bool at_latest, const ShallowWays& ways) {
  if (!ways.allow_replay) return std::nullopt;
  std::uint64_t ops_before = 0;
  // Adds up the end counters of the start version: peers ending at 3 and 5 give 8 operations. Ends
  // of zero or below are skipped, which also keeps the cast to unsigned from producing a huge
  // count.
  for (const auto& [peer, end] : vv0.entries()) {
    if (end > 0) ops_before += static_cast<std::uint64_t>(end);
  }
  // The replay way never moves the document, so the latest states are right only if it already
  // stands at the latest version. A trimmed history is reported too, as it no longer has the
  // operations from the beginning that a replay needs.
  const FastPathCounts counts{at_latest, log.dag().shallow_root_vv().size() != 0, ops_before, ops_after};
  if (!fast_path_counts_allow(counts)) return std::nullopt;
  const std::vector<IdSpan> spans = start_version_spans(vv0);
  // Weighed before the export, so no blob is made for a start that is too large to replay.
  if (!start_version_within_budget(log, spans, ways.replay_budget)) return std::nullopt;
  auto blob = export_updates_in_spans(log, spans);
  if (!blob) return encode_fail(blob.error());
  return std::move(*blob);
}

}  // namespace

// Picks one of three ways to the root states: the stored root if the start is the document's own
// root, else a replay of the start's operations when that is allowed and cheap, else a checkout to
// the start and back. What depends on the history is read in one block under the oplog lock; moves
// wait until that block has ended.
ShallowResult build_shallow_snapshot(VornDoc& doc, const Frontiers& requested, const ShallowWays& ways) {
  DocCore& c = DocInternal::core(doc);
  Frontiers start;
  VersionVector vv0;
  VersionVector latest_vv;
  Frontiers latest;
  Frontiers saved;
  Bytes history;
  std::uint64_t ops_after = 0;
  bool was_attached = false;
  std::optional<std::vector<std::uint8_t>> start_ops;
  {
    auto log = c.oplog.lock_oplog();
    auto chosen = choose_shallow_start(*log, requested, log->dag().frontiers());
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    start = std::move(*chosen);
    auto start_version = version_of(*log, start, "export_shallow_snapshot");
    if (!start_version) return std::unexpected(std::move(start_version.error()));
    vv0 = std::move(*start_version);
    // `vv0` includes the start operation and `start_vv` stops just before it, so the exported
    // history begins with that operation. For start counter 2 they end at 3 and 2; with the latest
    // end at 258, `ops_after` is 258 - 2 = 256.
    const VersionVector start_vv = shallow_start_vv(vv0, start);
    latest = log->dag().frontiers();
    latest_vv = log->dag().vv();
    saved = c.state.lock_state()->state.frontiers();
    // Position and flag are noted before anything moves, since a move changes both.
    was_attached = !c.detached.load();
    auto exported = log->change_store().export_from(start_vv, start, latest_vv, latest, log->arena());
    if (!exported) return encode_fail(exported.error());
    history = std::move(*exported);
    ops_after = latest_vv.uncovered_len(start_vv);

    auto replay = start_ops_for_replay(*log, vv0, ops_after, saved == latest, ways);
    if (!replay) return std::unexpected(std::move(replay.error()));
    start_ops = std::move(*replay);

    // The latest states are read in place here, so the document has to stand at the latest
    // version. The stored root is asked for as well, because an untrimmed history has empty root
    // frontiers, which an empty start would equal.
    if (start == log->dag().shallow_root_frontiers() && saved == latest) {
      auto cell = c.state.lock_state();
      if (cell->store.shallow_root_store()) {
        auto sections = reuse_shallow_root(*cell, std::move(history), start, vv0, ops_after);
        if (!sections) return std::unexpected(std::move(sections.error()));
        // Nothing was moved on this way, so there is nothing to restore and it returns past
        // `then_restore`.
        return TrimmedSnapshot{std::move(*sections), std::move(start), RootStatesFrom::StoredRoot};
      }
    }
  }

  // The oplog guard is gone by now. The body runs once, which is why it may move `history` out of
  // the enclosing function.
  return then_restore<TrimmedSnapshot>(doc, saved, was_attached, [&]() -> ShallowResult {
    if (!start_ops) return sections_between(doc, std::move(history), start, vv0, latest, ops_after);
    auto root = root_states_by_replay(doc, *start_ops);
    // The replay is done with the blob, so its memory is released before the sections are built.
    start_ops.reset();
    if (!root) return std::unexpected(std::move(root.error()));
    return sections_over_root(doc, std::move(history), start, vv0, ops_after, std::move(*root), RootStatesFrom::Replay);
  });
}

ShallowResult build_state_only_snapshot(VornDoc& doc, const Frontiers& requested) {
  DocCore& c = DocInternal::core(doc);
  Frontiers start;
  VersionVector vv_start;
  Frontiers saved;
  Bytes history;
  bool was_attached = false;
  {
    auto log = c.oplog.lock_oplog();
    // The requested version serves as both ends, so the latest version plays no part. For counter
    // 4 in a single-peer history the start is 4 itself, and one operation is kept.
    auto chosen = choose_shallow_start(*log, requested, requested);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    start = std::move(*chosen);
    auto start_version = version_of(*log, start, "export_state_only_snapshot");
    if (!start_version) return std::unexpected(std::move(start_version.error()));
    vv_start = std::move(*start_version);
    // Start and requested version need not be the same, so the end of the exported history gets a
    // version vector of its own.
    auto requested_version = version_of(*log, requested, "export_state_only_snapshot");
    if (!requested_version) return std::unexpected(std::move(requested_version.error()));
    auto exported = log->change_store().export_from(shallow_start_vv(vv_start, start), start, *requested_version,
                                                    requested, log->arena());
    if (!exported) return encode_fail(exported.error());
    history = std::move(*exported);
    saved = c.state.lock_state()->state.frontiers();
    was_attached = !c.detached.load();
  }

  // The state section is always written, however few operations follow the start.
  return then_restore<TrimmedSnapshot>(doc, saved, was_attached, [&] {
    // The count passed is not the real one. One past the limit makes the state section appear even
    // if a single operation follows the start.
    return sections_between(doc, std::move(history), start, vv_start, requested, kShallowStateReplayLimit + 1);
  });
}

// Restores by hand rather than through `then_restore`: it puts the detached flag back to its old
// value in both cases, and an error of the export itself is returned ahead of one from the move
// back.
std::expected<SnapshotSections, VornEncodeError> build_snapshot_at(VornDoc& doc, const Frontiers& requested) {
  DocCore& c = DocInternal::core(doc);
  const bool was_detached = c.detached.load();
  const Frontiers saved = c.state.lock_state()->state.frontiers();
  Frontiers target = requested;
  {
    auto log = c.oplog.lock_oplog();
    // A version that fails here returns before any move. The shrunk form is used for moving, while
    // the history and the error text use the version as it was asked for.
    auto shrunk = log->dag().shrink_frontiers(requested);
    if (!shrunk) return encode_fail(shrunk.error());
    target = std::move(*shrunk);
  }
  if (auto moved = move_state(doc, target); !moved) return encode_fail(moved.error());

  // Wrapped in a lambda so that each early return inside still reaches the restore below, with
  // both locks released by then.
  SectionsResult result = [&]() -> SectionsResult {
    auto log = c.oplog.lock_oplog();
    auto cell = c.state.lock_state();
    // A document with stored root states has lost its early operations, so a whole history cannot
    // be given.
    if (cell->store.shallow_root_store()) {
      return std::unexpected(VornEncodeError::from_vorn_error(err::NotImplemented{"fork_at on shallow docs"}));
    }
    if (cell->state.in_transaction()) {
      return std::unexpected(VornEncodeError{
          VornEncodeError::Kind::InternalError,
          error_text_with_location("encode_snapshot_at: state is unexpectedly still in a transaction",
                                   SourceLocation{__FILE__, __LINE__, 0})});
    }
    const std::string not_found =
        "frontiers: " + debug_text(requested) + " when export in SnapshotAt mode";
    auto history = log->export_history_until(requested);
    if (!history) return encode_fail(history.error());
    if (!*history) return std::unexpected(VornEncodeError{VornEncodeError::Kind::FrontiersNotFound, not_found});
    // Documents with stored root states were turned away above, so a trimmed history at this point
    // has no root states to go with it, which is an inconsistent document.
    if (log->dag().shallow_root_vv().size() != 0) {
      return std::unexpected(VornEncodeError{
          VornEncodeError::Kind::InternalError,
          error_text_with_location("encode_snapshot_at: shallow oplog is missing shallow root frontiers",
                                   SourceLocation{__FILE__, __LINE__, 0})});
    }
    // The document stands at the target now, so what is captured as root states serves as the
    // `state` section. The shallow-root section stays empty.
    auto captured = capture_root_states(cell->state, cell->store);
    if (!captured) return std::unexpected(std::move(captured.error()));
    if (auto kept = locked_kv_retain_keys(captured->store, captured->alive_keys); !kept) return encode_fail(kept.error());
    auto state = locked_kv_export_all(captured->store);
    if (!state) return encode_fail(state.error());
    SnapshotSections sections;
    sections.history = std::move(**history);
    sections.state = std::move(*state);
    return sections;
  }();

  std::expected<void, VornEncodeError> back;
  {
    Frontiers now = c.state.lock_state()->state.frontiers();
    // A failed move back is kept in `back` rather than returned at once, so the flag and the
    // recorded events are still dealt with.
    if (!(now == saved)) {
      if (auto moved = move_state(doc, saved); !moved) back = encode_fail(moved.error());
    }
  }
  c.detached.store(was_detached);
  discard_recorded_events(doc);
  if (!result) return result;
  if (!back) return std::unexpected(std::move(back.error()));
  return result;
}

}  // namespace vorn
