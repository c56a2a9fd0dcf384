// The well-known properties of the built-in Skills collection. Their ids are fixed, the same on
// every device and in every app (the importer makes the older skills with the same names and
// ids), so that a property can be found by id before it is looked for by name.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/tarnwick-core/model/enums.h"

namespace tw::core {

struct BuiltinSkillProperty {
  std::string_view name;
  std::string_view id;
  PropertyKind kind = PropertyKind::Text;
  std::optional<std::string_view> config;  // the configuration it is created with, as JSON text
};

// The seventeen properties, in their fixed order.
std::span<const BuiltinSkillProperty> builtin_skill_properties();

// The row of a property name, compared exactly (case included); none for other names.
const BuiltinSkillProperty* find_builtin_skill_property(std::string_view name);

}  // namespace tw::core
