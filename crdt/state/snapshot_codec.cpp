/*
 * Turns a document into snapshot sections and a blob, and loads sections back into an empty
 * document. Loading runs in a fixed order: emptiness checks, then the history, then a test that a
 * trimmed history and root states arrive together, then the stored states, and last the state's
 * own version. The boolean that comes back is true when no latest states were present, which tells
 * the caller to compute them from the history.
 */
#include "crdt/state/snapshot_codec.h"

#include <utility>

#include "crdt/history_cache/history_cache.h"
#include "crdt/history_cache/stored_shallow_root.h"
#include "crdt/oplog/op_log.h"
#include "crdt/state/container_store/container_store.h"
#include "crdt/state/doc_state.h"

namespace vorn {

std::expected<SnapshotSections, VornEncodeError> encode_snapshot_sections(OpLog& log, ContainerStore& store) {
  // Either sign is enough to refuse: root states held by the store, or a history that does not
  // start at zero.
  if (store.shallow_root_store() || log.dag().shallow_root_vv().size() != 0) {
    return std::unexpected(VornEncodeError{VornEncodeError::Kind::InternalError,
                                           "a trimmed history is exported as a trimmed-history snapshot"});
  }
  auto history = log.change_store().encode_all(log.dag().vv(), log.dag().frontiers());
  if (!history) return std::unexpected(VornEncodeError::from_vorn_error(history.error()));
  auto state = store.export_state();
  if (!state) return std::unexpected(VornEncodeError::from_vorn_error(state.error()));
  SnapshotSections sections;
  sections.history = std::move(*history);
  sections.state = std::move(*state);
  return sections;
}

std::expected<std::vector<std::uint8_t>, VornEncodeError> write_snapshot_blob(const SnapshotSections& sections) {
  // An absent state differs from one of zero length, so the size is passed on as an optional
  // rather than as 0.
  std::optional<std::size_t> state_size;
  if (sections.state) state_size = sections.state->size();
  auto size = snapshot_body_size(sections.history.size(), state_size, sections.shallow_root_state.size());
  // The size is worked out before any output is made, so an oversized section fails without a
  // partial blob.
  if (!size) return std::unexpected(std::move(size.error()));
  return write_export_header(EncodeMode::FastSnapshot, kExportHeaderSize + *size,
                             [&](std::vector<std::uint8_t>& out) -> std::expected<void, VornEncodeError> {
                               std::optional<ByteSpan> state;
                               if (sections.state) state = sections.state->span();
                               write_snapshot_sections(sections.history, state, sections.shallow_root_state, out);
                               return {};
                             });
}

namespace {

// The states at the root first, then the latest states over them; without latest states the
// document stands at its root, and the caller brings it to the latest version.
Result<bool> load_trimmed_snapshot(OpLog& log, DocState& state, ContainerStore& store, const SnapshotSections& sections,
                                   const InternalString& origin) {
  const Frontiers root = log.dag().shallow_root_frontiers();
  // Decoding yields the frontiers named inside the root section, if it has them. They are used
  // below as the document's version when no latest states came.
  auto named = store.decode_shallow_root_store(sections.shallow_root_state, root, store.inner().config());
  if (!named) return fail(std::move(named.error()));
  if (sections.state) {
    if (auto loaded = store.import_and_load(sections.shallow_root_state, sections.state); !loaded)
      return fail(std::move(loaded.error()));
  } else if (auto loaded = store.import_lazy(sections.shallow_root_state); !loaded) {
    return fail(std::move(loaded.error()));
  }
  {
    // The inner scope releases the history cache lock before the state is initialised. The cache
    // gets the same root store that the state store holds, so checkouts can start from the root.
    auto lock = log.history_cache_lock();
    log.history_cache().set_shallow_root_store(std::make_shared<StoredShallowRootStates>(store.shallow_root_store()));
  }
  Frontiers version = log.dag().frontiers();
  if (!sections.state) {
    if (!*named) return decode_error("decode_snapshot: shallow root frontiers are missing");
    // The history already reaches the latest version, but the loaded containers are those of the
    // root. Claiming the latest frontiers here would label old states as new ones.
    version = **named;
  }
  if (auto init = state.init_from_snapshot(version, {}, origin); !init) return fail(std::move(init.error()));
  return !sections.state.has_value();
}

}  // namespace

Result<bool> load_snapshot(OpLog& log, DocState& state, ContainerStore& store, const SnapshotSections& sections,
                           const InternalString& origin) {
  // These refusals come before the history import, the first step that changes the document.
  if (log.dag().vv().size() != 0 || !log.pending().empty())
    return decode_error("decode_snapshot: cannot import snapshot into a non-empty doc");
  if (auto empty = state.check_snapshot_import(); !empty) return fail(std::move(empty.error()));
  if (!state.frontiers().empty()) return decode_error("decode_snapshot: app state frontiers must be empty before import");
  if (!log.dag().frontiers().empty()) return decode_error("decode_snapshot: oplog frontiers must be empty before import");
  if (auto loaded = log.import_history(sections.history, sections.history_sums.get()); !loaded) return fail(std::move(loaded.error()));
  log.recount_ops();
  // A trimmed history and the states at its root come together: either alone would leave the
  // state with nothing to stand on, or a root no history starts from.
  const bool trimmed = log.dag().shallow_root_vv().size() != 0;
  // Compares two facts that must be equal: the history is trimmed, and root states are present.
  // Trimmed without root states fails with the first message, root states without trimming with
  // the second, and both or neither pass.
  if (trimmed != !sections.shallow_root_state.empty()) {
    return decode_error(trimmed ? "decode_snapshot: trimmed history without shallow root states"
                                : "decode_snapshot: shallow root states without a trimmed history");
  }
  if (trimmed) return load_trimmed_snapshot(log, state, store, sections, origin);
  if (sections.state) {
    if (auto stored = store.import_lazy(*sections.state, sections.state_sums.get()); !stored) return fail(std::move(stored.error()));
  }
  // For an untrimmed history the state takes the latest frontiers even when no states were stored.
  // It then stands there with empty containers until the caller acts on the returned `true`.
  if (auto init = state.init_from_snapshot(log.dag().frontiers(), {}, origin); !init) return fail(std::move(init.error()));
  return !sections.state.has_value();
}

}  // namespace vorn
