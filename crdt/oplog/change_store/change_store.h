// The history of one document's op log, kept as encoded change blocks in a key-value store and
// brought into memory block by block as lookups need them. Opening a document only imports the
// store's bytes; a block's header is decoded the first time an id inside it is asked for.
//
// A stored block that cannot be read never fails a lookup: the lookup answers "not found" and
// the store remembers the first such block, which `check_block_error` then reports. Callers that
// must not work on damaged history (exports, imports) call it after their walk; each document
// operation starts with nothing remembered (`clear_block_error`).
//
// Lock order, by rank (checked in debug builds): the root-name registry, the key-value store, the
// inner record, the stored version, the damage slot. Copies of a `ChangeStore` share everything.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/dag/dag_node.h"
#include "crdt/kv_store/kv_store.h"
#include "crdt/oplog/change_store/block_journal.h"
#include "crdt/oplog/change_store/block_map.h"
#include "crdt/oplog/change_store/changes_block.h"
#include "crdt/oplog/change_store/root_name_registry.h"
#include "crdt/sync/lock_rank.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {

// The estimated bytes a block holds before a change that would take it past them starts a new one.
inline constexpr std::size_t kBlockBudget = 4096;

struct ChangeInBlock {
  std::shared_ptr<const ChangesBlock> block;
  std::size_t index = 0;
};

// The changes [first, end) of one block that a span touches.
struct ChangesInBlock {
  std::shared_ptr<const ChangesBlock> block;
  std::size_t first = 0;
  std::size_t end = 0;
};

struct BatchDecodeInfo {
  VersionVector vv;
  Frontiers frontiers;
  std::optional<std::pair<VersionVector, Frontiers>> start_version;
};

class ChangeStore {
 public:
  using BlockFailure = std::pair<ID, VornError>;
  using BlockLookup = std::expected<std::shared_ptr<const ChangesBlock>, BlockFailure>;

  static ChangeStore new_mem();

  // A block of new history, written to the key-value store at the next flush.
  void insert_block(std::shared_ptr<ChangesBlock> block);
  // New history of one change: appended to its peer's last block when that block ends where the
  // change starts and has room within the block budget, merged into the block's last change when
  // it continues it (local changes within the merge interval of each other, imported ones only
  // at the same time), otherwise the start of a new block. With `split_when_exceeds`, a change
  // estimated past the block budget is first cut into consecutive changes that each fit one block.
  // With a journal, an older block is journaled before the change first extends it.
  void insert_change(Change&& change, const SharedArena& arena, bool is_local, bool split_when_exceeds = false,
                     BlockJournal* journal = nullptr);
  void insert_change(const Change& change, const SharedArena& arena, bool is_local, bool split_when_exceeds = false,
                     BlockJournal* journal = nullptr) {
    insert_change(Change(change), arena, is_local, split_when_exceeds, journal);
  }
  // Undoes a failed import that journaled into `journal`: blocks that begin inside the imported
  // history leave memory, every journaled block gets back its changes, last operation, end
  // counter, end Lamport and size, and flushed blocks of the peers the import extended leave
  // memory (the key-value store still holds them as they were).
  void rollback_blocks(const SharedArena& arena, BlockJournal journal);
  // In the unit of change timestamps.
  void set_merge_interval(std::int64_t interval) { s_->merge_interval.store(interval); }

  // The parsed block holding `id`, null when none does, or the damaged block's id and error.
  BlockLookup get_parsed_block(const ID& id);
  // Never fails: a damaged block is logged, remembered and answered as none.
  std::optional<ChangeInBlock> get_change(const ID& id);
  // The same, with the block's operations decoded (containers registered in `arena`); a block
  // whose operations cannot be decoded is damaged history like any other.
  std::optional<ChangeInBlock> get_change_with_ops(const ID& id, const SharedArena& arena);
  // Brings the stored block of id.peer that starts at or before `id` into memory, unparsed.
  Status ensure_block_loaded(const ID& id);
  // What the arena asks when it meets a container it knows no parent of: the block holding the
  // operation that created it, with its operations decoded (which links the containers they
  // create). 0 when found, 1 when no block holds the operation or the store is gone, 2 when the
  // block is damaged (logged and recorded). Holds the store weakly.
  SharedArena::HistoryLoader history_loader() const;

  // The stored change of `peer` holding Lamport `target`, else the last one starting before it,
  // whichever mix of blocks in memory and blocks only in the key-value store holds the history.
  // Blocks are found by halving the peer's counter range, the newest tried first; stored blocks
  // are judged by their ranges alone, and only the block chosen is decoded (and kept in memory).
  std::optional<ChangeInBlock> get_change_by_lamport_lte(PeerID peer, Lamport target);
  // The id with Lamport `lamport` of `peer`, when a stored change holds it.
  std::optional<ID> id_at_lamport(PeerID peer, Lamport lamport);
  // The Lamport time of `id`, when a stored change holds it.
  std::optional<Lamport> lamport_of_id(const ID& id);

