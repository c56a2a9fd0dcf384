// For tests: every change one op log holds, decoded into another log's arena from the encoded
// blocks, as a peer receiving them would have them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "crdt/oplog/op_log.h"

namespace vorn {

// Every block `from` stores, each once, peer by peer in counter order.
inline std::vector<Bytes> stored_blocks(OpLog& from) {
  std::vector<Bytes> blocks;
  for (const auto& [peer, end] : from.dag().vv().entries()) {
    auto runs = from.change_store().iter_changes_in_span(IdSpan{peer, {0, end}}, true);
    EXPECT_TRUE(runs.has_value());
    if (!runs) continue;
    const ChangesBlock* last = nullptr;
    for (const ChangesInBlock& run : *runs) {
      if (run.block.get() == last) continue;
      last = run.block.get();
      blocks.push_back(run.block->to_bytes());
    }
  }
  return blocks;
}

inline std::vector<Change> exported_changes(OpLog& from, OpLog& to) {
  std::vector<Change> out;
  for (const Bytes& block : stored_blocks(from)) {
    auto decoded = to.change_store().decode_received_block(block, VersionVector{}, to.arena());
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) continue;
    for (Change& c : *decoded) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace vorn
