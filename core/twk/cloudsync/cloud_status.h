// The "cloud" member of `twk status`: whether and how this computer syncs, the account, this
// device, the sizes of the data, what waits to be sent, the end-to-end state and how this computer
// would leave the account. It only reads local state, runs no round and writes nothing; every
// unreadable source gives its default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json/value.h"
#include "core/twk/cloudsync/sync_around.h"

namespace tw::core {
class Engine;
struct E2eStatus;
}

namespace tw::cli {

inline constexpr std::string_view kDeviceRecordFileName = "twk-device.json";

// The "cloud" object, keys in byte order from "account" to "waitingToSend".
json::Value cloud_status(core::Engine& engine, const SyncSurroundings& around);

// twk-device.json of the folder as JSON; null when missing, unreadable or not one JSON value.
json::Value read_device_record(const std::filesystem::path& app_data);

// "endToEnd" of an end-to-end status (none when it could not be read): {"on": false}, or "on"
// with the parked, waiting and held-back counts and what this device lacks ("thisDevice").
json::Value end_to_end_value(const core::E2eStatus* status);

// "unlocked", "locked" or "off" (also when the end-to-end status cannot be read).
std::string e2e_state_word(core::Engine& engine);

// The desktop app's name of this computer: "Tarnwick on …", or "This computer".
std::string device_display_name();

// Bytes as "{MiB with one decimal} MB".
std::string megabytes_text(uint64_t bytes);

}  // namespace tw::cli
