/*
 * Builds the JSON and text forms of an engine error. error_json assembles its object from
 * error_code_value and permission_ask_value, and answer_text lays such a value out with indents.
 * plain_error and alternate_text belong together: the second recognizes what the first makes by
 * its parts alone.
 */
#include "core/twk/output/error_output.h"

#include "core/json/write.h"

namespace tw::cli {

json::Value error_code_value(ErrorCode code) { return json::Value(std::string(error_code_text(code))); }

json::Value permission_ask_value(const PermissionAsk& ask) {
  json::Value out;
  out.set("id", ask.id);
  out.set("label", ask.label);
  out.set("link", ask.link);
  out.set("place", ask.place);
  return out;
}

json::Value error_json(const EngineError& error) {
  json::Value inner;
  inner.set("code", error_code_value(error.code));
  // Presence is tested, not the number, so index 0 is written too.
  if (error.command_index) inner.set("command_index", static_cast<uint64_t>(*error.command_index));
  inner.set("fix", error.fix);
  inner.set("message", error.message);
  if (error.permission) inner.set("permission", permission_ask_value(*error.permission));
  json::Value out;
  out.set("error", std::move(inner));
  return out;
}

std::string error_text_lines(const EngineError& error) {
  std::string out = "Error: " + error.message + "\n";
  if (!error.fix.empty()) out += "Fix: " + error.fix + "\n";
  if (error.permission) out += "Open the permission: " + error.permission->link + "\n";
  return out;
}

EngineError plain_error(std::string text) { return EngineError::make(ErrorCode::Invalid, std::move(text), ""); }

std::string alternate_text(const EngineError& error) {
  // No mark tells a plain error apart: any invalid error without fix, permission and index shows
  // its message alone.
  if (error.code == ErrorCode::Invalid && error.fix.empty() && !error.permission && !error.command_index) {
    return error.message;
  }
  return error.text();
}

std::string answer_text(const json::Value& value) { return json::indent_json(json::to_text(value)); }

}  // namespace tw::cli
