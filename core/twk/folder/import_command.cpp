#include "core/twk/folder/import_command.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/folder/thread/folder_handle.h"
#include "core/folder/worker/guard.h"
#include "core/folder/worker/requests.h"
#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_location.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/run_cells.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/folder/sync_command.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

constexpr std::chrono::seconds kImportWait{600};
constexpr std::string_view kCheckFileFix = "Check the file (see the rows listed), then run twk import again.";
// After a wait that ran out on the owner, the rows may be stored already: running the import
// again would add its new rows a second time.
constexpr std::string_view kOwnerMayStillImportFix =
    "The program that owns the folder may still be importing it: look at twk history --actor folder before you run "
    "twk import again.";

bool mode_may_refuse() {
  const auto& mode = run_cells().mode;
  return mode && *mode != schema::AiMode::Auto;
}

Result<void> print_import_report(const folder::ImportReport& report, bool json) {
  print_result(import_report_result(report), json);
  return {};
}

// The report of an import whose answer did not come in time but whose rows were stored, said
// plainly on standard error beside the report itself.
Result<void> print_late_import_report(const folder::ImportReport& report, std::chrono::seconds wait, bool json) {
  const std::string line = late_import_line(report, wait) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (report.rows == 0 && report.group) {
    // Counts the worker never gave are not printed as zeros.
    json::Value known;
    known.set("source", report.source);
    known.set("group", *report.group);
    known.set("undo", "twk undo " + *report.group);
    print_result(known, json);
    return {};
  }
  return print_import_report(report, json);
}

// The undo group the folder wrote for an import of `source` while it listened: the folder names
// the batch of an import after the file in `_inbox/`. It is the proof that the rows are stored
// even when the worker could not say so (its round failed after the commit).
class StoredGroupWatch {
 public:
  StoredGroupWatch(core::Engine& engine, const std::filesystem::path& source)
      : engine_(engine), seen_(std::make_shared<Seen>()) {
    // The feed may still be calling a listener after it was unsubscribed: what it writes to
    // lives as long as the listener does.
    id_ = core::host_subscribe(engine, [seen = seen_, label = "_inbox/" + source.filename().string()](
                                           const core::LogChange& change) {
      if (change.actor.kind != schema::ActorKind::Folder || change.actor.program != label) return;
      std::lock_guard lock(seen->mutex);
      seen->group = change.group_id;
    });
  }
  StoredGroupWatch(const StoredGroupWatch&) = delete;
  StoredGroupWatch& operator=(const StoredGroupWatch&) = delete;
  ~StoredGroupWatch() { stop(); }
  void stop() {
    if (id_ != 0) core::host_unsubscribe(engine_, std::exchange(id_, 0));
  }
  std::optional<std::string> group() const {
    std::lock_guard lock(seen_->mutex);
    return seen_->group;
  }

 private:
  struct Seen {
    std::mutex mutex;
    std::optional<std::string> group;
  };
  core::Engine& engine_;
  std::shared_ptr<Seen> seen_;
  uint64_t id_ = 0;
};

Result<void> import_here(const std::filesystem::path& folder, const folder::ImportAsk& ask, std::chrono::seconds wait,
                         bool json) {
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
  folder::FolderThreadOptions options;
  options.import_wait = wait;
  auto handle = folder::start_folder_thread(*engine, std::move(config), std::move(options));
  if (!handle) {
    engine->close();
    return fail(folder_command_error(handle.error(), kOwnWorkerFix));
  }
  const int64_t asked_at = platform::wall_clock_ms();
  std::optional<StoredGroupWatch> watch;
  if (!ask.dry_run) watch.emplace(*engine, ask.source);
  auto report = folder::ask_folder_thread(*handle, ask);
  // The stop lets the worker finish what it took: an import whose answer came too late has
  // either stored all its rows or none by the time the thread is joined.
  handle->shut_down();
  const folder::FolderStatus status = folder::folder_status_snapshot(*handle);
  std::optional<std::string> stored_group;
  if (watch) {
    watch->stop();
    stored_group = watch->group();
  }
  engine->close();
  if (!report && report.error().kind != folder::FolderErrorKind::Message) {
    if (auto stored = stored_import(status.last_import, ask, asked_at, false)) {
      return print_late_import_report(*stored, wait, json);
    }
    if (stored_group) {
      // The worker ended before it could report: only the group is known.
      folder::ImportReport known;
      known.source = ask.source.string();
      known.group = std::move(stored_group);
      known.at = asked_at;
      return print_late_import_report(known, wait, json);
    }
  }
  if (!report) return fail(folder_command_error(report.error(), kCheckFileFix));
  return print_import_report(*report, json);
}

}  // namespace

