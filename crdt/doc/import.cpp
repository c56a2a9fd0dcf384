// Bringing exported blobs into documents: any blob's changes go into an existing document's
// history under an import record, so that a refusal puts the history back as it was (a snapshot
// opens a new document in snapshot_open.cpp).
#include <memory>
#include <utility>

#include "crdt/common/diag_log.h"
#include "crdt/doc/doc_core.h"
#include "crdt/doc/import_changes.h"

#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/oplog/import_pass.h"
#include "crdt/oplog/received_store.h"
#include "crdt/state/snapshot_codec.h"

namespace vorn {

namespace {

// A document a snapshot can load straight into: attached, without history or waiting changes,
// with an empty state. Takes the op-log lock and, only when the log passes, the state lock.
bool is_blank(DocCore& c) {
  if (c.detached.load()) return false;
  auto log = c.oplog.lock_oplog();
  if (log->dag().vv().size() != 0 || !log->pending().empty()) return false;
  return c.state.lock_state()->state.can_import_snapshot();
}

// Puts a state that half loaded a refused snapshot back to an empty one, keeping whether it
// records events. The arena forgets the refused store's parent entries.
void reset_state_cell(DocCore& c, StateCell& cell) {
  const bool recording = cell.state.is_recording();
  std::destroy_at(&cell);
  std::construct_at(&cell, c.arena, c.config, c.peer);
  cell.state.set_recording(recording);
  c.arena.set_stored_parent_lookup([](const ContainerID&) -> std::optional<ContainerID> { return std::nullopt; });
}

// Loads snapshot sections into a blank document's op log and state. A snapshot without stored
// states takes the change road instead, which computes the state from its history. A refusal
// leaves the document blank.
Result<ImportOutcome> load_into_blank(DocCore& c, const ParsedExport& parsed, const SnapshotSections& sections,
                                      const InternalString& origin) {
  if (!sections.state && sections.shallow_root_state.empty())
    return import_changes_and_apply_delta_to_state_if_needed(c, parsed, origin);
  auto log = c.oplog.lock_oplog();
  auto cell = c.state.lock_state();
  const ArenaCheckpoint checkpoint = log->arena().checkpoint();
  auto loaded = load_snapshot(*log, cell->state, cell->store, sections, origin);
  if (!loaded) {
    log->reset_history(cell->state.dead_containers_cache(), checkpoint);
    reset_state_cell(c, *cell);
    return fail(std::move(loaded.error()));
  }
  ImportOutcome outcome;
  for (const auto& [peer, counter] : log->dag().vv().entries())
    if (counter > 0) outcome.imported.emplace(peer, std::pair<Counter, Counter>{0, counter});
  return outcome;
}

// The outdated encodings are never decoded: the refusal runs under an import record of its own,
// which it rolls back, so the history is as it was.
Result<ImportOutcome> refuse_outdated(DocCore& c, const ParsedExport& parsed) {
  LogSpan span("update_oplog_and_apply_delta_to_state_if_needed");
  auto log = c.oplog.lock_oplog();
  const bool own_record = !log->import_record();
  if (own_record) log->begin_import_record(log->arena().checkpoint());
  Status refused = check_body_readable(parsed.mode);
  if (own_record) {
    auto cell = c.state.lock_state();
    log->roll_back_import_scope(cell->state.dead_containers_cache());
  }
  return refused ? fail(err::ImportUnsupportedEncodingMode{}) : fail(std::move(refused.error()));
}

// The import proper, by the blob's mode.
Result<ImportOutcome> import_body(DocCore& c, ByteSpan bytes, const InternalString& origin) {
  auto parsed = read_export_header(bytes, true);
  if (!parsed) return fail(std::move(parsed.error()));
  switch (parsed->mode) {
    case EncodeMode::OutdatedRle:
      if (c.state.lock_state()->state.in_transaction()) return fail(err::ImportWhenInTxn{});
      return refuse_outdated(c, *parsed);
    case EncodeMode::OutdatedSnapshot:
      if (is_blank(c)) return fail(err::ImportUnsupportedEncodingMode{});
      return refuse_outdated(c, *parsed);
    case EncodeMode::FastSnapshot:
      if (is_blank(c)) {
        auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
        if (!sections) return fail(std::move(sections.error()));
        return load_into_blank(c, *parsed, *sections, origin);
      }
      return import_changes_and_apply_delta_to_state_if_needed(c, *parsed, origin);
    default:
      return import_changes_and_apply_delta_to_state_if_needed(c, *parsed, origin);
  }
}

}  // namespace

Result<ImportOutcome> VornDoc::import_update_blob(ByteSpan bytes, std::string_view origin) {
  return import_entry(bytes, origin, true);
}

Result<ImportOutcome> VornDoc::import_entry(ByteSpan bytes, std::string_view origin, bool may_set_aside) {
  return doc_entry([&]() -> Result<ImportOutcome> {
    CommitOutcome out = may_set_aside ? set_aside_or_commit() : commit_internal(CommitOptions{}, true);
    PanicSlot panic;
    auto imported = capture_panics(panic, [&] { return import_with(bytes, InternalString(origin), out); });
    panic.run([&] { resume_or_renew(std::move(out)); });
    panic.rethrow();
    return std::move(*imported);
  });
}

Result<ImportOutcome> VornDoc::import_with(ByteSpan bytes, const InternalString& origin, CommitOutcome& out) {
  LogSpan span("_import_with");
  auto result = import_body(*core_, bytes, origin);
  // The state's events go out with the op-log and state locks released, whatever the result. A
  // transaction set aside for the import is taken up again first: the lock that takes the events
  // is the one it takes, and they are the events emitting them first would have handed out.
  if (!out.set_aside) {
    emit_pending_events();
    return result;
  }
  std::vector<DocDiff> events;
  PanicSlot panic;
  panic.run([&] {
    if (!resume_set_aside(out, &events)) events = drop_pending_events();
  });
  for (DocDiff& d : events) panic.run([&] { core_->event_dispatcher->emit_and_drain(std::move(d)); });
  panic.rethrow();
  return result;
}

}  // namespace vorn
