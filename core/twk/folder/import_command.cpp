#include "core/twk/folder/import_command.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <system_error>

#include "core/folder/worker/folder_handle.h"
#include "core/folder/worker/guard.h"
#include "core/folder/worker/requests.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_location.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/run_cells.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/folder/sync_command.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

constexpr std::chrono::seconds kImportWait{600};
constexpr std::string_view kCheckFileFix = "Check the file (see the rows listed), then run twk import again.";

bool mode_may_refuse() {
  const auto& mode = run_cells().mode;
  return mode && *mode != schema::AiMode::Auto;
}

Result<void> print_import_report(const folder::ImportReport& report, bool json) {
  print_result(import_report_result(report), json);
  return {};
}

Result<void> import_here(const std::filesystem::path& folder, const folder::ImportAsk& ask, bool json) {
  auto opened = open_account_engine();
  if (!opened) return fail(std::move(opened.error()));
  sync_before_command_and_report(*opened);
  queue_health_report(*opened);
  auto engine = std::make_shared<core::Engine>(std::move(*opened));
  if (!ask.dry_run) {
    // The folder imports as its own actor, so without this a command run in read-only or plan
    // mode would still change the data.
    if (auto mode = check_cli_write_mode(*engine); !mode) {
      engine->close();
      return mode;
    }
  }
  folder::FolderConfig config = command_folder_config(folder, *engine);
  config.sealer = locked_file_sealer(engine);
  auto handle = folder::start_folder_thread(*engine, std::move(config));
  if (!handle) {
    engine->close();
    return fail(folder_command_error(handle.error(), kOwnWorkerFix));
  }
  auto report = folder::ask_folder_thread(*handle, ask);
  folder::stop_folder_worker(std::move(*handle));
  engine->close();
  if (!report) return fail(folder_command_error(report.error(), kCheckFileFix));
  return print_import_report(*report, json);
}

}  // namespace

std::filesystem::path absolute_import_path(const std::filesystem::path& typed) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(typed, ec);
  if (ec || typed.empty()) return typed;
  return absolute;
}

Result<void> check_import_source(const std::filesystem::path& absolute) {
  std::error_code ec;
  if (std::filesystem::exists(absolute, ec)) return {};
  return fail(EngineError::make(ErrorCode::Invalid, fmt::format("There is nothing at {}.", core::display_path(absolute)),
                                "Pass a .csv, a .md, or a folder of them."));
}

json::Value import_report_result(const folder::ImportReport& report) {
  json::Value out = folder::import_report_to_json(report);
  if (report.group) out.set("undo", "twk undo " + *report.group);
  return out;
}

Result<void> cmd_import(const std::filesystem::path& path, const std::optional<std::string>& collection, bool dry_run,
                        bool json) {
  const std::filesystem::path source = absolute_import_path(path);
  if (auto there = check_import_source(source); !there) return there;
  const folder::ImportAsk ask{source, collection, dry_run};
  const std::filesystem::path folder = folder::folder_location();

  if (folder::read_owner_lock(folder)) {
    // No engine is needed to hand the import over, unless --mode may refuse it.
    if (!dry_run && mode_may_refuse()) {
      auto opened = open_account_engine();
      if (!opened) return fail(std::move(opened.error()));
      Result<void> mode = check_cli_write_mode(*opened);
      opened->close();
      if (!mode) return mode;
    }
    const std::filesystem::path key_folder = core::data_location().app_data;
    auto report = folder::hand_import_to_owner(folder, key_folder, ask, kImportWait);
    if (report) return print_import_report(*report, json);
    if (report.error().kind != folder::FolderErrorKind::NoOwner) return fail(folder_command_error(report.error(), kCheckFileFix));
  }
  return import_here(folder, ask, json);
}

}  // namespace tw::cli
