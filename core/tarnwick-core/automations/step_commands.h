// The one way an automation changes the data: each change is an ordinary command, built as a
// JSON object, read with the command reader and run inside the write that is already open, as
// one more logged line of the current undo group. The small writers on top of it first read what
// is stored and write nothing when the stored state is already the wanted one; they give
// `changed` (true when a line was written) or the engine's error, handed up unchanged.
//
// A step command is not a command of the caller's batch: it skips the checks a batch passes
// before its commands run and never starts automations in turn. Everything here runs on the
// thread that holds the writer mutex, inside the open immediate transaction; rolling back a
// failed step is the caller's savepoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::json {
class Value;
}

namespace tw::core {
struct Command;
struct OpenWrite;
}  // namespace tw::core

namespace tw::core::automations {

// The index, within the current write, of the next command an automation step runs. It names
// the failing command in an error and grows by 1 after each step command that succeeded; a
// failed command leaves it unchanged. Owned by the caller of the actions, never rolled back.
struct CommandCounter {
  uint32_t next = 0;
};

// Runs one command inside the open write: sets the access actor for it when none is set (from
// the write's current actor, judged with an AI's limits while the automation limits mark is on),
// takes the next clock value, runs the checked command at the counter's index and writes its
// log line; then removes the access actor it set and advances the counter.
Result<void> run_step_command(OpenWrite& write, CommandCounter& counter, const Command& command);
// The same for a command given as its JSON object; an object the command reader refuses gives
// the stored-JSON error with the reader's message.
Result<void> run_step_command_json(OpenWrite& write, CommandCounter& counter, const json::Value& command);

// Sets a value row unless the stored one already holds the same (the zone is not compared); an
// empty value on an entry with no row writes nothing.
Result<bool> put_value(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                       std::string_view property_id, const ValueData& value);
// Replaces a document's markdown unless it is already byte for byte the same.
Result<bool> put_document(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                          std::string_view property_id, std::string_view markdown);
// Adds or removes one member; always changed. A property that holds no members is the internal
// error "Not a member property.".
Result<bool> add_member(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                        const PropertyRow& property, std::string_view member_id);
Result<bool> remove_member(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                           const PropertyRow& property, std::string_view member_id);
// A row's first two columns as texts (an id and its name or title), for the reads here.
SqlResult<std::pair<std::string, std::string>> id_and_text(const Row& row);

// The member ids of one property of an entry, in order-key order.
Result<std::vector<std::string>> member_ids(Connection& conn, std::string_view entry_id, std::string_view property_id);
// Makes the entry hold exactly `wanted` (the first id only for a single-valued property, repeats
// dropped): removes the stored ids not wanted, then adds the wanted ids not stored. Ids kept keep
// their members; a list that differs only in order counts as changed but is not reordered.
Result<bool> set_members(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                         const PropertyRow& property, std::vector<std::string> wanted);

// A live tag whose id is the trimmed text, else the first live option of the property whose
// trimmed name matches it ignoring case; none for a blank text or no match.
Result<std::optional<std::string>> find_property_tag(Connection& conn, std::string_view property_id,
                                                     std::string_view text);
// find_property_tag, else (with `create`, for a name that is not blank) a new tag of that name.
// While this thread's created-tags list is open, the new tag's id is derived from the property and
// the lower-cased name (a random id when that id is taken) and noted in the list.
Result<std::optional<std::string>> find_or_create_tag(OpenWrite& write, CommandCounter& counter,
                                                      std::string_view property_id, std::string_view text,
                                                      bool create);

}  // namespace tw::core::automations
