/*
 * Turns a parsed JSON number into a signed 64-bit integer, testing range and wholeness before each
 * cast so that no cast can overflow.
 */
#include "core/tarnwick-core/privacy/json_numbers.h"

#include <cmath>
#include <limits>

#include "core/json/value.h"

namespace tw::core {

std::optional<int64_t> whole_i64(const json::Value* v) {
  if (!v) return std::nullopt;
  switch (v->kind()) {
    case json::Value::Kind::Int: return v->as_int();
    case json::Value::Kind::UInt:
      // Compared in the unsigned type: 9223372036854775807 passes, 9223372036854775808 reads as
      // absent.
      if (v->as_uint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(v->as_uint());
    case json::Value::Kind::Float: {
      const double d = v->as_float();
      // -2^63 is exact as a double; 2^63 is already outside the range.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
      return static_cast<int64_t>(d);
    }
    default: return std::nullopt;
  }
}

}  // namespace tw::core
