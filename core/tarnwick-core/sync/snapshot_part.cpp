#include "core/tarnwick-core/sync/snapshot_part.h"

#include <string_view>
#include <tuple>

#include "core/json/codec.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::json {

template <>
struct Record<core::Part> {
  using T = core::Part;
  static constexpr std::string_view name = "Part";
  static constexpr auto fields =
      std::make_tuple(field<&T::ops>("ops").defaulted(), field<&T::tombs>("tombs").defaulted());
};

}  // namespace tw::json

namespace tw::core {

std::string write_part_json(const Part& part) { return json::to_json(part); }

// The text parser refuses a string that is not valid UTF-8, so the bytes are read as text.
json::JsonResult<Part> part_from_json(std::span<const uint8_t> bytes) {
  return json::from_text<Part>(platform::as_chars(bytes));
}

}  // namespace tw::core
