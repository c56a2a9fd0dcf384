#include "core/twk/data/restore_command.h"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "core/folder/restore/restore.h"
#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/tarnwick-core/engine.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/cloudsync/unlock.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {

Result<std::optional<RestoreSecrets>> restore_secrets_from_options(bool unlock,
                                                                   const std::optional<std::filesystem::path>& words_file,
                                                                   bool password_stdin) {
  // One reader for `twk unlock` and `twk restore --unlock`: the same options, texts and wiping.
  auto secret = read_recovery_secret(words_file, password_stdin, unlock);
  if (!secret) return fail(std::move(secret.error()));
  if (!*secret) return std::optional<RestoreSecrets>();
  RestoreSecrets secrets;
  secrets.words = std::move((*secret)->words);
  secrets.password = std::move((*secret)->password);
  return std::optional<RestoreSecrets>(std::move(secrets));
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

Result<json::Value> restore_report_result(const folder::RestoreReport& report) {
  // One writer gives the report's JSON; the value read back from it lists each object's keys in
  // byte order, as every printed result does.
  const std::string text = folder::restore_report_json(report);
  auto tree = json::Tree::parse(text);
  if (!tree) {
    return fail(EngineError::make(ErrorCode::Internal, "The restore report could not be made into JSON: " + tree.error().text(),
                                  std::string(kBugFix)));
  }
  return tree->to_value(tree->root());
}

Result<void> cmd_restore(const std::filesystem::path& folder, bool dry_run, const std::optional<RestoreSecrets>& secrets,
                         bool json) {
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  sync_before_command_and_report(*engine);
  queue_health_report(*engine);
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
  auto printed = restore_report_result(*report);
  if (!printed) return fail(std::move(printed.error()));
  print_result(*printed, json);
  return {};
}

}  // namespace tw::cli
