#include "core/platform/system_zone.h"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "core/platform/environment.h"

namespace tw::platform {
namespace {

// The zone name of a path inside the zone database ("/usr/share/zoneinfo/Europe/Vilnius").
std::optional<std::string> zone_name_of_path(const std::string& path) {
  constexpr std::string_view kMarker = "zoneinfo/";
  const size_t at = path.rfind(kMarker);
  if (at == std::string::npos || at + kMarker.size() == path.size()) return std::nullopt;
  return path.substr(at + kMarker.size());
}

std::string trimmed(std::string text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<SystemZoneSetting> system_zone_setting() {
  if (auto tz = env_var("TZ")) {
    std::string text = std::move(*tz);
    if (text.starts_with(':')) text.erase(0, 1);
    return SystemZoneSetting{true, std::move(text)};
  }
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    if (auto name = zone_name_of_path(link.string())) return SystemZoneSetting{false, std::move(*name)};
  }
  std::ifstream named("/etc/timezone");
  std::string line;
  if (named && std::getline(named, line)) {
    line = trimmed(std::move(line));
    if (!line.empty()) return SystemZoneSetting{false, std::move(line)};
  }
  return std::nullopt;
}

}  // namespace tw::platform
