// Reads arbitrary bytes as a stored value (compact form) and as an op value of the kind named by
// the first byte. Whatever the compact reader accepts must write and read back to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crdt/encoding/compact_value.h"
#include "crdt/encoding/op_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);

  ByteCursor c(bytes);
  if (auto v = decode_state_value(c)) {
    std::vector<std::uint8_t> out;
    encode_state_value(*v, out);
    ByteCursor again(out);
    auto back = decode_state_value(again);
    if (!back || !(*back == *v) || !again.empty()) std::abort();
  }
  (void)decode_list_value(bytes, data[0] & 1);
  (void)decode_map_value_entries(bytes);

  const std::vector<InternalString> keys = {"a", "key of eight+", ""};
  ByteCursor oc(bytes);
  if (auto v = read_op_value(value_type_from_byte(data[0]), oc, keys, 7, data[0])) {
    KeyRegister reg;
    for (const auto& k : keys) reg.index_of(k);
    std::vector<std::uint8_t> out;
    write_op_value(out, *v, reg);
    (void)debug_text(*v);
  }
  return 0;
}
