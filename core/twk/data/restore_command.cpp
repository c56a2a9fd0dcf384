#include "core/twk/data/restore_command.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "core/folder/restore/restore.h"
#include "core/json/write.h"
#include "core/platform/terminal.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/engine.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {

namespace {

EngineError refused_secret(std::string message, std::string fix) {
  return EngineError::make(ErrorCode::Refused, std::move(message), std::move(fix));
}

void wipe_secret_text(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// The words as one line: every run of white space one blank, none at either end.
std::string words_with_single_spaces(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// --unlock without a file: the person says which secret follows, then types it unseen.
Result<std::optional<RestoreSecrets>> asked_restore_secret() {
  if (!platform::can_ask()) {
    return fail(refused_secret("twk needs a terminal to ask for the words or the password.",
                               "Run it in a terminal, or use --words-file <file> or --password-stdin."));
  }
  std::fputs("Use your 12 recovery words (w) or your encryption password (p)? [w/p]: ", stderr);
  std::fflush(stderr);
  std::optional<std::string> answer = platform::read_stdin_answer();
  const std::string choice = words_with_single_spaces(answer.value_or(""));
  RestoreSecrets secrets;
  if (choice == "p" || choice == "P") {
    auto line = platform::read_secret_line("Encryption password (not shown): ");
    if (!line) return fail(refused_secret("twk needs a terminal to ask for the password.", "Use --password-stdin."));
    secrets.password = std::move(*line);
    return std::optional<RestoreSecrets>(std::move(secrets));
  }
  auto line = platform::read_secret_line("Your 12 recovery words, with spaces (not shown): ");
  if (!line) return fail(refused_secret("twk needs a terminal to ask for the words.", "Use --words-file."));
  secrets.words = words_with_single_spaces(*line);
  wipe_secret_text(*line);
  return std::optional<RestoreSecrets>(std::move(secrets));
}

}  // namespace

Result<std::optional<RestoreSecrets>> restore_secrets_from_options(bool unlock,
                                                                   const std::optional<std::filesystem::path>& words_file,
                                                                   bool password_stdin) {
  if (words_file && password_stdin) {
    return fail(refused_secret("Give the words or the password, not both.", "Use --words-file or --password-stdin."));
  }
  RestoreSecrets secrets;
  if (password_stdin) {
    auto line = platform::read_stdin_answer();
    if (!line) return fail(refused_secret("twk could not read the password from stdin.", "Pipe the password in, on one line."));
    secrets.password = std::move(*line);
    return std::optional<RestoreSecrets>(std::move(secrets));
  }
  if (words_file) {
    const bool from_stdin = *words_file == "-";
    auto text = from_stdin ? platform::read_fd_to_end(STDIN_FILENO) : platform::read_whole_file(*words_file);
    if (!text && from_stdin) return fail(refused_secret("twk could not read the words from stdin.", "Pipe the 12 words in."));
    if (!text) {
      return fail(refused_secret(fmt::format("twk could not read {}: {}.", words_file->string(), text.error().message()),
                                 "Check the path."));
    }
    secrets.words = words_with_single_spaces(*text);
    wipe_secret_text(*text);
    return std::optional<RestoreSecrets>(std::move(secrets));
  }
  if (!unlock) return std::optional<RestoreSecrets>();
  return asked_restore_secret();
}

folder::RestoreOptions restore_options_for(bool dry_run, const std::optional<RestoreSecrets>& secrets) {
  folder::RestoreOptions options;
  if (secrets) {
    options.words = secrets->words;
    options.password = secrets->password;
  }
  options.dry_run = dry_run;
  return options;
}

std::optional<std::string> restore_note_line(const folder::RestoreReport& report, bool secret_given) {
  if (report.unlock_error) {
    std::string quoted;
    json::write_string(quoted, *report.unlock_error);
    return quoted;
  }
  if (report.can_unlock && !secret_given) return std::string(kLockedLeftOutNote);
  return std::nullopt;
}

json::Value restore_report_result(const folder::RestoreReport& report) {
  // The report's writer keeps its members in the order a person reads them; the printer copies
  // finished text as it stands, so that order survives --json.
  return json::Value(json::RawText{folder::restore_report_json(report)});
}

Result<void> cmd_restore(const std::filesystem::path& folder, bool dry_run, const std::optional<RestoreSecrets>& secrets,
                         bool json) {
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  sync_before_command_and_report(*engine);
  queue_health_report();
  // The batch meets the caller's --mode on the write path, but the attachment files are copied
  // before it: a run the mode refuses must not leave them behind.
  if (!dry_run) {
    if (auto mode = check_cli_write_mode(*engine); !mode) {
      engine->close();
      return mode;
    }
  }
  const folder::RestoreOptions options = restore_options_for(dry_run, secrets);
  auto report = folder::restore_from_folder(*engine, cli_actor(*engine), folder, options);
  if (!report) {
    engine->close();
    return fail(folder::restore_error_to_engine(report.error()));
  }
  if (!dry_run) sync_after_write(*engine);
  engine->close();
  if (!json) {
    if (auto line = restore_note_line(*report, folder::restore_has_way_in(options))) {
      line->push_back('\n');
      std::fwrite(line->data(), 1, line->size(), stderr);
      std::fflush(stderr);
    }
  }
  print_result(restore_report_result(*report), json);
  return {};
}

}  // namespace tw::cli
