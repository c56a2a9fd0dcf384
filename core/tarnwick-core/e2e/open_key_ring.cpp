/*
 * Finds live units of an open key ring by exact kind and name and marks them retired. Both public
 * functions share one lookup, and the change count moves only when a unit was really retired.
 */
#include "core/tarnwick-core/e2e/open_key_ring.h"

#include <sodium.h>

#include <algorithm>

#include "core/tarnwick-core/e2e/key_ring.h"

namespace tw::core {
namespace {

// Gives end() when nothing matches. Retired units are skipped, so a newer generation is found
// behind an older retired one.
std::vector<OpenUnit>::iterator live_unit(OpenKeyRing& ring, UnitKind kind, std::string_view name) {
  return std::find_if(ring.units.begin(), ring.units.end(),
                      [&](const OpenUnit& u) { return !u.retired && u.kind == kind && u.name == name; });
}

}  // namespace

OpenUnit::~OpenUnit() { sodium_memzero(key.data(), key.size()); }

std::expected<void, E2eError> retire_unit(OpenKeyRing& ring, UnitKind kind, std::string_view name) {
  auto unit = live_unit(ring, kind, name);
  if (unit == ring.units.end()) {
    return std::unexpected(
        E2eError::with_detail(E2eError::Kind::NoKeyFor, std::string(unit_kind_text(kind)) + " " + std::string(name)));
  }
  unit->retired = true;
  ++ring.changes;
  return {};
}

void retire_if_live(bool& changed, OpenKeyRing& ring, UnitKind kind, std::string_view name) {
  if (live_unit(ring, kind, name) == ring.units.end()) return;
  // Found just above, so retiring cannot fail; a failure would only leave the flag alone.
  if (retire_unit(ring, kind, name)) changed = true;
}

}  // namespace tw::core
