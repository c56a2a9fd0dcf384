/*
 * Turns property kinds into their wire names and names back into property or view kinds, giving
 * nullopt for a name that enum_from_name does not match.
 */
#include "core/tarnwick-core/catalogue/kind_names.h"

namespace tw::core {

std::string_view property_kind_name(PropertyKind kind) { return wire_name(kind); }

std::optional<PropertyKind> property_kind_from_name(std::string_view name) {
  auto kind = enum_from_name<PropertyKind>(name);
  return kind ? std::optional(*kind) : std::nullopt;
}

std::optional<ViewKind> view_kind_from_name(std::string_view name) {
  auto kind = enum_from_name<ViewKind>(name);
  return kind ? std::optional(*kind) : std::nullopt;
}

}  // namespace tw::core
