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

std::optional<std::string> command_entry_id(const Command& command) {
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, CreateEntry> || std::is_same_v<C, UpdateEntry> ||
                      std::is_same_v<C, DeleteEntry> || std::is_same_v<C, RestoreEntry> ||
                      std::is_same_v<C, MoveEntry>) {
          return c.id;
        } else if constexpr (std::is_same_v<C, Purge>) {
          if (c.kind == ItemKind::Entry) return c.id;
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, SetValue> || std::is_same_v<C, AddMember> ||
                             std::is_same_v<C, RemoveMember> || std::is_same_v<C, EditDocument>) {
          return c.entry_id;
        } else if constexpr (std::is_same_v<C, MoveToCollection>) {
          if (c.ids.size() == 1) return c.ids.front();
          return std::nullopt;
        } else {
          return std::nullopt;
        }
      },
      static_cast<const CommandBase&>(command));
}

}  // namespace tw::core
