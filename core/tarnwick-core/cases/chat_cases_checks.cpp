/*
 * Decides whether a chat command may go ahead, without writing anything itself. The agent checks
 * read the chat's agent entry and its collection and pass both to check_entry_access, differing
 * only in which callers they apply to. The other checks work on their arguments alone: who may
 * change a chat's settings, whether a model or effort text is usable, and whether an id may be
 * written again. A refusal comes back as a failed Result, which the command case must return
 * before it applies its rows.
 */
#include "core/tarnwick-core/cases/chat_cases_checks.h"

#include <fmt/format.h>

#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

using schema::ActorKind;

Result<void> check_agent_entry(Connection& conn, const Actor& caller, const std::string& agent_entry_id) {
  auto entry = read_entry_row(conn, agent_entry_id);
  if (!entry) return fail(std::move(entry.error()));
  // The agent is a soft reference: a chat may outlive its agent entry.
  if (!*entry) return {};
  auto collection = read_collection_row(conn, (*entry)->collection_id);
  if (!collection) return fail(std::move(collection.error()));
  // An entry whose collection row is missing passes too, like a missing entry.
  if (!*collection) return {};
  return check_entry_access(caller, **entry, **collection);
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

Result<void> check_chat_agent_unlocked(Connection& conn, const Actor& caller,
                                       const std::optional<std::string>& agent_entry_id) {
  if (!caller.not_unlocked || !agent_entry_id) return {};
  return check_agent_entry(conn, caller, *agent_entry_id);
}

// Wider than check_chat_agent_unlocked: callers acting for the AI are checked even when
// not_unlocked is unset.
Result<void> check_chat_agent_access(Connection& conn, const Actor& caller,
                                     const std::optional<std::string>& agent_entry_id) {
  if (!agent_entry_id || !(acts_for_ai(caller) || caller.not_unlocked)) return {};
  return check_agent_entry(conn, caller, *agent_entry_id);
}

Result<void> check_chat_settings_change(const Actor& caller, bool automation_running) {
  // A running automation is refused whoever the caller is, the importer included.
  if (!automation_running) {
    if (caller.kind == ActorKind::Import) return {};
    if (caller.kind == ActorKind::User) return check_person_only_change("A chat's model, effort and mode");
  }
  const std::string who = automation_running ? std::string("an automation") : std::string(actor_kind_name(caller.kind));
  return fail(EngineError::make(
      ErrorCode::Refused, fmt::format("A chat's model, effort and mode are the person's choice; {} cannot change them.", who),
      "Leave them out. The person changes them in the app, under the chat box (the gear: Model, Effort, Mode)."));
}

// Null or blank text gives nullopt, which clears the stored choice. With limit 32, " medium "
// comes back as "medium", counted as 6 characters after trimming.
Result<std::optional<std::string>> check_chat_choice_text(const std::optional<std::string>& text,
                                                          std::string_view name, size_t limit) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = schema::trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  size_t n = 0;
  bool plain = true;
  for (std::string_view rest = trimmed; !rest.empty() && plain;) {
    const auto c = schema::decode_utf8(rest);
    if (!c) {
      // An undecodable byte is skipped and counts as one character, so the loop still advances.
      rest.remove_prefix(1);
    } else if (is_control(*c)) {
      plain = false;
    }
    ++n;
  }
  if (plain && n <= limit) return std::string(trimmed);
  return fail(EngineError::make(
      ErrorCode::Invalid,
      fmt::format("The chat's {} \"{}\" is not a plain name of at most {} characters.", name,
                  json::shown_in_message(platform::first_chars(trimmed, 60)), limit),
      fmt::format("Pass a {} id such as \"openai/gpt-6.1\" (model) or \"medium\" (effort), or null to clear it.",
                  name)));
}

// A true result therefore means an importer writing over a stored row.
Result<bool> check_new_id(const Actor& caller, bool exists, std::string_view word, std::string_view id) {
  if (caller.kind == ActorKind::Import || !exists) return exists;
  return fail(already_exists_refusal(word, id));
}

}  // namespace tw::core
