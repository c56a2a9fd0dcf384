/*
 * Holds the ways in to a root key to exact bytes written out as constants. Both tests use one root
 * key made of counting bytes. The first seals it under the words with a fixed nonce, compares the
 * hex and opens that hex again, then compares two derived public keys and a device way's
 * associated data. The second opens a stored wrap. Nothing random enters, so a mismatch means that
 * a derivation, a label or a layout changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/crypto_vectors_test_support.h"
#include "core/tarnwick-core/e2e/seal_test_hook.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {
namespace {

// `hex` must give at least N bytes, because the copy takes N without looking at the length; bytes
// after the first N are ignored.
template <size_t N>
std::array<uint8_t, N> ways_golden_array(std::string_view hex) {
  auto bytes = crypto_vectors::hex_bytes(hex);
  std::array<uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.begin() + N, out.begin());
  return out;
}

RootKey ways_golden_root() {
  RootKey root;
  for (size_t i = 0; i < 32; ++i) root.key[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < 16; ++i) root.id[i] = static_cast<uint8_t>(0x10 + i);
  return root;
}

std::vector<uint8_t> ways_golden_payload() {
  RootKey root = ways_golden_root();
  std::vector<uint8_t> out(root.id.begin(), root.id.end());
  out.insert(out.end(), root.key.begin(), root.key.end());
  return out;
}

constexpr std::string_view kGoldenWords =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Other devices and the app compute these same bytes: a change to a label, a kind text or a
// layout of the ways shows here first.
TEST(WaysGolden, PinnedBytesOfTheWays) {
  const RootKey root = ways_golden_root();
  const WordsBits words = *recovery_words_to_bits(kGoldenWords);

  // The words way: the words wrapping key and its derived id, the way associated data of the
  // words kind, a fixed nonce.
  WipedKey wrapping =
      derive_key(platform::as_bytes(kRecoveryWordsLabel), words.span(), {platform::as_bytes(kRootWrappingKeyLabel)});
  // The nonce counts from 00 to 17 in hex and can be read in the pinned text after its first 20
  // bytes (4 of head, 16 of key id). A random nonce would give other bytes on each run.
  SealNonce nonce{};
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(i);
  auto sealed = seal_test_hook::seal_blob_with_nonce(wrapping.span(), key_id(wrapping.span()), nonce, ways_golden_payload(),
                                                     way_aad(kWordsWayKind, root.id));
  ASSERT_TRUE(sealed.has_value());
  const std::string words_way =
      "54574501cf7f02e6e12a782d5ac3fb7aede9ac2a000102030405060708090a0b0c0d0e0f1011121314151617215b58eaa5121b417c"
      "6251b38fd41269f44e48104e077f1dcc4153b97a979552e55e854933e43d12da588497666758adcc6596f7f819b8ee5e7fb78ed33f"
      "4636";
  EXPECT_EQ(to_hex(*sealed), words_way);
  WaysIn ways;
  ways.root_key_id = root.id;
  // The opener is given the pinned text and not the bytes sealed above, so this also shows that
  // data stored earlier still opens.
  ways.words = WordsWay{crypto_vectors::hex_bytes(words_way)};
  auto opened = open_words_way(ways, words);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(opened->key, root.key);

  EXPECT_EQ(to_hex(words_receive_key(words).public_key),
            "873f559d46fd9a5313bd429b738e39c04aac8b9a445b15598a25e7ae3c3e2110");
  const Salt16 salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(to_hex(password_receive_key("correct horse", salt, PasswordParams{19'456, 2, 1})->public_key),
            "8126275f97d59f7eb15aaadedbd1d0656cf4f9937f9ddf8917c175200999ee0e");
  // 58 bytes: the 25-byte label, the length 6 in 4 bytes, "device", the 16-byte root key id (10 to
  // 1f), the length 3 in 4 bytes, and "pc1".
  EXPECT_EQ(to_hex(device_way_aad(root.id, "pc1")),
            "7461726e7769636b2f6532652f76312f726f6f742d6b65792f00000006646576696365101112131415161718191a1b1c1d"
            "1e1f00000003706331");
}

// A device wrap made once and kept: it must go on opening, which pins the wrap's key derivation
// and associated data.
TEST(WaysGolden, AKeptDeviceWrapOpens) {
  const RootKey root = ways_golden_root();
  Secret32 secret;
  for (size_t i = 0; i < 32; ++i) secret.bytes[i] = static_cast<uint8_t>(0x40 + i);
  const ReceiveKeyPair pair = receive_key_pair(secret);
  WaysIn ways;
  ways.root_key_id = root.id;
  DeviceWay way;
  way.device_id = "pc1";
  way.wrap.ephemeral = ways_golden_array<32>("a6a5e2e5f900664c81620220fd35e38c770ae9e306ff1edf71e039970d619d71");
  // The recipient comes from the pair made of the secret 40 to 5f, so the wrap names the key that
  // opens it. The id "pc1" set above is part of the associated data and must stay as it is.
  way.wrap.recipient = pair.public_key;
  way.wrap.sealed = crypto_vectors::hex_bytes(
      "54574501c92864b583c520c5a98d0d24d8c349dfc7db996f186952c8bd8060ed3eba4cc741c84d9412e76c673b9593a4af7dfeb1ce"
      "b6918e01f9b77b381d7713769a2ec591dbf6bb111e3a8e6b41f1c0a6ec34d4663437ddaff9754bb88dad4f9b4e9ab0f741018f1a00"
      "a470");
  ways.devices.push_back(way);
  auto opened = open_device_way(ways, "pc1", pair);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(opened->key, root.key);
}

}  // namespace
}  // namespace tw::core
