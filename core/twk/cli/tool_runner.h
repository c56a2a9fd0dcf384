// The road most subcommands share: open the account's engine, run one tool as the command
// line's caller, print the answer. Also the readers that turn option texts into a tool's JSON
// arguments (--set Name=value, FROM..TO periods, JSON options, the word none).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"

namespace tw::cli {

inline constexpr std::string_view kNoAccountText =
    "There is no Tarnwick account on this computer yet. Open the Tarnwick app once to choose your folder (or set "
    "TW_DATA_DIR).";

// TW_DATA_DIR (set at all) names the data folder outright; otherwise the data location decides.
Result<core::Engine> open_account_engine();
// Kind twk, program "twk", the engine's device id, the run's key and mode.
core::Actor cli_actor(const core::Engine& engine);
// The refusal any twk write meets in the caller's --mode, checked before a command that writes
// more than its one batch (files, a folder worker's own changes) starts; none in auto mode.
Result<void> check_cli_write_mode(core::Engine& engine);

// Opens the engine, runs the tool, closes the engine, then prints the answer.
Result<void> run_cli_tool(std::string_view name, const json::Value& arguments, bool json);

// The pairs whose value is present, as one object.
json::Value tool_args_object(std::vector<std::pair<std::string, std::optional<json::Value>>> pairs);
std::optional<json::Value> optional_text_value(const std::optional<std::string>& text);
json::Value text_list_value(const std::vector<std::string>& texts);

Result<std::optional<json::Value>> parse_set_value(const std::vector<std::string>& items);
Result<json::Value> parse_period(std::string_view option, std::string_view text);
Result<std::optional<json::Value>> parse_json_option(std::string_view option, const std::optional<std::string>& text);
EngineError file_read_error(const std::filesystem::path& path, const std::error_code& error);
bool is_none_word(std::string_view text);

// One JSON value from text, with the reader's description of a fault.
std::expected<json::Value, std::string> parse_json_text(std::string_view text);

}  // namespace tw::cli
