// Reads arbitrary bytes as a change block's container table, its operations section and its
// deletion section, and as a record frame of columns; the rows a section yields must write back
// and read again to the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crdt/columnar/record_frame.h"
#include "crdt/encoding/container_table.h"
#include "crdt/encoding/op_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto table = read_container_table(bytes)) {
    const std::vector<PeerID> peers = {1, 2};
    const std::vector<InternalString> keys = {"a"};
    for (const auto& r : *table) (void)decode_container_id(r, peers, keys);
    auto again = read_container_table(write_container_table(*table));
    if (!again || *again != *table) std::abort();
  }
  // Rows are walked, at most a few thousand of them: runs may announce a billion.
  constexpr int kRows = 4096;
  if (auto reader = OpRowReader::open(bytes)) {
    std::vector<OpRow> rows;
    for (int i = 0; i < kRows; ++i) {
      auto row = reader->next();
      if (!row || !*row) break;
      rows.push_back(**row);
    }
    auto again = decode_op_rows(encode_op_rows(rows));
    if (!again || *again != rows) std::abort();
  }
  if (auto reader = DeleteStartRowReader::open(bytes)) {
    std::vector<DeleteStartRow> rows;
    for (int i = 0; i < kRows; ++i) {
      auto row = reader->next();
      if (!row || !*row) break;
      rows.push_back(**row);
    }
    auto again = decode_delete_start_rows(encode_delete_start_rows(rows));
    if (!again || *again != rows) std::abort();
  }
  if (auto cols = read_column_table(bytes, 2, false)) {
    (void)rle_decode_n<std::uint64_t>((*cols)[0], kRows);
    (void)delta_of_delta_decode_n((*cols)[0], kRows);
    (void)bool_rle_decode_n((*cols)[1], kRows);
    (void)delta_rle_decode_n<std::int32_t>((*cols)[1], kRows);
  }
  return 0;
}
