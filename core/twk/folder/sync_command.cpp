/*
 * Brings the visible folder and the database in step, either by asking the program that owns the
 * folder or by running a worker in this process. cmd_sync_wait tries a live owner first and starts
 * its own worker when there is none or when the owner vanished while being asked. With `wait` it
 * runs one round, prints the result and stops; without it the worker and the live sync run until
 * the process is ended. The configuration, sealer and error helpers also serve the other folder
 * commands, so a change to them reaches those too.
 */
#include "core/twk/folder/sync_command.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/folder/thread/folder_handle.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/guard.h"
#include "core/folder/worker/requests.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/cloudsync/live_sync.h"
#include "core/twk/folder/folder_report.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

constexpr std::string_view kOwnerSyncedBy = "the program that owns the folder";
constexpr std::string_view kAskOwnerFix = "Try again, or close the program that owns the folder.";
constexpr std::string_view kRoundFailedFix = "Run twk sync --wait again; see .tarnwick/problems.md in the folder.";

// What the round counts as read is printed as "applied". The fields are filled by position, so
// their order in RoundReport matters.
RoundReport round_report_of(const folder::RoundSummary& summary) {
  return RoundReport{summary.read, summary.written, summary.problems, summary.seq};
}

Result<json::Value> status_value(const folder::FolderStatus& status) {
  auto written = folder_status_json(status);
  if (!written) return fail(EngineError::make(ErrorCode::Invalid, std::move(written.error()), ""));
  return std::move(*written);
}

// The answer of a live owner; nothing when it went away in between (this process then syncs).
std::optional<Result<void>> ask_owner_for_round(const std::filesystem::path& folder, uint64_t seconds, bool json) {
  auto status = folder::request_sync(folder, std::chrono::seconds(seconds));
  if (!status) {
    // Only a missing owner lets the caller go on with its own worker. After any other failure,
    // such as a wait that ran out, the owner may still be at work, so the command ends with that
    // error.
    if (status.error().kind == folder::FolderErrorKind::NoOwner) return std::nullopt;
    return Result<void>(fail(folder_command_error(status.error(), kAskOwnerFix)));
  }
  auto value = status_value(*status);
  if (!value) return Result<void>(fail(std::move(value.error())));
  json::Value out;
  out.set("status", std::move(*value));
  out.set("synced_by", kOwnerSyncedBy);
  print_result(out, json);
  return Result<void>();
}

// Plain twk sync keeps the folder, the database and, on a computer that syncs, the cloud in step
// until it is ended: the live sync of twk mcp runs beside the folder worker, so an edit in the
// folder is sent and another device's change reaches the folder while it runs.
[[noreturn]] void keep_folder_in_step(const std::filesystem::path& folder, std::shared_ptr<core::Engine> engine) {
  // Held in a local variable of a function that does not return, so the live sync lasts as long as
  // the process.
  const std::unique_ptr<LiveSync> live = start_live_sync(std::move(engine));
  std::fprintf(stderr, "twk: syncing %s with the database. Press Ctrl+C to stop.\n", core::display_path(folder).c_str());
  std::fflush(stderr);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

// The kind of the folder error is lost here: each one becomes Invalid with its own text. Callers
// that treat some kinds differently must look at the kind before converting.
EngineError folder_command_error(const folder::FolderError& error, std::string_view fix) {
  return EngineError::make(ErrorCode::Invalid, error.text(), std::string(fix));
}

json::Value round_report_json(const RoundReport& report) {
  json::Value out;
  out.set("applied", report.applied);
  out.set("written", report.written);
  out.set("problems", report.problems);
  out.set("seq", report.seq);
  return out;
}

// Without a sealer the worker gets no means to seal or open locked files. That is the result both
// when the count fails and when it is marked as not available. Each function holds a share of the
// engine, which keeps the object alive for as long as the worker's configuration does.
std::optional<folder::FolderSealer> locked_file_sealer(const std::shared_ptr<core::Engine>& engine) {
  auto count = engine->locked_entry_count();
  if (!count || !count->available) return std::nullopt;
  folder::FolderSealer sealer;
  sealer.seal = [engine](std::span<const uint8_t> plain) { return engine->seal_locked(plain); };
  sealer.open = [engine](std::span<const uint8_t> sealed) { return engine->require_locked(sealed); };
  return sealer;
}

// Watching and live mode start switched off, which suits a command that does one job and ends. A
// caller that keeps running switches them on afterwards, and sets the sealer itself, since that
// needs shared ownership of the engine.
folder::FolderConfig command_folder_config(const std::filesystem::path& folder, const core::Engine& engine,
                                           const core::EnvLookup& lookup) {
  folder::FolderConfig config = folder::FolderConfig::make(folder, engine.folder(), lookup);
  config.app_data_folder = engine.app_data();
  config.actor_name = engine.device_id();
  config.owner_kind = folder::OwnerKind::Twk;
  config.read_only = std::nullopt;
  config.watch = false;
  config.live = false;
  return config;
}

// A timeout of 0 becomes 1 second; any other value is kept, so 5 stays 5.
uint64_t sync_timeout_seconds(uint64_t given) { return given == 0 ? 1 : given; }

Result<void> cmd_sync_wait(bool wait, uint64_t timeout_seconds, bool json) {
  const uint64_t seconds = sync_timeout_seconds(timeout_seconds);
  auto opened = open_account_engine();
  if (!opened) return fail(std::move(opened.error()));
  sync_before_command_and_report(*opened);
  queue_health_report(*opened);
  auto engine = std::make_shared<core::Engine>(std::move(*opened));
  const std::filesystem::path folder = folder::folder_location();
  folder::FolderConfig config = command_folder_config(folder, *engine);

  // A live owner is asked for one round even without `wait`, and the command then ends instead of
  // staying. An empty answer means that the owner is gone, and control falls through to the worker
  // below.
  if (folder::read_owner_lock(folder)) {
    if (auto answered = ask_owner_for_round(folder, seconds, json)) {
      engine->close();
      return std::move(*answered);
    }
  }

  config.sealer = locked_file_sealer(engine);
  // A single round needs neither watching nor live mode; only the command that stays does.
  config.watch = !wait;
  config.live = !wait;
  auto handle = folder::start_folder_thread(*engine, std::move(config));
  if (!handle) {
    engine->close();
    return fail(folder_command_error(handle.error(), kOwnWorkerFix));
  }
  // Does not return, so everything below is for `wait` alone.
  if (!wait) keep_folder_in_step(folder, engine);

  auto round = folder::request_folder_round(*handle, std::chrono::seconds(seconds));
  // The status is taken before the stop, because stopping moves the handle away.
  const folder::FolderStatus status = folder::folder_status_snapshot(*handle);
  folder::stop_folder_worker(std::move(*handle));
  engine->close();
  // The round's failure is reported only now, so that the worker is stopped and the engine closed
  // in that case too.
  if (!round) return fail(folder_command_error(round.error(), kRoundFailedFix));
  auto value = status_value(status);
  if (!value) return fail(std::move(value.error()));
  json::Value out;
  out.set("report", round_report_json(round_report_of(*round)));
  out.set("status", std::move(*value));
  out.set("synced_by", "twk");
  print_result(out, json);
  return {};
}

}  // namespace tw::cli
