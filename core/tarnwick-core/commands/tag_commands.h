// The payloads of the commands that create and change tags of the global tag pool. A null
// "name" keeps the name; only the colour can be cleared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/tarnwick-core/commands/three_state.h"

namespace tw::core {

struct CreateTag {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::optional<int64_t> created_at;  // importer only
  std::optional<int64_t> deleted_at;  // importer only
  bool operator==(const CreateTag&) const = default;
};

struct UpdateTag {
  std::string id;
  std::optional<std::string> name;
  ThreeState<std::string> color;
  bool operator==(const UpdateTag&) const = default;
};

}  // namespace tw::core
