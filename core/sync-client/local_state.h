// sync.json: this computer's small record of its own cloud sync (which device it belongs to, when
// it last synced, who is signed in, and the desktop app's flags). It sits in the app-data folder
// beside twk-sync.lock; the desktop app reads and writes the same file, so its keys and forms
// are fixed. A file that cannot be read, is malformed, or belongs to another device reads as a
// fresh record and is replaced at the next save; saves replace the whole file in one step.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tw::sync_client {

inline constexpr std::string_view kLocalStateFileName = "sync.json";

// A device admitted to end-to-end encryption (both keys required in the file).
struct Admitted {
  std::string device;
  int64_t at = 0;
  bool operator==(const Admitted&) const = default;
};

// The record, in the order of its keys in the file.
struct Local {
  std::string device;
  bool paused = false;
  bool listOwed = false;
  bool snapshotOwed = false;
  std::optional<int64_t> lastSyncedAt;  // UTC milliseconds
  bool removed = false;
  std::optional<std::string> accountName;
  std::optional<std::string> accountEmail;
  std::vector<Admitted> e2eAdmitted;
  bool operator==(const Local&) const = default;
};

// The record of a file's text: every key optional, unknown keys ignored; a key given twice, a
// value of the wrong type or text that is not one JSON object gives nothing.
std::optional<Local> parse_local(std::string_view text);
// The file form: two-space indentation, one key per line in the record's order, nulls written,
// e2eAdmitted left out when empty, no line end after the closing brace.
std::string local_text(const Local& local);

// The fresh record of a device: every flag false, nothing synced, no account.
Local fresh_local(std::string_view device);
// sync.json of the folder when it reads and its device equals `device` byte for byte; else the
// fresh record. Never fails.
Local load_local(const std::filesystem::path& app_data, std::string_view device);
// Writes the record to sync.json of the folder through a temporary file and a rename, so a reader
// or a crash finds the old or the new file whole (a power cut right after may keep the old one:
// nothing is flushed); a file that already holds these bytes is not written at all. The error of
// the write otherwise.
std::expected<void, std::error_code> save_local(const Local& local, const std::filesystem::path& app_data);

}  // namespace tw::sync_client
