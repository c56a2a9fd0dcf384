/*
 * Turns a password and salt into a 32-byte key with the Argon2 library. password_key checks the
 * settings against the accepted ranges and then calls argon2id_hash, which bounds only the input
 * sizes and leaves everything else to the library. Every refusal comes back as a PasswordSettings
 * error whose detail names the setting or input concerned.
 */
#include "core/tarnwick-core/e2e/password_key.h"

#include <argon2.h>

#include <limits>

#include "core/platform/bytes.h"

namespace tw::core {
namespace {

E2eError password_settings(std::string_view name) {
  return E2eError::with_detail(E2eError::Kind::PasswordSettings, std::string(name));
}

// The library's lengths are 32-bit, so a larger size would be cut short by the casts and only part
// of the input hashed.
bool fits_u32(size_t n) { return n <= std::numeric_limits<uint32_t>::max(); }

}  // namespace

// Both ends of each range are accepted: 19'456 KiB passes and 19'455 does not.
std::expected<void, E2eError> check_password_params(const PasswordParams& params) {
  if (params.memory_kib < kPasswordMinMemoryKib || params.memory_kib > kPasswordMaxMemoryKib)
    return std::unexpected(password_settings("memory"));
  if (params.iterations < kPasswordMinPasses || params.iterations > kPasswordMaxPasses)
    return std::unexpected(password_settings("passes"));
  if (params.parallelism < kPasswordMinLanes || params.parallelism > kPasswordMaxLanes)
    return std::unexpected(password_settings("lanes"));
  return {};
}

std::expected<void, E2eError> argon2id_hash(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                            std::span<const uint8_t> secret,
                                            std::span<const uint8_t> associated_data, const PasswordParams& params,
                                            std::span<uint8_t> out) {
  if (!fits_u32(secret.size())) return std::unexpected(password_settings("secret"));
  if (!fits_u32(associated_data.size())) return std::unexpected(password_settings("associated data"));
  if (!fits_u32(password.size()) || !fits_u32(salt.size()) || !fits_u32(out.size()))
    return std::unexpected(password_settings("argon2"));
  // Zeroing the context also leaves its allocation callbacks null, which makes the library use its
  // own allocator.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  // The library takes non-const pointers but only reads the inputs: no clearing flags are set.
  ctx.pwd = const_cast<uint8_t*>(password.data());
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  // A null pointer with length 0 is how the library is told that there is no secret; the
  // associated data below follows the same rule.
  ctx.secret = secret.empty() ? nullptr : const_cast<uint8_t*>(secret.data());
  ctx.secretlen = static_cast<uint32_t>(secret.size());
  ctx.ad = associated_data.empty() ? nullptr : const_cast<uint8_t*>(associated_data.data());
  ctx.adlen = static_cast<uint32_t>(associated_data.size());
  ctx.t_cost = params.iterations;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.parallelism;
  // Lanes are part of the result, while threads only decide how many of them are worked on at
  // once.
  ctx.threads = params.parallelism;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc == ARGON2_OK) return {};
  // Nothing from a failed run may be taken for a key. The size refusals above return earlier and
  // leave `out` as it was.
  wipe_bytes(out);
  switch (rc) {
    case ARGON2_SECRET_TOO_SHORT:
    case ARGON2_SECRET_TOO_LONG:
    case ARGON2_SECRET_PTR_MISMATCH: return std::unexpected(password_settings("secret"));
    case ARGON2_AD_TOO_SHORT:
    case ARGON2_AD_TOO_LONG:
    case ARGON2_AD_PTR_MISMATCH: return std::unexpected(password_settings("associated data"));
    default: return std::unexpected(password_settings("argon2"));
  }
}

std::expected<Secret32, E2eError> password_key(std::string_view password, const Salt16& salt,
                                               const PasswordParams& params) {
  // The range check comes before anything else, so the memory asked of Argon2 is bounded.
  if (auto checked = check_password_params(params); !checked) return std::unexpected(checked.error());
  Secret32 key;
  auto bytes = platform::as_bytes(password);
  if (auto hashed = argon2id_hash(bytes, salt, {}, {}, params, key.bytes); !hashed)
    return std::unexpected(hashed.error());
  return key;
}

}  // namespace tw::core
