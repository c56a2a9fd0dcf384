// A setting's document read for a decision that must not fail on what the app stored badly: the
// mode a chat falls back to, the AI choices shown to a caller. A missing row and a text that is
// not JSON both read as no document; only a failing read is an error.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

Result<std::optional<json::Value>> read_setting_document(Connection& conn, std::string_view key);

// The member at the path of object keys, or null when a step is missing or not an object.
const json::Value* member_at(const json::Value& doc, std::initializer_list<std::string_view> path);

}  // namespace tw::core
