// The device's own Ed25519 signing key (the sync key): the key pair that signs this device's
// sync lines, together with the PKCS#8 document it was made from or loaded from. The PKCS#8
// bytes are what the credential store keeps; the key pair is what signs. Key material is wiped
// when the signer goes, and on every failing path while one is made.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::core {

inline constexpr std::string_view kNotDeviceKeyMessage = "This is not an Ed25519 device key.";
inline constexpr std::string_view kNotDeviceKeyFix = "Pass the PKCS#8 bytes Ed25519Signer::generate returned.";
inline constexpr std::string_view kNoRandomForKeyMessage = "No random numbers for a device key.";

class Ed25519Signer final : public sync::DeviceSigner {
 public:
  // A new key pair from the system's random source, as a PKCS#8 document, loaded as
  // from_pkcs8 loads it.
  static Result<Ed25519Signer> generate();
  // Loads an Ed25519 private key from its PKCS#8 bytes (version 1 or 2; a public key inside
  // must be the one the seed gives). Anything else is kNotDeviceKeyMessage (code invalid).
  static Result<Ed25519Signer> from_pkcs8(std::span<const uint8_t> pkcs8);

  Ed25519Signer(const Ed25519Signer& other);
  Ed25519Signer& operator=(const Ed25519Signer& other);
  Ed25519Signer(Ed25519Signer&& other) noexcept;
  Ed25519Signer& operator=(Ed25519Signer&& other) noexcept;
  ~Ed25519Signer() override;

  // The PKCS#8 document to store.
  const std::vector<uint8_t>& pkcs8() const { return pkcs8_; }

  sync::Ed25519PublicKey public_key() const override { return public_key_; }
  // Pure Ed25519 (no pre-hash) over `message`; does not fail.
  Result<sync::Ed25519Signature> sign(std::span<const uint8_t> message) const override;

 private:
  Ed25519Signer() = default;
  void wipe() noexcept;

  std::array<uint8_t, 64> secret_{};  // seed followed by the public key
  sync::Ed25519PublicKey public_key_{};
  std::vector<uint8_t> pkcs8_;
};

}  // namespace tw::core
