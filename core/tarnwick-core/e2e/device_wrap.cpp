/*
 * Seals a payload so that the holder of one X25519 secret key can open it. The sender combines an
 * ephemeral secret with the recipient's public key, derives a symmetric key from the result and
 * seals the payload under it. The wrap carries the ephemeral public key, from which the recipient
 * reaches the same shared secret and so the same key. Both directions go through the same key and
 * associated-data helpers, so a change to either helper makes existing wraps unreadable.
 */
#include "core/tarnwick-core/e2e/device_wrap.h"

#include <sodium.h>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/storage/sodium_ready.h"

namespace tw::core {
namespace {

// The sealing key of a wrap and its id, from the shared secret and both public keys.
WipedKey device_wrap_key(const Secret32& shared, const PublicKey32& ephemeral, const PublicKey32& recipient) {
  // Sealing and opening must pass the two public keys in this same order, or they derive different
  // keys.
  return derive_key(platform::as_bytes(kDeviceWrapLabel), shared.span(),
                    {platform::as_bytes(kDeviceWrapKeyLabel), std::span<const uint8_t>(ephemeral),
                     std::span<const uint8_t>(recipient)});
}

// The seal's associated data: both public keys, then the caller's.
std::vector<uint8_t> device_wrap_aad(const PublicKey32& ephemeral, const PublicKey32& recipient,
                                     std::span<const uint8_t> aad) {
  std::vector<uint8_t> out;
  // 64 is the two 32-byte public keys; being of fixed length, they leave the caller's data
  // starting at byte 64 whatever it holds.
  out.reserve(64 + aad.size());
  out.insert(out.end(), ephemeral.begin(), ephemeral.end());
  out.insert(out.end(), recipient.begin(), recipient.end());
  out.insert(out.end(), aad.begin(), aad.end());
  return out;
}

}  // namespace

ReceiveKeyPair receive_key_pair(const Secret32& secret) {
  sodium_ready();
  ReceiveKeyPair pair;
  pair.secret = secret;
  crypto_scalarmult_base(pair.public_key.data(), pair.secret.bytes.data());
  return pair;
}

std::expected<ReceiveKeyPair, E2eError> new_receive_key_pair() {
  Secret32 secret;
  if (auto filled = fill_random(secret.bytes); !filled) return std::unexpected(filled.error());
  return receive_key_pair(secret);
}

std::expected<Secret32, E2eError> x25519_shared(const Secret32& secret, const PublicKey32& public_key) {
  sodium_ready();
  Secret32 shared;
  // The library refuses (and we check again) an all-zero result: the peer key is of small
  // order and the "shared" secret would be known to anyone.
  if (crypto_scalarmult(shared.data(), secret.bytes.data(), public_key.data()) != 0 ||
      sodium_is_zero(shared.bytes.data(), shared.bytes.size()) == 1)
    return std::unexpected(E2eError::of(E2eError::Kind::CannotReceive));
  return shared;
}

std::expected<DeviceWrap, E2eError> seal_device_wrap(const Secret32& ephemeral_secret, std::span<const uint8_t> payload,
                                                     const PublicKey32& recipient, std::span<const uint8_t> aad) {
  // The public half is computed from the secret here, so the key stored in the wrap matches the
  // one used for the exchange.
  ReceiveKeyPair ephemeral = receive_key_pair(ephemeral_secret);
  auto shared = x25519_shared(ephemeral.secret, recipient);
  if (!shared) return std::unexpected(shared.error());
  WipedKey key = device_wrap_key(*shared, ephemeral.public_key, recipient);
  auto sealed = seal_blob(key.span(), key_id(key.span()), payload,
                          device_wrap_aad(ephemeral.public_key, recipient, aad));
  if (!sealed) return std::unexpected(sealed.error());
  DeviceWrap wrap;
  wrap.v = 1;
  wrap.ephemeral = ephemeral.public_key;
  wrap.recipient = recipient;
  wrap.sealed = std::move(*sealed);
  return wrap;
}

std::expected<DeviceWrap, E2eError> wrap_to_key(std::span<const uint8_t> payload, const PublicKey32& recipient,
                                                std::span<const uint8_t> aad) {
  // A new secret for each call gives two wraps of the same payload to the same recipient different
  // keys.
  Secret32 ephemeral;
  if (auto filled = fill_random(ephemeral.bytes); !filled) return std::unexpected(filled.error());
  return seal_device_wrap(ephemeral, payload, recipient, aad);
}

std::expected<SecretBuffer, E2eError> open_device_wrap(const DeviceWrap& wrap, const ReceiveKeyPair& pair,
                                                       std::span<const uint8_t> aad) {
  if (wrap.v != 1) return std::unexpected(E2eError::unknown_version(wrap.v));
  // Checked before any key work, so a wrap for another key is reported as such and not as a failed
  // opening.
  if (wrap.recipient != pair.public_key) return std::unexpected(E2eError::of(E2eError::Kind::SentElsewhere));
  // The exchange from the other side: own secret with the ephemeral public key gives what the
  // sender got from the ephemeral secret and the recipient's key.
  auto shared = x25519_shared(pair.secret, wrap.ephemeral);
  if (!shared) return std::unexpected(shared.error());
  WipedKey key = device_wrap_key(*shared, wrap.ephemeral, wrap.recipient);
  // `aad` must be the same bytes as at sealing, since they are part of the associated data rebuilt
  // here.
  auto opened =
      open_blob(key.span(), key_id(key.span()), wrap.sealed, device_wrap_aad(wrap.ephemeral, wrap.recipient, aad));
  if (!opened) return std::unexpected(opened.error());
  return SecretBuffer(std::move(*opened));
}

}  // namespace tw::core
