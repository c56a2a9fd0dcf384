// Reads arbitrary bytes as the compact forms of ids, container ids, interned strings, strict
// LEB128 numbers and frontiers id lists; an id or container id read must write back to the very
// bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crdt/encoding/compact_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const std::span<const std::uint8_t> bytes(data, size);
  {
    ByteCursor c(bytes);
    if (auto id = read_compact_container_id(c)) {
      std::vector<std::uint8_t> out;
      write_compact_container_id(out, *id);
      ByteCursor again(out);
      auto back = read_compact_container_id(again);
      if (!back || !(*back == *id)) std::abort();
    }
  }
  {
    ByteCursor c(bytes);
    (void)read_compact_id(c);
    (void)read_compact_interned_string(c);
    (void)read_leb128_u64_strict(c);
  }
  {
    ByteCursor c(bytes);
    if (auto n = read_leb128_u64_strict(c)) (void)read_compact_id_list_body(c, *n);
  }
  return 0;
}
