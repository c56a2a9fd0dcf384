// A run of consecutive changes of one peer as the change store holds it, in one of three forms:
// its encoded bytes with the header decoded once and shared by every copy (a block read from the
// store); its changes alone (new history, encoded only when it is written, so that typing into a
// block does not encode it again at every change); or both (bytes read, then decoded). Reading
// the block's commit messages and timestamps (`parse`) is the step a lookup takes before it
// answers from stored bytes; the operations are decoded only when something asks for them
// (`decode_ops`). Every lookup below answers the same in every form.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "crdt/change/block_body.h"
#include "crdt/change/change_block_header.h"
#include "crdt/common/cow_ptr.h"
#include "crdt/dag/dag_node.h"
#include "crdt/kv_store/bytes.h"

namespace vorn {

struct ChangesBlock {
  PeerID peer = 0;
  CounterSpan counter_range{};
  Lamport lamport_start = 0;
  Lamport lamport_end = 0;
  std::size_t estimated_size = 0;
  bool flushed = false;
  // Empty, with no header, while the block holds only its changes.
  Bytes bytes{};
  std::shared_ptr<const ChangeBlockHeader> header{};
  // Filled by `parse`; empty until then.
  std::shared_ptr<const std::vector<ChangeMetaEntry>> meta{};
  // Filled by `decode_ops`, or from the start for a block built from changes.
  CowPtr<std::vector<Change>> changes{};
  // The arena that names the containers of a block held only as changes, for encoding it later.
  std::optional<SharedArena> arena{};

  // Header checks beyond the header's own: at least one change and a Lamport end that fits.
  static Result<std::shared_ptr<ChangesBlock>> from_bytes(Bytes bytes);
  // Those checks alone, on a header read already; the Lamport end of the block when they pass.
  static Result<Lamport> checked_lamport_end(const ChangeBlockHeader& header);
  // New history: `changes` as `encode_block` takes them, their containers registered in `arena`.
  // Nothing is encoded until the bytes are asked for.
  static std::shared_ptr<ChangesBlock> from_changes(std::vector<Change> changes, const SharedArena& arena);
  // The same with the block's estimated size given, for a store that has counted it already.
  static std::shared_ptr<ChangesBlock> from_changes(std::vector<Change> changes, const SharedArena& arena,
                                                    std::size_t estimated_size);
  bool holds_bytes() const { return header != nullptr; }
  // The stored bytes: those held, or the changes encoded now (the block stays as it is).
  Bytes to_bytes() const;
  // Makes the block hold its bytes and decoded header, encoding its changes when it has none;
  // the changes are kept.
  void ensure_bytes();
  // Decodes the operations, registering their containers in `arena`; the block is unchanged on
  // failure, and decoding again is a no-op.
  Status decode_ops(const SharedArena& arena);
  // The operation covering `counter`; null when the block does not hold it or its operations are
  // not decoded. Valid while the block lives.
  const ChangeOp* find_op(Counter counter) const;
  bool parsed() const { return meta != nullptr || changes != nullptr; }
  // Decodes the change meta section; the block is unchanged on failure.
  Status parse();
  std::size_t change_count() const { return header ? header->change_count : changes->size(); }
  // Change i's first counter; i = change_count() gives the block's end.
  Counter counter_at(std::size_t i) const;
  Lamport lamport_at(std::size_t i) const;
  const Frontiers& deps_at(std::size_t i) const;
  // The index of the change holding `counter`, which must lie in `counter_range`.
  std::size_t change_index_of(Counter counter) const;
  // The changes [first, end) that overlap the counters [start, end_counter).
  std::pair<std::size_t, std::size_t> changes_overlapping(Counter start, Counter end_counter) const;
  // The change holding Lamport `target`, else the last one starting before it; none when every
  // change starts after it.
  std::optional<std::size_t> lamport_lte_index(Lamport target) const;
  // The summary of change i: id, length, Lamport, deps, and (once parsed) timestamp and message.
  ChangeSummary change(std::size_t i) const;
  // The graph nodes of the block's changes, continuing changes merged into one node and changes
  // without operations (which hold no id) left out.
  std::vector<DagNode> dag_nodes() const;
};

}  // namespace vorn
