/*
 * Answers questions about paths by asking the environment and the file system on each call, and
 * turns file system errors into an answer instead of an exception. The two searches for an app
 * data folder share one candidate loop and differ only in the test they hand to it. Recognising a
 * data folder combines the path helpers, the place comparison and the pointer file.
 */
#include "core/tarnwick-core/locations/data_paths.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/platform/environment.h"
#include "core/platform/user_folders.h"
#include "core/tarnwick-core/locations/pointer_file.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// `text` with each maximal invalid UTF-8 sequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The allowed range of the second byte depends on the first; the rest are 80..BF.
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, and bytes from F5 up would pass U+10FFFF. These
    // and stray continuation bytes match no branch and leave `need` at 0.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // Below A0 the sequence would be an overlong form of a shorter one; above 9F after ED it
      // would be a surrogate. F0 and F4 are narrowed likewise, for overlong forms and for the
      // U+10FFFF limit.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // Counts the bytes accepted so far, the first included. When the loop breaks, it is the length
    // of the valid beginning.
    size_t k = 1;
    bool ok = need > 0;
    for (; ok && k <= need; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      const unsigned char b = s[i + k];
      const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!in_range) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(text.substr(i, need + 1));
      i += need + 1;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips only the accepted beginning, so the offending byte is examined again as a possible
      // start. For E2 82 41, `k` stops at 2: one U+FFFD is written, and 41 then comes out as "A".
      i += std::max<size_t>(k, 1);
    }
  }
  return out;
}

fs::path strip_trailing_separators(const fs::path& path) {
  // The loop below stops at one character, so "/" stays a root instead of becoming an empty path.
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

fs::path app_data_base(const fs::path& location_file) {
  return parent_folder(location_file).value_or(fs::path()) / kAppDataFolderName;
}

// `app-data`, then `app-data-2` ... `app-data-999`: the first that `take` accepts, else the base.
template <class Take>
fs::path first_app_data_folder(const fs::path& location_file, Take take) {
  const fs::path base = app_data_base(location_file);
  if (take(base)) return base;
  const fs::path parent = base.parent_path();
  // The plain name counts as the first candidate, so numbering begins at 2.
  for (int n = 2; n <= 999; ++n) {
    fs::path candidate = parent / (std::string(kAppDataFolderName) + "-" + std::to_string(n));
    if (take(candidate)) return candidate;
  }
  // This folder was already refused above, so a caller cannot take the result as proof that the
  // folder is unused.
  return base;
}

}  // namespace

fs::path home_folder() { return platform::home_folder(); }

fs::path location_file_path() {
  if (auto v = platform::env_var_nonempty("TW_LOCATION_FILE")) return *v;
  return home_folder() / kDotFolderName / kPointerFileName;
}

fs::path dot_folder_path(const fs::path& folder) { return folder / kDotFolderName; }

bool main_db_in_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::path db = folder / kMainDbFileName;
  // Follows links, so a dangling link counts as missing and a link to a real database counts as
  // one.
  const fs::file_status st = fs::status(db, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
  const auto size = fs::file_size(db, ec);
  return !ec && size > 0;
}

bool desktop_app_data_here(const fs::path& app_data) {
  const auto present = [](const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
  };
  return present(app_data / "logs" / "start.log") || present(app_data / "desktop.json");
}

bool same_place(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  // One failure is enough to compare texts. The text form does not resolve "..", so
  // "/gone/../Data" differs from "/Data" when "/gone" is missing.
  if (!ea && !eb) return ca == cb;
  auto text = [](const fs::path& p) {
    std::string s = lossy_utf8(p.native());
    std::replace(s.begin(), s.end(), '\\', '/');
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  return text(a) == text(b);
}

fs::path fresh_app_data_folder(const fs::path& location_file) {
  return first_app_data_folder(location_file, [](const fs::path& folder) {
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    // Tested before `ec`, since a missing path may also be reported as an error, and missing is
    // the best case here.
    if (st.type() == fs::file_type::not_found) return true;
    // A file in the way can never become the database folder: opening would only fail.
    if (!ec && !fs::is_directory(st)) return false;
    static constexpr std::array<std::string_view, 3> kHarmless = {"desktop.json", "models", "logs"};
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be listed is accepted here, whereas free_app_data_folder refuses it.
    if (ec) return true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (std::find(kHarmless.begin(), kHarmless.end(), name) == kHarmless.end()) return false;
    }
    // A failed increment turns the iterator into the end iterator and ends the loop early. Without
    // this check, a half-read folder would pass as harmless.
    return !ec;
  });
}

fs::path free_app_data_folder(const fs::path& location_file) {
  return first_app_data_folder(location_file, [](const fs::path& folder) {
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (st.type() == fs::file_type::not_found) return true;
    // Also refuses a path whose status could not be read, because its type is then not a
    // directory.
    if (!fs::is_directory(st)) return false;
    fs::directory_iterator it(folder, ec);
    return !ec && it == fs::directory_iterator();
  });
}

bool is_data_folder(const fs::path& path) {
  const fs::path name = last_component(path);
  if (name == kDotFolderName) return true;
  const fs::path location_file = location_file_path();
  const auto parent = parent_folder(path);
  const auto pointer_parent = parent_folder(location_file);
  // Only the beginning of the name is compared, so "app-database-copy" beside the pointer file
  // counts too.
  if (parent && pointer_parent && same_place(*parent, *pointer_parent) &&
      name.native().starts_with(kAppDataFolderName)) {
    return true;
  }
  const PointerFileRead read = read_pointer_file(location_file);
  // The read must have succeeded and must hold a pointer before its database is looked at;
  // otherwise the answer is no.
  return read && *read && same_place((*read)->database, path);
}

std::optional<fs::path> parent_folder(const fs::path& path) {
  const fs::path p = strip_trailing_separators(path);
  // Keeps "no parent" apart from the empty parent of a bare name, which the next line returns as
  // an empty path.
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

// Without the stripping, filename() of "/a/b/" would be empty.
fs::path last_component(const fs::path& path) { return strip_trailing_separators(path).filename(); }

std::string display_path(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace tw::core
