/*
 * Decides whether a settings write may go ahead and words the refusal when it may not.
 * check_setting_write judges the caller and the key; it reads stored rows just for an AI-side
 * write to an automation key. The document is judged apart from that, by passes_setting_version
 * and check_automation_setting, and only_disables_automation tells the caller when the latter can
 * be skipped. A failed read is passed on as an error, so it stops the write as well.
 */
#include "core/tarnwick-core/cases/setting_cases_checks.h"

#include <fmt/format.h>

#include "core/json/message_text.h"
#include "core/schema/permissions/paired_ai.h"
#include "core/schema/settings/setting_keys.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/guard.h"
#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/privacy/connected_ais.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/thread_cells.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

// Folds A to Z and nothing else, so other bytes, those of UTF-8 sequences included, must match
// exactly.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

EngineError refused(std::string message, std::string_view fix) {
  return EngineError::make(ErrorCode::Refused, std::move(message), std::string(fix));
}

// The caller as the refusals name it: "an automation" while one runs, else the kind's name.
std::string caller_word(const Actor& actor, bool automation_running) {
  return automation_running ? std::string("an automation") : std::string(actor_kind_name(actor.kind));
}

// The collection a stored automation names: the first of "collectionId" and "collection_id"
// that holds a text with more than white space.
std::optional<std::string_view> named_collection(const json::Value& automation) {
  if (!automation.is_object()) return std::nullopt;
  for (std::string_view name : {"collectionId", "collection_id"}) {
    const json::Value* v = automation.find(name);
    // The blank test trims, but the text is returned untrimmed, as a view that must not outlive
    // `automation`.
    if (v && v->is_string() && !schema::trim_unicode_space(v->as_string()).empty()) return v->as_string();
  }
  return std::nullopt;
}

// An AI may change a stored automation only while the collection it names exists and is open to
// it; one that names none cannot be judged, so only the person may touch it.
Result<void> check_stored_automation(Connection& conn, const Actor& actor, std::string_view key) {
  auto stored = read_setting_row(conn, key);
  if (!stored) return fail(std::move(stored.error()));
  // With nothing stored there is no collection to judge here; the one a new document names is
  // checked by check_automation_setting.
  if (!*stored) return {};
  std::optional<CollectionRow> collection;
  // The stored document is read, not the incoming one, so a write that names another collection is
  // still judged by the collection the automation has now.
  if (const auto id = named_collection((*stored)->json)) {
    auto row = read_collection_row(conn, *id);
    if (!row) return fail(std::move(row.error()));
    collection = std::move(*row);
  }
  // Empty in two cases that share one refusal: the document names no collection, or it names an id
  // without a row.
  if (!collection) {
    return fail(refused(fmt::format("\"{}\" names no collection that exists, so {} cannot change, switch or delete it.",
                                    key, actor_kind_name(actor.kind)),
                        "The person fixes or deletes it in the app, in More → Automations."));
  }
  return check_collection_access(actor, *collection);
}

}  // namespace

// The match is exact, so "Theme" gets 1.
uint64_t highest_setting_version(std::string_view key) { return key == "theme" ? 2 : 1; }

bool passes_setting_version(std::string_view key, const json::Value& document) {
  if (!document.is_object()) return false;
  const json::Value* version = document.find("version");
  // Only a whole number written as such: 1.0, "1" and negative numbers are no versions.
  if (!version || version->kind() != json::Value::Kind::UInt) return false;
  // For "theme" 1 and 2 pass and 3 fails; for "sidebar" 2 already fails; 0 fails for both.
  return version->as_uint() >= 1 && version->as_uint() <= highest_setting_version(key);
}

EngineError setting_key_refusal(std::string_view key) {
  return EngineError::make(ErrorCode::Invalid,
                           fmt::format("\"{}\" is not a settings key.", json::shown_in_message(key)),
                           "Use a key such as \"sidebar\", \"theme\" or \"Hubs/Home\".");
}

EngineError setting_version_refusal(std::string_view key) {
  const uint64_t highest = highest_setting_version(key);
  std::string message =
      highest == 1 ? fmt::format("Settings document \"{}\" must be an object with \"version\": 1.", key)
                   : fmt::format("Settings document \"{}\" must be an object with \"version\" 1 to {}.", key, highest);
  return EngineError::make(ErrorCode::Invalid, std::move(message),
                           fmt::format("Add \"version\": {} to the document.", highest));
}

