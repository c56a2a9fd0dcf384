// The general command-line parser over a CommandDef tree: turns the process arguments into
// matches keyed by argument id, or ends the parse with help, the version or a usage error. The
// global options of the root are accepted at any depth and land in the root's matches.
#pragma once

#include <map>
#include <memory>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/twk/cli/command_tree.h"

namespace tw::cli {

struct Matches {
  // Values by argument id, in the order typed; a flag that was given holds one empty text.
  std::map<std::string, std::vector<std::string>> values;
  std::string subcommand;  // empty: none chosen
  std::shared_ptr<Matches> sub;

  bool has(const std::string& id) const { return values.contains(id); }
  const std::string* first(const std::string& id) const;
};

// How a parse ended without matches: help or version (status 0, standard output) or a usage
// error (status 2, standard error).
struct ParseEnd {
  int status = 2;
  std::string text;  // ends with a line break
  // For a usage error, its parts: what was wrong, and the usage line of the command it was
  // found in (the JSON form of the error needs them apart).
  std::string message;
  std::string usage;
};

std::expected<Matches, ParseEnd> parse_command_line(const CommandDef& root, std::span<const std::string> args);

// The help of a command at `path` (names from the root down, the root's included).
std::string help_text(const CommandDef& root, std::span<const std::string> path);
// "error: {message}\n\nUsage: {usage}\n\nFor more information, try '--help'.\n".
std::string usage_error(const CommandDef& root, std::span<const std::string> path, std::string_view message);
// The usage error as a ParseEnd of status 2, its parts kept apart.
ParseEnd usage_error_end(const CommandDef& root, std::span<const std::string> path, std::string_view message);

}  // namespace tw::cli
