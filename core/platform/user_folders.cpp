/*
 * Finds per-user folders and the computer's name, each function trying its sources in a fixed
 * order and returning the first that passes. The folder lookups do not check that a folder exists,
 * and the name lookup demands valid UTF-8.
 */
#include "core/platform/user_folders.h"

#include <limits.h>
#include <unistd.h>

#include <string_view>

#include "core/platform/environment.h"

namespace tw::platform {
namespace {

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // n counts the continuation bytes after the lead byte. For E2 82 at the end of the text, n is
    // 2 and two bytes remain, so it is refused before p[2] is read.
    if (static_cast<size_t>(end - p) <= n) return false;
    for (size_t i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // The bytes C0 80 decode to 0 with n = 1, below the minimum of 0x80, so that overlong form is
    // refused.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

}  // namespace

std::filesystem::path home_folder() {
  if (auto v = env_var_nonempty("USERPROFILE")) return *v;
  if (auto v = env_var_nonempty("HOME")) return *v;
  return ".";
}

std::filesystem::path roaming_app_data_folder() {
  if (auto v = env_var_nonempty("APPDATA")) return *v;
  // The XDG rules say a relative value is to be ignored.
  if (auto v = env_var_nonempty("XDG_DATA_HOME"); v && std::filesystem::path(*v).is_absolute()) return *v;
  std::filesystem::path base = ".";
  if (auto home = env_var("HOME")) {
    base = *home;
  } else if (auto profile = env_var("USERPROFILE")) {
    base = *profile;
  }
  return base / ".local" / "share";
}

std::optional<std::filesystem::path> local_app_data_folder() {
  if (auto v = env_var_nonempty("LOCALAPPDATA")) return std::filesystem::path(*v);
  return std::nullopt;
}

std::optional<std::string> computer_name() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto v = env_var(name); v && valid_utf8(*v)) return v;
  }
  // The buffer starts zeroed and the call is given one byte less, so the name stays terminated
  // even if it is cut short.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string host(buf);
  if (host.empty() || !valid_utf8(host)) return std::nullopt;
  return host;
}

}  // namespace tw::platform
