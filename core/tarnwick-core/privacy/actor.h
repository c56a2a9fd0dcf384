// Who makes a change: the kind of caller, the program it acts through, the device, the key an
// outside program presented, the paired AI that key identifies, the AI working mode and why.
// The write path copies the actor into every log line; the privacy rules decide from it what
// an AI may read and change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/actor_kind.h"
#include "core/tarnwick-core/settings/reason.h"

namespace tw::core {

struct LogRow;

struct PairedAi {
  std::string id;  // 12 lower-case hexadecimal characters
  std::string name;
  bool operator==(const PairedAi&) const = default;
};

struct Actor {
  schema::ActorKind kind = schema::ActorKind::User;
  std::string program;    // the log's actor_name: "twk", the MCP client's name, "" for the person
  std::string device_id;  // the log's device_id
  std::optional<std::string> token;  // trimmed, never empty, never written to the log
  std::optional<PairedAi> paired;
  std::optional<Reason> reason;
  std::optional<schema::AiMode> mode;
  bool not_unlocked = false;  // a browser that has not been unlocked

  static Actor make(schema::ActorKind kind, std::string program, std::string device_id);
  // The person, working in an app on this device.
  static Actor user(std::string device_id);
  // The actor of a stored log line: kind, program and device only.
  static Actor from_log_line(const LogRow& line);

  // The token, trimmed; an absent or blank text leaves no token.
  Actor with_extra(std::optional<std::string_view> token) &&;
  Actor with_reason(Reason reason) &&;

  // "agent", "paired:{id}", "twk", "mcp:{program}" or none.
  std::optional<std::string> ai_key() const;
  // The name shown for the AI: the paired AI's, "Tarnwick AI", "twk" or the program.
  std::string ai_name() const;

  bool operator==(const Actor&) const = default;
};

std::string_view actor_kind_name(schema::ActorKind kind);

// Kinds ai, twk and mcp: callers that act for an AI.
bool acts_for_ai(const Actor& actor);

// The working mode from a person's words: case, blanks around it and "-" for "_" forgiven.
std::optional<schema::AiMode> parse_ai_mode(std::string_view text);

// The text a device signs for a change only the person may make.
std::string protected_change_text(std::string_view device_id, int64_t at_ms, std::string_view digest);

}  // namespace tw::core
