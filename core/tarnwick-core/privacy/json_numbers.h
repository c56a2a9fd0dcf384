// Whole numbers in settings JSON that people and other devices write: an integer, or a float that
// holds a whole value, within the signed 64-bit range. Anything else reads as absent, so a stray
// fraction or an out-of-range time never becomes a wrapped-around number.
#pragma once

#include <cstdint>
#include <optional>

namespace tw::json {
class Value;
}

namespace tw::core {

std::optional<int64_t> whole_i64(const json::Value* v);

}  // namespace tw::core
