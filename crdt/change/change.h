// A change: one transaction's run of operations by one peer, stamped with its first id, Lamport
// time, the heads it was made on and a wall-clock time. Operations are contiguous in counters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crdt/change/change_block_header.h"
#include "crdt/common/ids.h"
#include "crdt/op/change_ops.h"

namespace vorn {

struct Change {
  // Provided, so that a new change is not zero-filled whole before its members are set: a block
  // decodes its changes by the thousand.
  Change() noexcept {}

  ID id;
  Lamport lamport = 0;
  Frontiers deps;
  std::int64_t timestamp = 0;
  std::shared_ptr<const std::string> commit_msg;
  ChangeOps ops;

  // Defined here: the intake and the replay ask for it per change and per operation.
  Counter content_len() const {
    if (ops.empty()) return 0;
    // Summed wide: an operation may end past the largest counter (its counter and length each fit
    // 31 bits, their sum need not). Decoded blocks never hold one; a longer run is held at the
    // largest counter, as `last_id` holds its id.
    return saturating_counter_add(ops.back().counter, std::int64_t{ops.back().atom_len()} - ops.front().counter);
  }
  ID last_id() const;
  // Whether `next` may be merged onto the end of this change.
  bool can_append(const Change& next, std::int64_t interval) const;
  // The counters [from, to) as a new change (offsets from id.counter): a back part depends on
  // the counter before it.
  Change slice(Counter from, Counter to) const;
  // What the block header keeps of it.
  ChangeSummary summary() const;
};

// Bytes an operation is expected to take in an encoded block: what fills a block's budget.
std::size_t estimate_size(const ChangeOp& op);
// The operations' estimates plus 4 per dependency (at least one).
std::size_t estimate_size(const Change& change);

}  // namespace vorn
