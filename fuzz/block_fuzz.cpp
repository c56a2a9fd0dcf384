// Decodes arbitrary bytes as a stored table block of every kind and compression, and reads every
// entry of what decodes.
#include <cstddef>
#include <cstdint>

#include "crdt/kv_store/block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const Bytes stored = Bytes::copy({data, size});
  for (bool large : {false, true}) {
    for (CompressionType type : {CompressionType::None, CompressionType::LZ4}) {
      auto block = Block::decode(stored, large, Bytes::from("k"), type);
      if (!block) continue;
      for (std::size_t i = 0; i < (*block)->entry_count(); ++i) {
        (void)(*block)->key_at(i);
        (void)(*block)->value_at(i);
      }
      (void)(*block)->lower_bound(as_bytes("km"));
      (void)(*block)->last_key();
    }
  }
  return 0;
}
