// Opening a document from a snapshot blob: the blob's header and checksum are checked, its
// body's tables are summed in the same pass, and the history and state are loaded from the
// body's sections. The body is either copied into a buffer of the document's own or, when the
// caller hands over bytes it owns, used where it lies; both read every byte of the blob once and
// give the same document or the same error.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "crdt/doc/doc_core.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/kv_store/block.h"
#include "crdt/kv_store/sstable.h"
#include "crdt/state/snapshot_codec.h"

namespace vorn {

namespace {

// The payload sums of a snapshot's two tables (the history's and the state's), worked out on each
// piece of the body while the blob's own sum has it in the cache (and, for a copied body, the
// copy), so that the tables' imports need not read them again. The plan comes from the layout as
// the caller's bytes give it; where that does not read, nothing is planned for that table and its
// import sums the payloads itself (and the usual checks say what is wrong).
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

// The document of a snapshot blob whose header and checksum passed, from its `body` (which the
// document then shares) and the sums worked out over it.
Result<VornDoc> open_checked_snapshot(EncodeMode mode, const Bytes& body, SnapshotTableSums& table_sums) {
  if (mode != EncodeMode::FastSnapshot && mode != EncodeMode::OutdatedSnapshot)
    return decode_error("Invalid encode mode");
  if (auto ok = check_snapshot_mode(mode); !ok) return fail(std::move(ok.error()));
  auto sections = read_snapshot_sections(body);
  if (!sections) return fail(std::move(sections.error()));
  sections->history_sums = table_sums.take(0, body);
  sections->state_sums = table_sums.take(1, body);

  auto created = VornDoc::create();
  if (!created) return fail(std::move(created.error()));
  VornDoc doc = std::move(*created);
  DocCore& c = DocInternal::core(doc);
  bool state_absent = false;
  {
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
    auto slot = c.txn.lock_txn();
    c.detached.store(true);
    if (Status ok = DocInternal::checkout_to_latest(doc, InternalString(""), EventTrigger::Import); !ok)
      return fail(std::move(ok.error()));
  }
  if (auto started = doc.start_auto_commit(); !started) return fail(std::move(started.error()));
  return doc;
}

// The body of a blob, as the layout planner reads it: nothing for a blob too short for a header.
ByteSpan body_of(ByteSpan blob) {
  return blob.size() >= kExportHeaderSize ? blob.subspan(kExportHeaderSize) : ByteSpan();
}

}  // namespace

Result<VornDoc> VornDoc::open_snapshot(ByteSpan bytes) {
  return doc_entry([&]() -> Result<VornDoc> {
    // The body is summed as it is copied, and so are its tables' blocks: a large page's blob is
    // read once, not twice.
    SnapshotTableSums table_sums(body_of(bytes));
    auto checked =
        read_export_header_copying_body(bytes, [&](std::size_t at, ByteSpan copied) { table_sums.add(at, copied); });
    if (!checked) return fail(std::move(checked.error()));
    return open_checked_snapshot(checked->parsed.mode, checked->body, table_sums);
  });
}

Result<VornDoc> VornDoc::open_shared_snapshot(Bytes bytes) {
  return doc_entry([&]() -> Result<VornDoc> {
    SnapshotTableSums table_sums(body_of(bytes));
    auto mode = check_export_body_in_place(bytes, [&](std::size_t at, ByteSpan piece) { table_sums.add(at, piece); });
    if (!mode) return fail(std::move(mode.error()));
    return open_checked_snapshot(*mode, bytes.slice(kExportHeaderSize, bytes.size()), table_sums);
  });
}

}  // namespace vorn
