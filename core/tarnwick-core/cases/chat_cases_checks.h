// The checks the chat and file-record commands share: the caller against a chat's agent entry,
// the person's choice of a chat's model, effort and mode, the plain-name check of those choice
// texts, and the refusal of a create whose id is in use. None of them writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/platform/utf8.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// For a caller with the not-unlocked mark and a given agent id: the privacy gate over the agent
// entry and its collection. A missing entry or collection passes; every other caller passes.
Result<void> check_chat_agent_unlocked(Connection& conn, const Actor& caller,
                                       const std::optional<std::string>& agent_entry_id);
// The same check, run for callers of kind ai, twk or mcp as well as for the not-unlocked mark.
Result<void> check_chat_agent_access(Connection& conn, const Actor& caller,
                                     const std::optional<std::string>& agent_entry_id);

// Whether `caller` may change a chat's model, effort or mode: never an AI-side caller or the
// folder and automation kinds (refused), always the importer, and the person only in a batch
// this device signed. `automation_running` is whether an automation runs on this thread.
Result<void> check_chat_settings_change(const Actor& caller, bool automation_running);

// A model or effort text as stored: none for none or blank text, else the trimmed text when it
// has at most `limit` characters and no control character; otherwise invalid.
Result<std::optional<std::string>> check_chat_choice_text(const std::optional<std::string>& text,
                                                          std::string_view name, size_t limit);

// A create's id: the importer may re-create (gives whether the row exists); for everyone else
// an id in use is refused with alreadyExists (`word` names the item).
Result<bool> check_new_id(const Actor& caller, bool exists, std::string_view word, std::string_view id);

// Characters are counted and cut by the one rule of platform/utf8.h; the names stay reachable
// here for the callers that name them in this namespace.
using platform::char_count;
using platform::first_chars;

}  // namespace tw::core