  // Brings the stored blocks with keys between the bounds into memory, unparsed, and the block
  // holding the start when it begins before it. A damaged block is recorded; with `strict` it
  // fails the call with the first damage recorded.
  Status load_blocks_in_range(const Bound& start, const Bound& end, bool strict);
  // The blocks, parsed, and change runs that `span` touches, in counter order.
  Result<std::vector<ChangesInBlock>> iter_changes_in_span(const IdSpan& span, bool strict);
  // Every stored change (as its summary until operations are decoded), by peer then counter.
  // Damaged blocks are passed over and recorded.
  void visit_all_changes(const std::function<void(const ChangeSummary&)>& visit);

  // The graph nodes of the block holding `id`, read from its header alone, loading the block
  // (unparsed) when it is only stored; none when no readable block holds it.
  std::optional<std::vector<DagNode>> dag_nodes_containing(const ID& id);

  void record_block_error(const ID& block, const VornError& error);
  // DecodeError "cannot parse change block <id>: <text>" naming the first damaged block met
  // since the last `clear_block_error`.
  Status check_block_error() const;
  // Damage met while one document operation runs is that operation's to report, so each one
  // begins here: a block found damaged does not fail work that never needs it. The block stays
  // damaged, and the next walk that needs it meets it again.
  void clear_block_error();

  // Writes every unflushed block and the "vv" and "fr" entries describing `vv` and `frontiers`.
  void flush_blocks(const VersionVector& vv, const Frontiers& frontiers);
  Result<Bytes> encode_all(const VersionVector& vv, const Frontiers& frontiers);
  // The exported bytes of a new store holding exactly the history from `start_vv` up to
  // `latest_vv` (changes straddling either end cut there) and describing itself as starting at
  // `start_vv`. Damaged history met on the way fails the export rather than leaving it out.
  Result<Bytes> export_from(const VersionVector& start_vv, const Frontiers& start_frontiers, const VersionVector& latest_vv,
                            const Frontiers& latest_frontiers, const SharedArena& arena);
  // Whether the history uses a root container with one of `names`. The first question scans the
  // whole history; afterwards insertions keep the answer current. Yes whenever the registry had to
  // stop (too many names, unreadable history); no for an empty question.
  bool uses_root_names(std::span<const InternalString> names, const SharedArena& arena);
  // For a store whose key-value store is still empty.
  Result<BatchDecodeInfo> decode_all(Bytes bytes, const TableBlockSums* known = nullptr);
  // The changes of a received block with their operations (containers registered in `arena`),
  // or none at all when the store already holds exactly these bytes for a block the version
  // `vv` covers.
  Result<std::vector<Change>> decode_received_block(Bytes bytes, const VersionVector& vv, const SharedArena& arena);
  // The same, appending the changes to `out` after what it holds; a failure leaves `out` as it was.
  // The bytes are only read: the changes keep nothing of them.
  Status append_received_block(ByteSpan bytes, const VersionVector& vv, const SharedArena& arena, std::vector<Change>& out);

  // Whether this store holds, under exactly the key `id`, a block whose encoded bytes are
  // `bytes`. A block in memory that holds only changes (new history since it was stored) never
  // does; a block not in memory is compared with the key-value store's value.
  bool block_bytes_equal(const ID& id, std::span<const std::uint8_t> bytes) const;
  // The blocks (key and bytes, in key order) of this store, opened from received bytes, that
  // `local` does not hold byte for byte; they leave this store's memory. A damaged table of
  // this store is an error.
  Result<std::vector<std::pair<ID, Bytes>>> take_blocks_unknown_to(const ChangeStore& local);

  // Appends the blocks of the changes from `from` up to `to` (history below `start_vv` does not
  // exist) as a stream of length-led blocks, built afresh so that they start and end at the
  // asked counters. Damaged history met on the way writes nothing; `check_block_error` tells.
  void export_blocks_from(const VersionVector& from, const ImVersionVector& start_vv, const VersionVector& to,
                          const SharedArena& arena, std::vector<std::uint8_t>& out);
  // The same for the changes inside `spans` (a reversed span stands for its forward counters).
  // Ranges of one peer that touch merge; a peer's n-th range goes in the n-th pass, and each
  // pass is a stream of its own, written after the one before. Damaged history ends the export
  // after the passes already written.
  void export_blocks_in_range(std::span<const IdSpan> spans, const SharedArena& arena, std::vector<std::uint8_t>& out);
  // Appends each block of `store` in key order as its LEB128 length and its bytes.
  static void write_blocks(ChangeStore store, std::vector<std::uint8_t>& out);

