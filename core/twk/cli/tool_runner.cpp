/*
 * Takes a subcommand from option texts to a printed answer. The parse helpers turn the texts into
 * JSON values, tool_args_object() gathers those that are present, and run_cli_tool() opens the
 * account's engine, syncs, calls the tool as the caller from cli_actor(), syncs again after a
 * write, closes and prints. Faults in options or the data location come back as errors whose text
 * tells the user what to do next. The caller takes its key and mode from the run cells, so these
 * must be set before a tool runs.
 */
#include "core/twk/cli/tool_runner.h"

#include <fmt/format.h>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/platform/environment.h"
#include "core/schema/unicode_text.h"
#include "core/sync-client/credential_items.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/locations/data_location.h"
#include "core/tarnwick-core/privacy/chat_modes.h"
#include "core/tools/lib/call_tool.h"
#include "core/tools/lib/tool_def.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/run_cells.h"
#include "core/twk/output/error_output.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {

// The error text is the parser's own description: parse_json_option() shows it to the user, while
// parse_set_value() drops it and keeps the input as plain text.
std::expected<json::Value, std::string> parse_json_text(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return std::unexpected(tree.error().text());
  return tree->to_value(tree->root());
}

namespace {
// Tries TW_DATA_DIR first, then the data location. The named folder is opened directly, so neither
// the location's state nor guard_new_account() is consulted for it.
Result<core::Engine> open_engine_of_location() {
  core::EngineOptions options;
  if (auto dir = platform::env_var("TW_DATA_DIR")) {
    options.folder = *dir;
    return core::Engine::open_at(std::move(options));
  }
  const core::DataLocation location = core::data_location();
  switch (location.state.kind) {
    case core::LocationState::Kind::FirstStart:
      return fail(plain_error(std::string(kNoAccountText)));
    case core::LocationState::Kind::Lost:
      // A pointer to a data folder without its database is the very case the guard is for: the
      // data was moved or lost while the folder kept the account. Say so over the bare "lost".
      if (location.pointer) {
        // Only a refusal from the guard replaces the message. When the guard passes, control falls
        // through to the general "lost" text below.
        if (auto guard = guard_new_account(location.database, location.folder); !guard) {
          return fail(plain_error(guard.error().message + ". Run `twk data where` to see where twk looked."));
        }
      }
      return fail(plain_error(json::debug_quoted(location.state.message) +
                              " Open the Tarnwick app: it helps you find your folder."));
    case core::LocationState::Kind::Ready:
      break;
  }
  // A location that reads as ready must still pass the guard before the engine opens, so a refusal
  // here leaves the folder unopened.
  if (auto guard = guard_new_account(location.database, location.folder); !guard) {
    return fail(plain_error(guard.error().message + ". Run `twk data where` to see where twk looked."));
  }
  options.folder = location.database;
  return core::Engine::open_with(std::move(options), location.app_data);
}
}  // namespace

// The key store is installed only on an engine that opened; a failure is handed back untouched.
// Commands that need the account's keys should open the engine here and not through core::Engine
// directly.
Result<core::Engine> open_account_engine() {
  auto engine = open_engine_of_location();
  // The end-to-end keys live in this computer's credential store, under this data folder's
  // scope, where the desktop app keeps them too.
  if (engine) sync_client::install_key_store(*engine, sync_client::make_secret_store(*engine));
  return engine;
}

core::Actor cli_actor(const core::Engine& engine) {
  const RunCells& cells = run_cells();
  core::Actor actor = core::Actor::make(schema::ActorKind::Twk, "twk", engine.device_id())
                          .with_extra(cells.token ? std::optional<std::string_view>(*cells.token) : std::nullopt);
  // Without a mode in the cells the actor keeps the one Actor::make() gave it.
  if (cells.mode) actor.mode = cells.mode;
  return actor;
}

// Builds the same caller as run_cli_tool(), so the check and the later writes see the same key and
// mode. It runs as a read on the engine, which must therefore still be open.
Result<void> check_cli_write_mode(core::Engine& engine) {
  const core::Actor caller = cli_actor(engine);
  return engine.read([&](core::Connection& conn) { return core::check_chat_mode(conn, caller, {}, false); });
}

