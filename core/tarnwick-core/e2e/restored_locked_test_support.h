// Keys for the tests of a restored folder's locked part: a root key from a seed, a keys record
// that known recovery words (and, when asked, a known password) open, and locked copies sealed as
// a device of the account seals them.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/kept_seal.h"
#include "core/tarnwick-core/e2e/key_id_text.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/locked_copy.h"
#include "core/tarnwick-core/e2e/recovery_words.h"
#include "core/tarnwick-core/e2e/ways.h"

namespace tw::core::restored_test {

inline constexpr std::string_view kRestoredWords =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
inline constexpr std::string_view kOtherRestoredWords =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline constexpr std::string_view kRestoredPassword = "a long encryption password";

inline RootKey restored_test_root(uint8_t seed) {
  RootKey root;
  for (size_t i = 0; i < root.key.size(); ++i) root.key[i] = static_cast<uint8_t>(seed + 5 * i);
  for (size_t i = 0; i < root.id.size(); ++i) root.id[i] = static_cast<uint8_t>(seed ^ (0x20 + i));
  return root;
}

inline std::string restored_root_hex(const RootKey& root) {
  std::string hex;
  show_key_id(root.id, hex);
  return hex;
}

// A record of `root` whose words way opens with kRestoredWords and, with `with_password`, whose
// password way opens with kRestoredPassword (at the cheapest accepted settings).
inline KeysRecord restored_test_record(const RootKey& root, bool with_password) {
  WaysIn seed;
  seed.words_key = WordsKeyWay{words_receive_key(*recovery_words_to_bits(kRestoredWords)).public_key, {}};
  auto ways = make_key_ways(seed, root);
  EXPECT_TRUE(ways) << ways.error().text();
  KeysRecord record;
  record.ring.root_key_id = root.id;
  if (!ways) return record;
  record.ways = std::move(*ways);
  if (with_password) {
    auto set = set_password_key_way(record.ways, root, kRestoredPassword, PasswordParams{19'456, 2, 1});
    EXPECT_TRUE(set) << set.error().text();
  }
  return record;
}

// `key` sealed under `sealed_under` for `key_id`, naming `root_hex` as its root.
inline LockedCopy restored_test_copy(const RootKey& sealed_under, std::string_view root_hex, std::string_view key_id,
                                     std::span<const uint8_t> key) {
  auto sealed = seal_kept(sealed_under, locked_copy_name(key_id), key);
  EXPECT_TRUE(sealed) << sealed.error().text();
  return LockedCopy{1, "dev-src", std::string(key_id), std::string(root_hex), sealed ? base64_encode(*sealed) : ""};
}

}  // namespace tw::core::restored_test
