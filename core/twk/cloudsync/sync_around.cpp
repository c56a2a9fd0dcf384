#include "core/twk/cloudsync/sync_around.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/sync-client/cloud_error.h"
#include "core/sync-client/https_module_loader.h"
#include "core/sync-client/local_state.h"
#include "core/sync-client/round.h"
#include "core/sync-client/sync_lock.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/twk/cloudsync/account_helpers.h"
#include "core/twk/folder/round_after_write.h"

namespace tw::cli {

namespace {

platform::Clock& around_clock(const SyncSurroundings& around) {
  return around.clock ? *around.clock : platform::system_clock();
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
  // Out of time is not offline once the cloud answered: the next round goes on from what this
  // one kept. A cloud that answered nothing within the budget is as good as unreachable.
  if (round.timed_out() && !round.reached) return SyncOutcome::unreachable();
  if (round.timed_out()) return SyncOutcome::out_of_time(round.done.pushed, round.done.pulled, round.left);
  const sync_client::CloudResult<sync_client::RoundSummary>& result = *round.result;
  if (result) return SyncOutcome::synced(result->pushed, result->pulled);
  if (result.error().kind == sync_client::CloudError::Kind::Offline) return SyncOutcome::unreachable();
  auto [message, hint] = sync_client::cloud_error_text(result.error());
  if (hint.empty()) return SyncOutcome::not_synced(std::move(message));
  return SyncOutcome::not_synced(message + " " + hint);
}

}  // namespace

RoundClient client_for_engine(const core::Engine& engine, core::Ed25519Signer key, std::optional<std::string> session,
                              platform::Clock* clock, std::string ca_file) {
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
  // From here on the round nearly always makes a request. Loading the HTTPS module is a few
  // milliseconds of the dynamic loader's work that needs nothing from the steps before the first
  // request (the lock, the sync key, the first push preparation), so it runs beside them; the
  // first request waits for it if it is not done (the loader's answer is a function-local static).
  // The thread is joined when the round is over, whichever way it ends; when no thread can be
  // had, the first request loads the module itself.
  std::jthread module_ahead;
  try {
    module_ahead = std::jthread([] { (void)sync_client::https_module(); });
  } catch (const std::system_error&) {
  }
  platform::Clock& clock = around_clock(around);
  std::optional<sync_client::SyncLock> lock = sync_client::take_sync_lock(engine.app_data(), false, clock);
  if (!lock) {
    // A lock that names a live holder means another process syncs right now; the person should
    // know this command's changes were not sent. Anything else that kept the lock is quiet.
    if (std::optional<uint32_t> holder = sync_client::sync_lock_holder(engine.app_data())) {
      return SyncOutcome::busy(*holder);
    }
    return SyncOutcome::skipped();
  }

  // A keychain that does not answer must not be taken for one without a key: a new key beside
  // the stored one would make this device's lines fail every signature check.
  auto key = sync_client::load_or_make_sync_key(*store, engine.device_id());
  if (!key) return SyncOutcome::not_synced(std::string(sync_client::kSyncKeyNotGiven));

  RoundClient round_client = client_for_engine(engine, std::move(*key), std::move(session), &clock, around.ca_file);
  SyncOutcome outcome =
      outcome_of_round(sync_client::timed_sync_round(budget, engine, *round_client.client, *round_client.key));
  if (outcome.kind == SyncOutcome::Kind::Synced) {
    // A round that finished may still have refused lines: they wait, and the person must hear it.
    if (auto after = engine.read_sync_status()) outcome.held_back = std::move(after->held_back);
  }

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
    case SyncOutcome::Kind::Busy:
      return fmt::format("twk: not synced now: another process (id {}) is syncing this computer; this command's "
                         "changes follow with the next command.",
                         outcome.holder);
    case SyncOutcome::Kind::OutOfTime:
      return fmt::format("twk: {}.", out_of_time_text(outcome, "command"));
  }
  return std::nullopt;
}

std::string count_text(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string out_of_time_text(const SyncOutcome& outcome, std::string_view next) {
  const uint64_t done = outcome.pushed + outcome.pulled;
  if (outcome.left) {
    return fmt::format("synced {} of {} changes; the rest follows with the next {}", count_text(done),
                       count_text(done + *outcome.left), next);
  }
  return fmt::format("synced {} changes; the rest follows with the next {}", count_text(done), next);
}

std::string held_back_line(const core::sync::HeldBack& held) {
  return fmt::format("{} {} from {} could not be checked and are held back; run `twk status`", held.lines,
                     held.lines == 1 ? "change" : "changes", held.device);
}

std::string held_back_reason(const core::sync::HeldBack& held) {
  if (held.reason == "badHash") return fmt::format("its line {} was changed on the way (it does not match its hash)", held.n);
  if (held.reason == "badSignature") return fmt::format("its line {} does not carry its signature", held.n);
  if (held.reason == "fork") return fmt::format("its line {} differs from the one taken before", held.n);
  return fmt::format("its line {} was refused ({})", held.n, held.reason);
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
  }
  for (const core::sync::HeldBack& held : outcome.held_back) fmt::print(err, "{}\n", held_back_line(held));
  std::fflush(err);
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
