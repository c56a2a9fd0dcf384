// The checks a settings write goes through before its row is stored: who may write which key
// (the paired AIs, the protected areas, the automations, the brief), the engine's own rules on a
// document (its "version"), and the check of automation documents written by an AI-side caller
// (automations/guard.h); the questions for the person and the Connected AIs records have their
// own checks (privacy/approval_questions.h, privacy/connected_ais.h). Each check reads inside the
// open write and writes nothing; the first refusal ends the command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

inline constexpr std::string_view kAsksSettingPrefix = "Privacy/asks/";

// The highest "version" a document of `key` may carry: 2 for "theme" (exactly), 1 for the rest.
uint64_t highest_setting_version(std::string_view key);
// Whether `document` is an object whose "version" is a whole number from 1 to that highest.
bool passes_setting_version(std::string_view key, const json::Value& document);

// invalid: the key has no valid shape.
EngineError setting_key_refusal(std::string_view key);
// invalid: the document fails the version rule.
EngineError setting_version_refusal(std::string_view key);

// A key under which a question for the person is filed: "Privacy/asks/" (in any ASCII case)
// and one segment of at least one byte, without a further "/".
bool is_asks_setting_key(std::string_view key);

// Who may write `key` (a delete too), in this order: a paired AI's key only by the person outside
// automations; a protected area (questions aside) never by an AI-side caller nor during an
// automation, but for an AI's own Connected AIs record; an automation never by an automation nor
// the folder, and by an AI only while the collection the stored automation names is open to it;
// the person's writes of protected and automation keys only when signed on this device. A stored
// automation that names no collection is refused to an AI: there is nothing to judge it by. Notes
// the permission keys "automations" and "always_read" that an AI's write consults.
Result<void> check_setting_write(Connection& conn, const Actor& actor, bool automation_running,
                                 std::string_view key);


// An automation document written by an AI-side caller that does more than switch it off: the
// whole document is checked (the first problem refuses it, code invalid), then the collection it
// names and the privacy gate for that collection.
Result<void> check_automation_setting(Connection& conn, const Actor& actor, std::string_view key,
                                      const json::Value& document);

// Whether writing `document` under `key` only switches a stored automation off: the new document
// has "enabled": false, a row is stored, both are objects, and they are equal once "enabled" and
// "updatedAt" are left out of both.
Result<bool> only_disables_automation(Connection& conn, std::string_view key, const json::Value& document);

}  // namespace tw::core
