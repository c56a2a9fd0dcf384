/*
 * Builds the record of who makes a change and derives from it the key and name an AI is known by.
 * The factories fill in kind, program and device, and the with_ methods add a token or a reason to
 * a temporary actor and hand it on. Pairing is not set here; ai_key and ai_name read it from the
 * actor. Two free functions parse a working mode and compose the text to be signed.
 */
#include "core/tarnwick-core/privacy/actor.h"

#include <fmt/format.h>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/model/log_op.h"

namespace tw::core {
namespace {

// Names the format of the signed text and its version; every device uses the same label.
constexpr std::string_view kProtectedChangeLabel = "tarnwick protected change v1";

}  // namespace

// Fields not named here keep their defaults: no token, pairing, reason or mode.
Actor Actor::make(schema::ActorKind kind, std::string program, std::string device_id) {
  Actor a;
  a.kind = kind;
  a.program = std::move(program);
  a.device_id = std::move(device_id);
  return a;
}

Actor Actor::user(std::string device_id) { return make(schema::ActorKind::User, "", std::move(device_id)); }

Actor Actor::from_log_line(const LogRow& line) { return make(line.actor_kind, line.actor_name, line.device_id); }

Actor Actor::with_extra(std::optional<std::string_view> text) && {
  // Cleared first, so a blank text also removes an earlier token. The given text must therefore
  // not be a view of this actor's own token.
  token.reset();
  if (text) {
    std::string_view trimmed = schema::trim_unicode_space(*text);
    if (!trimmed.empty()) token = std::string(trimmed);
  }
  return std::move(*this);
}

Actor Actor::with_reason(Reason r) && {
  reason = std::move(r);
  return std::move(*this);
}

// Pairing counts only for Twk and Mcp, and the key then uses the paired id, so a new name leaves
// it unchanged. An unpaired Mcp program goes in untrimmed. Kinds that do not act for an AI have no
// key, even when paired.
std::optional<std::string> Actor::ai_key() const {
  using K = schema::ActorKind;
  switch (kind) {
    case K::Ai: return std::string("agent");
    case K::Twk:
      if (paired) return "paired:" + paired->id;
      return std::string("twk");
    case K::Mcp:
      if (paired) return "paired:" + paired->id;
      return "mcp:" + program;
    default: return std::nullopt;
  }
}

std::string Actor::ai_name() const {
  using K = schema::ActorKind;
  if (paired && (kind == K::Twk || kind == K::Mcp)) return paired->name;
  if (kind == K::Ai) return "Tarnwick AI";
  if (kind == K::Twk) return "twk";
  return program;
}

std::string_view actor_kind_name(schema::ActorKind kind) { return schema::actor_kind_text(kind); }

bool acts_for_ai(const Actor& actor) {
  using schema::ActorKind;
  return actor.kind == ActorKind::Ai || actor.kind == ActorKind::Twk || actor.kind == ActorKind::Mcp;
}

std::optional<schema::AiMode> parse_ai_mode(std::string_view text) {
  std::string word(schema::trim_unicode_space(text));
  if (word.empty()) return std::nullopt;
  // Only ASCII capitals and dashes change, so " Ask-First " becomes "ask_first", while the inner
  // space of "ask first" stays and matches no mode.
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  return schema::ai_mode_from_name(word);
}

std::string protected_change_text(std::string_view device_id, int64_t at_ms, std::string_view digest) {
  // Signatures cover these exact bytes: four parts joined by line breaks, the time in decimal and
  // no break at the end. Changing order, separator or label gives a different text to sign.
  return fmt::format("{}\n{}\n{}\n{}", kProtectedChangeLabel, device_id, at_ms, digest);
}

}  // namespace tw::core
