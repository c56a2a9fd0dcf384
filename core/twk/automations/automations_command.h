// `twk automations list|show|run|on|off`: the person's automations from the terminal. `list`
// and `run` work on the engine directly; `show` lists through the automation list a caller may
// see, and `on`/`off` switch through the one setting write, both as the command line's caller,
// so the person's AI permissions and the privacy of collections apply to them.
//
// Every handler builds its whole output first and writes it only after its work succeeded, so a
// failed handler prints nothing on standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/twk/cli/cli_command.h"

namespace tw::core {
class Engine;
}
namespace tw::core::automations {
struct AutomationRun;
struct AutomationSummary;
}  // namespace tw::core::automations

namespace tw::cli {

// The automation the person names: by key or id exactly, then by key in any case (the bare
// name part of the key too), then by name in any case. No hit: the invalid "No automation is
// called ..." error.
Result<core::automations::AutomationSummary> find_automation_by_name(
    const std::vector<core::automations::AutomationSummary>& list, std::string_view name);

// "2024-05-01 09:30 · created · note · why: error" in the zone (UTC when unknown).
std::string run_line_text(const core::automations::AutomationRun& run, std::string_view zone);
// "%Y-%m-%d %H:%M" in the zone (UTC when unknown); empty outside the supported years.
std::string format_local_time(int64_t ms, std::string_view zone);

// The switched-off message, with ". Last time: " and the trimmed last error when there is one;
// none when the automation is not switched off.
std::optional<std::string> switched_off_text(const core::automations::AutomationSummary& summary);
// One row of the text listing: name, on, trigger, last run, next run, problem, switched off,
// warning, id.
json::Value automation_list_row(const core::automations::AutomationSummary& summary);
// The first item whose "key" is a text equal to `key`, byte for byte.
const json::Value* find_automation_by_key(std::string_view key, const json::Value& items);

// The handlers over an open engine; `now` is the time a run is taken at.
Result<std::string> automations_list_output(core::Engine& engine, bool json);
Result<std::string> automations_show_output(core::Engine& engine, std::string_view name, bool json);
Result<std::string> automations_run_output(core::Engine& engine, std::string_view name, bool json, int64_t now);
Result<std::string> automations_switch_output(core::Engine& engine, std::string_view name, bool on, bool json);

// The subcommand over the engine the dispatcher opened (after the sync before the command and
// the report queue): the handler's work, the engine closed, then the output on `out`.
Result<void> cmd_automations(core::Engine& engine, const cmd::Automations& command, bool json,
                             std::FILE* out = stdout);

}  // namespace tw::cli
