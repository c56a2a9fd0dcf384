#include "core/twk/update/update_settings.h"

#include <chrono>

#include "core/platform/clock.h"
#include "core/platform/program_file.h"

namespace tw::update {
namespace {

// The public half of the release-signing key. This one is a placeholder: no release is signed
// with its private half, so every release fails the signature check against it. A build that
// ships must carry the key the release pipeline signs with, and clear the mark below.
constexpr std::string_view kBuiltInReleaseKeyHex = "773790364778a604c2ac8dc6bc402c99e49a7886dcf9b56120fee8cd35cf066e";
constexpr bool kBuiltInReleaseKeyIsPlaceholder = true;

UpdateSettings& settings_cell() {
  static UpdateSettings cell;
  return cell;
}

}  // namespace

std::string UpdateError::text() const {
  std::string out = message;
  for (const std::string& c : causes) {
    out += ": ";
    out += c;
  }
  return out;
}

UpdateError UpdateError::because(std::string cause) && {
  causes.push_back(std::move(cause));
  return std::move(*this);
}

const UpdateSettings& update_settings() { return settings_cell(); }
void set_update_settings(UpdateSettings settings) { settings_cell() = std::move(settings); }

uint64_t now_seconds() {
  return static_cast<uint64_t>(platform::clock_or_system(update_settings().clock).now_ms() / 1000);
}

std::expected<std::filesystem::path, std::error_code> program_path() {
  if (const auto& f = update_settings().program_path) return f();
  return platform::running_program_path();
}

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  if (const auto& f = update_settings().start_detached) return f(program, args);
  (void)platform::start_detached(program, args);
}

std::string release_public_key() {
  const std::string& set = update_settings().release_key_hex;
  return set.empty() ? std::string(kBuiltInReleaseKeyHex) : set;
}

bool release_key_is_placeholder() { return update_settings().release_key_hex.empty() && kBuiltInReleaseKeyIsPlaceholder; }

std::string download_prefix() { return update_settings().origin + "/"; }

}  // namespace tw::update
