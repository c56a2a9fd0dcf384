/*
 * Checks X25519 and the device wrap from the bottom up: first single scalar multiplications, then
 * a two-sided key exchange, then whole wraps. The X25519 tests compare with published numbers, one
 * set read from a file on the machine and one written inline. The DeviceWrap tests use freshly
 * drawn keys, so they compare relations, kinds and texts, not fixed sealed bytes. Results are
 * asserted to hold a value before they are dereferenced, and to hold none before error() is read.
 */
#include "core/tarnwick-core/e2e/device_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/e2e/crypto_vectors_test_support.h"

namespace tw::core {
namespace {

// Takes at most 32 bytes: longer input is cut and shorter input is filled with zeros at the end. A
// vector of the wrong length therefore does not stop here but shows up as a mismatch in the
// comparison that uses it.
std::array<uint8_t, 32> wrap_test_hex32(std::string_view hex) {
  const auto bytes = crypto_vectors::hex_bytes(hex);
  std::array<uint8_t, 32> out{};
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 32), out.begin());
  return out;
}

// The array is a temporary that lives until the end of this expression, so the span is valid only
// while the Secret32 is being constructed.
Secret32 wrap_test_secret(std::string_view hex) { return Secret32(std::span<const uint8_t, 32>(wrap_test_hex32(hex))); }

// The scalar-multiplication cases of the RFC, as the vectors package keeps them.
TEST(X25519, PublishedScalarMultiplications) {
  const auto file = crypto_vectors::kDebianVectors / "asymmetric/X25519/rfc7748.txt";
  const auto cases = crypto_vectors::key_value_cases(file);
  // A machine without the vectors package skips the test and does not fail it.
  if (cases.empty()) GTEST_SKIP() << "no X25519 vectors at " << file;
  for (const auto& c : cases) {
    auto shared = x25519_shared(wrap_test_secret(c.at("INPUT_SCALAR")), wrap_test_hex32(c.at("INPUT_U")));
    ASSERT_TRUE(shared.has_value()) << c.at("COUNT");
    EXPECT_EQ(shared->bytes, wrap_test_hex32(c.at("OUTPUT_U"))) << "case " << c.at("COUNT");
  }
}

// The Diffie-Hellman example of the RFC: both sides' public keys and their one shared secret.
TEST(X25519, PublishedKeyExchange) {
  auto alice = receive_key_pair(wrap_test_secret("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  auto bob = receive_key_pair(wrap_test_secret("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  EXPECT_EQ(alice.public_key, wrap_test_hex32("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(bob.public_key, wrap_test_hex32("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  // Each side is compared with this published value and not just with the other side: two results
  // that are wrong in the same way would still agree.
  const auto want = wrap_test_hex32("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  auto ab = x25519_shared(alice.secret, bob.public_key);
  auto ba = x25519_shared(bob.secret, alice.public_key);
  ASSERT_TRUE(ab.has_value() && ba.has_value());
  EXPECT_EQ(ab->bytes, want);
  EXPECT_EQ(ba->bytes, want);
}

// Makes one wrap, opens it, then changes one thing at a time and expects a particular error for
// each change.
TEST(DeviceWrap, OpensOnlyForItsRecipientAndAsMade) {
  auto recipient = new_receive_key_pair();
  auto other = new_receive_key_pair();
  ASSERT_TRUE(recipient.has_value() && other.has_value());
  // The text is itself 48 characters long, and the seal adds 60 bytes, so the sealed size checked
  // below is 108.
  const auto payload = crypto_vectors::text_bytes("forty-eight bytes would be a root key and its id");
  const auto aad = crypto_vectors::text_bytes("context");
  auto wrap = wrap_to_key(payload, recipient->public_key, aad);
  ASSERT_TRUE(wrap.has_value()) << wrap.error().text();
  EXPECT_EQ(wrap->v, 1);
  EXPECT_EQ(wrap->recipient, recipient->public_key);
  EXPECT_EQ(wrap->sealed.size(), 60 + payload.size());

  auto opened = open_device_wrap(*wrap, *recipient, aad);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_TRUE(std::ranges::equal(opened->span(), payload));

  // Payload, recipient and associated data are the same as before, so only what is drawn at random
  // can differ.
  auto again = wrap_to_key(payload, recipient->public_key, aad);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->ephemeral, wrap->ephemeral) << "every wrap draws its own ephemeral key";

  DeviceWrap v2 = *wrap;
  v2.v = 2;
  DeviceWrap moved_ephemeral = *wrap;
  // The key comes from another wrap for the same recipient, so it is well formed; only its pairing
  // with this seal is wrong.
  moved_ephemeral.ephemeral = again->ephemeral;
  DeviceWrap changed_seal = *wrap;
  // Flips the lowest bit of the last byte, the smallest change that can be made to the seal.
  changed_seal.sealed.back() ^= 1;
  struct Case {
    const char* name;
    // The wrap and the pair are held by reference, so the locals above must outlive the table.
    const DeviceWrap& wrap;
    const ReceiveKeyPair& pair;
    std::vector<uint8_t> aad;
    std::string error;
  };
  const Case cases[] = {
      {"another recipient's pair", *wrap, *other, aad, "This key was sent to another device."},
      {"format version 2", v2, *recipient, aad,
       "This was sealed in format version 2, which this version of Tarnwick does not know. Update the app."},
      {"other associated data", *wrap, *recipient, crypto_vectors::text_bytes("contexT"),
       "This does not open: the key is wrong or the data was changed."},

      {"a changed tag", changed_seal, *recipient, aad, "This does not open: the key is wrong or the data was changed."},
  };
  // Another ephemeral key gives another sealing key, whose id the seal does not carry.
  auto moved = open_device_wrap(moved_ephemeral, *recipient, aad);
  ASSERT_FALSE(moved.has_value());
  // Only the kind is compared: the text of AnotherKey shows both key ids, and these come from
  // random keys and differ from run to run.
  EXPECT_EQ(moved.error().kind, E2eError::Kind::AnotherKey);
  for (const Case& c : cases) {
    auto result = open_device_wrap(c.wrap, c.pair, c.aad);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().text(), c.error) << c.name;
  }
}

// For the points 0 and 1 X25519 gives all zeros whatever the secret is, so a seal made from that
// result would keep nothing private.
TEST(DeviceWrap, SmallOrderKeysCannotReceive) {
  const PublicKey32 zero{};
  PublicKey32 one{};
  // X25519 keys are little-endian, so setting byte 0 makes the number 1.
  one[0] = 1;
  for (const PublicKey32& bad : {zero, one}) {
    auto wrap = wrap_to_key(crypto_vectors::text_bytes("x"), bad, {});
    ASSERT_FALSE(wrap.has_value());
    EXPECT_EQ(wrap.error().text(), "This device key cannot receive keys.");
  }
  // A wrap whose ephemeral key is of small order fails the same way when opened.
  auto pair = new_receive_key_pair();
  ASSERT_TRUE(pair.has_value());
  DeviceWrap wrap;
  // Built by hand because wrap_to_key refuses such keys. The recipient matches the pair, so
  // opening gets past that check and fails on the shared secret; 60 bytes is the length of a seal
  // with an empty payload.
  wrap.recipient = pair->public_key;
  wrap.ephemeral = zero;
  wrap.sealed.assign(60, 0);
  auto opened = open_device_wrap(wrap, *pair, {});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, E2eError::Kind::CannotReceive);
}

}  // namespace
}  // namespace tw::core
