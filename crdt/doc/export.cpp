#include "crdt/doc/doc_core.h"
#include "crdt/doc/export.h"

#include <span>
#include <utility>

#include "crdt/doc/shallow_export.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/state/snapshot_codec.h"

namespace vorn {

namespace {

std::expected<void, VornEncodeError> check_stored_blocks(OpLog& log) {
  if (Status ok = log.change_store().check_block_error(); !ok) return encode_fail(ok.error());
  return {};
}

// Versions asked of the snapshot modes must lie in the kept history.
std::expected<void, VornEncodeError> check_export_version(OpLog& log, const Frontiers& f) {
  if (log.dag().holds_frontiers(f)) return {};
  return std::unexpected(VornEncodeError{VornEncodeError::Kind::FrontiersNotFound, debug_text(f)});
}

template <class Build>
ExportResult export_at_version(DocCore& c, const Frontiers& f, Build&& build) {
  if (auto held = check_export_version(*c.oplog.lock_oplog(), f); !held) return std::unexpected(std::move(held.error()));
  auto sections = build(f);
  if (!sections) return std::unexpected(std::move(sections.error()));
  return write_snapshot_blob(*sections);
}

ExportResult encode_attached_snapshot(VornDoc& doc) {
  DocCore& c = DocInternal::core(doc);
  std::optional<Frontiers> shallow_root;
  {
    auto log = c.oplog.lock_oplog();
    auto cell = c.state.lock_state();
    if (!cell->store.shallow_root_store()) {
      auto sections = encode_snapshot_sections(*log, cell->store);
      if (!sections) return std::unexpected(std::move(sections.error()));
      return write_snapshot_blob(*sections);
    }
    shallow_root = log->dag().shallow_root_frontiers();
  }
  // A document whose history was trimmed has no whole history to write: its snapshot is the
  // trimmed one at its own root.
  auto trimmed = build_shallow_snapshot(doc, *shallow_root);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  return write_snapshot_blob(trimmed->sections);
}

void checkout_or_fault(VornDoc& doc, const Frontiers& target) {
  if (Status ok = DocInternal::checkout_without_emitting(doc, target, false, false); !ok)
    fault("the checkout of a detached document's snapshot failed: " + ok.error().to_string());
}

// The stored state is the document's current state. A detached document's snapshot holds its
// latest state all the same: the document is checked out to the latest version for the encoding
// and back again, and the events of both moves are dropped.
ExportResult export_snapshot(VornDoc& doc) {
  DocCore& c = DocInternal::core(doc);
  if (!c.detached.load()) return encode_attached_snapshot(doc);
  const Frontiers former = doc.state_frontiers();
  checkout_or_fault(doc, doc.oplog_frontiers());
  ExportResult blob = encode_attached_snapshot(doc);
  checkout_or_fault(doc, former);
  c.detached.store(true);
  DocInternal::drop_pending_events(doc);
  return blob;
}

// Frames the blocks `append` writes under the op-log lock. A damaged block met while encoding
// writes nothing for it, so it is looked for before the blob is handed out.
template <class Append>
ExportResult export_updates_with(DocCore& c, Append&& append) {
  auto log = c.oplog.lock_oplog();
  return write_export_header(EncodeMode::FastUpdates, kExportHeaderSize,
                             [&](std::vector<std::uint8_t>& out) -> std::expected<void, VornEncodeError> {
                               append(*log, out);
                               return check_stored_blocks(*log);
                             });
}

}  // namespace

Result<std::vector<std::uint8_t>> export_updates_in_spans(OpLog& log, std::span<const IdSpan> spans) {
  std::vector<std::uint8_t> blob = begin_export_blob(EncodeMode::FastUpdates, kExportHeaderSize);
  log.change_store().export_blocks_in_range(spans, log.arena(), blob);
  if (Status ok = log.change_store().check_block_error(); !ok) return fail(ok.error());
  seal_export_blob(blob);
  return blob;
}

ExportResult export_document(VornDoc& doc, const ExportMode& mode, bool check_history) {
  DocCore& c = DocInternal::core(doc);
  // What this export reads of the history is all it reports damage of.
  if (check_history) c.oplog.lock_oplog()->change_store().clear_block_error();
  ExportResult blob = std::visit(
      [&](const auto& m) -> ExportResult {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ExportMode::Snapshot>) {
          return export_snapshot(doc);
        } else if constexpr (std::is_same_v<M, ExportMode::Updates>) {
          return export_updates_with(c, [&](OpLog& log, std::vector<std::uint8_t>& out) {
            log.change_store().export_blocks_from(m.from, log.dag().shallow_root_vv(), log.dag().vv(), log.arena(),
                                                  out);
          });
        } else if constexpr (std::is_same_v<M, ExportMode::UpdatesInRange>) {
          auto blob = export_updates_in_spans(*c.oplog.lock_oplog(), m.spans);
          if (!blob) return encode_fail(blob.error());
          return std::move(*blob);
        } else if constexpr (std::is_same_v<M, ExportMode::ShallowSnapshot>) {
          return export_at_version(c, m.frontiers, [&](const Frontiers& f) -> std::expected<SnapshotSections, VornEncodeError> {
            auto trimmed = build_shallow_snapshot(doc, f);
            if (!trimmed) return std::unexpected(std::move(trimmed.error()));
            return std::move(trimmed->sections);
          });
        } else if constexpr (std::is_same_v<M, ExportMode::StateOnly>) {
          const Frontiers f = m.frontiers ? *m.frontiers : c.oplog.lock_oplog()->dag().frontiers();
          return export_at_version(c, f, [&](const Frontiers& at) -> std::expected<SnapshotSections, VornEncodeError> {
            auto trimmed = build_state_only_snapshot(doc, at);
            if (!trimmed) return std::unexpected(std::move(trimmed.error()));
            return std::move(trimmed->sections);
          });
        } else {
          return export_at_version(c, m.version, [&](const Frontiers& f) { return build_snapshot_at(doc, f); });
        }
      },
      mode.mode);
  if (!blob) return blob;
  if (check_history) {
    if (auto ok = check_stored_blocks(*c.oplog.lock_oplog()); !ok) return std::unexpected(std::move(ok.error()));
  }
  return blob;
}

}  // namespace vorn
