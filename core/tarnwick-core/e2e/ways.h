// The ways in to an account's root key: the root key's id and key (48 bytes) sealed under the
// recovery words, under the encryption password, or wrapped for an X25519 receive key (one
// device's, or the one the words or the password give). Each way's seal is bound to its kind,
// the record's root key id and, by kind, the password settings or the device id, so a way
// cannot be moved to another record or another role.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/e2e/device_wrap.h"
#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/recovery_words.h"
#include "core/tarnwick-core/e2e/secret_bytes.h"

namespace tw::core {

// The bytes every way seals: the root key's id, then the root key.
inline constexpr size_t kWayPayloadSize = 48;

// The associated data of a way: the root-key label, the kind text with its 32-bit big-endian
// length, the root key id, then `extra`.
std::vector<uint8_t> way_aad(std::string_view kind, const KeyId& root_key_id, std::span<const uint8_t> extra = {});
// The password kinds' extra bytes: the salt, then memory, passes and lanes (32-bit big-endian).
std::vector<uint8_t> password_way_aad(const KeyId& root_key_id, const Salt16& salt, const PasswordParams& params);
std::vector<uint8_t> password_key_way_aad(const KeyId& root_key_id, const Salt16& salt, const PasswordParams& params);
// The device kind's and the kept kind's extra bytes: the name's 32-bit big-endian byte length and its bytes.
std::vector<uint8_t> device_way_aad(const KeyId& root_key_id, std::string_view device_id);
std::vector<uint8_t> kept_way_aad(const KeyId& root_key_id, std::string_view name);

// The receive pair the recovery words give.
ReceiveKeyPair words_receive_key(const WordsBits& words);
// The receive pair the password gives; password_key's errors unchanged.
std::expected<ReceiveKeyPair, E2eError> password_receive_key(std::string_view password, const Salt16& salt,
                                                             const PasswordParams& params);

// The root key a 48-byte payload holds: NotSealed "a wrapped key is 48 bytes", or AnotherKey
// (the record's id expected, the payload's found) when it holds another key.
std::expected<RootKey, E2eError> unwrap_root_key(const WaysIn& ways, std::span<const uint8_t> payload);

// The openers. Each first requires v 1 (UnknownVersion); a missing way is NoWayIn ("recovery
// words", "password", "device"). Derived keys and pairs are wiped whatever the result.
std::expected<RootKey, E2eError> open_words_way(const WaysIn& ways, const WordsBits& words);
std::expected<RootKey, E2eError> open_words_key_way(const WaysIn& ways, const WordsBits& words);
std::expected<RootKey, E2eError> open_password_way(const WaysIn& ways, std::string_view password);
std::expected<RootKey, E2eError> open_password_key_way(const WaysIn& ways, std::string_view password);
std::expected<RootKey, E2eError> open_device_way(const WaysIn& ways, std::string_view device_id,
                                                 const ReceiveKeyPair& pair);

// A new record for a new root key holding only the words-key and password-key ways re-wrapped to
// their unchanged public keys; the other ways need the secret or a device and are not carried.
std::expected<WaysIn, E2eError> make_key_ways(const WaysIn& current, const RootKey& new_root);

// Makes or replaces the password-key way with a fresh salt; AnotherKey when the root key is not
// the record's. The other ways stay.
std::expected<void, E2eError> set_password_key_way(WaysIn& ways, const RootKey& root, std::string_view password,
                                                   const PasswordParams& params);

// The root key wrapped for one device's receive public key, bound to the device id; NoRandom or
// CannotReceive.
std::expected<DeviceWay, E2eError> add_device_way(const RootKey& root, std::string_view device_id,
                                                  const PublicKey32& recipient);

// Test hook: called with every 48-byte payload buffer this file builds, just before its memory
// is released (after it was wiped). Empty in the program.
void set_way_payload_release_hook(std::function<void(std::span<const uint8_t>)> hook);

}  // namespace tw::core
