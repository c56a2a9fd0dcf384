#include "core/tarnwick-core/commands/command.h"

#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/commands/unknown_word.h"

namespace tw::core {

std::string_view command_op_name(const Command& command) { return kCommandOps[command.index()]; }

json::JsonResult<size_t> command_op_from_name(std::string_view word) {
  for (size_t i = 0; i < kCommandOps.size(); ++i) {
    if (kCommandOps[i] == word) return i;
  }
  return std::unexpected(unknown_word_error(word, kCommandOps.data(), kCommandOps.size()));
}

json::JsonResult<Command> command_from_text(std::string_view text) { return json::from_text<Command>(text); }

json::JsonResult<Command> command_from_value(const json::Value& value) { return json::from_value<Command>(value); }

json::JsonResult<std::vector<Command>> commands_from_text(std::string_view text) {
  return json::from_text<std::vector<Command>>(text);
}

void write_command_json(std::string& out, const Command& command) { json::write_json(out, command); }

std::string command_to_json(const Command& command) { return json::to_json(command); }

json::Value command_to_value(const Command& command) { return json::to_value(command); }

void write_commands_json(std::string& out, const std::vector<Command>& commands) { json::write_json(out, commands); }

std::string commands_to_json(const std::vector<Command>& commands) { return json::to_json(commands); }

}  // namespace tw::core
