// Older data stored configuration texts that lack "version", or are no JSON object at all; the
// settings readers want an object that carries one. This turns any stored text into such an
// object without ever failing.
#pragma once

#include <string_view>

#include "core/json/value.h"

namespace tw::schema {

// An object with "version": 1 and, when `stored` is one JSON object (white space around it
// only), every member of it, a stored "version" replacing the 1. Empty text, text that does not
// parse and any other JSON value give {"version": 1}.
json::Value settings_object_with_version(std::string_view stored);

}  // namespace tw::schema
