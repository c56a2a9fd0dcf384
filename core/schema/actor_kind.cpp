/*
 * Turns actor kinds and AI modes into their stored and debug names by indexing a table with the
 * enumerator's value, and finds the enumerator again by searching the same table for the stored
 * name. Both directions depend on the rows standing in declaration order.
 */
#include "core/schema/actor_kind.h"

#include <array>
#include <utility>

namespace tw::schema {
namespace {

struct KindNames {
  std::string_view text;
  std::string_view debug;
};

// ActorKind::Mcp has the value 3, so row 3 must be "mcp". A kind added in the middle of the
// enumeration needs its row at the same place.
constexpr std::array<KindNames, 7> kActorKinds{{
    {"user", "User"},
    {"ai", "Ai"},
    {"twk", "Twk"},
    {"mcp", "Mcp"},
    {"folder", "Folder"},
    {"import", "Import"},
    {"automation", "Automation"},
}};

constexpr std::array<KindNames, 4> kAiModes{{
    {"auto", "Auto"},
    {"ask_first", "AskFirst"},
    {"plan", "Plan"},
    {"read_only", "ReadOnly"},
}};

}  // namespace

std::string_view actor_kind_text(ActorKind kind) { return kActorKinds[std::to_underlying(kind)].text; }
std::string_view actor_kind_debug_name(ActorKind kind) {
  return kActorKinds[std::to_underlying(kind)].debug;
}
// The match is exact and on the stored form only: "User" or an empty text gives nullopt.
std::optional<ActorKind> actor_kind_from_name(std::string_view text) {
  for (size_t i = 0; i < kActorKinds.size(); ++i) {
    if (kActorKinds[i].text == text) return static_cast<ActorKind>(i);
  }
  return std::nullopt;
}

std::string_view ai_mode_text(AiMode mode) { return kAiModes[std::to_underlying(mode)].text; }
std::string_view ai_mode_debug_name(AiMode mode) { return kAiModes[std::to_underlying(mode)].debug; }
std::optional<AiMode> ai_mode_from_name(std::string_view text) {
  for (size_t i = 0; i < kAiModes.size(); ++i) {
    if (kAiModes[i].text == text) return static_cast<AiMode>(i);
  }
  return std::nullopt;
}

}  // namespace tw::schema
