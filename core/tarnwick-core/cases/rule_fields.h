// The field an automation rule's reference names: a property id, "@" and a property id, a
// property's name, or the entry's title. Resolving never fails: a reference that names nothing
// comes back as given (without a leading "@"), so the rule then finds no value under it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/tarnwick-core/model/rows.h"

namespace tw::core {

inline constexpr std::string_view kTitleField = "@title";

// The steps after the known keys: property ids, the title, property names.
std::string resolve_rule_field_in(std::span<const PropertyRow> properties, std::string_view reference,
                                  std::string_view candidate);

// The key a rule's evaluation uses for `reference`, given the field keys the entry already has
// values or members under (`known`; only its keys are looked at) and the collection's properties
// in their order: the property id, or "@title" for the title. Known keys win, then property ids,
// then the title, then property names (trimmed of white space, ASCII case ignored; the first in
// order wins).
template <class KnownKeys>
std::string resolve_rule_field(const KnownKeys& known,
                               std::span<const PropertyRow> properties, std::string_view reference) {
  const std::string_view candidate =
      reference.starts_with('@') && reference != kTitleField ? reference.substr(1) : reference;
  if (known.find(candidate) != known.end()) return std::string(candidate);
  return resolve_rule_field_in(properties, reference, candidate);
}

}  // namespace tw::core
