/*
 * Forwards the four functions that read and write a Reason to the shared JSON codec, so callers of
 * reason.h need not include the record descriptions.
 */
#include "core/tarnwick-core/settings/reason.h"

#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {

json::JsonResult<Reason> reason_from_text(std::string_view text) { return json::from_text<Reason>(text); }

json::JsonResult<Reason> reason_from_buffered(const json::In& in) { return json::Codec<Reason>::read(in); }

std::string reason_to_json(const Reason& reason) { return json::to_json(reason); }

json::Value reason_to_value(const Reason& reason) { return json::to_value(reason); }

}  // namespace tw::core
