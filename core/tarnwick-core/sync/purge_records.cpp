/*
 * Turns a PurgeRequest into JSON text or a JSON value and back. One field table, the Record
 * specialization, serves all four functions through the generic codec, so writing and reading
 * cannot drift apart.
 */
#include "core/tarnwick-core/sync/purge_records.h"

#include <tuple>

#include "core/json/codec.h"

namespace tw::json {

// Has to stand before the functions that use the codec with PurgeRequest: C++ does not allow a
// specialization to be declared after its first use.
template <>
struct Record<core::sync::PurgeRequest> {
  using R = core::sync::PurgeRequest;
  static constexpr std::string_view name = "PurgeRequest";
  static constexpr auto fields = std::make_tuple(field<&R::base>("base"), field<&R::device>("device"),
                                                 field<&R::upto>("upto"), field<&R::at>("at"), field<&R::sig>("sig"));
};

}  // namespace tw::json

namespace tw::core::sync {

std::string write_purge_request(const PurgeRequest& request) { return json::to_json(request); }
json::Value purge_request_to_value(const PurgeRequest& request) { return json::to_value(request); }
json::JsonResult<PurgeRequest> read_purge_request(std::string_view text) { return json::from_text<PurgeRequest>(text); }
json::JsonResult<PurgeRequest> purge_request_from_value(const json::Value& value) {
  return json::from_value<PurgeRequest>(value);
}

}  // namespace tw::core::sync
