// The definition of every word that may follow `twk`: the root with its global options and the
// subcommands in the order help lists them, each with its arguments, texts and value readers.
// The definition is plain data; parsing it against the process arguments is command_parser.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/twk/version/version.h"

namespace tw::cli {

// Checks one value; gives the reason it is refused, or none.
using ValueCheck = std::optional<std::string> (*)(std::string_view value);

enum class ArgKind { Flag, Option, Positional };

struct ArgDef {
  std::string id;
  ArgKind kind = ArgKind::Option;
  char short_name = 0;
  std::string long_name;   // without the dashes
  std::string value_name;  // shown as <VALUE_NAME>
  std::string help;
  bool required = false;
  bool repeat = false;
  bool hidden = false;
  bool global = false;
  std::optional<std::string> default_value;
  std::vector<std::string> possible_values;  // compared exactly; empty: any text
  ValueCheck check = nullptr;
  std::string conflicts_with;  // the id of an argument that may not be given together with this one
};

struct CommandDef {
  std::string name;
  std::string about;
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;
  std::vector<std::string> hidden_aliases;
  std::string after_help;
  bool subcommand_required = false;

  const CommandDef* find_subcommand(std::string_view word) const;
};

// The whole tree; each call builds it afresh and gives the same tree.
CommandDef build_cli();

// The value readers the tree registers, exposed for the tests.
std::optional<std::string> check_mode_value(std::string_view value);
std::optional<std::string> check_on_off_value(std::string_view value);
std::optional<std::string> check_u32_value(std::string_view value);
std::optional<std::string> check_u64_value(std::string_view value);

// "on", "yes", "true", "y", "1" → true; "off", "no", "false", "n", "0" → false; trimmed and
// ASCII-lower-cased first; any other word: none.
std::optional<bool> parse_on_off(std::string_view value);

}  // namespace tw::cli
