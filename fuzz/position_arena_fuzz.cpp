// Reads arbitrary bytes as a position arena and expands it. Expanded positions written again
// must read back to the same positions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crdt/encoding/position_arena.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  auto rows = decode_position_arena(std::span<const std::uint8_t>(data, size));
  if (!rows) return 0;
  auto positions = expand_position_arena(*rows);
  if (!positions) return 0;
  auto again = decode_position_arena(encode_position_arena(*positions));
  if (!again) std::abort();
  auto back = expand_position_arena(*again);
  if (!back || *back != *positions) std::abort();
  return 0;
}
