// The seal: the one byte format of everything sealed end to end ("TWE", version 1, the sealing
// key's id, a 24-byte nonce, XChaCha20-Poly1305 ciphertext and tag). The associated data under
// the cipher is the seal's first 20 bytes followed by the caller's own, so a seal cannot be
// moved to another key id or another caller's context without failing to open.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/secret_bytes.h"

namespace tw::core {

// Plaintexts of this many bytes or more are refused before anything is allocated: the cipher's
// block counter would wrap past this point.
inline constexpr uint64_t kSealPlaintextLimit = (uint64_t{1} << 38) - 64;
inline constexpr size_t kSealNonceSize = 24;
using SealNonce = std::array<uint8_t, kSealNonceSize>;

// The seal of the plaintext under the key, named by key_id, with a fresh nonce drawn from the
// system's random source for every call. Errors: NotSealed "too long to seal", NoRandom.
std::expected<std::vector<uint8_t>, E2eError> seal_blob(std::span<const uint8_t, 32> key, const KeyId& key_id,
                                                        std::span<const uint8_t> plaintext,
                                                        std::span<const uint8_t> associated_data);

// The plaintext of a seal, checked in this order: the magic, the version, the length (the
// header checks of split_sealed_blob), the key id (AnotherKey with the seal's id as found, before
// any decryption), then the tag (DoesNotOpen). No decrypted byte leaves on a failure.
std::expected<std::vector<uint8_t>, E2eError> open_blob(std::span<const uint8_t, 32> key, const KeyId& expected,
                                                        std::span<const uint8_t> seal,
                                                        std::span<const uint8_t> associated_data);

// open_blob over the caller's own copy of the seal: the plaintext is decrypted in place over the
// ciphertext and is the returned part of `seal`; the same checks, in the same order, and the same
// errors. On a failure no decrypted byte is left in the buffer.
std::expected<std::span<const uint8_t>, E2eError> open_blob_in_place(std::span<const uint8_t, 32> key,
                                                                     const KeyId& expected, std::span<uint8_t> seal,
                                                                     std::span<const uint8_t> associated_data);

// The associated data under the cipher begins with this many bytes of the seal's own head.
inline constexpr size_t kSealAadHeadSize = 20;

// A seal whose head passed open_blob's header checks (magic, version, length), with the key id
// it names: for a caller that picks its key by that id and then opens the seal with
// open_headed_in_place, so the head is read once.
struct HeadedSeal {
  KeyId key_id{};
  std::span<uint8_t> bytes;
};
std::expected<HeadedSeal, E2eError> read_seal_head(std::span<uint8_t> seal);

// open_blob_in_place of a seal whose head was read, under the key of the id it names (a key of
// another id fails the tag: the id is part of the associated data). `aad` is kSealAadHeadSize
// free bytes and then the caller's associated data; the seal's head is written into the free
// bytes, so the cipher reads one run without a copy. Errors: DoesNotOpen.
std::expected<std::span<const uint8_t>, E2eError> open_headed_in_place(std::span<const uint8_t, 32> key,
                                                                       const HeadedSeal& seal,
                                                                       std::span<uint8_t> aad);

// open_blob for a seal whose plaintext is key material: the opened bytes are wiped when they go.
std::expected<SecretBuffer, E2eError> open_blob_secret(std::span<const uint8_t, 32> key, const KeyId& expected,
                                                     std::span<const uint8_t> seal,
                                                     std::span<const uint8_t> associated_data);

// The cipher under the seal: the ciphertext followed by the 16-byte tag, or NotSealed "too long
// to seal". The caller supplies a nonce it never uses twice with the key; every program path
// seals through seal_blob instead.
std::expected<std::vector<uint8_t>, E2eError> xchacha20poly1305_seal(
    std::span<const uint8_t, 32> key, std::span<const uint8_t, kSealNonceSize> nonce,
    std::span<const uint8_t> plaintext, std::span<const uint8_t> associated_data);
// The plaintext, or nothing on a bad tag or an input shorter than the tag.
std::optional<std::vector<uint8_t>> xchacha20poly1305_open(std::span<const uint8_t, 32> key,
                                                           std::span<const uint8_t, kSealNonceSize> nonce,
                                                           std::span<const uint8_t> sealed,
                                                           std::span<const uint8_t> associated_data);

// Fills the bytes from the system's random source; NoRandom when it cannot give them.
std::expected<void, E2eError> fill_random(std::span<uint8_t> out);

}  // namespace tw::core
