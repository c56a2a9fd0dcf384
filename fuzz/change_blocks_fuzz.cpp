// Reads arbitrary bytes as an encoded change block: its ranges, its header, its change meta, the
// store's block record built from it, and its changes with their operations, which are written
// back when they decode, both at once and from a block holding only those changes.
#include <cstddef>
#include <cstdint>

#include "crdt/change/block_body.h"
#include "crdt/oplog/change_store/changes_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)decode_block_ranges(bytes);
  if (auto block = read_encoded_block(bytes)) {
    (void)decode_block_header(*block);
    (void)decode_change_meta(block->change_meta, block->n_changes);
  }
  if (auto record = ChangesBlock::from_bytes(Bytes::copy(bytes))) {
    if ((*record)->parse()) {
      for (std::size_t i = 0; i < (*record)->change_count(); ++i) (void)(*record)->change(i);
    }
  }
  SharedArena arena;
  if (auto record = ChangesBlock::from_bytes(Bytes::copy(bytes))) {
    if ((*record)->decode_ops(arena)) (void)(*record)->find_op((*record)->counter_range.start);
  }
  if (auto changes = decode_block(bytes, arena)) {
    const auto written = encode_block(*changes, arena);
    // The same changes held as a block of new history answer as the bytes do.
    const auto lazy = ChangesBlock::from_changes(*changes, arena);
    if (lazy->to_bytes().to_vector() != written) __builtin_trap();
    (void)lazy->dag_nodes();
    (void)lazy->lamport_lte_index(lazy->lamport_start);
  }
  return 0;
}
