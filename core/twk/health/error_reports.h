// Error reports: a failed command and an internal fault each leave one report in the queue,
// carrying only the error's kind, an id hashed from the kind and the command word (or the fault's
// place in our sources) and a count. Nothing here prints or changes the command's outcome.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::health {

// The command word of the arguments (without the program's name): the first argument that does
// not start with "-", when it names a top-level subcommand; else "none".
std::string command_word(const std::vector<std::string>& args, const std::vector<std::string>& subcommands);

// The error report of a failed command: "how" "command", "error" "engine.<code>".
json::Value command_error_report(std::string_view install, const EngineError& error, std::string_view word,
                                 int64_t now_ms);
// Queues the error report of a failed command (when reports are allowed and on).
void report_error_kind(const EngineError& error, std::string_view word);

// "file:line:column" with backslashes made forward slashes.
std::string place_text(const std::source_location& where);
// The fault's report: "how" and "error" "panic", "where" only when it is a place in our sources.
json::Value panic_report(std::string_view install, std::string_view place, int64_t now_ms);
// Queues the report of an internal fault at `place` (when reports are allowed and on).
void record_panic_report(std::string_view place);
// At start-up, when reports are allowed: an unhandled exception queues a fault report before the
// previous terminate handler runs.
void install_report_panic_hook();

}  // namespace tw::health
