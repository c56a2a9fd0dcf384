#include "core/twk/cloudsync/sync_around.h"

#include <fmt/format.h>

#include "core/platform/environment.h"
#include "core/sync-client/cloud_error.h"
#include "core/sync-client/local_state.h"
#include "core/sync-client/round.h"
#include "core/sync-client/sync_lock.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/twk/cloudsync/account_helpers.h"
#include "core/twk/folder/round_after_write.h"

namespace tw::cli {

namespace {

sync_client::Clock& around_clock(const SyncSurroundings& around) {
  return around.clock ? *around.clock : sync_client::system_clock();
}

core::DataLocation around_location(const SyncSurroundings& around) {
  return around.location ? around.location() : core::data_location();
}

std::shared_ptr<sync_client::SecretStore> around_store(const SyncSurroundings& around, const core::Engine& engine) {
  return around.secret_store ? around.secret_store(engine) : sync_client::make_secret_store(engine);
}

// The data folder was named outright and no visible folder was asked for beside it.
bool location_has_no_folder(const core::DataLocation& location) {
  return location.found_by == core::FoundBy::DataDirEnv && !platform::env_var("TW_FOLDER");
}

SyncOutcome outcome_of_round(const sync_client::TimedRound& round) {
  if (round.timed_out()) return SyncOutcome::unreachable();
  const sync_client::CloudResult<sync_client::RoundSummary>& result = *round.result;
  if (result) return SyncOutcome::synced(result->pushed, result->pulled);
  if (result.error().kind == sync_client::CloudError::Kind::Offline) return SyncOutcome::unreachable();
  auto [message, hint] = sync_client::cloud_error_text(result.error());
  if (hint.empty()) return SyncOutcome::not_synced(std::move(message));
  return SyncOutcome::not_synced(message + " " + hint);
}

}  // namespace

RoundClient client_for_engine(const core::Engine& engine, core::Ed25519Signer key, std::optional<std::string> session,
                              sync_client::Clock* clock, std::string ca_file) {
  RoundClient out;
  out.key = std::make_shared<const core::Ed25519Signer>(std::move(key));
  sync_client::CloudClientOptions options;
  options.user_agent = std::string(kTwkUserAgent);
  options.base = sync_client::sync_base_url();
  options.device_id = engine.device_id();
  options.device_name = device_name();
  options.session = std::move(session);
  options.signer = out.key.get();
  options.clock = clock;
  options.ca_file = std::move(ca_file);
  out.client = std::make_unique<sync_client::CloudClient>(sync_client::make_cloud_client(std::move(options)));
  return out;
}

SyncOutcome sync_before_command(core::Engine& engine, std::chrono::nanoseconds budget, const SyncSurroundings& around) {
  // The cheap checks come first, so a computer that does not sync pays one database read and a
  // few file checks; none of them is a failure worth a word.
  auto status = engine.read_sync_status();
  if (!status || !status->enabled || !status->base) return SyncOutcome::skipped();
  if (desktop_app_running(around_location(around))) return SyncOutcome::skipped();
  std::shared_ptr<sync_client::SecretStore> store = around_store(around, engine);
  std::optional<std::string> session = read_cloud_session(*store);
  if (!session) return SyncOutcome::skipped();
  sync_client::Clock& clock = around_clock(around);
  std::optional<sync_client::SyncLock> lock = sync_client::take_sync_lock(engine.app_data(), false, clock);
  if (!lock) return SyncOutcome::skipped();

  // A keychain that does not answer must not be taken for one without a key: a new key beside
  // the stored one would make this device's lines fail every signature check.
  auto key = sync_client::load_or_make_sync_key(*store, engine.device_id());
  if (!key) return SyncOutcome::not_synced(std::string(sync_client::kSyncKeyNotGiven));

  RoundClient round_client = client_for_engine(engine, std::move(*key), std::move(session), &clock, around.ca_file);
  const SyncOutcome outcome =
      outcome_of_round(sync_client::timed_sync_round(budget, engine, *round_client.client, *round_client.key));

  sync_client::Local local = sync_client::load_local(engine.app_data(), engine.device_id());
  if (outcome.kind == SyncOutcome::Kind::Synced) local.lastSyncedAt = clock.now_ms();
  local.device = engine.device_id();
  (void)sync_client::save_local(local, engine.app_data());
  return outcome;
}

std::optional<std::string> before_command_line(const SyncOutcome& outcome, std::optional<int64_t> last_synced_ms,
                                               int64_t now_ms) {
  switch (outcome.kind) {
    case SyncOutcome::Kind::Skipped:
    case SyncOutcome::Kind::Synced:
      return std::nullopt;
    case SyncOutcome::Kind::Unreachable:
      return fmt::format("twk: offline, last synced {}. Working on the copy on this computer.",
                         time_ago_text(last_synced_ms, now_ms));
    case SyncOutcome::Kind::NotSynced:
      return fmt::format("twk: not synced. {}", outcome.text);
  }
  return std::nullopt;
}

void sync_before_command_and_report(core::Engine& engine, const SyncSurroundings& around, std::FILE* err) {
  const SyncOutcome outcome = sync_before_command(engine, kCommandRoundBudget, around);
  if (outcome.kind == SyncOutcome::Kind::Synced && outcome.pulled > 0) write_folder_after_sync(engine, around);
  std::optional<int64_t> last;
  if (outcome.kind == SyncOutcome::Kind::Unreachable) {
    last = sync_client::load_local(engine.app_data(), engine.device_id()).lastSyncedAt;
  }
  if (auto line = before_command_line(outcome, last, around_clock(around).now_ms())) {
    fmt::print(err, "{}\n", *line);
    std::fflush(err);
  }
}

void sync_after_write(core::Engine& engine, const SyncSurroundings& around) {
  // Whatever the counts: the write itself is what the visible folder has not seen yet.
  if (sync_before_command(engine, kCommandRoundBudget, around).kind == SyncOutcome::Kind::Synced) {
    write_folder_after_sync(engine, around);
  }
}

void write_folder_after_sync(core::Engine& engine, const SyncSurroundings& around) {
  const core::DataLocation location = around_location(around);
  if (location_has_no_folder(location)) return;
  (void)folder_round_once(engine, location.folder);
}

}  // namespace tw::cli
