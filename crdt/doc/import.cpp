// Bringing exported blobs into documents: a snapshot opens a new document; any blob's changes go
// into an existing document's history under an import record, so that a refusal puts the
// history back as it was.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "crdt/common/diag_log.h"
#include "crdt/doc/doc_core.h"
#include "crdt/doc/import_changes.h"

#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/kv_store/sstable.h"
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
  const bool own_record = !log->import_record().has_value();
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

// The payload sums of a snapshot's two tables (the history's and the state's), worked out on each
// piece of the body while the copy has it in the cache, so that the tables' imports need not read
// them again. The plan comes from the layout as the caller's bytes give it; where that does not
// read, nothing is planned for that table and its import sums the payloads itself (and the usual
// checks say what is wrong).
class SnapshotTableSums {
 public:
  explicit SnapshotTableSums(ByteSpan body) {
    // A view for the layout only: the caller's bytes outlive this constructor.
    auto sections = read_snapshot_sections(Bytes::share(nullptr, body));
    if (!sections) return;
    plan(0, sections->history.span(), body);
    if (sections->state) plan(1, sections->state->span(), body);
  }

  // `copied` is the body's bytes from `at` on, in the body's new buffer.
  void add(std::size_t at, ByteSpan copied) {
    const std::size_t end = at + copied.size();
    while (next_ < planned_.size()) {
      const Planned& p = planned_[next_];
      const Table& t = tables_[p.table];
      const std::size_t from = t.at + p.payload.offset, to = from + p.payload.size;
      if (from >= end) return;
      const std::size_t lo = std::max(from, at), hi = std::min(to, end);
      stream_.update(copied.subspan(lo - at, hi - lo));
      if (to > end) return;
      tables_[p.table].sums.push_back({p.payload.offset, p.payload.size, stream_.digest()});
      stream_.reset();
      ++next_;
    }
  }

  // The sums of table 0 (the history) or 1 (the state) as they lie in the copied `body`; none when
  // nothing was planned for it.
  std::shared_ptr<const TableBlockSums> take(int table, const Bytes& body) {
    Table& t = tables_[table];
    if (!t.planned || t.sums.size() != t.planned_count) return nullptr;
    auto known = std::make_shared<TableBlockSums>();
    known->table = body.data() + t.at;
    known->table_size = t.size;
    known->sums = std::move(t.sums);
    return known;
  }

 private:
  struct Table {
    bool planned = false;
    std::size_t at = 0, size = 0, planned_count = 0;
    std::vector<TableBlockSums::Sum> sums;
  };
  struct Planned {
    int table = 0;
    TableBlockSums::Sum payload;
  };

  void plan(int table, ByteSpan bytes, ByteSpan body) {
    if (bytes.empty()) return;
    auto payloads = table_block_payloads(bytes);
    if (!payloads) return;
    Table& t = tables_[table];
    t.planned = true;
    t.at = static_cast<std::size_t>(bytes.data() - body.data());
    t.size = bytes.size();
    t.planned_count = payloads->size();
    for (const auto& p : *payloads) planned_.push_back({table, p});  // the history lies first
  }

  Table tables_[2];
  std::vector<Planned> planned_;
  std::size_t next_ = 0;
  Xxhash32Stream stream_;
};

}  // namespace

Result<VornDoc> VornDoc::open_snapshot(ByteSpan bytes) {
  return doc_entry([&]() -> Result<VornDoc> {
    // The body is summed as it is copied, and so are its tables' blocks: a large page's blob is
    // read once, not twice.
    SnapshotTableSums table_sums(bytes.size() >= kExportHeaderSize ? bytes.subspan(kExportHeaderSize) : ByteSpan());
    auto checked = read_export_header_copying_body(
        bytes, [&](std::size_t at, ByteSpan copied) { table_sums.add(at, copied); });
    if (!checked) return fail(std::move(checked.error()));
    const EncodeMode mode = checked->parsed.mode;
    if (mode != EncodeMode::FastSnapshot && mode != EncodeMode::OutdatedSnapshot) return decode_error("Invalid encode mode");
    if (auto ok = check_snapshot_mode(mode); !ok) return fail(std::move(ok.error()));
    auto sections = read_snapshot_sections(checked->body);
    if (!sections) return fail(std::move(sections.error()));
    sections->history_sums = table_sums.take(0, checked->body);
    sections->state_sums = table_sums.take(1, checked->body);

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
      // Without stored states the state holds nothing of the history yet, or, for a trimmed
      // history, only the states at its root, where loading left it: the checkout to the latest
      // version computes the rest from the history.
      state_absent = *loaded;
      if (state_absent && log->dag().shallow_root_vv().size() == 0) cell->state.set_frontiers(Frontiers());
    }
    if (state_absent) {
      auto slot = doc.core_->txn.lock_txn();
      doc.core_->detached.store(true);
      if (Status ok = DocInternal::checkout_to_latest(doc, InternalString(""), EventTrigger::Import); !ok) return fail(std::move(ok.error()));
    }
    if (auto started = doc.start_auto_commit(); !started) return fail(std::move(started.error()));
    return doc;
  });
}

Result<ImportOutcome> VornDoc::import_update_blob(ByteSpan bytes, std::string_view origin) {
  return doc_entry([&]() -> Result<ImportOutcome> {
    CommitOutcome out = commit_internal(CommitOptions{}, true);
    PanicSlot panic;
    auto imported = capture_panics(panic, [&] { return import_with(bytes, InternalString(origin)); });
    out.guard.reset();
    panic.run([&] { renew_auto_commit(std::move(out.options)); });
    panic.rethrow();
    return std::move(*imported);
  });
}

Result<ImportOutcome> VornDoc::import_with(ByteSpan bytes, const InternalString& origin) {
  LogSpan span("_import_with");
  auto result = import_body(*core_, bytes, origin);
  // The state's events go out with the op-log and state locks released, whatever the result.
  emit_pending_events();
  return result;
}

}  // namespace vorn
