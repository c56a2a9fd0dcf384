// The byte layouts the end-to-end seals depend on, the same on every device: the digest that
// covers a key ring's sealed unit keys, the associated data under which that digest and each unit
// key are sealed, and the reading of a sealed blob's header ("TWE", version 1, key id, nonce,
// ciphertext with its tag).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/sealed_key_ring.h"

namespace tw::core {

// The domain-separation prefixes of the ring digest and ring seal, and of each unit key seal.
inline constexpr std::string_view kKeyRingLabel = "tarnwick/e2e/v1/key-ring/";
inline constexpr std::string_view kUnitKeyLabel = "tarnwick/e2e/v1/unit-key/";
static_assert(kKeyRingLabel.size() == 25 && kUnitKeyLabel.size() == 25);

inline constexpr size_t kSealHeaderSize = 44;  // magic, version, key id, nonce
inline constexpr size_t kSealTagSize = 16;
inline constexpr size_t kSealMinSize = kSealHeaderSize + kSealTagSize;

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 over the label, the unit count and each unit's kind, generation, retired flag, key id,
// id and wrapped key, in list order.
Sha256Digest key_ring_digest(std::span<const SealedUnit> units);
// 54 bytes: the label, the byte 1, epoch, revision, root key id.
std::vector<uint8_t> key_ring_seal_aad(uint32_t epoch, uint64_t revision, const KeyId& root_key_id);
// 62 + n bytes: the label, epoch, revision, kind byte, generation, key id, the unit id's length and bytes.
std::vector<uint8_t> unit_key_seal_aad(uint32_t epoch, uint64_t revision, UnitKind kind, uint32_t generation,
                                       const KeyId& key_id, std::string_view unit);

struct SealedBlobParts {
  KeyId key_id{};
  std::array<uint8_t, 24> nonce{};
  std::vector<uint8_t> sealed;  // ciphertext and tag
};
// The header checks, in order: the magic (NotSealed "it does not start with TWE"), the version
// (UnknownVersion), the length (NotSealed "it is cut short").
std::expected<SealedBlobParts, E2eError> split_sealed_blob(std::span<const uint8_t> blob);
// The same checks, copying nothing but the key id.
std::expected<KeyId, E2eError> sealed_blob_key_id(std::span<const uint8_t> blob);

}  // namespace tw::core
