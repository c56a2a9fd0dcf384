#include "core/tarnwick-core/e2e/seal.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/tarnwick-core/e2e/kdf.h"
#include "core/tarnwick-core/e2e/seal_helpers.h"
#include "core/tarnwick-core/e2e/seal_test_hook.h"
#include "core/tarnwick-core/storage/sodium_ready.h"

namespace tw::core {
namespace {

constexpr size_t kSealPrefixSize = 20;  // magic, version, key id: the head of the associated data
constexpr uint8_t kSealVersion = 1;
static_assert(kSealHeaderSize == kSealPrefixSize + kSealNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kSealNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kSealTagSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);
// libsodium stops the program on a longer message, so the refusal must come first.
static_assert(kSealPlaintextLimit <= crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX);

E2eError too_long_to_seal() { return E2eError::not_sealed("too long to seal"); }

// The seal's own head, then the caller's associated data, as one run of bytes for the cipher.
std::vector<uint8_t> seal_aad(std::span<const uint8_t> prefix, std::span<const uint8_t> caller_aad) {
  std::vector<uint8_t> aad(prefix.size() + caller_aad.size());
  std::copy(prefix.begin(), prefix.end(), aad.begin());
  std::copy(caller_aad.begin(), caller_aad.end(), aad.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
  return aad;
}

void encrypt_into(uint8_t* out, std::span<const uint8_t, 32> key, const uint8_t* nonce,
                  std::span<const uint8_t> plaintext, std::span<const uint8_t> aad) {
  crypto_aead_xchacha20poly1305_ietf_encrypt(out, nullptr, plaintext.data(), plaintext.size(), aad.data(),
                                             aad.size(), nullptr, nonce, key.data());
}

// Lays out the head, then seals into the same buffer; the nonce is written by `put_nonce`.
template <typename PutNonce>
std::expected<std::vector<uint8_t>, E2eError> seal_with(std::span<const uint8_t, 32> key, const KeyId& key_id,
                                                        std::span<const uint8_t> plaintext,
                                                        std::span<const uint8_t> associated_data,
                                                        PutNonce put_nonce) {
  if (plaintext.size() >= kSealPlaintextLimit) return std::unexpected(too_long_to_seal());
  std::vector<uint8_t> out(kSealMinSize + plaintext.size());
  std::memcpy(out.data(), "TWE", 3);
  out[3] = kSealVersion;
  std::copy(key_id.begin(), key_id.end(), out.begin() + 4);
  if (auto put = put_nonce(std::span<uint8_t, kSealNonceSize>(out.data() + kSealPrefixSize, kSealNonceSize));
      !put) {
    return std::unexpected(put.error());
  }
  const auto aad = seal_aad(std::span(out).first(kSealPrefixSize), associated_data);
  encrypt_into(out.data() + kSealHeaderSize, key, out.data() + kSealPrefixSize, plaintext, aad);
  return out;
}

}  // namespace

std::expected<void, E2eError> fill_random(std::span<uint8_t> out) {
  if (!sodium_ready()) return std::unexpected(E2eError::of(E2eError::Kind::NoRandom));
  randombytes_buf(out.data(), out.size());
  return {};
}

std::expected<std::vector<uint8_t>, E2eError> seal_blob(std::span<const uint8_t, 32> key, const KeyId& key_id,
                                                        std::span<const uint8_t> plaintext,
                                                        std::span<const uint8_t> associated_data) {
  return seal_with(key, key_id, plaintext, associated_data,
                   [](std::span<uint8_t, kSealNonceSize> nonce) { return fill_random(nonce); });
}

namespace {

// The ciphertext and tag of `seal`, whose head was checked, opened into `plain` (room for the
// plaintext; it may be the seal's own ciphertext, for opening in place) under the whole
// associated data `aad`, the seal's head included.
std::expected<void, E2eError> decrypt_checked(std::span<const uint8_t, 32> key, std::span<const uint8_t> seal,
                                              std::span<const uint8_t> aad, uint8_t* plain) {
  // No sealer makes one this long, and libsodium would stop the program on it.
  if (seal.size() - kSealMinSize >= kSealPlaintextLimit) return std::unexpected(E2eError::of(E2eError::Kind::DoesNotOpen));
  sodium_ready();
  const auto body = seal.subspan(kSealHeaderSize);
  // libsodium checks the tag before it decrypts anything, and clears the output on a failure, so
  // a failure releases no plaintext.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain, nullptr, nullptr, body.data(), body.size(), aad.data(),
                                                 aad.size(), seal.data() + kSealPrefixSize, key.data()) != 0) {
    return std::unexpected(E2eError::of(E2eError::Kind::DoesNotOpen));
  }
  return {};
}

// open_blob's checks, then the seal opened into `plain` as decrypt_checked does.
std::expected<void, E2eError> open_checked(std::span<const uint8_t, 32> key, const KeyId& expected,
                                           std::span<const uint8_t> seal, std::span<const uint8_t> associated_data,
                                           uint8_t* plain) {
  auto found = sealed_blob_key_id(seal);
  if (!found) return std::unexpected(found.error());
  if (*found != expected) return std::unexpected(E2eError::another_key(expected, *found));
  // The seal's head was just checked to be "TWE", 1 and the expected id: the associated data of
  // sealing under that id. A line's or a part's fits on the stack.
  const auto prefix = seal.first(kSealPrefixSize);
  std::array<uint8_t, 256> small;
  std::vector<uint8_t> large;
  std::span<const uint8_t> aad;
  if (prefix.size() + associated_data.size() <= small.size()) {
    std::copy(prefix.begin(), prefix.end(), small.begin());
    std::copy(associated_data.begin(), associated_data.end(), small.begin() + kSealPrefixSize);
    aad = std::span(small).first(prefix.size() + associated_data.size());
  } else {
    large = seal_aad(prefix, associated_data);
    aad = large;
  }
  return decrypt_checked(key, seal, aad, plain);
}

}  // namespace

