#include "core/platform/system_zone.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/platform/clock.h"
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

// What a status call says of a file (of a link itself, for the link): a file replaced, edited
// or removed gives another stamp.
struct FileStamp {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const FileStamp& o) const {
    return present == o.present && dev == o.dev && ino == o.ino && mode == o.mode && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileStamp stamp_of(const std::string& path, bool of_link) {
  struct stat st {};
  FileStamp out;
  if ((of_link ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) return out;
  out.present = true;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.mode = st.st_mode;
  out.size = st.st_size;
  out.mtime = st.st_mtim;
  out.ctime = st.st_ctim;
  return out;
}

// A file changed within the last two seconds may change again within the same tick of the file
// system's clock and keep its stamp: an answer read from it is not kept.
bool changed_lately(const FileStamp& s) {
  if (!s.present) return false;
  const time_t now = static_cast<time_t>(wall_clock_ms() / 1000);
  const time_t newest = std::max(s.mtime.tv_sec, s.ctime.tv_sec);
  return newest >= now - 2;
}

// The answer the zone files gave at the last read on this thread, with the stamps taken just
// before that read: a change during the read leaves a stamp that no longer matches.
struct FilesAnswer {
  bool valid = false;
  std::string localtime_path;
  std::string timezone_path;
  FileStamp localtime;
  bool read_timezone = false;  // the link gave no name, so /etc/timezone's text was the answer
  FileStamp timezone;
  std::optional<SystemZoneSetting> answer;
};

std::optional<SystemZoneSetting> read_zone_files(FilesAnswer& kept) {
  kept.read_timezone = false;
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::read_symlink(kept.localtime_path, ec);
  if (!ec) {
    if (auto name = zone_name_of_path(link.string())) return SystemZoneSetting{false, std::move(*name)};
  }
  kept.read_timezone = true;
  kept.timezone = stamp_of(kept.timezone_path, false);
  std::ifstream named(kept.timezone_path);
  std::string line;
  if (named && std::getline(named, line)) {
    line = trimmed(std::move(line));
    if (!line.empty()) return SystemZoneSetting{false, std::move(line)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<SystemZoneSetting> system_zone_setting_from(std::string_view localtime_path,
                                                          std::string_view timezone_path) {
  if (auto tz = env_var("TZ")) {
    std::string_view text = *tz;
    if (text.starts_with(':')) text.remove_prefix(1);
    return SystemZoneSetting{true, std::string(text)};
  }
  thread_local FilesAnswer kept;
  if (kept.localtime_path != localtime_path || kept.timezone_path != timezone_path) {
    kept = FilesAnswer{};
    kept.localtime_path = std::string(localtime_path);
    kept.timezone_path = std::string(timezone_path);
  }
  const FileStamp localtime = stamp_of(kept.localtime_path, true);
  if (kept.valid && localtime == kept.localtime &&
      (!kept.read_timezone || stamp_of(kept.timezone_path, false) == kept.timezone)) {
    return kept.answer;
  }
  kept.valid = false;
  kept.localtime = localtime;
  kept.answer = read_zone_files(kept);
  kept.valid = !changed_lately(kept.localtime) && !(kept.read_timezone && changed_lately(kept.timezone));
  return kept.answer;
}

std::optional<SystemZoneSetting> system_zone_setting() {
  return system_zone_setting_from("/etc/localtime", "/etc/timezone");
}

}  // namespace tw::platform
