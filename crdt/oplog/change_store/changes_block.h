// A run of consecutive changes of one peer as the change store holds it: its ranges, and its
// encoded bytes with the header decoded once and shared by every copy. Reading the block's
// commit messages and timestamps (`parse`) is the step a lookup takes before it answers from a
// block; the operations are decoded only when something asks for them (`decode_ops`), after
// which the block holds both its bytes and its changes.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "crdt/change/block_body.h"
#include "crdt/change/change_block_header.h"
#include "crdt/kv_store/bytes.h"

namespace vorn {

struct ChangesBlock {
  PeerID peer = 0;
  CounterSpan counter_range;
  Lamport lamport_start = 0;
  Lamport lamport_end = 0;
  std::size_t estimated_size = 0;
  bool flushed = false;
  Bytes bytes;
  std::shared_ptr<const ChangeBlockHeader> header;
  // Filled by `parse`; empty until then.
  std::shared_ptr<const std::vector<ChangeMetaEntry>> meta;
  // Filled by `decode_ops`, or from the start for a block built from changes.
  std::shared_ptr<const std::vector<Change>> changes;

  // Header checks beyond the header's own: at least one change and a Lamport end that fits.
  static Result<std::shared_ptr<ChangesBlock>> from_bytes(Bytes bytes);
  // New history: `changes` as `encode_block` takes them, encoded at once so that the store can
  // write them at its next flush.
  static std::shared_ptr<ChangesBlock> from_changes(std::vector<Change> changes, const SharedArena& arena);
  // The stored bytes: those read, or those written for the changes.
  const Bytes& to_bytes() const { return bytes; }
  // Decodes the operations, registering their containers in `arena`; the block is unchanged on
  // failure, and decoding again is a no-op.
  Status decode_ops(const SharedArena& arena);
  // The operation covering `counter`; null when the block does not hold it or its operations are
  // not decoded. Valid while the block lives.
  const ChangeOp* find_op(Counter counter) const;
  bool parsed() const { return meta != nullptr; }
  // Decodes the change meta section; the block is unchanged on failure.
  Status parse();
  std::size_t change_count() const { return header->change_count; }
  // The index of the change holding `counter`, which must lie in `counter_range`.
  std::size_t change_index_of(Counter counter) const;
  // The change holding Lamport `target`, else the last one starting before it; none when every
  // change starts after it.
  std::optional<std::size_t> lamport_lte_index(Lamport target) const;
  // The summary of change i: id, length, Lamport, deps, and (once parsed) timestamp and message.
  ChangeSummary change(std::size_t i) const;
};

}  // namespace vorn
