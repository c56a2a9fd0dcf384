// The one error value of the whole system. Every fallible operation returns Result<T>: its
// value or an EngineError with a kind, a sentence on what happened and a sentence on what to
// do. Errors are plain values, moved up the call chain; nothing is thrown across libraries.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/actor_kind.h"

namespace tw {

// Declaration order is part of the contract: it is the order of the debug names and texts.
enum class ErrorCode : uint8_t {
  NotFound,
  Invalid,
  RuleBroken,
  AlreadyExists,
  InTrash,
  Refused,
  NeedsApproval,
  NotAllowed,
  VersionMismatch,
  Storage,
  Internal,
};

// camelCase text form, shown to people and written out ("notFound", "needsApproval", ...).
std::string_view error_code_text(ErrorCode code);
// CamelCase debug name ("NotFound", "NeedsApproval", ...).
std::string_view error_code_debug_name(ErrorCode code);

// The question a person must answer before an AI's change can go ahead.
struct ApprovalAsk {
  std::string program;
  schema::ActorKind actor_kind = schema::ActorKind::User;
  std::string target;
  std::string collection_id;
  std::string collection_name;
  std::optional<std::string> entry_id;
  std::optional<std::string> entry_title;
  std::optional<schema::AiMode> mode;
  std::optional<std::string> chat_id;
  std::optional<std::string> tool;
  std::optional<std::string> summary;
  std::optional<std::string> permission_kind;
  std::optional<std::string> permission_id;
  std::optional<std::string> group;
  std::optional<std::string> tool_label;
  std::optional<std::string> ai_key;
  std::optional<std::string> ai_name;

  bool operator==(const ApprovalAsk&) const = default;
  std::string debug() const;
};

// Where in the app's settings the permission that refused a call can be changed.
struct PermissionAsk {
  std::string id;
  std::string label;
  std::string place;
  std::string link;

  bool operator==(const PermissionAsk&) const = default;
  std::string debug() const;
};

// An optional value kept behind a pointer, copied deeply: the rare attachments of an error
// stay out of line so that Result<T> stays small on every path that does not fail.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  bool operator==(const Boxed& o) const {
    if (!p_ || !o.p_) return !p_ && !o.p_;
    return *p_ == *o.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

struct EngineError {
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  std::string fix;
  // Position (from 0) of the failing command of a batch; set once, by the write path.
  std::optional<uint32_t> command_index;
  Boxed<ApprovalAsk> approval;
  Boxed<PermissionAsk> permission;

  static EngineError make(ErrorCode code, std::string message, std::string fix);
  // "No {word} with id {id}." with the fix that points to lists and the purge.
  static EngineError not_found(std::string_view word, std::string_view id);

  // Replace any approval request or permission pointer the error carried.
  EngineError with_approval(ApprovalAsk ask) &&;
  EngineError with_permission(PermissionAsk ask) &&;

  // "{code}: {message} Fix: {fix}"; the optional attachments never show here.
  std::string text() const;
  // All six fields in declaration order, the kind by its debug name.
  std::string debug() const;

  bool operator==(const EngineError&) const = default;
};

template <class T>
using Result = std::expected<T, EngineError>;

inline std::unexpected<EngineError> fail(EngineError e) { return std::unexpected(std::move(e)); }

// The fix of every fault inside the engine.
inline constexpr std::string_view kBugFix =
    "This is a bug in the engine. Try again; if it repeats, report it with this message.";

}  // namespace tw
