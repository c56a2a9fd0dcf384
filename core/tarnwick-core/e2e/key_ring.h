// The account's key ring opened on this device: every collection, entry and chat under end-to-end
// encryption is a unit with keys of its own, one current generation and any number of retired
// ones that still open older data. The ring travels only sealed under the root key
// (SealedKeyRing); opening checks the ring digest and every wrapped unit key, sealing wraps every
// unit key afresh under the ring's current epoch and revision. Each change raises the revision;
// a new root key raises the epoch and the revision. An operation that fails leaves the ring as it
// was. Key bytes are wiped when a RootKey, UnitKey or KeyRing goes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/open_key_ring.h"
#include "core/tarnwick-core/e2e/sealed_key_ring.h"

namespace tw::core {

// The account's root key: 32 random bytes and an id of 16 random bytes drawn apart from the key
// (the id tells nothing about the key).
struct RootKey {
  std::array<uint8_t, 32> key{};
  KeyId id{};

  RootKey() = default;
  RootKey(const RootKey&) = default;
  RootKey& operator=(const RootKey&) = default;
  ~RootKey();
};

// A fresh root key from the system's random source; NoRandom when it fails.
std::expected<RootKey, E2eError> make_root_key();

// One generation of one unit's key. `name` is the unit's id; a retired key only opens.
using UnitKey = OpenUnit;

struct KeyRing {
  std::vector<UnitKey> units;  // in ring order; the sealed form keeps it and its digest covers it
  uint64_t revision = 0;
  KeyId root_key_id{};
  uint32_t epoch = 0;
};

// "collection", "entry" or "chat".
std::string_view unit_kind_text(UnitKind kind);

// The ring opened with the root key, checks in this order: v is 1 (UnknownVersion); the ring's
// root key id is the key's (AnotherKey, the ring's id expected, the key's found); the ring seal
// opens and holds the digest of the units as they stand (DoesNotOpen); then per unit: no key id
// twice (RingNotValid "a key id is listed twice"), no second current key of one unit
// (RingNotValid "a unit has two current keys"), the wrapped key opens and is 32 bytes (NotSealed
// "a unit key is 32 bytes").
std::expected<KeyRing, E2eError> open_key_ring(const SealedKeyRing& sealed, const RootKey& root);

// Every unit key wrapped afresh (new nonces) and the digest of the wrapped units sealed, under the
// ring's epoch and revision; AnotherKey when the ring names another root key.
std::expected<SealedKeyRing, E2eError> seal_key_ring(const KeyRing& ring, const RootKey& root);

// The first key of the unit, in ring order, that is not retired; nothing when there is none.
std::optional<UnitKey> current_unit_key(const KeyRing& ring, UnitKind kind, std::string_view unit);

// A new current key for a unit that has none: generation one above the unit's highest (retired
// ones count), 1 for a new unit; AlreadyHasKey when it has a current key. Revision + 1.
std::expected<UnitKey, E2eError> add_unit_key(KeyRing& ring, UnitKind kind, std::string_view unit);

// Retires the unit's current key and appends its successor (generation + 1); NoKeyFor without a
// current key. Revision + 1.
std::expected<UnitKey, E2eError> renew_unit_key(KeyRing& ring, UnitKind kind, std::string_view unit);

// Retires the unit's current key; NoKeyFor without one. Revision + 1.
std::expected<void, E2eError> retire_unit_key(KeyRing& ring, UnitKind kind, std::string_view unit);

// A fresh root key for the ring: its id becomes the ring's root key id, epoch + 1, revision + 1.
// The units are wrapped under it at the next seal_key_ring.
std::expected<RootKey, E2eError> new_root_key(KeyRing& ring);

struct UnitRef {
  UnitKind kind = UnitKind::Collection;
  std::string unit;
  bool operator==(const UnitRef&) const = default;
};

// Takes in another ring's keys: a key already here (same key id) becomes retired when either side
// has it retired, a new one is appended; then each unit keeps one current key, the highest
// generation, between equal generations the greater key id byte-wise. The result names, in ring
// order, every unit whose current key is new. The revision does not change.
std::vector<UnitRef> merge_units(KeyRing& ring, std::span<const UnitKey> incoming);

// The same keys (kind, unit, key id, generation, retired) in any order; key bytes not compared.
bool same_units(std::span<const UnitKey> a, std::span<const UnitKey> b);

// A seal made with the unit's current key and a fresh nonce; NoKeyFor when the unit has none.
std::expected<std::vector<uint8_t>, E2eError> seal_with_random_nonce(const KeyRing& ring, UnitKind kind,
                                                                     std::string_view unit,
                                                                     std::span<const uint8_t> plaintext,
                                                                     std::span<const uint8_t> aad);

// Opens a seal with whichever key of the ring (retired ones too) sealed it: the seal's header
// errors first, then NoKeyFor "key <id>" when the ring has no such key, then open_blob's errors.
std::expected<std::vector<uint8_t>, E2eError> open_with_ring(const KeyRing& ring, std::span<const uint8_t> seal,
                                                             std::span<const uint8_t> aad);

// The key of one sealed file, checked: chunks of 2^chunk_exponent bytes (12 to 24) and a 32-byte
// key. The key is wiped when the value goes.
class FileKey {
 public:
  // NotSealed "the chunk size is out of range" (checked first) or "a file key is 32 bytes".
  static std::expected<FileKey, E2eError> make(std::span<const uint8_t> key, const std::array<uint8_t, 16>& prefix,
                                               uint8_t chunk_exponent, std::string file_id);

  FileKey(const FileKey&) = default;
  FileKey& operator=(const FileKey&) = default;
  ~FileKey();

  const std::string& file_id() const { return file_id_; }
  const std::array<uint8_t, 32>& key() const { return key_; }
  const std::array<uint8_t, 16>& prefix() const { return prefix_; }
  uint8_t chunk_exponent() const { return chunk_exponent_; }

 private:
  FileKey() = default;
  std::string file_id_;
  std::array<uint8_t, 32> key_{};
  std::array<uint8_t, 16> prefix_{};
  uint8_t chunk_exponent_ = 0;
};

}  // namespace tw::core
