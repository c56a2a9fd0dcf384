// twk-update.json: what the self-update knows between runs (the last feed check, what it offered,
// the download waiting to be put in place, the last update, the skipped version, the last
// failure). Several processes use it one after another, so every change is a fresh read of the
// whole file, one change and a whole-file replacement through a temporary file and a rename; the
// last save wins. Reading never fails (a missing or damaged file is the empty state) and writing
// is best effort and silent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/twk/update/feed.h"

namespace tw::update {

inline constexpr std::string_view kUpdateStateFileName = "twk-update.json";

struct Staged {
  std::string version;
  FileRef file;
  std::string path;  // the staged program file, inside the staging folder
  std::optional<std::string> notes;
  bool operator==(const Staged&) const = default;
};

struct Updated {
  std::string version;
  std::optional<std::string> notes;
  uint64_t at = 0;  // Unix seconds when it was put in place
  bool operator==(const Updated&) const = default;
};

// The whole file, fields in the order they are written.
struct Seen {
  uint64_t checkedAt = 0;
  std::optional<std::string> latest;
  std::optional<std::string> notes;
  std::optional<std::string> minSupported;
  std::optional<std::string> skip;
  std::optional<Staged> staged;
  std::optional<Updated> updated;
  std::optional<std::string> failed;
  uint64_t notedAt = 0;  // never set here; kept as read
  bool operator==(const Seen&) const = default;
};

// The home dot-folder: home folder, then ".tarnwick".
std::filesystem::path home_dot_folder();
// home_dot_folder() / "twk-update.json"; the folders need not exist.
std::filesystem::path update_state_path();

// The state in the text, or none when it is not a readable state (a key twice, a wrong type, a
// missing required key, trailing text).
std::optional<Seen> parse_update_state(std::string_view text);
// Two-space indentation, keys in order, latest always (null when absent), notedAt only when not
// 0, no line end after the closing brace.
std::string update_state_text(const Seen& state);

// The state at `path`, or the empty state.
Seen read_update_state(const std::filesystem::path& path);
// Folders made; "twk-update.json.<pid>.tmp" written and renamed over `path`. Silent.
void write_update_state(const std::filesystem::path& path, const Seen& state);
// read, change, write at update_state_path(); gives what was written.
Seen change_update_state(const std::function<void(Seen&)>& change);

}  // namespace tw::update
