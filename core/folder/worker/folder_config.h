// The three small records every part of the folder worker shares: the configuration a worker
// is started with, the kinds of program that can own a visible folder, and the one error of the
// folder library with the texts it shows.
//
// An `Owned` error carries the holder's kind and process id from its lock: all that its text and
// its callers use.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/tarnwick-core/locations/cloud_places.h"
#include "core/folder/disk/records.h"
#include "core/schema/error.h"

namespace tw::folder {

// `OwnerKind` with its JSON names is the records' (records.h); texts name each kind this way.

// How texts name the holder: "the Tarnwick desktop app", "twk", "another Tarnwick program".
std::string_view owner_kind_description(OwnerKind kind);

// The note made when a worker took the folder from a holder whose lock was dead: "Took the
// folder over from {who} (pid {pid}), which had stopped without letting go of it."
std::string took_over_note(const OwnerLock& dead);

// Seals a folder file's plain bytes, or opens sealed bytes back; both are shared with the
// worker's passes and may be called from the folder thread at any time while it runs.
using FolderSealFn = std::function<Result<std::vector<uint8_t>>(std::span<const uint8_t>)>;
struct FolderSealer {
  FolderSealFn seal;
  FolderSealFn open;
};

// What a folder worker is started with; copied whole into the worker.
struct FolderConfig {
  std::filesystem::path folder;  // the visible folder
  // Name of the actor under which the worker reads and writes the data ("restore" for a restore).
  std::string actor_name;
  std::optional<std::filesystem::path> data_folder;  // holds main.sqlite
  // The attachment store, files-here.json and folder-request.key; `data_folder` serves when unset.
  std::optional<std::filesystem::path> app_data_folder;
  std::chrono::milliseconds debounce{300};            // quiet time before the watcher reports
  std::chrono::milliseconds full_round_every{30'000};  // full rounds while live
  std::chrono::milliseconds settle_delay{1'500};       // how long a missing file must stay missing
  std::chrono::milliseconds copy_every{3'000};         // least time between database copies
  std::optional<FolderSealer> sealer;  // set only when the locked database is available
  bool watch = true;                   // start the file watcher
  bool live = true;                    // run rounds, full rounds and copies on its own
  OwnerKind owner_kind = OwnerKind::Twk;  // written into owner.lock and status.json
  // The folder's Read-only switch; none: read it from the folder's settings.json at set-up.
  std::optional<bool> read_only;

  // The defaults for a folder: database copies at most every 60 seconds when the folder lies in
  // a cloud drive (so the drive is not kept busy uploading), else every 3 seconds.
  static FolderConfig make(std::filesystem::path folder, std::optional<std::filesystem::path> data_folder,
                           bool in_cloud_drive);
  // The same, asking `in_cloud_drive` about the folder (the process environment when `lookup`
  // is empty).
  static FolderConfig make(std::filesystem::path folder, std::optional<std::filesystem::path> data_folder,
                           const core::EnvLookup& lookup = {});
};

inline constexpr std::chrono::milliseconds kCloudCopyEvery{60'000};
inline constexpr std::chrono::milliseconds kLocalCopyEvery{3'000};

enum class FolderErrorKind : uint8_t {
  Owned,         // another live program holds the folder
  NoOwner,       // no live program holds the folder
  TimedOut,      // a wait for the folder worker ran out
  NotRunning,    // the folder worker is not (or no longer) running
  EngineFailed,  // an engine error met on the way, passed through
  Io,            // a file-system failure
  Message,       // any other failure, with its text
};

// The error of every fallible operation of the folder library. `text()` is what the person
// reads; it carries no code and no hint (callers add their own advice).
struct FolderError {
  FolderErrorKind kind = FolderErrorKind::Message;
  OwnerKind owner = OwnerKind::Other;  // Owned: the holder's kind
  uint32_t pid = 0;                    // Owned: the holder's process id
  // NotRunning: why; Io: the I/O error's text; Message: the text.
  std::string detail;
  std::error_code io;          // Io
  Boxed<EngineError> engine;   // EngineFailed

  static FolderError owned(OwnerKind owner, uint32_t pid);
  // Owned by the holder of this live lock.
  static FolderError owned(const OwnerLock& lock);
  static FolderError no_owner();
  static FolderError timed_out();
  static FolderError not_running(std::string why);
  static FolderError engine_failed(EngineError error);
  // The error code's own message as the text.
  static FolderError io_failed(std::error_code code);
  // A text that says more than the code alone (which file, which step).
  static FolderError io_failed(std::error_code code, std::string text);
  static FolderError message(std::string text);

  // "{holder} is already syncing this folder (pid {pid}). Only one program syncs it at a time.",
  // "No Tarnwick program is syncing this folder right now.", "The folder sync did not finish
  // within the time given.", "The folder sync is not running: {why}", the engine error's text,
  // the I/O error's text, or the message.
  std::string text() const;

  bool operator==(const FolderError&) const = default;
};

template <class T>
using FolderResult = std::expected<T, FolderError>;

inline std::unexpected<FolderError> folder_fail(FolderError e) { return std::unexpected(std::move(e)); }

// The reasons the folder library gives with `NotRunning`.
inline constexpr std::string_view kThreadStoppedWhileStarting = "the folder thread stopped while starting";
inline constexpr std::string_view kSyncThreadEnded = "the sync thread has ended";

}  // namespace tw::folder
