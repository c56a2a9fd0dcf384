// What the self-update takes from its surroundings, in one process-wide cell: the downloads
// server's origin, the release public key, the clock, where the running program is and how a
// detached process is started. The program uses the built-in values; the tests of the update set
// their own (a loopback origin, a key they made, their test CA, an injected clock) before a run.
// Set once before any thread reads it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/clock.h"
#include "core/sync-client/https_module_loader.h"

namespace tw::update {

// The key of this build's entry in the feed.
inline constexpr std::string_view kPlatformName = "linux-x64";
// Linux programs have no extension; the file names keep the place where Windows has ".exe".
inline constexpr std::string_view kProgramSuffix = "";
inline constexpr std::string_view kBuiltInDownloadsOrigin = "https://downloads.tarnwick.com";
inline constexpr std::string_view kDownloadPage = "https://tarnwick.com/download";
inline constexpr std::string_view kUpdateDocsAddress = "https://tarnwick.com/docs/apps/twk/#updates";

// An error with its chain of causes, shown as one line: the message, then each cause after ": ".
struct UpdateError {
  std::string message;
  std::vector<std::string> causes;

  std::string text() const;
  // The same error with `cause` added at the end of its chain.
  UpdateError because(std::string cause) &&;
  bool operator==(const UpdateError&) const = default;
};
template <class T>
using UpdateResult = std::expected<T, UpdateError>;
inline std::unexpected<UpdateError> update_fail(std::string message) {
  return std::unexpected(UpdateError{std::move(message), {}});
}

struct UpdateSettings {
  std::string origin = std::string(kBuiltInDownloadsOrigin);  // https origin, no trailing "/"
  std::string release_key_hex;                                // empty: the built-in key
  std::string ca_file;                                        // trusted besides the system store
  // The HTTPS module every update request goes through; the program's own when null. Tests
  // hand one that could not be loaded; it must outlive every request.
  const sync_client::HttpsModuleLoad* https_module = nullptr;
  // The clock of "now" (checks, locks, the old program's name); the computer's when null.
  platform::Clock* clock = nullptr;
  // The running program's path; platform::running_program_path when empty.
  std::function<std::expected<std::filesystem::path, std::error_code>()> program_path;
  // Starts the program detached with the arguments; platform::start_detached when empty.
  std::function<void(const std::filesystem::path&, const std::vector<std::string>&)> start_detached;
};

const UpdateSettings& update_settings();
void set_update_settings(UpdateSettings settings);

// The values of the cell with the built-in fallbacks applied. now_seconds: Unix seconds now, from
// the cell's clock (0 before 1970).
uint64_t now_seconds();
std::expected<std::filesystem::path, std::error_code> program_path();
void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);
std::string release_public_key();  // a fresh copy: the setting, else the built-in key
// Whether the key in use is the built-in placeholder, against which no release can install.
bool release_key_is_placeholder();
// The downloads origin followed by "/": the only prefix a download address may have.
std::string download_prefix();

}  // namespace tw::update
