// The questions an AI files for the person ("Privacy/asks/<one segment>"): an Approve card for an
// item whose AI choice is Ask me first, or for a tool or permission group the person set to Ask
// first. A question is an ordinary setting, so an AI could write any text there; these checks let
// an AI file only a new question that says exactly what the engine itself would ask, never
// change or remove one. Nobody but the person answers.
//
// The field checks are kept apart from the write so that other callers that accept questions
// judge them by the same rules.
#pragma once

#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The fix of an item question that breaks the form, and of every refused permission question.
inline constexpr std::string_view kQuestionFormFix =
    "File one new question {\"version\":1, \"program\", \"actorKind\", \"target\", \"collectionId\", "
    "\"collectionName\", \"entryId\"?, \"at\"}; only the person answers it, in the app.";
inline constexpr std::string_view kQuestionAskFix =
    "File the question the engine's NeedsApproval error describes, unchanged; only the person answers it, in the "
    "app.";

// The longest card line of a permission question, in Unicode scalar values.
inline constexpr size_t kQuestionLineMaxChars = 300;

// A name an AI may give itself in a question: 1 to 100 bytes with nothing to trim at either end,
// no control character, no "%", "*" or "?", and none of the words that would read as a
// wildcard (everyone, user, any, all, you) in any case.
bool is_program_name_for_questions(std::string_view text);

// One setting write under `key` (`exists`: a setting is stored there now; `document`: null for a
// removal). Callers other than ai, twk and mcp pass, and so does every key that is not an asks
// key. Storage errors of the reads pass up.
Result<void> check_question_write(Connection& conn, const Actor& caller, std::string_view key, bool exists,
                                  const json::Value* document);

// The checks of an item question that need no data: new, not a removal, the card's fields only,
// naming the caller as it is. Gives the reason of the first that fails, or none.
std::optional<std::string_view> item_question_form_problem(const Actor& caller, bool exists,
                                                           const json::Value* document);

// The checks of an item question against the data: the collection and entry it names exist, out
// of the Trash, are set to Ask me first, are not Hidden, and its target is the right one. Gives
// the reason of the first that fails, none, or a storage error.
Result<std::optional<std::string_view>> item_question_data_problem(Connection& conn, const json::Value& document);

// A permission question ("kind": "permission"): only the fields of the prompt, the caller's own
// names, a tool of the catalogue with its own labels, a group it may name, the target that goes
// with it, a short card line, and a tool or group the person set to Ask first.
Result<void> validate_question(Connection& conn, const Actor& caller, std::string_view key, bool exists,
                               const json::Value& document);

}  // namespace tw::core
