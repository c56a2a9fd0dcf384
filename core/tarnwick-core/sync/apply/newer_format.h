// Telling a line body written by a newer app from a damaged one. A newer app may add members,
// variants or a new body version; such lines must wait until this device is updated instead of
// being refused. Pure: no storage, no failure.
#pragma once

#include <string_view>

#include "core/json/error.h"

namespace tw::core::sync {

// Whether `body_text`, which the body reader refused with `read_error`, looks written by a newer
// app: it must be a JSON object, and then either its "v" is an integer of 2 or more, or the
// reader's complaint is about an unknown field or an unknown variant. Text that is not a JSON
// object is never newer, whatever the error says.
bool body_is_newer_format(std::string_view body_text, const json::JsonError& read_error);

}  // namespace tw::core::sync
