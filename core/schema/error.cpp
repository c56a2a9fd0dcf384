/*
 * Builds error values and renders them as one line of text. make fills the code and the two
 * sentences, not_found words a common case on top of it, and with_approval or with_permission
 * attach an ask to an error that is being passed on. The code names come from a table indexed by
 * the enumerator's value.
 */
#include "core/schema/error.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/json/message_text.h"

namespace tw {
namespace {

struct CodeNames {
  std::string_view text;
  std::string_view debug;
};

// Rows follow the declaration order of ErrorCode; a row out of place would give an error the name
// of another code.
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

// Callable only on a temporary or a moved error, which it moves out again, so calls chain:
// make(...).with_approval(...).with_permission(...).
EngineError EngineError::with_approval(ApprovalAsk ask) && {
  approval = Boxed<ApprovalAsk>(std::move(ask));
  return std::move(*this);
}

EngineError EngineError::with_permission(PermissionAsk ask) && {
  permission = Boxed<PermissionAsk>(std::move(ask));
  return std::move(*this);
}

std::string EngineError::text() const {
  // The sentences bring their own full stops: "notAllowed: No. Fix: Allow it."
  return fmt::format("{}: {} Fix: {}", error_code_text(code), message, fix);
}

}  // namespace tw
