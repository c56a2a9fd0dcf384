// Reads arbitrary bytes as a stored text state. Whatever the decoder accepts must write back to
// bytes that decode again to the same bytes, both from the loaded form and from the built rope.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crdt/container/richtext/richtext_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  auto state = decode_richtext_state(std::span<const std::uint8_t>(data, size));
  if (!state) return 0;
  std::vector<std::uint8_t> loaded;
  encode_richtext_snapshot(*state, loaded);
  (void)state->len(PosType::Utf16);  // builds the rope and its style ranges
  std::vector<std::uint8_t> built;
  encode_richtext_snapshot(*state, built);
  if (built != loaded) std::abort();
  auto again = decode_richtext_state(loaded);
  if (!again) std::abort();
  std::vector<std::uint8_t> twice;
  encode_richtext_snapshot(*again, twice);
  if (twice != loaded) std::abort();
  return 0;
}
