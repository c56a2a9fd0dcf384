// Runs the one subcommand of a parsed command line and gives nothing on success or the error the
// program's entry prints. Most reading and writing subcommands are thin front ends over one
// tool; the rest open the engine themselves or hand over to their own command handlers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tools/lib/tool_def.h"
#include "core/twk/cli/cli_command.h"

namespace tw::cli {

Result<void> dispatch_command(const Cli& cli);

// The tool and argument object of a tool-backed subcommand; a conversion failure ends the
// command before any engine is opened. None for the other subcommands.
struct ToolCall {
  std::string tool;
  json::Value args;
};
std::optional<Result<ToolCall>> tool_call_for(const CliCommand& command);

// {"aiKey", "allowed", "name", "paired"} of the caller, and its text form.
Result<json::Value> whoami_query(core::Engine& engine, const core::Actor& caller);
std::string whoami_text(const json::Value& answer);

// One entry of `twk tools`: the catalogue entry with "read_only" under --json, else the short
// form whose description stops before its first ". ".
json::Value cli_tool_list_entry(const tools::ToolDef& tool, bool json);

// The MCP server on standard input and output, over the account's engine.
Result<void> run_mcp_server(bool read_only, size_t max_line);

}  // namespace tw::cli
