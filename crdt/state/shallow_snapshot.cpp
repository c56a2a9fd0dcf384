/*
 * Builds the state half of a snapshot whose history begins at a chosen start.
 * `capture_root_states` copies the stored states at the start and notes which containers are
 * alive, `latest_state_delta_store` later reduces the newest states to what differs from that
 * copy, and `finish_shallow_sections` trims and exports both. The three share one key set, which
 * the middle step extends, so they run in that order with the document moved to the matching
 * version before each capture.
 */
#include "crdt/state/shallow_snapshot.h"

#include <utility>

#include "crdt/common/id_codec.h"
#include "crdt/state/container_store/container_store.h"
#include "crdt/state/doc_state.h"
#include "crdt/state/text_style_redaction.h"

namespace vorn {

namespace {

// Every state written back and the store exported once, so that the store holds its entries in
// their settled form before it is copied.
Status settle_state_store(ContainerStore& store) {
  if (auto flushed = store.encode_into_kv(); !flushed) return flushed;
  if (auto exported = locked_kv_export_all(store.inner().kv()); !exported) return fail(exported.error());
  return {};
}

}  // namespace

VersionVector shallow_start_vv(const VersionVector& start_version, const Frontiers& start) {
  VersionVector vv = start_version;
  // A version vector holds the end of each peer's range, exclusive. If a head is counter 9 of a
  // peer, the start version holds 10 for it; setting 9 puts operation 9 itself outside the trimmed
  // part.
  for (const ID& id : start.ids()) vv.set(id.peer, id.counter);
  return vv;
}

std::expected<RootStates, VornEncodeError> capture_root_states(DocState& state, ContainerStore& store) {
  auto alive = state.collect_alive_containers();
  if (!alive) return encode_fail(alive.error());
  RootStates root;
  for (ContainerIdx idx : **alive) {
    if (idx.container_type().kind == ContainerKind::Unknown)
      return std::unexpected(VornEncodeError{VornEncodeError::Kind::UnknownContainer, ""});
    auto id = store.arena().idx_to_id(idx);
    check(id.has_value(), "an alive container is registered in the arena");
    root.alive_keys.insert(container_id_to_bytes(*id));
  }
  // Pending states are written back before the clone, otherwise the copy would miss changes that
  // live only in decoded states.
  if (auto flushed = store.encode_into_kv(); !flushed) return encode_fail(flushed.error());
  root.store = locked_kv_clone_store(store.inner().kv());
  return root;
}

Status add_containers_created_after(ContainerStore& store, const VersionVector& start_vv, KeySet& alive_keys) {
  auto keys = locked_kv_keys(store.inner().kv());
  if (!keys) return fail(keys.error());
  for (const Bytes& key : *keys) {
    // The store also holds this entry, whose key is no container id, so decoding it below would
    // fail the export.
    if (is_shallow_root_frontiers_key(key.span())) continue;
    auto id = container_id_from_bytes(key.span());
    if (!id) return fail(id.error());
    // With 5 recorded for a peer, counters 0 to 4 were created inside the start and counter 5
    // after it. Roots, negative counters and peers absent from the vector count as not inside, so
    // their keys are added.
    const bool created_inside = !id->is_root && id->counter >= 0 && start_vv.contains(id->peer) &&
                                id->counter < start_vv.counter_of(id->peer);
    if (!created_inside) alive_keys.insert(key.to_vector());
  }
  return {};
}

std::expected<std::optional<SharedKvStore>, VornEncodeError> latest_state_delta_store(
    DocState& state, ContainerStore& store, std::uint64_t ops_after, const VersionVector& start_vv,
    const SharedKvStore& root, KeySet& alive_keys) {
  // Exactly 256 operations still yield no store; 257 do. On this early return `alive_keys` is left
  // as it was.
  if (ops_after <= kShallowStateReplayLimit) return std::nullopt;
  // Collecting the alive containers gives each of them its state, so the copy below holds them.
  if (auto alive = state.collect_alive_containers(); !alive) return encode_fail(alive.error());
  if (auto settled = settle_state_store(store); !settled) return encode_fail(settled.error());
  if (auto added = add_containers_created_after(store, start_vv, alive_keys); !added) return encode_fail(added.error());
  SharedKvStore latest = locked_kv_clone_store(store.inner().kv());
  // Entries are dropped from the clone, not from the document's own store. What remains makes
  // sense only when laid over `root`.
  if (auto same = locked_kv_remove_same(latest, root); !same) return encode_fail(same.error());
  if (auto kept = locked_kv_retain_keys(latest, alive_keys); !kept) return encode_fail(kept.error());
  return latest;
}

std::expected<SnapshotSections, VornEncodeError> finish_shallow_sections(Bytes history, const Frontiers& start,
                                                                         const SharedKvStore& root,
                                                                         const std::optional<SharedKvStore>& latest,
                                                                         const KeySet& alive_keys) {
  if (auto kept = locked_kv_retain_keys(root, alive_keys); !kept) return encode_fail(kept.error());
  if (auto redacted = redact_dead_text_styles(root, latest); !redacted) return std::unexpected(redacted.error());
  SnapshotSections sections;
  sections.history = std::move(history);
  if (latest) {
    auto state = locked_kv_export_all(*latest);
    if (!state) return encode_fail(state.error());
    sections.state = std::move(*state);
  }
  // The start is written after the trim above, which would have dropped this key since it is not
  // among the container keys.
  locked_kv_set(root, shallow_root_frontiers_key(), Bytes::take(start.encode()));
  auto root_bytes = locked_kv_export_all(root);
  if (!root_bytes) return encode_fail(root_bytes.error());
  sections.shallow_root_state = std::move(*root_bytes);
  return sections;
}

}  // namespace vorn
