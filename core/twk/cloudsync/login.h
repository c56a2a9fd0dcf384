// `twk login`: makes this computer a device of the person's cloud account without the desktop
// app. It makes the visible folder when there is no data yet, settles the first-run choices,
// refuses data here that does not sync, signs in through the browser and joins, then records the
// account in sync.json and this device in twk-device.json. A computer that is signed in and
// syncing already is told so, with nothing sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::cli {

inline constexpr std::string_view kDeviceRecordFile = "twk-device.json";
inline constexpr std::string_view kJoinMarkerFile = "sync-join.json";
inline constexpr std::string_view kAlreadySignedInLine =
    "twk is signed in, and twk uses its data. `twk login` is not needed.";
inline constexpr std::string_view kAppSignedInLine =
    "The Tarnwick app on this computer is signed in, and twk uses its data. `twk login` is not needed.";

// The options of `twk login`.
struct LoginOptions {
  std::optional<std::filesystem::path> folder;
  std::optional<bool> auto_update;
  std::optional<bool> reports;
  bool yes = false;
  bool no_browser = false;
  bool json = false;
};

// {"ok": true, "already": true, "line": ...}: the app's line when its files are in the app-data
// folder, else twk's.
json::Value already_signed_in_result(bool desktop_app_data_here);

// twk-device.json's text: "version" 1, "device", "name", "madeFolder", "at", two-space indented.
std::string device_record_text(std::string_view device, std::string_view name, bool made_folder, int64_t at_ms);

// Writes twk-device.json in `app_data` unless it exists and this run made no folder; failures
// are ignored (the record only tells a later logout whether login made the folder).
void write_device_record(const std::filesystem::path& app_data, std::string_view device, std::string_view name,
                         bool made_folder, int64_t at_ms);

// Whether twk-device.json in `app_data` says login made the visible folder; false when missing
// or unreadable.
bool device_record_made_folder(const std::filesystem::path& app_data);

// The command.
Result<void> cmd_login(const LoginOptions& options);

}  // namespace tw::cli
