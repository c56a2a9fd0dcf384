// The state sections of a snapshot whose history starts at a chosen version: the container
// states at that start (the root section, with "fr" naming the start) and the latest states as
// the entries that differ from the root. Only containers alive at the start, or created after
// it, are written. These work on a document's state with its state lock held; moving the
// document between versions is the caller's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "crdt/common/error.h"
#include "crdt/encoding/export_header.h"
#include "crdt/kv_store/shared_kv.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {

class DocState;
class ContainerStore;

// Latest states are written only when more operations than this follow the start; otherwise a
// reader replays the kept history over the root states.
inline constexpr std::uint64_t kShallowStateReplayLimit = 256;

// The states of the version the document stands at, as a root section: the keys of the
// containers alive there and a copy of the state store with every pending state written back.
// A container of a kind this engine does not know fails with `UnknownContainer`.
struct RootStates {
  SharedKvStore store;
  KeySet alive_keys;
};
std::expected<RootStates, VornEncodeError> capture_root_states(DocState& state, ContainerStore& store);

// Adds to `alive_keys` every stored container that did not exist at `start_vv`: roots, and
// containers created by an operation the start does not cover. Containers created inside the
// start stay only when they were alive there.
Status add_containers_created_after(ContainerStore& store, const VersionVector& start_vv, KeySet& alive_keys);

// The latest states (the version the document stands at) as the entries that differ from
// `root`, limited to `alive_keys` and the containers created after `start_vv`; none when no more
// than `kShallowStateReplayLimit` operations follow the start.
std::expected<std::optional<SharedKvStore>, VornEncodeError> latest_state_delta_store(
    DocState& state, ContainerStore& store, std::uint64_t ops_after, const VersionVector& start_vv,
    const SharedKvStore& root, KeySet& alive_keys);

// The root store cut to `alive_keys`, dead style values cleared from both stores, "fr" set to
// `start`, and the three sections.
std::expected<SnapshotSections, VornEncodeError> finish_shallow_sections(Bytes history, const Frontiers& start,
                                                                         const SharedKvStore& root,
                                                                         const std::optional<SharedKvStore>& latest,
                                                                         const KeySet& alive_keys);

// The version vector a trimmed history starts from: `start_version` (the version of `start`)
// with each head's own counter, so that the operations at the heads belong to the kept history.
VersionVector shallow_start_vv(const VersionVector& start_version, const Frontiers& start);

}  // namespace vorn
