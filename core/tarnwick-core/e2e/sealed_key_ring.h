// The key ring in its sealed form, as it travels between devices: every unit key sealed with the
// account's root key, and the ring's digest sealed with it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/tarnwick-core/e2e/e2e_error.h"

namespace tw::core {

// The kinds of units that have keys of their own; in digests and associated data one byte, the
// position plus one (collection 1, entry 2, chat 3).
enum class UnitKind : uint8_t { Collection, Entry, Chat };

inline uint8_t unit_kind_byte(UnitKind kind) { return static_cast<uint8_t>(static_cast<uint8_t>(kind) + 1); }

struct SealedUnit {
  UnitKind kind = UnitKind::Collection;
  std::string unit;  // the unit's id
  KeyId key_id{};
  uint32_t generation = 0;
  bool retired = false;
  std::vector<uint8_t> wrapped;  // the sealed 32-byte unit key
  bool operator==(const SealedUnit&) const = default;
};

struct SealedKeyRing {
  uint32_t v = 1;
  uint32_t epoch = 0;
  uint64_t revision = 0;
  KeyId root_key_id{};
  std::vector<SealedUnit> units;
  std::vector<uint8_t> seal;  // the sealed ring digest
  bool operator==(const SealedKeyRing&) const = default;
};

}  // namespace tw::core
