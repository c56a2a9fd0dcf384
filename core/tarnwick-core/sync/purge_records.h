// The JSON form of the box's purge call: a compact object with "base", "device", "upto", "at" and
// "sig", all required. The cloud client writes it; the reader is for the box's side (and tests),
// which must take any bytes without harm.
#pragma once

#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/sync/purge.h"

namespace tw::core::sync {

std::string write_purge_request(const PurgeRequest& request);
json::Value purge_request_to_value(const PurgeRequest& request);
// From JSON text: every string must be valid UTF-8; the whole input is the one value.
json::JsonResult<PurgeRequest> read_purge_request(std::string_view text);
json::JsonResult<PurgeRequest> purge_request_from_value(const json::Value& value);

}  // namespace tw::core::sync
