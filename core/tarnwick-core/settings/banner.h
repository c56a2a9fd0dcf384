// The banner of a collection, an entry or a global collection: its picture (an attachment or a
// preset picture), position and scale, and the page background that goes with it, held as one
// free JSON value. Stored as the text of the `banner_json` columns and carried as "banner" by
// rows and commands, where null means no banner. Unlisted keys are kept and written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"

namespace tw::json {
struct In;
}  // namespace tw::json

namespace tw::core {

struct Banner {
  uint32_t version = 1;  // any value is read and kept; 1 when absent
  std::optional<std::string> attachment_id;
  std::optional<std::string> preset_key;
  std::optional<double> position_x;
  std::optional<double> position_y;
  std::optional<double> scale;
  std::optional<json::Value> page_background;  // held whole, not looked into
  json::Unknown unknown;  // keys this version does not list, written back unchanged

  bool operator==(const Banner&) const = default;
};

// Reads the whole text of a stored column: one object, white space around it allowed.
json::JsonResult<Banner> banner_from_text(std::string_view text);
// Reads the value an enclosing command or row holds (buffered content).
json::JsonResult<Banner> banner_from_buffered(const json::In& in);
// The compact form: listed keys in declared order, then the kept keys in byte order.
std::string banner_to_json(const Banner& banner);
// The value form: the same keys, held in key order.
json::Value banner_to_value(const Banner& banner);

}  // namespace tw::core
