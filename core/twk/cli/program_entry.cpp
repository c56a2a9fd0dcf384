#include "core/twk/cli/program_entry.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "core/json/write.h"
#include "core/platform/terminal.h"
#include "core/twk/cli/cli_command.h"
#include "core/twk/cli/command_parser.h"
#include "core/twk/cli/command_tree.h"
#include "core/twk/cli/dispatch.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/run_cells.h"
#include "core/sync-client/update_choice.h"
#include "core/twk/health/error_reports.h"
#include "core/twk/health/health_command.h"
#include "core/twk/health/sender.h"
#include "core/twk/output/error_output.h"
#include "core/twk/update/update_command.h"
#include "core/twk/update/update_notice.h"

namespace tw::cli {
namespace {

void print_failure(const EngineError& error, bool json) {
  if (json) {
    const std::string text = answer_text(error_json(error)) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return;
  }
  const std::string text = error_text_lines(error);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Whether --json was typed, read before the parse so that a usage error can be given in the
// form the caller asked for. The parser takes a word after "--" as a positional and never takes
// "--json" as an option's value, so any other "--json" is the flag.
bool json_asked(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "--json") return true;
  }
  return false;
}

// A usage error under --json: the JSON error on standard output, code invalid, the usage as fix.
int print_json_usage_error(std::string_view message, std::string_view usage) {
  print_failure(EngineError::make(ErrorCode::Invalid, std::string(message),
                                  fmt::format("Usage: {}. For more information, try '--help'.", usage)),
                true);
  return 2;
}

}  // namespace

void first_run_choices(bool may_ask, bool json) {
  if (!may_ask || json || !platform::can_ask()) return;
  ask_first_run_choices(stdin, stderr);
}

void ask_first_run_choices(std::FILE* in, std::FILE* err) {
  // The saved update choice records when it was made: the questions come once per computer.
  const sync_client::Choice saved = sync_client::read_update_choice();
  if (saved.chosenAt) return;
  auto program = update::program_path();
  if (!program || update::find_desktop_app(*program) == update::CopyKind::DesktopApp) return;
  std::fputs("twk: two choices first. Enter keeps the default; change them later with twk update --auto and twk "
             "health.\n",
             err);
  const bool updates = platform::ask_yes_no(in, err, "Automatic updates? [Y/n]: ", saved.automatic);
  const bool reports =
      platform::ask_yes_no(in, err, "Help fix problems: send error and sync reports? [Y/n]: ", health::reports_choice_on());
  if (auto stored = sync_client::save_update_choice(updates, "twk"); !stored) {
    std::fputs(fmt::format("twk: could not save the update choice in {}: {}\n", sync_client::updates_file_path().string(),
                           stored.error().message())
                   .c_str(),
               err);
  }
  health::save_reports_choice(reports);
  std::fputs("\n", err);
}

std::vector<std::pair<int, size_t>> token_value_places(int argc, char** argv) {
  std::vector<std::pair<int, size_t>> places;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--token" && i + 1 < argc) {
      places.emplace_back(i + 1, 0);
      ++i;
    } else if (a.starts_with("--token=")) {
      places.emplace_back(i, std::strlen("--token="));
    }
  }
  return places;
}

int run_twk(const std::vector<std::string>& args) {
  const bool json = json_asked(args);
  if (auto handled = update::handle_self_update_args(args)) return *handled;
  const CommandDef root = build_cli();
  auto matches = parse_command_line(root, args);
  if (!matches) {
    const ParseEnd& end = matches.error();
    if (json && end.status != 0) return print_json_usage_error(end.message, end.usage);
    std::fputs(end.text.c_str(), end.status == 0 ? stdout : stderr);
    return end.status;
  }
  auto cli = read_cli(*matches);
  if (!cli) {
    const CommandDef fresh = build_cli();
    const std::vector<std::string> path{fresh.name};
    const ParseEnd end = usage_error_end(fresh, path, cli.error().message);
    if (json) return print_json_usage_error(end.message, end.usage);
    std::fputs(end.text.c_str(), stderr);
    return 2;
  }
  RunCells cells;
  cells.mode = cli->mode;
  cells.token = token_for_run(cli->token);
  const std::string_view name = cli_command_name(cli->command);
  first_run_choices(name != "login" && name != "health" && name != "mcp", cli->json);
  const bool is_mcp = name == "mcp";
  update::UpdateNotice notice = update::update_notice(is_mcp);
  if (is_mcp) cells.update_note = update::update_notes_text(notice);
  set_run_cells(std::move(cells));
  health::install_report_panic_hook();
  std::optional<health::HealthThread> sender = health::health_thread();
  auto done = dispatch_command(*cli);
  if (!done) {
    std::vector<std::string> names;
    for (const CommandDef& sub : root.subcommands) names.push_back(sub.name);
    health::report_error_kind(done.error(), health::command_word(args, names));
    print_failure(done.error(), cli->json);
  }
  // A staged download replaces the program file once the command is over, whatever its outcome;
  // the exit code stays the command's.
  update::put_staged_in_place(notice, false);
  health::wait_health_thread(sender, std::chrono::seconds(1));
  return done ? 0 : 1;
}

}  // namespace tw::cli
