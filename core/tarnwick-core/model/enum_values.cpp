/*
 * Turns AI access and AI mode into JSON values through wire_name, so they carry the same names the
 * codec uses, with null for an empty optional.
 */
#include "core/tarnwick-core/model/enum_values.h"

namespace tw::core {

json::Value ai_access_to_value(AiAccess access) { return json::Value(wire_name(access)); }

json::Value optional_ai_access_to_value(std::optional<AiAccess> access) {
  return access ? ai_access_to_value(*access) : json::Value(nullptr);
}

json::Value optional_ai_mode_to_value(std::optional<schema::AiMode> mode) {
  return mode ? json::Value(wire_name(*mode)) : json::Value(nullptr);
}

}  // namespace tw::core
