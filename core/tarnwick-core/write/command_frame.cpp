/*
 * Finds the case that belongs to a command and runs it, and words the refusals that several cases
 * share. The command's variant index is used directly as the slot in the write's table, which each
 * group of cases fills for its own operations. A missing case or a refusal comes back as an error
 * value; only an unknown operation word in the code ends the process.
 */
#include "core/tarnwick-core/write/command_frame.h"
#include "core/schema/articles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/json/message_text.h"
#include "core/tarnwick-core/cases/command_cases.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/write/apply_row_changes.h"

namespace tw::core {

// The problem takes the index of the command running at this moment, so it must be noted before
// the batch moves on; outside a batch it has none.
void OpenWrite::note_problem(std::string code, std::string message, std::string fix,
                             std::optional<std::string> entry_id) {
  problems.push_back(
      WriteProblem{std::move(code), std::move(message), std::move(fix), std::move(entry_id), command_index});
}

// Meant for words written in code. Text from a caller must not come here, because an unknown word
// aborts the program.
size_t command_op_index(std::string_view word) {
  const auto at = std::find(kCommandOps.begin(), kCommandOps.end(), word);
  if (at == kCommandOps.end()) std::abort();  // a word typed in code that names no operation
  return static_cast<size_t>(at - kCommandOps.begin());
}

const CommandCases& builtin_command_cases() {
  // Built once, on first use, and kept until the program ends, so an OpenWrite can hold a plain
  // reference to it.
  static const CommandCases cases = [] {
    CommandCases t;
    add_collection_cases(t);
    add_property_cases(t);
    add_setting_cases(t);
    add_purge_cases(t);
    add_value_cases(t);
    add_entry_update_cases(t);
    add_trash_cases(t);
    add_move_cases(t);
    add_chat_cases(t);
    return t;
  }();
  return cases;
}

Result<void> execute_command(OpenWrite& write, uint32_t index, const Command& command) {
  // The order of the Command variant must match kCommandOps, or a command would run another
  // operation's case.
  const size_t op = command.index();
  const CommandCase& run = write.cases.cases[op];
  // Calling an empty std::function would throw, so an unfilled slot becomes an ordinary error.
  if (!run) {
    return fail(EngineError::make(ErrorCode::Internal,
                                  fmt::format("The command {} cannot run in this build.", command_op_name(command)),
                                  std::string(kBugFix)));
  }
  return run(write, index, command);
}

Result<void> apply_row_change_with_new_time(Writer& writer, RowChange change) {
  // Keeps the earlier setting instead of assuming false, so a call made while the flag is already
  // on leaves it on.
  const bool before = std::exchange(writer.counts_updated_at, true);
  auto r = apply_row_changes(writer, std::move(change));
  // The result waits in `r`, so the flag is put back after a failed put as well.
  writer.counts_updated_at = before;
  return r;
}

EngineError times_on_create_refusal() {
  return EngineError::make(ErrorCode::NotAllowed,
                           "createdAt, updatedAt, deletedAt and closedAt on a create are for the importer only.",
                           "Leave them out; the engine sets the times.");
}

EngineError already_exists_refusal(std::string_view word, std::string_view id) {
  return EngineError::make(ErrorCode::AlreadyExists,
                           fmt::format("{} with id {} exists already.", schema::with_article(word, true), json::shown_in_message(id)),
                           "Make a new id (UUIDv7) for a new item, or use the update command.");
}

// `word` follows "The" and comes without an article, e.g. "collection".
EngineError not_in_trash_refusal(std::string_view word, std::string_view id) {
  return EngineError::make(
      ErrorCode::Invalid,
      fmt::format("The {} {} is not in the Trash; only items in the Trash can be deleted for good.", word,
                  json::shown_in_message(id)),
      "Move it to the Trash first (the delete command), then purge it.");
}

EngineError row_times_refusal(schema::ActorKind kind) {
  return EngineError::make(ErrorCode::NotAllowed,
                           fmt::format("setRowTimes is for the importer only; {} cannot set times.",
                                       actor_kind_name(kind)),
                           "Leave it out; the engine sets the times.");
}

}  // namespace tw::core
