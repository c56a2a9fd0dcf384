// Kept copies: small secrets (such as the locked key) sealed with the root key itself under a
// name, so a copy opens only under the name it was kept as; and the root key wrapped for one
// device. Both are the same seals the ways in use, with their associated data.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/secret_bytes.h"

namespace tw::core {

// A seal of `plaintext` with the root key under its id and a fresh random nonce, with the way
// associated data of the kept kind and the name; NoRandom when no random bytes can be had.
std::expected<std::vector<uint8_t>, E2eError> seal_kept(const RootKey& root, std::string_view name,
                                                        std::span<const uint8_t> plaintext);

// The plaintext of a kept copy sealed under the same root key and name, or open_blob's errors.
std::expected<SecretBuffer, E2eError> open_kept(const RootKey& root, std::string_view name,
                                                std::span<const uint8_t> sealed);

// The root key wrapped for a device (add_device_way): its fresh random key is the wrap's
// ephemeral key, and the result carries the device id. An overload of the lower-level
// seal_device_wrap of device_wrap.h, told apart by its arguments.
std::expected<DeviceWay, E2eError> seal_device_wrap(const RootKey& root, std::string_view device_id,
                                                    const PublicKey32& recipient);

}  // namespace tw::core