std::expected<std::vector<uint8_t>, E2eError> open_blob(std::span<const uint8_t, 32> key, const KeyId& expected,
                                                        std::span<const uint8_t> seal,
                                                        std::span<const uint8_t> associated_data) {
  // Room only for a seal that can pass the checks; any other fails them before the cipher runs.
  const bool sized = seal.size() >= kSealMinSize && seal.size() - kSealMinSize < kSealPlaintextLimit;
  std::vector<uint8_t> plain(sized ? seal.size() - kSealMinSize : 0);
  if (auto opened = open_checked(key, expected, seal, associated_data, plain.data()); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return plain;
}

std::expected<std::span<const uint8_t>, E2eError> open_blob_in_place(std::span<const uint8_t, 32> key,
                                                                     const KeyId& expected, std::span<uint8_t> seal,
                                                                     std::span<const uint8_t> associated_data) {
  if (auto opened = open_checked(key, expected, seal, associated_data, seal.data() + kSealHeaderSize); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return std::span<const uint8_t>(seal).subspan(kSealHeaderSize, seal.size() - kSealMinSize);
}

std::expected<HeadedSeal, E2eError> read_seal_head(std::span<uint8_t> seal) {
  auto id = sealed_blob_key_id(seal);
  if (!id) return std::unexpected(std::move(id.error()));
  return HeadedSeal{*id, seal};
}

std::expected<std::span<const uint8_t>, E2eError> open_headed_in_place(std::span<const uint8_t, 32> key,
                                                                       const HeadedSeal& seal,
                                                                       std::span<uint8_t> aad) {
  static_assert(kSealAadHeadSize == kSealPrefixSize);
  // A head read by read_seal_head always passes these; a record filled by hand may not.
  if (aad.size() < kSealPrefixSize || seal.bytes.size() < kSealMinSize) {
    return std::unexpected(E2eError::of(E2eError::Kind::DoesNotOpen));
  }
  std::copy_n(seal.bytes.begin(), kSealPrefixSize, aad.begin());
  if (auto opened = decrypt_checked(key, seal.bytes, aad, seal.bytes.data() + kSealHeaderSize); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return std::span<const uint8_t>(seal.bytes).subspan(kSealHeaderSize, seal.bytes.size() - kSealMinSize);
}

std::expected<SecretBuffer, E2eError> open_blob_secret(std::span<const uint8_t, 32> key, const KeyId& expected,
                                                     std::span<const uint8_t> seal,
                                                     std::span<const uint8_t> associated_data) {
  auto plain = open_blob(key, expected, seal, associated_data);
  if (!plain) return std::unexpected(std::move(plain.error()));
  return SecretBuffer(std::move(*plain));
}

std::expected<std::vector<uint8_t>, E2eError> xchacha20poly1305_seal(
    std::span<const uint8_t, 32> key, std::span<const uint8_t, kSealNonceSize> nonce,
    std::span<const uint8_t> plaintext, std::span<const uint8_t> associated_data) {
  if (plaintext.size() >= kSealPlaintextLimit) return std::unexpected(too_long_to_seal());
  sodium_ready();
  std::vector<uint8_t> out(plaintext.size() + kSealTagSize);
  encrypt_into(out.data(), key, nonce.data(), plaintext, associated_data);
  return out;
}

std::optional<std::vector<uint8_t>> xchacha20poly1305_open(std::span<const uint8_t, 32> key,
                                                           std::span<const uint8_t, kSealNonceSize> nonce,
                                                           std::span<const uint8_t> sealed,
                                                           std::span<const uint8_t> associated_data) {
  if (sealed.size() < kSealTagSize || sealed.size() - kSealTagSize >= kSealPlaintextLimit) return std::nullopt;
  sodium_ready();
  std::vector<uint8_t> plain(sealed.size() - kSealTagSize);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                 associated_data.data(), associated_data.size(), nonce.data(),
                                                 key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

namespace seal_test_hook {

std::expected<std::vector<uint8_t>, E2eError> seal_blob_with_nonce(std::span<const uint8_t, 32> key,
                                                                   const KeyId& key_id,
                                                                   std::span<const uint8_t, kSealNonceSize> nonce,
                                                                   std::span<const uint8_t> plaintext,
                                                                   std::span<const uint8_t> associated_data) {
  return seal_with(key, key_id, plaintext, associated_data,
                   [nonce](std::span<uint8_t, kSealNonceSize> out) -> std::expected<void, E2eError> {
                     std::copy(nonce.begin(), nonce.end(), out.begin());
                     return {};
                   });
}

}  // namespace seal_test_hook
}  // namespace tw::core
