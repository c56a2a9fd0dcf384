// Sync around commands: there is no long-lived connection. A command that opens the account's
// engine runs one bounded round first and says when it could not sync; a command-line write runs
// one more round and then the visible folder's round; twk mcp's live thread (live_sync.h) runs
// one every 5 seconds. A round runs only when this computer syncs through twk: sync on with a
// base, the desktop app not running, a stored session and twk-sync.lock free. Otherwise nothing
// is sent, written or said. A sync problem never fails the command.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/clock.h"
#include "core/sync-client/cloud_api.h"
#include "core/sync-client/cloud_client.h"
#include "core/sync-client/credential_items.h"
#include "core/tarnwick-core/locations/data_location.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/status.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

inline constexpr std::chrono::seconds kCommandRoundBudget{6};
inline constexpr std::string_view kTwkUserAgent = "Tarnwick-twk";

// What one guarded round came to.
struct SyncOutcome {
  // Busy: another live process holds twk-sync.lock (`holder` is its process id). OutOfTime: the
  // round ran out of its budget after `pushed` and `pulled` lines, `left` changes (when known)
  // wait for the next round; what it did is kept.
  enum class Kind : uint8_t { Skipped, Synced, Unreachable, NotSynced, Busy, OutOfTime };
  Kind kind = Kind::Skipped;
  uint64_t pushed = 0;  // Synced, OutOfTime: this device's lines the cloud accepted
  uint64_t pulled = 0;  // Synced, OutOfTime: lines taken in from other devices
  std::string text;     // NotSynced: one or two whole sentences for the person
  // Synced: other devices' lines this device refused and holds back (they wait, nothing of them
  // was applied); a round can finish and still leave these.
  std::vector<core::sync::HeldBack> held_back;
  uint32_t holder = 0;
  std::optional<uint64_t> left;

  static SyncOutcome skipped() { return {}; }
  static SyncOutcome synced(uint64_t pushed, uint64_t pulled) {
    SyncOutcome out;
    out.kind = Kind::Synced;
    out.pushed = pushed;
    out.pulled = pulled;
    return out;
  }
  static SyncOutcome unreachable() {
    SyncOutcome out;
    out.kind = Kind::Unreachable;
    return out;
  }
  static SyncOutcome not_synced(std::string text) {
    SyncOutcome out;
    out.kind = Kind::NotSynced;
    out.text = std::move(text);
    return out;
  }
  static SyncOutcome busy(uint32_t holder) {
    SyncOutcome out;
    out.kind = Kind::Busy;
    out.holder = holder;
    return out;
  }
  static SyncOutcome out_of_time(uint64_t pushed, uint64_t pulled, std::optional<uint64_t> left) {
    SyncOutcome out;
    out.kind = Kind::OutOfTime;
    out.pushed = pushed;
    out.pulled = pulled;
    out.left = left;
    return out;
  }
  bool operator==(const SyncOutcome&) const = default;
};

// What a round reads from its surroundings; every empty member means the program's own: the
// system clock, the credential store of the engine's folder, data_location(), SSL_CERT_FILE.
struct SyncSurroundings {
  platform::Clock* clock = nullptr;
  std::function<std::shared_ptr<sync_client::SecretStore>(const core::Engine&)> secret_store;
  std::function<core::DataLocation()> location;
  std::string ca_file;
};

// The cloud client of one round, with the sync key it signs with (kept alive as long as it).
struct RoundClient {
  std::shared_ptr<const core::Ed25519Signer> key;
  std::unique_ptr<sync_client::CloudClient> client;
};

// The client for this engine's device: user agent "Tarnwick-twk", base from sync_base_url(),
// the engine's device id, device_name(), the session and a signer over `key`.
RoundClient client_for_engine(const core::Engine& engine, core::Ed25519Signer key, std::optional<std::string> session,
                              platform::Clock* clock = nullptr, std::string ca_file = {});

// At most one guarded round under `budget` (the round itself, not the checks before it). After a
// round that reached the cloud or tried to, sync.json gets this device and, when synced, a new
// "lastSyncedAt"; a keychain that does not give the sync key leaves it untouched and makes none.
SyncOutcome sync_before_command(core::Engine& engine, std::chrono::nanoseconds budget,
                                const SyncSurroundings& around = {});

// The line a command prints for an outcome before it runs, or none: the offline line with the
// last sync in words, "twk: not synced. {text}", the line of a lock held by another process, or
// how far a round that ran out of time got.
std::optional<std::string> before_command_line(const SyncOutcome& outcome, std::optional<int64_t> last_synced_ms,
                                               int64_t now_ms);

// The line for one device whose lines are held back: "{n} changes from {device} could not be
// checked and are held back; run `twk status`".
std::string held_back_line(const core::sync::HeldBack& held);
// What a refusal code means for the person, for twk status.
std::string held_back_reason(const core::sync::HeldBack& held);

// A count with "," between groups of three digits: 3,000.
std::string count_text(uint64_t n);
// How far a round that ran out of time got, without the "twk: " or "twk mcp: " before it, ending
// with `next` ("command" or "round"): "synced 3,000 of 4,000 changes; the rest follows with the
// next command".
std::string out_of_time_text(const SyncOutcome& outcome, std::string_view next);

// One round with 6 s before a command; prints before_command_line on `err` and runs the folder's
// round when lines came in. Never fails.
void sync_before_command_and_report(core::Engine& engine, const SyncSurroundings& around, std::FILE* err);
// One round with 6 s after a command-line write; the folder's round when it synced. Says nothing.
void sync_after_write(core::Engine& engine, const SyncSurroundings& around);
// The visible folder's round with this engine when the data location has a visible folder; its
// error is dropped.
void write_folder_after_sync(core::Engine& engine, const SyncSurroundings& around = {});

}  // namespace tw::cli
