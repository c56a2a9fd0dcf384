#include "core/tarnwick-core/e2e/kdf.h"

#include <gtest/gtest.h>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/crypto_vectors_test_support.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {
namespace {

using crypto_vectors::hex_bytes;

// derive_key gives 32 bytes, the first 32 of the RFC's longer outputs (HKDF's output of a
// length is the prefix of any longer one).
TEST(DeriveKey, Rfc5869Sha256CasesOneToThree) {
  const auto cases = crypto_vectors::key_value_cases(crypto_vectors::kDebianVectors / "KDF/rfc-5869-HKDF-SHA256.txt");
  if (cases.size() < 3) GTEST_SKIP() << "missing the RFC 5869 vectors of python3-cryptography-vectors";
  for (size_t i = 0; i < 3; ++i) {
    const auto& c = cases[i];
    const auto ikm = hex_bytes(c.at("IKM"));
    const auto salt = hex_bytes(c.at("salt"));
    const auto info = hex_bytes(c.at("info"));
    const std::string okm = c.at("OKM");
    ASSERT_GE(okm.size(), 64u);
    EXPECT_EQ(to_hex(derive_key(salt, ikm, {info}).bytes), okm.substr(0, 64)) << "case " << i + 1;
    // The info parts are joined without separators, wherever the split falls.
    const std::span<const uint8_t> whole(info);
    const size_t cut = info.size() / 3;
    EXPECT_EQ(derive_key(salt, ikm, {whole.first(cut), whole.subspan(cut)}), derive_key(salt, ikm, {info}));
  }
}

TEST(DeriveKey, KeyIdIsTheKeyIdLabelDerivationCutTo16Bytes) {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  const WipedKey full = derive_key(platform::as_bytes(kKeyIdLabel), key);
  const KeyId id = key_id(key);
  EXPECT_TRUE(std::equal(id.begin(), id.end(), full.bytes.begin()));
  // Pins the key-id label: ids of derived keys must be the same on every device.
  EXPECT_EQ(key_id_hex(id), "9409aa59f2f5d0a7519cf58d9af2efda");
  key[0] ^= 1;
  EXPECT_NE(key_id(key), id);
}

TEST(WipedKey, WipeZeroesTheBytes) {
  std::array<uint8_t, 32> raw{};
  raw.fill(0xee);
  WipedKey key(raw);
  EXPECT_EQ(key.bytes, raw);
  wipe_bytes(key.bytes);
  EXPECT_EQ(key.bytes, (std::array<uint8_t, 32>{}));
}

}  // namespace
}  // namespace tw::core
