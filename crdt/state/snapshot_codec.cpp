#include "crdt/state/snapshot_codec.h"

#include <utility>

#include "crdt/oplog/op_log.h"
#include "crdt/state/container_store/container_store.h"
#include "crdt/state/doc_state.h"

namespace vorn {

std::expected<SnapshotSections, VornEncodeError> encode_snapshot_sections(OpLog& log, ContainerStore& store) {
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
  std::optional<std::size_t> state_size;
  if (sections.state) state_size = sections.state->size();
  auto size = snapshot_body_size(sections.history.size(), state_size, sections.shallow_root_state.size());
  if (!size) return std::unexpected(std::move(size.error()));
  return write_export_header(EncodeMode::FastSnapshot, kExportHeaderSize + *size,
                             [&](std::vector<std::uint8_t>& out) -> std::expected<void, VornEncodeError> {
                               std::optional<ByteSpan> state;
                               if (sections.state) state = sections.state->span();
                               write_snapshot_sections(sections.history, state, sections.shallow_root_state, out);
                               return {};
                             });
}

Result<bool> load_snapshot(OpLog& log, DocState& state, ContainerStore& store, const SnapshotSections& sections,
                           const InternalString& origin) {
  if (log.dag().vv().size() != 0 || !log.pending().empty())
    return decode_error("decode_snapshot: cannot import snapshot into a non-empty doc");
  if (auto empty = state.check_snapshot_import(); !empty) return fail(std::move(empty.error()));
  if (!state.frontiers().empty()) return decode_error("decode_snapshot: app state frontiers must be empty before import");
  if (!log.dag().frontiers().empty()) return decode_error("decode_snapshot: oplog frontiers must be empty before import");
  if (!sections.shallow_root_state.empty())
    return decode_error("decode_snapshot: a trimmed history loads only through the document");

  if (auto loaded = log.import_history(sections.history); !loaded) return fail(std::move(loaded.error()));
  if (sections.state) {
    if (auto stored = store.import_lazy(*sections.state); !stored) return fail(std::move(stored.error()));
  }
  if (auto init = state.init_from_snapshot(log.dag().frontiers(), {}, origin); !init) return fail(std::move(init.error()));
  return !sections.state.has_value();
}

}  // namespace vorn
