/*
 * Wraps a root key so that recovery words, a password or a device's key pair can open it again.
 * The openers check the version, find their way, get a key from the secret and pass the opened
 * payload to unwrap_root_key, which accepts it only if it names the expected root key. Making and
 * opening must build the same associated data, so both sides use the same way_aad helpers.
 * Payloads live in two small types that wipe them on destruction, on error paths too. Key ways
 * store a public key, so make_key_ways can wrap a new root key without the words or the password.
 */
#include "core/tarnwick-core/e2e/ways.h"

#include <sodium.h>

#include <utility>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/kdf.h"
#include "core/tarnwick-core/e2e/password_key.h"
#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/wire_labels.h"

namespace tw::core {
namespace {

// One hook shared by both payload types, created at the first call. It is empty until a test sets
// it, so the destructors test it before calling.
std::function<void(std::span<const uint8_t>)>& way_payload_release_hook() {
  static std::function<void(std::span<const uint8_t>)> hook;
  return hook;
}

// A way's 48 bytes (root key id, root key), wiped when it goes and then shown to the test hook.
struct WayPayload {
  SecretBytes<kWayPayloadSize> bytes;

  explicit WayPayload(const RootKey& root) {
    // The id takes bytes 0 to 15 and the key bytes 16 to 47; unwrap_root_key splits the payload at
    // the same place.
    std::copy(root.id.begin(), root.id.end(), bytes.bytes.begin());
    std::copy(root.key.begin(), root.key.end(), bytes.bytes.begin() + 16);
  }
  // Not copyable, so the payload exists in one place and one destructor wipes it.
  WayPayload(const WayPayload&) = delete;
  WayPayload& operator=(const WayPayload&) = delete;
  ~WayPayload() {
    wipe_bytes(bytes.bytes);
    // Runs after the wipe and before the member is destroyed, so the hook can look at the cleared
    // bytes in memory that is still valid.
    if (auto& hook = way_payload_release_hook()) hook(bytes.bytes);
  }
  std::span<const uint8_t> span() const { return bytes.bytes; }
};

// An opened payload, wiped at the end of the opener whatever the result, then shown to the hook
// while its memory is still held.
struct OpenedPayload {
  SecretBuffer buffer;
  ~OpenedPayload() {
    wipe_bytes(buffer.writable());
    if (auto& hook = way_payload_release_hook(); hook && buffer.size() > 0) hook(buffer.span());
    // Comes last because the hook above needs the buffer's span with its size intact.
    buffer.wipe();
  }
};

// Writes the highest byte first: 65536 becomes 00 01 00 00. The shift is signed so that the loop
// can end by going below zero.
void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts bytes, not characters: "AB" becomes 00 00 00 02 41 42.
std::vector<uint8_t> length_prefixed(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(4 + text.size());
  append_u32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Gives 28 bytes: the 16 of the salt, then three numbers of 4 bytes each. Their order is part of
// the associated data, so changing it would stop existing password ways from opening.
std::vector<uint8_t> password_extra(const Salt16& salt, const PasswordParams& params) {
  std::vector<uint8_t> out(salt.begin(), salt.end());
  out.reserve(28);
  append_u32(out, params.memory_kib);
  append_u32(out, params.iterations);
  append_u32(out, params.parallelism);
  return out;
}

E2eError no_way_in(std::string_view name) { return E2eError::with_detail(E2eError::Kind::NoWayIn, std::string(name)); }

std::expected<void, E2eError> check_ways_version(const WaysIn& ways) {
  if (ways.v != 1) return std::unexpected(E2eError::unknown_version(ways.v));
  return {};
}

// The root key of an opened payload, which is wiped when this returns.
std::expected<RootKey, E2eError> unwrap_opened(const WaysIn& ways, std::expected<SecretBuffer, E2eError> opened) {
  if (!opened) return std::unexpected(opened.error());
  // Takes ownership before the payload is checked, so it is wiped even when unwrap_root_key
  // refuses it. On success the root key has been copied into the result before the wipe runs.
  OpenedPayload payload{std::move(*opened)};
  return unwrap_root_key(ways, payload.buffer.span());
}

std::expected<RootKey, E2eError> open_sealed_way(const WaysIn& ways, const WipedKey& key,
                                                 std::span<const uint8_t> sealed, std::span<const uint8_t> aad) {
  auto opened = open_blob(key.span(), key_id(key.span()), sealed, aad);
  if (!opened) return std::unexpected(opened.error());
  return unwrap_opened(ways, SecretBuffer(std::move(*opened)));
}

// A key way opens only for the pair its secret derives, and only when the wrap was made for it.
std::expected<RootKey, E2eError> open_key_way(const WaysIn& ways, const ReceiveKeyPair& pair,
                                              const PublicKey32& way_public, const DeviceWrap& wrap,
                                              std::span<const uint8_t> aad) {
  // Wrong words or a wrong password derive another pair and stop here, before any unwrapping is
  // tried. The recipient is compared too, because a way's public key and its wrap are separate
  // fields that could disagree.
  if (pair.public_key != way_public || wrap.recipient != way_public)
    return std::unexpected(E2eError::of(E2eError::Kind::DoesNotOpen));
  return unwrap_opened(ways, open_device_wrap(wrap, pair, aad));
}

}  // namespace

void set_way_payload_release_hook(std::function<void(std::span<const uint8_t>)> hook) {
  way_payload_release_hook() = std::move(hook);
}

// Layout: label, length of the kind as 4 bytes, kind, root key id, extra. The length keeps the end
// of the kind apart from what follows. With the root key id inside, a way made for one root key
// does not open as a way of another.
std::vector<uint8_t> way_aad(std::string_view kind, const KeyId& root_key_id, std::span<const uint8_t> extra) {
  std::vector<uint8_t> out(kRootKeyLabel.begin(), kRootKeyLabel.end());
  out.reserve(kRootKeyLabel.size() + 4 + kind.size() + root_key_id.size() + extra.size());
  append_u32(out, static_cast<uint32_t>(kind.size()));
  out.insert(out.end(), kind.begin(), kind.end());
  out.insert(out.end(), root_key_id.begin(), root_key_id.end());
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Differs from password_key_way_aad only in the kind, which keeps the two password ways from
// standing in for each other.
std::vector<uint8_t> password_way_aad(const KeyId& root_key_id, const Salt16& salt, const PasswordParams& params) {
  return way_aad(kPasswordWayKind, root_key_id, password_extra(salt, params));
}

std::vector<uint8_t> password_key_way_aad(const KeyId& root_key_id, const Salt16& salt, const PasswordParams& params) {
  return way_aad(kPasswordKeyWayKind, root_key_id, password_extra(salt, params));
}

std::vector<uint8_t> device_way_aad(const KeyId& root_key_id, std::string_view device_id) {
  return way_aad(kDeviceWayKind, root_key_id, length_prefixed(device_id));
}

std::vector<uint8_t> kept_way_aad(const KeyId& root_key_id, std::string_view name) {
  return way_aad(kKeptWayKind, root_key_id, length_prefixed(name));
}

// Must give the same pair for the same words each time, since open_key_way compares its public key
// with the stored one. Its label differs from the one in open_words_way, so the words yield a
// separate key for each use.
ReceiveKeyPair words_receive_key(const WordsBits& words) {
  return receive_key_pair(
      derive_key(platform::as_bytes(kRecoveryWordsLabel), words.span(), {platform::as_bytes(kWordsReceiveKeyLabel)}));
}

// Derives the pair from the password key under a label of its own instead of using that key
// directly, as open_password_way does. Salt and parameters must be those stored with the way, or
// another pair results.
std::expected<ReceiveKeyPair, E2eError> password_receive_key(std::string_view password, const Salt16& salt,
                                                             const PasswordParams& params) {
  auto key = password_key(password, salt, params);
  if (!key) return std::unexpected(key.error());
  return receive_key_pair(derive_key(platform::as_bytes(kPasswordReceiveKeyLabel), key->span()));
}

// The size is checked first, because the copies below read fixed ranges of 16 and 32 bytes.
std::expected<RootKey, E2eError> unwrap_root_key(const WaysIn& ways, std::span<const uint8_t> payload) {
  if (payload.size() != kWayPayloadSize) return std::unexpected(E2eError::not_sealed("a wrapped key is 48 bytes"));
  KeyId found{};
  std::copy(payload.begin(), payload.begin() + 16, found.begin());
  // A payload can open and still carry another root key; the error names the expected id first,
  // then the one found.
  if (found != ways.root_key_id) return std::unexpected(E2eError::another_key(ways.root_key_id, found));
  RootKey root;
  root.id = found;
  std::copy(payload.begin() + 16, payload.end(), root.key.begin());
  return root;
}

std::expected<RootKey, E2eError> open_words_way(const WaysIn& ways, const WordsBits& words) {
  // The openers check the version before looking at any way, so an unknown version is reported as
  // such and not as a missing way.
  if (auto v = check_ways_version(ways); !v) return std::unexpected(v.error());
  if (!ways.words) return std::unexpected(no_way_in("recovery words"));
  WipedKey key =
      derive_key(platform::as_bytes(kRecoveryWordsLabel), words.span(), {platform::as_bytes(kRootWrappingKeyLabel)});
  return open_sealed_way(ways, key, ways.words->sealed, way_aad(kWordsWayKind, ways.root_key_id));
}

std::expected<RootKey, E2eError> open_words_key_way(const WaysIn& ways, const WordsBits& words) {
  if (auto v = check_ways_version(ways); !v) return std::unexpected(v.error());
  if (!ways.words_key) return std::unexpected(no_way_in("recovery words"));
  ReceiveKeyPair pair = words_receive_key(words);
  return open_key_way(ways, pair, ways.words_key->public_key, ways.words_key->wrap,
                      way_aad(kWordsKeyWayKind, ways.root_key_id));
}

std::expected<RootKey, E2eError> open_password_way(const WaysIn& ways, std::string_view password) {
  if (auto v = check_ways_version(ways); !v) return std::unexpected(v.error());
  if (!ways.password) return std::unexpected(no_way_in("password"));
  const PasswordWay& way = *ways.password;
  // Salt and parameters come from the stored way, and password_key may refuse them; its error is
  // passed on unchanged.
  auto key = password_key(password, way.salt, way.params);
  if (!key) return std::unexpected(key.error());
  return open_sealed_way(ways, *key, way.sealed, password_way_aad(ways.root_key_id, way.salt, way.params));
}

std::expected<RootKey, E2eError> open_password_key_way(const WaysIn& ways, std::string_view password) {
  if (auto v = check_ways_version(ways); !v) return std::unexpected(v.error());
  if (!ways.password_key) return std::unexpected(no_way_in("password"));
  const PasswordKeyWay& way = *ways.password_key;
  auto pair = password_receive_key(password, way.salt, way.params);
  if (!pair) return std::unexpected(pair.error());
  return open_key_way(ways, *pair, way.public_key, way.wrap,
                      password_key_way_aad(ways.root_key_id, way.salt, way.params));
}

std::expected<RootKey, E2eError> open_device_way(const WaysIn& ways, std::string_view device_id,
                                                 const ReceiveKeyPair& pair) {
  if (auto v = check_ways_version(ways); !v) return std::unexpected(v.error());
  for (const DeviceWay& way : ways.devices) {
    // The first entry with this device id decides: if its wrap does not open, that error is
    // returned and later entries are not tried.
    if (way.device_id != device_id) continue;
    return unwrap_opened(ways, open_device_wrap(way.wrap, pair, device_way_aad(ways.root_key_id, device_id)));
  }
  return std::unexpected(no_way_in("device"));
}

// Carries over only the two key ways, rewrapped for the new root key. The sealed words and
// password ways would need their secrets, and device ways are made one at a time by
// add_device_way. If either wrap fails, nothing is returned.
std::expected<WaysIn, E2eError> make_key_ways(const WaysIn& current, const RootKey& new_root) {
  WaysIn next;
  next.v = 1;
  next.root_key_id = new_root.id;
  WayPayload payload(new_root);
  if (current.words_key) {
    auto wrap = wrap_to_key(payload.span(), current.words_key->public_key, way_aad(kWordsKeyWayKind, new_root.id));
    if (!wrap) return std::unexpected(wrap.error());
    next.words_key = WordsKeyWay{current.words_key->public_key, std::move(*wrap)};
  }
  if (current.password_key) {
    const PasswordKeyWay& way = *current.password_key;
    auto wrap = wrap_to_key(payload.span(), way.public_key, password_key_way_aad(new_root.id, way.salt, way.params));
    if (!wrap) return std::unexpected(wrap.error());
    // Parameters, salt and public key stay together unchanged, so the same password still derives
    // the matching pair; only the wrap is new.
    next.password_key = PasswordKeyWay{way.params, way.salt, way.public_key, std::move(*wrap)};
  }
  return next;
}

std::expected<void, E2eError> set_password_key_way(WaysIn& ways, const RootKey& root, std::string_view password,
                                                   const PasswordParams& params) {
  // Refuses a root key that is not the one these ways belong to, before any salt is drawn or the
  // password is worked on.
  if (ways.root_key_id != root.id) return std::unexpected(E2eError::another_key(ways.root_key_id, root.id));
  Salt16 salt{};
  if (auto filled = fill_random(salt); !filled) return std::unexpected(filled.error());
  auto pair = password_receive_key(password, salt, params);
  if (!pair) return std::unexpected(pair.error());
  WayPayload payload(root);
  auto wrap = wrap_to_key(payload.span(), pair->public_key, password_key_way_aad(root.id, salt, params));
  if (!wrap) return std::unexpected(wrap.error());
  // The only change to `ways`, made once everything has succeeded, so a failure leaves the earlier
  // password key way in place. The sealed way in ways.password is not touched.
  ways.password_key = PasswordKeyWay{params, salt, pair->public_key, std::move(*wrap)};
  return {};
}

// Only builds the entry; the caller adds it to a device list. The id is part of the associated
// data, so open_device_way must be given exactly the same text.
std::expected<DeviceWay, E2eError> add_device_way(const RootKey& root, std::string_view device_id,
                                                  const PublicKey32& recipient) {
  WayPayload payload(root);
  auto wrap = wrap_to_key(payload.span(), recipient, device_way_aad(root.id, device_id));
  if (!wrap) return std::unexpected(wrap.error());
  return DeviceWay{std::string(device_id), std::move(*wrap)};
}

}  // namespace tw::core
