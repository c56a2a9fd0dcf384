// What a setup pack must pass before install_setup reads the account or writes anything: the
// size of its text, its "format" and "version", the written-back size, the id scan, the counts
// of its parts, the settings members this app knows, and finally that every planned command
// reads back as a command. Each refusal leaves the person's data as it was. The checks only read
// the value they are given and keep nothing between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tools/setup/pack_document.h"
#include "core/tools/setup/pack_records.h"

namespace tw::tools {

// The fix of most pack refusals.
inline constexpr std::string_view kPassPackFix =
    "Pass the pack exactly as make_setup returned it, or the text of a .tarnwick.json file saved from Share a setup.";

// The pack argument (a JSON object, or the text of one; a missing argument is a null value)
// checked in order: text size, JSON, an object with members, "format", "version", the compact
// size, no id anywhere, the part counts; then read into a SetupPack. The first fault is the
// answer. Reads nothing of the account.
Result<SetupPack> read_checked_pack(const json::Value& pack_arg);

// Refuses the first collection settings or property configuration of the pack (collections in
// pack order, each one's settings before its properties) that holds a member this app does not
// know; a document that does not read as settings at all passes here.
Result<void> check_unknown_fields(const std::vector<PackCollection>& collections);

// The refusal of a planned command that the command reader cannot read: "op" is the command's
// "op" text (empty when it has none), `problem` the reader's words.
EngineError command_unreadable_error(std::string_view op, std::string_view problem);

// Every planned command read as a Command, in order; the first that cannot be read gives
// command_unreadable_error and no command at all.
Result<std::vector<core::Command>> read_planned_commands(const std::vector<json::Value>& planned);

}  // namespace tw::tools