  // Blocks held both as bytes and as decoded operations, whose operations name a container
  // registered after `checkpoint`, keep only their bytes (and decode again on next use).
  void drop_parsed_past(const ArenaCheckpoint& checkpoint);
  std::int64_t merge_interval() const { return s_->merge_interval.load(); }
  // A retired store answers nothing; the op log retires a store it replaces.
  void retire();
  std::size_t blocks_in_memory() const;
  // Takes out of the in-memory block map, in key order, every block whose first change lies at
  // or beyond `vv`'s counter for its peer (0 for a peer `vv` lacks), noting each one's peer in
  // `peers`.
  std::vector<std::shared_ptr<const ChangesBlock>> split_beyond_version(const VersionVector& vv,
                                                                       std::unordered_set<PeerID>& peers);
  // Takes out of the in-memory block map, in key order, every block already flushed to the
  // stored bytes whose peer is one of `peers`.
  std::vector<std::shared_ptr<const ChangesBlock>> split_marked_blocks(const std::unordered_set<PeerID>& peers);
  VersionVector external_vv() const;

 private:
  struct Inner {
    Frontiers start_frontiers;
    VersionVector start_vv;
    BlockMap parsed_blocks;
    bool retired = false;
    bool unloaded_history = false;
  };
  struct Shared {
    mutable RankedMutex kv_mu{this, LockRank::StoreKv, "change store kv"};
    std::unique_ptr<KvStore> kv;
    mutable RankedMutex inner_mu{this, LockRank::StoreInner, "change store inner"};
    Inner inner;
    mutable RankedMutex vv_mu{this, LockRank::StoreVersion, "change store version"};
    VersionVector external_vv;
    std::atomic<std::int64_t> merge_interval{0};
    mutable RankedMutex error_mu{this, LockRank::StoreError, "change store damage"};
    std::optional<std::pair<ID, std::string>> block_error;
    // Taken alone, except while the first question about names scans the history under it.
    RankedMutex touched_mu{this, LockRank::StoreNames, "change store names"};
    RootNameRegistry touched_containers;
    // Set (under `touched_mu`) by the first question about names; until then no insertion has
    // names to record, and none takes `touched_mu`.
    std::atomic<bool> names_asked{false};
    // The working room of received blocks' decoding, kept so that a delivery of a small block
    // does not allocate its header, tables and rows afresh. Only ever tried, never waited for:
    // a decoding that finds it taken uses a room of its own, so no order with the locks above
    // is needed.
    std::mutex decode_room_mu;
    BlockDecodeRoom decode_room;
  };

  // `insert_change` without the cut. A full block takes a continuing one-op change into its last
  // change only with `merge_when_full`; pieces of a cut change never are, or the cut is undone.
  // `estimate` is the change's `estimate_size`.
  void insert_whole(Change&& change, std::size_t estimate, const SharedArena& arena, bool is_local, bool merge_when_full,
                    BlockJournal* journal);
  void insert_whole(Change&& change, const SharedArena& arena, bool is_local, bool merge_when_full, BlockJournal* journal) {
    const std::size_t estimate = estimate_size(change);
    insert_whole(std::move(change), estimate, arena, is_local, merge_when_full, journal);
  }
  // Inserts `change` as consecutive pieces, each within the block budget where its operations
  // can be cut; a text insert is cut by characters, so a piece of wide characters may pass it.
  void split_and_insert(Change change, const SharedArena& arena, BlockJournal* journal);
  // Inserts `piece` when it holds operations and answers the empty change that continues it.
  Change start_next_piece(Change piece, Counter& total, std::size_t& estimate, const SharedArena& arena,
                          BlockJournal* journal);
  // An empty store packing blocks as this one does, for an export.
  ChangeStore fresh_export_store() const;
  // Copies the changes of `peer` in [start, end) into `fresh`, cut to that range; a change that
  // cuts to nothing is passed over. False when damaged history stopped the walk. With `whole`,
  // the range is history the store's version promises: counters of it that no stored change
  // holds are damage too.
  bool copy_range_into(ChangeStore& fresh, PeerID peer, Counter start, Counter end, const SharedArena& arena,
                       bool whole);
  // `append_received_block` in the working room `room`.
  Status append_received_in_room(ByteSpan bytes, const VersionVector& vv, const SharedArena& arena, BlockDecodeRoom& room,
                                 std::vector<Change>& out);
  // With the touched-containers lock held: fills the registry from the whole history.
  void collect_root_names(const SharedArena& arena);

  // Under the inner lock: the block under the last key at or before `id` when it holds `id`,
  // parsed (copy on write), or null.
  BlockLookup find_in_memory(const ID& id);
  // A lookup's block with its operations decoded, in its place in memory when it still holds
  // it; the block's key and the error when they do not decode.
  BlockLookup with_ops(std::shared_ptr<const ChangesBlock> block, const SharedArena& arena);
  // Under the kv lock: the last 12-byte key at or before `id` with its value, when its peer is
  // id.peer.
  std::optional<std::pair<ID, Bytes>> stored_block_at_or_before(const ID& id);
  // Under both locks: parses the block under `key` (copy on write) and picks the change.
  std::optional<ChangeInBlock> answer_by_lamport(const ID& key, Lamport target, const char* parse_warning);

  std::shared_ptr<Shared> s_;
};

}  // namespace vorn
