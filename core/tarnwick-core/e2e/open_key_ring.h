// The key ring as one device holds it open: every unit's key in the clear, in list order, and a
// count of the changes made since it was opened (a ring is saved only when the count moved).
// Retired units stay in the list; a unit added later for the same kind and name gets a higher
// generation, so a kind and name may occur several times, but at most once live.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/sealed_key_ring.h"

namespace tw::core {

// The unit names besides item ids: the account's own unit, and the units that keep an entry
// apart from its collection ("plain:" and the entry's id).
inline constexpr std::string_view kAccountUnitName = "*account";
inline constexpr std::string_view kPlainUnitPrefix = "plain:";

struct OpenUnit {
  std::string name;  // the item's id, "plain:" and an entry id, or "*account"
  std::array<uint8_t, 32> key{};
  KeyId key_id{};
  uint32_t generation = 0;
  bool retired = false;
  UnitKind kind = UnitKind::Collection;
  // The key is wiped whenever a unit goes, so a dropped ring or a copied-out unit leaves no key
  // bytes behind in freed memory.
  ~OpenUnit();
  bool operator==(const OpenUnit&) const = default;
};

struct OpenKeyRing {
  std::vector<OpenUnit> units;
  uint64_t changes = 0;
};

// Retires the first live unit of the kind whose name is byte for byte `name`, counting one change;
// the error "The key ring has no key for {kind} {name}." when there is none.
std::expected<void, E2eError> retire_unit(OpenKeyRing& ring, UnitKind kind, std::string_view name);

// retire_unit when such a live unit exists, then `changed` becomes true; otherwise nothing
// changes. It never clears `changed`.
void retire_if_live(bool& changed, OpenKeyRing& ring, UnitKind kind, std::string_view name);

}  // namespace tw::core
