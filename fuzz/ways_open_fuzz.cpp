// Reads arbitrary bytes as a record of ways in, as they arrive from other devices, and tries the
// words, words-key and device openers on it with fixed secrets: every outcome is a root key of
// the record's id or an error, never a crash. The password openers are left out: their cost is
// the Argon2 settings the input names, bounded by the range check but far too slow to fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/ways.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  auto ways = ways_in_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!ways) return 0;
  static const WordsBits words = [] {
    WordsBits bits;
    for (size_t i = 0; i < bits.size(); ++i) bits.bytes[i] = static_cast<uint8_t>(i);
    return bits;
  }();
  static const ReceiveKeyPair device = [] {
    Secret32 secret;
    for (size_t i = 0; i < secret.bytes.size(); ++i) secret.bytes[i] = static_cast<uint8_t>(0x40 + i);
    return receive_key_pair(secret);
  }();
  auto check = [&](const std::expected<RootKey, E2eError>& root) {
    if (root && root->id != ways->root_key_id) std::abort();
  };
  check(open_words_way(*ways, words));
  check(open_words_key_way(*ways, words));
  for (const DeviceWay& way : ways->devices) check(open_device_way(*ways, way.device_id, device));
  check(open_device_way(*ways, "pc1", device));
  return 0;
}
