// The check of a tool's arguments against its input schema, before the handler runs, and the
// getters through which handlers read single arguments. Agents often send almost-right
// arguments: common wrong keys are moved to the schema's names silently; unknown keys, wrong
// types, values outside an enumeration and missing required keys are refused with a message that
// names the tool and the key and a fix that says what to pass. Every refusal is code invalid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// `arguments`: any JSON value (null counts as {}); `schema`: {"properties", "required"}.
Result<ToolArgs> check_tool_args(std::string_view tool, const json::Value& arguments, const json::Value& schema);

// The value under `key`, or none; keys compared byte for byte.
const json::Value* json_map_get(const json::Value& object, std::string_view key);
bool json_map_has(const json::Value& object, std::string_view key);

// The getters treat a missing key and a null value alike ("absent").
// A text unchanged, or a number as its JSON text.
Result<std::optional<std::string>> get_string_arg(const ToolArgs& args, std::string_view key);
// A non-negative whole number (5 or 5.0), capped at 4294967295.
Result<std::optional<uint32_t>> get_whole_number_arg(const ToolArgs& args, std::string_view key);
Result<std::optional<bool>> get_bool_arg(const ToolArgs& args, std::string_view key);
// A list of texts or numbers (numbers as their JSON text); one text is a list of one.
Result<std::optional<std::vector<std::string>>> get_string_list_arg(const ToolArgs& args, std::string_view key);
// "detail": "concise" (false) or "detailed" (true); absent gives `fallback`.
Result<bool> get_detail_arg(const ToolArgs& args, bool fallback);
// "cursor": the decimal offset a paged answer gave as next_cursor; absent gives 0.
Result<uint64_t> get_cursor_arg(const ToolArgs& args);
// A text (or number) that is not blank, trimmed of white space at both ends.
Result<std::string> require_string_arg(const ToolArgs& args, std::string_view key);

// The common refusal of the getters: "{tool}: "{key}" must be {what}.".
EngineError arg_must_be_error(std::string_view tool, std::string_view key, std::string_view what);

}  // namespace tw::tools