bool is_asks_setting_key(std::string_view key) {
  // The prefix has 13 bytes, so a key needs at least 14; the bare prefix names no question.
  if (key.size() <= kAsksSettingPrefix.size() || !starts_with_ascii_nocase(key, kAsksSettingPrefix)) return false;
  // The search starts behind the prefix so that the prefix's own slashes don't count: in
  // "Privacy/asks/q1/x" it finds the one at index 15.
  return key.find('/', kAsksSettingPrefix.size()) == std::string_view::npos;
}

Result<void> check_setting_write(Connection& conn, const Actor& actor, bool automation_running,
                                 std::string_view key) {
  const bool ai = acts_for_ai(actor);
  const bool question = is_asks_setting_key(key);

  // The person is refused here too while an automation runs, since the write is then not made by
  // hand.
  if (schema::is_paired_setting_key(key) && (actor.kind != schema::ActorKind::User || automation_running)) {
    return fail(refused(
        fmt::format("Settings document \"{}\" holds a paired AI's key; only the person adds or removes it, in the app.",
                    key),
        "Leave it out. The person pairs an AI in Settings → Security → AI permissions → Connect an AI."));
  }

  // Question keys are taken out of the protected areas here because set_setting puts them through
  // check_question_write instead.
  const bool protected_key = schema::is_protected_setting_key(key) && !question;
  // The exception for an AI's own record ends while an automation runs; outside one, the record
  // still has to pass check_connected_record_write.
  if (protected_key && (ai || automation_running) && !(is_own_connected_record_key(actor, key) && !automation_running)) {
    return fail(refused(fmt::format("Settings document \"{}\" is a protected setting; {} cannot read or change it.",
                                    key, caller_word(actor, automation_running)),
                        "Leave it out. The person changes it in the app."));
  }

  const bool automations_key = schema::is_automations_setting_key(key);
  if (automations_key) {
    // The running flag is tested beside the actor's kind, so a write under another kind of actor
    // is refused as well while an automation runs.
    if (actor.kind == schema::ActorKind::Automation || automation_running) {
      return fail(refused(
          fmt::format("\"{}\" is an automation, and an automation can never make, change, switch on or delete "
                      "automations.",
                      key),
          "Leave it out of the automation. The person makes automations in More → Automations."));
    }
    if (actor.kind == schema::ActorKind::Folder) {
      return fail(refused(fmt::format("\"{}\" is an automation; {} can never make, change, switch on or delete one.",
                                      key, actor_kind_name(actor.kind)),
                          "The person makes and changes automations in the app, in More → Automations."));
    }
    if (ai) {
      // Noted before the check, so a write that the check refuses leaves the note too.
      note_permission_key("automations");
      if (auto r = check_stored_automation(conn, actor, key); !r) return r;
    }
  }

  // This refuses nothing: an AI may write the brief, and the write just leaves its note.
  if (key == "brief" && ai && !automation_running) note_permission_key("always_read");

  // Reached by the person once the rules above have passed. Unsigned is the one signature state
  // that refuses.
  if (actor.kind == schema::ActorKind::User && (protected_key || (automations_key && !question)) &&
      current_batch_signature_state() == BatchSignatureState::Unsigned) {
    return fail(refused(
        fmt::format("Settings document \"{}\" is a change only you can make, and this change is not signed by this "
                    "device.",
                    key),
        "Make the change in the Tarnwick app on this computer."));
  }
  return {};
}

Result<void> check_automation_setting(Connection& conn, const Actor& actor, std::string_view key,
                                      const json::Value& document) {
  return automations::check_automation_write(conn, actor, key, document);
}

Result<bool> only_disables_automation(Connection& conn, std::string_view key, const json::Value& document) {
  const json::Value* enabled = document.find("enabled");
  // A missing or non-boolean "enabled" is no switch-off. Answering false is no refusal; it sends
  // the document on to the full check.
  if (!enabled || !enabled->is_bool() || enabled->as_bool()) return false;
  auto stored = read_setting_row(conn, key);
  if (!stored) return fail(std::move(stored.error()));
  // A new automation takes the full check even when it is written switched off, because there is
  // no stored one to compare it with.
  if (!*stored || !(*stored)->json.is_object() || !document.is_object()) return false;
  // Copies, because the members left out of the comparison are erased first.
  json::Value before = (*stored)->json;
  json::Value after = document;
  // A stored {"enabled":true,"updatedAt":1} and a new {"enabled":false,"updatedAt":2} come out
  // equal, while a changed name keeps them apart. An automation that was already off gives true as
  // well.
  for (json::Value* v : {&before, &after}) {
    v->erase("enabled");
    v->erase("updatedAt");
  }
  return before == after;
}

}  // namespace tw::core
