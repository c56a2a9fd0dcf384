// The key an encryption password gives: Argon2id over the password's bytes as typed and a
// 16-byte salt, with settings checked against their accepted ranges before any memory is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/secret_bytes.h"

namespace tw::core {

inline constexpr uint32_t kPasswordMinMemoryKib = 19'456;
inline constexpr uint32_t kPasswordMaxMemoryKib = 1'048'576;
inline constexpr uint32_t kPasswordMinPasses = 2;
inline constexpr uint32_t kPasswordMaxPasses = 16;
inline constexpr uint32_t kPasswordMinLanes = 1;
inline constexpr uint32_t kPasswordMaxLanes = 8;
// The settings a password-key way is made or re-made with.
inline constexpr PasswordParams kPasswordDefaultParams{131'072, 3, 1};

// PasswordSettings "memory", then "passes", then "lanes" for the first setting out of range.
std::expected<void, E2eError> check_password_params(const PasswordParams& params);

// Argon2id, version 0x13, the general form with an optional secret value and associated data,
// `out` filled whole. The settings are the library's own limits only (the accepted ranges are
// password_key's), so the caller bounds the memory. The library's refusals give PasswordSettings
// "secret" or "associated data" when those inputs are to blame, else "argon2".
std::expected<void, E2eError> argon2id_hash(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                            std::span<const uint8_t> secret,
                                            std::span<const uint8_t> associated_data, const PasswordParams& params,
                                            std::span<uint8_t> out);

// 32 bytes of Argon2id over the password and salt, with no secret and no associated data.
std::expected<Secret32, E2eError> password_key(std::string_view password, const Salt16& salt,
                                               const PasswordParams& params);

}  // namespace tw::core
