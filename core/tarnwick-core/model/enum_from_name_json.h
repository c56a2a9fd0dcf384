// The definition behind enum_from_name, for the .cpp files that instantiate it for the
// enumerations whose json::Enum descriptions they see.
#pragma once

#include <fmt/format.h>

#include "core/json/codec.h"
#include "core/tarnwick-core/model/enums.h"

namespace tw::core {

template <class E>
json::JsonResult<E> enum_from_name(std::string_view name) {
  if (auto e = json::Codec<E>::from_name(name)) return *e;
  const auto& names = json::Enum<E>::names;
  return json::json_fail(
      fmt::format("unknown variant `{}`, expected {}", name, json::expected_names(names.data(), names.size())));
}

}  // namespace tw::core
