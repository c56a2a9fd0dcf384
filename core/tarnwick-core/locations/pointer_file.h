// The pointer file `location.json`: where the person's visible folder and its database are.
// The desktop app, twk and the MCP server all read it when they look for the data, and
// whichever of them chooses or moves the folder writes it.
//
// Reading never fails as an operation: there is no file, or a valid pointer, or a sentence that
// says why the file cannot be used (which data folder resolution passes on). Reading does not
// look at whether the named places exist. Writing replaces the file in one step, so a reader
// never sees half a pointer; writes of one process take turns (they share the temporary file's
// name), and between processes the later rename wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tw::core {

inline constexpr std::string_view kPointerAbout =
    "This file tells the Tarnwick app, twk and the MCP server where your Tarnwick folder and its "
    "database are. Settings -> Your data changes it.";

struct Pointer {
  uint32_t version = 1;  // only 1 is understood
  std::filesystem::path folder;    // the visible folder, absolute
  std::filesystem::path database;  // the folder holding main.sqlite, absolute
  std::optional<std::filesystem::path> app;  // the app data folder, absolute when present
  // Why the database lies outside the visible folder, for people; absent when it is the
  // folder's own `.tarnwick`.
  std::optional<std::string> database_outside_because;
  std::optional<std::string> updated_at;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::optional<std::string> about;

  // A version 1 pointer with the standard about text and no time (the writer adds it).
  static Pointer make(std::filesystem::path folder, std::filesystem::path database,
                      std::optional<std::filesystem::path> app = std::nullopt,
                      std::optional<std::string> database_outside_because = std::nullopt);

  bool operator==(const Pointer&) const = default;
};

// No value inside: there is no file. An error: the sentence saying why the file is unusable.
using PointerFileRead = std::expected<std::optional<Pointer>, std::string>;

PointerFileRead read_pointer_file(const std::filesystem::path& path);

// Writes `pointer` to `path` (creating missing parent folders), adding the current time and the
// standard about text where they are absent. A path or text that is not valid UTF-8 cannot be
// written: that fails (illegal_byte_sequence) before any file is touched. On any failure the
// earlier file is left as it was.
std::expected<void, std::error_code> write_pointer_file(const std::filesystem::path& path, const Pointer& pointer);

// A time as the pointer records it: "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds; times before
// 1970 are written as 1970-01-01T00:00:00Z.
std::string pointer_time_text(std::chrono::system_clock::time_point t);

}  // namespace tw::core
