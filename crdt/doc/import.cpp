// Bringing exported blobs into documents: a snapshot opens a new document; any blob's changes go
// into an existing document's history under an import record, so that a refusal puts the
// history back as it was.
#include <utility>

#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/oplog/import_pass.h"
#include "crdt/oplog/received_store.h"
#include "crdt/state/snapshot_codec.h"

namespace vorn {

namespace {

// The changes of a blob the document does not hold: an updates body's blocks, or the history
// section of a snapshot.
Result<std::vector<Change>> received_changes(OpLog& log, const ParsedExport& parsed) {
  if (parsed.mode != EncodeMode::FastSnapshot) return decode_changes_by_mode(log, parsed);
  auto history = read_snapshot_history(Bytes::copy(parsed.body));
  if (!history) return fail(std::move(history.error()));
  return decode_new_changes(log, std::move(*history));
}

Result<ImportOutcome> import_into_history(DocCore& c, const ParsedExport& parsed) {
  if (parsed.mode == EncodeMode::OutdatedRle && c.state.lock_state()->state.in_transaction())
    return fail(err::ImportWhenInTxn{});
  if (auto readable = check_body_readable(parsed.mode); !readable) return fail(std::move(readable.error()));

  auto log = c.oplog.lock_oplog();
  const bool own_record = !log->import_record().has_value();
  if (own_record) log->begin_import_record(log->arena().checkpoint());
  auto roll_back = [&] {
    if (!own_record) return;
    auto cell = c.state.lock_state();
    log->roll_back_import_scope(cell->state.dead_containers_cache());
  };

  auto changes = received_changes(*log, parsed);
  if (!changes) {
    roll_back();
    return fail(std::move(changes.error()));
  }
  auto outcome = import_change_batch(*log, std::move(*changes));
  if (!outcome) {
    roll_back();
    return fail(std::move(outcome.error()));
  }
  if (!outcome->imported.empty()) {
    roll_back();
    return fail(err::NotImplemented{"applying imported changes to the document state"});
  }
  if (own_record) log->end_import_record();
  return outcome;
}

}  // namespace

Result<VornDoc> VornDoc::open_snapshot(ByteSpan bytes) {
  return doc_entry([&]() -> Result<VornDoc> {
    auto parsed = read_export_header(bytes, true);
    if (!parsed) return fail(std::move(parsed.error()));
    if (parsed->mode != EncodeMode::FastSnapshot && parsed->mode != EncodeMode::OutdatedSnapshot)
      return decode_error("Invalid encode mode");
    if (auto ok = check_snapshot_mode(parsed->mode); !ok) return fail(std::move(ok.error()));
    auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
    if (!sections) return fail(std::move(sections.error()));

    auto created = VornDoc::create();
    if (!created) return fail(std::move(created.error()));
    VornDoc doc = std::move(*created);
    bool state_absent = false;
    {
      DocCore& c = *doc.core_;
      auto log = c.oplog.lock_oplog();
      auto cell = c.state.lock_state();
      // A failure drops the new document with whatever it half loaded.
      auto loaded = load_snapshot(*log, cell->state, cell->store, *sections, InternalString(""));
      if (!loaded) return fail(std::move(loaded.error()));
      // Without stored states nothing of the history is in the state yet: it stands at the empty
      // version, and the checkout to the latest one computes it from the history.
      state_absent = *loaded;
      if (state_absent) cell->state.set_frontiers(Frontiers());
    }
    if (state_absent) {
      auto slot = doc.core_->txn.lock_txn();
      doc.core_->detached.store(true);
      if (Status ok = doc.checkout_to_latest(InternalString(""), EventTrigger::Import); !ok) return fail(std::move(ok.error()));
    }
    if (auto started = doc.start_auto_commit(); !started) return fail(std::move(started.error()));
    return doc;
  });
}

Result<ImportOutcome> VornDoc::import_update_blob(ByteSpan bytes, std::string_view origin) {
  (void)origin;  // travels with the state's events, which this import does not produce
  return doc_entry([&]() -> Result<ImportOutcome> {
    CommitOutcome out = commit_internal(CommitOptions{}, true);
    PanicSlot panic;
    auto imported = capture_panics(panic, [&]() -> Result<ImportOutcome> {
      auto parsed = read_export_header(bytes, true);
      if (!parsed) return fail(std::move(parsed.error()));
      return import_into_history(*core_, *parsed);
    });
    out.guard.reset();
    panic.run([&] { renew_auto_commit(std::move(out.options)); });
    panic.rethrow();
    return std::move(*imported);
  });
}

}  // namespace vorn
