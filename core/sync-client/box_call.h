// The one path of every sync API call with a JSON body. It hands the body to CloudApi::call and
// acts on a single answer itself: 403 "deviceRemoved" registers this device again and, when the
// account still has it, sends the same body once more. Every other answer, 4xx included, goes
// back to the caller, who reads the status and the box's error code.
#pragma once

#include <string_view>

#include "core/json/value.h"
#include "core/sync-client/cloud_api.h"
#include "core/sync-client/cloud_error.h"

namespace tw::sync_client {

// At most two sends. A transport error becomes its CloudError; a registration that says the
// account removed this device gives Removed without a second send; the second answer is the
// result even when it is 403 "deviceRemoved" again.
CloudResult<Answer> box_call(CloudApi& api, std::string_view path, const json::Value& body);

}  // namespace tw::sync_client
