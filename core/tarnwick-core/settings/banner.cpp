/*
 * Moves a Banner between its record form and JSON text or values by handing each call to the
 * shared JSON templates; no key is handled here.
 */
#include "core/tarnwick-core/settings/banner.h"

#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {

json::JsonResult<Banner> banner_from_text(std::string_view text) { return json::from_text<Banner>(text); }

json::JsonResult<Banner> banner_from_buffered(const json::In& in) { return json::Codec<Banner>::read(in); }

std::string banner_to_json(const Banner& banner) { return json::to_json(banner); }

json::Value banner_to_value(const Banner& banner) { return json::to_value(banner); }

}  // namespace tw::core
