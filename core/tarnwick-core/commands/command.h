// One write command: every change to the data travels as a batch of these. A command is one of
// 38 operations, each with its payload record; its JSON form is an object whose key "op" names
// the operation, beside the payload's keys ({"op":"deleteTag","id":"t1"}), or an array of the
// operation word followed by the payload's keys by position.
//
// The compact text is fixed byte for byte, because the log keeps it, sync carries it and a
// batch's device signature hashes it: "op" first, then the payload's keys in declaration order,
// no white space, optional keys left out when they hold nothing. Reading takes "op" anywhere in
// the object, skips keys a payload does not know, and refuses the rest with the reader's exact
// texts ("missing field `op`", "unknown variant `x`, expected one of `createCollection`, ...").
// The value form holds the same keys as a parsed document (keys sorted).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.h"
#include "core/json/road.h"
#include "core/json/value.h"
#include "core/tarnwick-core/commands/chat_commands.h"
#include "core/tarnwick-core/commands/collection_commands.h"
#include "core/tarnwick-core/commands/doc_edit.h"
#include "core/tarnwick-core/commands/entry_commands.h"
#include "core/tarnwick-core/commands/property_commands.h"
#include "core/tarnwick-core/commands/setting_commands.h"
#include "core/tarnwick-core/commands/tag_commands.h"
#include "core/tarnwick-core/commands/trash_commands.h"

namespace tw::core {

// The operation words, in the fixed order of the alternatives of Command (index 0 to 37).
inline constexpr std::array<std::string_view, 38> kCommandOps = {
    "createCollection",       "updateCollection",        "deleteCollection",       "restoreCollection",
    "createProperty",         "updateProperty",          "deleteProperty",         "restoreProperty",
    "createEntry",            "updateEntry",             "deleteEntry",            "restoreEntry",
    "createTag",              "updateTag",               "deleteTag",              "restoreTag",
    "createGlobalCollection", "updateGlobalCollection",  "deleteGlobalCollection", "restoreGlobalCollection",
    "purge",                  "setValue",                "addMember",              "removeMember",
    "moveEntry",              "moveToCollection",        "editDocument",           "setSetting",
    "createChat",             "updateChat",              "appendMessage",          "deleteChat",
    "addAttachment",          "updateAttachment",        "setRowTimes",            "patchSetting",
    "duplicateEntry",         "restoreChat"};

using CommandBase =
    std::variant<CreateCollection, UpdateCollection, DeleteCollection, RestoreCollection, CreateProperty,
                 UpdateProperty, DeleteProperty, RestoreProperty, CreateEntry, UpdateEntry, DeleteEntry, RestoreEntry,
                 CreateTag, UpdateTag, DeleteTag, RestoreTag, CreateGlobalCollection, UpdateGlobalCollection,
                 DeleteGlobalCollection, RestoreGlobalCollection, Purge, SetValue, AddMember, RemoveMember, MoveEntry,
                 MoveToCollection, EditDocument, SetSetting, CreateChat, UpdateChat, AppendMessage, DeleteChat,
                 AddAttachment, UpdateAttachment, SetRowTimes, PatchSetting, DuplicateEntry, RestoreChat>;

struct Command : CommandBase {
  using Base = CommandBase;
  using Base::Base;
  // Copying, moving, destroying and comparing visit every alternative; they are compiled once,
  // in command.cpp, rather than in every file that holds a Command.
  Command() = default;
  Command(const Command&);
  Command(Command&&) noexcept;
  Command& operator=(const Command&);
  Command& operator=(Command&&) noexcept;
  ~Command();
  bool operator==(const Command& o) const;
};

// The entry a command is about (the log line's entry_id), or none: the payload's id or entry id
// for the entry commands, a purge of an entry, the value, member and document commands, and a
// move to another collection of exactly one entry.
std::optional<std::string> command_entry_id(const Command& command);

// The operation word of a command.
std::string_view command_op_name(const Command& command);
// The operation index a word names, matched byte for byte (no aliases, no other case), or the
// unknown-variant error listing all 38 words in order. A word that is not UTF-8 is shown with
// U+FFFD for each bad sequence.
json::JsonResult<size_t> command_op_from_name(std::string_view word);

// One command from JSON text; errors carry " at line L column C", payload errors the place just
// after the command. A command nested deeper than kMaxCommandDepth (command_depth.h), so deep
// that its log line could not be read back, is refused with "command nested {n} levels deep; a
// command holds at most 124 levels", placed at the first value past the limit.
json::JsonResult<Command> command_from_text(std::string_view text);
// One command from a parsed document; errors carry no position. The depth rule holds here too.
// The tools read what an AI sends with json::Road::Tools (no enumeration by its number, a null
// named "null" in messages); the engine's own callers keep the default.
json::JsonResult<Command> command_from_value(const json::Value& value, json::Road road = json::Road::Engine);
// A batch: a JSON array of commands, each under the depth rule (the array itself does not
// count). The first command that fails fails the batch.
json::JsonResult<std::vector<Command>> commands_from_text(std::string_view text);

// The compact text, appended to `out`.
void write_command_json(std::string& out, const Command& command);
std::string command_to_json(const Command& command);
// The value form: the same keys under the same conditions, as a parsed document.
json::Value command_to_value(const Command& command);
// A batch: "[" + the commands' compact texts joined by "," + "]"; "[]" when empty. This is the
// text whose hash a batch's device signature covers.
void write_commands_json(std::string& out, const std::vector<Command>& commands);
std::string commands_to_json(const std::vector<Command>& commands);

}  // namespace tw::core
