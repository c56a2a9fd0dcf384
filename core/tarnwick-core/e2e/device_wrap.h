// Sealing bytes to one X25519 public key: an ephemeral key pair is drawn for every wrap, the
// shared secret gives the sealing key, and both public keys are bound into the seal, so a wrap
// opens only for the holder of the recipient's secret and only as made.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/secret_bytes.h"

namespace tw::core {

// An X25519 secret and its public key; the secret is wiped with the value.
struct ReceiveKeyPair {
  Secret32 secret;
  PublicKey32 public_key{};
};

// The pair of a secret: its public key is X25519 of the secret with the base point.
ReceiveKeyPair receive_key_pair(const Secret32& secret);
// A new pair from the system's random source; NoRandom when it fails.
std::expected<ReceiveKeyPair, E2eError> new_receive_key_pair();

// X25519 of a secret and a public key; CannotReceive when the result is all zero (a public key
// of small order).
std::expected<Secret32, E2eError> x25519_shared(const Secret32& secret, const PublicKey32& public_key);

// The wrap of `payload` for `recipient` made with the given ephemeral secret: the seal's
// associated data is the ephemeral public key, the recipient and then `aad`. The seal's nonce is
// drawn inside (NoRandom); CannotReceive for a recipient of small order.
std::expected<DeviceWrap, E2eError> seal_device_wrap(const Secret32& ephemeral_secret, std::span<const uint8_t> payload,
                                                     const PublicKey32& recipient, std::span<const uint8_t> aad);

// seal_device_wrap with an ephemeral secret drawn from the system's random source.
std::expected<DeviceWrap, E2eError> wrap_to_key(std::span<const uint8_t> payload, const PublicKey32& recipient,
                                                std::span<const uint8_t> aad);

// The payload, or: UnknownVersion for a wrap of another format, SentElsewhere when the wrap is
// for another public key (before any computation), CannotReceive, or the seal's own errors.
std::expected<SecretBuffer, E2eError> open_device_wrap(const DeviceWrap& wrap, const ReceiveKeyPair& pair,
                                                       std::span<const uint8_t> aad);

}  // namespace tw::core
