// The JSON form of the pointer file, for pointer_file.cpp only: the record as it stands in the
// file, with its paths as texts. Keys are listed in the order they are written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.h"

namespace tw::core {

struct PointerDoc {
  uint32_t version = 0;
  std::string folder;
  std::string database;
  std::optional<std::string> app;
  std::optional<std::string> database_outside_because;
  std::optional<std::string> updated_at;
  std::optional<std::string> about;
};

}  // namespace tw::core

template <>
struct tw::json::Record<tw::core::PointerDoc> {
  using D = tw::core::PointerDoc;
  static constexpr std::string_view name = "Pointer";
  static constexpr auto fields = std::make_tuple(
      json::field<&D::version>("version"), json::field<&D::folder>("folder"), json::field<&D::database>("database"),
      json::field<&D::app>("app").when_set(),
      json::field<&D::database_outside_because>("databaseOutsideBecause").when_set(),
      json::field<&D::updated_at>("updatedAt").when_set(), json::field<&D::about>("about").when_set());
};
