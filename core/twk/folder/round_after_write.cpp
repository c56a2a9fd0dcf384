/*
 * Runs a single folder round through a worker of its own, unless the folder has an owner or is not
 * there. The worker gets a second engine, opened only after those two checks, so the common case
 * of a live owner stays cheap. The caller's engine only supplies the starting configuration and
 * stays open.
 */
#include "core/twk/folder/round_after_write.h"

#include <memory>
#include <system_error>

#include "core/folder/thread/folder_handle.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/requests.h"
#include "core/tarnwick-core/engine.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/folder/sync_command.h"

namespace tw::cli {

Result<void> folder_round_once(core::Engine& engine, const std::filesystem::path& folder,
                               std::chrono::milliseconds wait) {
  folder::FolderConfig config = command_folder_config(folder, engine);
  if (folder::read_owner_lock(folder)) return {};
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return {};
  auto opened = open_account_engine();
  if (!opened) return fail(std::move(opened.error()));
  auto second = std::make_shared<core::Engine>(std::move(*opened));
  // The configuration was built from the caller's engine; these fields and the sealer must belong
  // to the engine the worker runs on.
  config.app_data_folder = second->app_data();
  config.actor_name = second->device_id();
  config.sealer = locked_file_sealer(second);
  config.watch = false;
  config.live = false;
  auto handle = folder::start_folder_thread(*second, std::move(config));
  if (!handle) {
    second->close();
    return fail(folder_command_error(handle.error(), kOwnWorkerFix));
  }
  // The round's answer is not used: a report, a failure and a round still running after `wait`
  // all end the same way.
  (void)folder::request_folder_round(*handle, wait);
  // The worker uses the second engine, so it is stopped before that engine is closed.
  folder::stop_folder_worker(std::move(*handle));
  second->close();
  return {};
}

}  // namespace tw::cli
