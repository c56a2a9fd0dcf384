#include "core/twk/output/error_output.h"

#include "core/json/write.h"

namespace tw::cli {

json::Value error_json(const EngineError& error) {
  json::Value inner;
  inner.set("code", std::string(error_code_text(error.code)));
  if (error.command_index) inner.set("command_index", static_cast<uint64_t>(*error.command_index));
  inner.set("fix", error.fix);
  inner.set("message", error.message);
  if (error.permission) {
    json::Value p;
    p.set("id", error.permission->id);
    p.set("label", error.permission->label);
    p.set("link", error.permission->link);
    p.set("place", error.permission->place);
    inner.set("permission", std::move(p));
  }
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
  if (error.code == ErrorCode::Invalid && error.fix.empty() && !error.permission && !error.command_index) {
    return error.message;
  }
  return error.text();
}

std::string answer_text(const json::Value& value) { return json::indent_json(json::to_text(value)); }

}  // namespace tw::cli