std::chrono::seconds import_wait() {
  const std::optional<std::string> raw = platform::env_var("TW_IMPORT_WAIT_SECS");
  if (!raw) return kImportWait;
  std::string_view text = schema::trim_unicode_space(*raw);
  uint64_t secs = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || secs > 86'400ULL * 365) {
    return kImportWait;
  }
  return std::chrono::seconds(static_cast<int64_t>(secs));
}

std::optional<folder::ImportReport> stored_import(const std::optional<folder::ImportReport>& last,
                                                  const folder::ImportAsk& ask, int64_t asked_at_ms, bool handed) {
  if (ask.dry_run || !last || last->dry_run || !last->group || last->at < asked_at_ms) return std::nullopt;
  const std::filesystem::path source(last->source);
  if (handed) {
    // The owner imports its copy under _inbox/.twk/<request id>/, named as the person's file.
    const std::filesystem::path request_folder = source.parent_path().parent_path();
    if (source.filename() != ask.source.filename() || request_folder.filename() != folder::kInboxRequestFolder) {
      return std::nullopt;
    }
  } else if (source != ask.source) {
    return std::nullopt;
  }
  folder::ImportReport report = *last;
  report.source = ask.source.string();
  return report;
}

std::string late_import_line(const folder::ImportReport& report, std::chrono::seconds wait) {
  if (report.rows == 0) {
    return fmt::format(
        "twk: the import is in: its rows are stored as one step (twk undo {} takes them back), but the folder "
        "stopped before it could count them. The visible folder may still lack some of these entries: it catches "
        "up with its next round, and twk sync --wait brings it up to date now. Do not import the file again: its "
        "new rows would be added twice.",
        report.group.value_or(""));
  }
  return fmt::format(
      "twk: the import is in: {} rows read, {} created, {} updated, {} unchanged, {} left out; every stored row is in "
      "the database (twk undo {} takes them back). The answer came after the wait of {} seconds, so the visible "
      "folder may still lack some of these entries: it catches up with its next round, and twk sync --wait brings "
      "it up to date now. Do not import the file again: its new rows would be added twice.",
      report.rows, report.created, report.updated, report.unchanged, report.failed, report.group.value_or(""),
      wait.count());
}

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
  const std::chrono::seconds wait = import_wait();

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
    const int64_t asked_at = platform::wall_clock_ms();
    auto report = folder::hand_import_to_owner(folder, key_folder, ask, wait);
    if (report) return print_import_report(*report, json);
    if (report.error().kind == folder::FolderErrorKind::TimedOut) {
      // The owner notes its last import in status.json once it has written it.
      const std::optional<folder::FolderStatus> status = folder::read_folder_status_file(folder);
      if (auto stored = stored_import(status ? status->last_import : std::nullopt, ask, asked_at, true)) {
        return print_late_import_report(*stored, wait, json);
      }
      if (!dry_run) return fail(folder_command_error(report.error(), kOwnerMayStillImportFix));
    }
    if (report.error().kind != folder::FolderErrorKind::NoOwner) return fail(folder_command_error(report.error(), kCheckFileFix));
  }
  return import_here(folder, ask, wait, json);
}

}  // namespace tw::cli
