// Reads arbitrary bytes as each column strategy, as a table of columns and as frontiers.
#include <cstddef>
#include <cstdint>

#include "crdt/columnar/strategies.h"
#include "crdt/version/frontiers.h"

// Gives the same payload to each decoder in turn and drops the results, so a refused input passes
// and only a fault counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size == 0) return 0;
  // Count asked for, 0 to 255, whatever the payload's length: 7 asks for seven values, and the
  // table reader gets 7 % 4 = 3.
  const std::size_t n = data[0];
  // Empty for a one-byte input.
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  (void)rle_decode_n<std::uint64_t>(bytes, n);
  (void)rle_decode_n<std::uint8_t>(bytes, n);
  (void)delta_rle_decode_n<std::uint32_t>(bytes, n);
  (void)delta_rle_decode_n<std::int64_t>(bytes, n);
  (void)delta_of_delta_decode_n(bytes, n);
  (void)delta_of_delta_decode_n_u32(bytes, n);
  (void)bool_rle_decode_n(bytes, n);
  (void)read_column_table(bytes, n % 4, true);
  (void)Frontiers::decode(bytes);
  return 0;
}