Result<void> run_cli_tool(std::string_view name, const json::Value& arguments, bool json) {
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  // Runs before the tool is called, so the tool answers from data that already holds whatever this
  // sync brought in.
  sync_before_command_and_report(*engine);
  queue_health_report(*engine);
  const core::Actor caller = cli_actor(*engine);
  auto answer = tools::call_tool_with_approval(name, *engine, caller, arguments);
  if (!answer) {
    // The engine is closed on the failure path too, and the sync after a write is skipped because
    // the tool gave no answer.
    engine->close();
    return fail(std::move(answer.error()));
  }
  // Read-only tools skip the second sync. It needs the open engine, so it has to come before
  // close().
  if (const tools::ToolDef* tool = tools::find_tool(name); tool && !tool->read_only) sync_after_write(*engine);
  engine->close();
  print_result(*answer, json);
  return {};
}

// Leaves out absent values instead of writing null, so a tool sees no member at all for an option
// that was not given. A name that appears twice keeps its later present value: b=1, then b=2 gives
// {"b":2}.
json::Value tool_args_object(std::vector<std::pair<std::string, std::optional<json::Value>>> pairs) {
  json::Value out = json::Value(json::Object{});
  for (auto& [name, value] : pairs) {
    if (value) out.set(std::move(name), std::move(*value));
  }
  return out;
}

std::optional<json::Value> optional_text_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return json::Value(*text);
}

json::Value text_list_value(const std::vector<std::string>& texts) {
  json::Array items;
  for (const std::string& t : texts) items.emplace_back(t);
  return json::Value(std::move(items));
}

// Three outcomes: no items gives an empty optional, so the argument can be left out; good items
// give an object; an item without "=" fails the whole list at once, and nothing read before it is
// returned.
Result<std::optional<json::Value>> parse_set_value(const std::vector<std::string>& items) {
  if (items.empty()) return std::optional<json::Value>();
  json::Value out = json::Value(json::Object{});
  for (const std::string& item : items) {
    // Splits at the first "=", so a value may hold more of them: "a=b=c" gives the name "a" and
    // the value "b=c".
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
      return fail(EngineError::make(ErrorCode::Invalid, fmt::format("--set {} has no \"=\".", json::debug_quoted(item)),
                                    "Write it as --set Name=value, for example --set Distance=5.2."));
    }
    const std::string name(schema::trim_unicode_space(std::string_view(item).substr(0, eq)));
    const std::string_view text = schema::trim_unicode_space(std::string_view(item).substr(eq + 1));
    auto parsed = parse_json_text(text);
    // Text that reads as JSON keeps its JSON type, and the rest becomes a string: 5.2 is a number,
    // true a boolean, hello world a string. To pass the digits 5 as a string, the value needs its
    // own quotes: Q="5". A repeated name overwrites the earlier value.
    out.set(name, parsed ? std::move(*parsed) : json::Value(std::string(text)));
  }
  return std::optional<json::Value>(std::move(out));
}

// Only looks for the dots and trims both sides. The ends are not checked as dates and may be
// empty: ".." gives two empty strings.
Result<json::Value> parse_period(std::string_view option, std::string_view text) {
  // The first pair of dots splits the text, so "a...b" becomes "a" and ".b".
  const size_t dots = text.find("..");
  if (dots == std::string_view::npos) {
    return fail(EngineError::make(ErrorCode::Invalid, fmt::format("{} {} is not a period.", option, text),
                                  fmt::format("Write {} FROM..TO, for example 2026-10-01..2026-10-31.", option)));
  }
  json::Value out;
  out.set("from", std::string(schema::trim_unicode_space(text.substr(0, dots))));
  out.set("to", std::string(schema::trim_unicode_space(text.substr(dots + 2))));
  return out;
}

// An option that was not given is a success holding nothing, but one given as an empty string is a
// failure, since empty text is not JSON.
Result<std::optional<json::Value>> parse_json_option(std::string_view option, const std::optional<std::string>& text) {
  if (!text) return std::optional<json::Value>();
  auto parsed = parse_json_text(*text);
  if (!parsed) {
    return fail(EngineError::make(ErrorCode::Invalid, fmt::format("{} is not valid JSON: {}.", option, parsed.error()),
                                  fmt::format("Pass {} as JSON, in single quotes.", option)));
  }
  return std::optional<json::Value>(std::move(*parsed));
}

EngineError file_read_error(const std::filesystem::path& path, const std::error_code& error) {
  return EngineError::make(ErrorCode::Invalid, fmt::format("Could not read {}: {}.", path.string(), error.message()),
                           "Check the path of --file.");
}

bool is_none_word(std::string_view text) {
  // The length test rules out "nones" and "none " and keeps the index below within the text.
  if (text.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = text[i];
    // Folds only A to Z by hand, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "none"[i]) return false;
  }
  return true;
}

}  // namespace tw::cli
