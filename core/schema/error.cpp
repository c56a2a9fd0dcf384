#include "core/schema/error.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/json/message_text.h"
#include "core/json/write.h"

namespace tw {
namespace {

struct CodeNames {
  std::string_view text;
  std::string_view debug;
};

constexpr std::array<CodeNames, 11> kCodes{{
    {"notFound", "NotFound"},
    {"invalid", "Invalid"},
    {"ruleBroken", "RuleBroken"},
    {"alreadyExists", "AlreadyExists"},
    {"inTrash", "InTrash"},
    {"refused", "Refused"},
    {"needsApproval", "NeedsApproval"},
    {"notAllowed", "NotAllowed"},
    {"versionMismatch", "VersionMismatch"},
    {"storage", "Storage"},
    {"internal", "Internal"},
}};


class DebugStruct {
 public:
  DebugStruct(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  void field(std::string_view name, std::string_view raw) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += raw;
  }
  void text(std::string_view name, std::string_view value) {
    field(name, json::debug_quoted(value));
  }
  void opt_text(std::string_view name, const std::optional<std::string>& value) {
    if (!value) return field(name, "None");
    field(name, "Some(" + json::debug_quoted(*value) + ")");
  }
  void finish() { out_ += first_ ? "" : " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string_view error_code_text(ErrorCode code) { return kCodes[std::to_underlying(code)].text; }
std::string_view error_code_debug_name(ErrorCode code) {
  return kCodes[std::to_underlying(code)].debug;
}

EngineError EngineError::make(ErrorCode code, std::string message, std::string fix) {
  EngineError e;
  e.code = code;
  e.message = std::move(message);
  e.fix = std::move(fix);
  return e;
}

EngineError EngineError::not_found(std::string_view word, std::string_view id) {
  return make(ErrorCode::NotFound, fmt::format("No {} with id {}.", word, json::shown_in_message(id)),
              fmt::format("Use an id from a list or search result; check the {} is not purged.", word));
}

EngineError EngineError::with_approval(ApprovalAsk ask) && {
  approval = Boxed<ApprovalAsk>(std::move(ask));
  return std::move(*this);
}

EngineError EngineError::with_permission(PermissionAsk ask) && {
  permission = Boxed<PermissionAsk>(std::move(ask));
  return std::move(*this);
}

std::string EngineError::text() const {
  return fmt::format("{}: {} Fix: {}", error_code_text(code), message, fix);
}

std::string ApprovalAsk::debug() const {
  std::string out;
  DebugStruct d(out, "ApprovalAsk");
  d.text("program", program);
  d.field("actor_kind", schema::actor_kind_debug_name(actor_kind));
  d.text("target", target);
  d.text("collection_id", collection_id);
  d.text("collection_name", collection_name);
  d.opt_text("entry_id", entry_id);
  d.opt_text("entry_title", entry_title);
  d.field("mode", mode ? fmt::format("Some({})", schema::ai_mode_debug_name(*mode)) : "None");
  d.opt_text("chat_id", chat_id);
  d.opt_text("tool", tool);
  d.opt_text("summary", summary);
  d.opt_text("permission_kind", permission_kind);
  d.opt_text("permission_id", permission_id);
  d.opt_text("group", group);
  d.opt_text("tool_label", tool_label);
  d.opt_text("ai_key", ai_key);
  d.opt_text("ai_name", ai_name);
  d.finish();
  return out;
}

std::string PermissionAsk::debug() const {
  std::string out;
  DebugStruct d(out, "PermissionAsk");
  d.text("id", id);
  d.text("label", label);
  d.text("place", place);
  d.text("link", link);
  d.finish();
  return out;
}

std::string EngineError::debug() const {
  std::string out;
  DebugStruct d(out, "EngineError");
  d.field("code", error_code_debug_name(code));
  d.text("message", message);
  d.text("fix", fix);
  d.field("command_index", command_index ? fmt::format("Some({})", *command_index) : "None");
  d.field("approval", approval ? fmt::format("Some({})", approval->debug()) : "None");
  d.field("permission", permission ? fmt::format("Some({})", permission->debug()) : "None");
  d.finish();
  return out;
}

}  // namespace tw
