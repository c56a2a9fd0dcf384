// The three forms in which a failure leaves twk: text lines on standard error, one indented
// JSON object on standard output (--json), or the text of an MCP tool result marked isError.
#pragma once

#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::cli {

// The code's name as a JSON string: "notFound", "invalid", ..., "needsApproval", ..., "internal".
json::Value error_code_value(ErrorCode code);
// {"id", "label", "link", "place"}: all four always written, as texts.
json::Value permission_ask_value(const PermissionAsk& ask);
// {"error": {"code", "command_index" (when set), "fix", "message", "permission" (when set)}};
// the approval ask is never written.
json::Value error_json(const EngineError& error);
// "Error: {message}\n", then "Fix: {fix}\n" when the fix is not empty, then
// "Open the permission: {link}\n" when the error carries a permission.
std::string error_text_lines(const EngineError& error);
// A failure that is not an EngineError: code invalid, the text as message, an empty fix.
EngineError plain_error(std::string text);
// The text of a failure inside an answer: an error made by plain_error shows its text alone,
// any other its display text "{code}: {message} Fix: {fix}".
std::string alternate_text(const EngineError& error);
// A value as JSON laid out with two spaces per level.
std::string answer_text(const json::Value& value);

}  // namespace tw::cli
