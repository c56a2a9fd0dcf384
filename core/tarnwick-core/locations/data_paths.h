// The fixed names and the small path operations of finding a person's data: the home folder,
// where the pointer file is, whether a folder holds a database, whether two paths name the same
// place, and which folder beside the pointer file a new database may take. The data, folder,
// login, update and relocation commands and the locked key build on these.
//
// Nothing here keeps state: every call reads the environment and the file system afresh, and
// none fails (a problem gives the answer "no", or a fallback path).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::core {

// In the home folder the dot folder holds the pointer file and the app-data folders; inside a
// visible folder it holds the database when the database lives in the folder.
inline constexpr std::string_view kDotFolderName = ".tarnwick";
inline constexpr std::string_view kPointerFileName = "location.json";
inline constexpr std::string_view kMainDbFileName = "main.sqlite";
inline constexpr std::string_view kDefaultFolderName = "Tarnwick-v2";
inline constexpr std::string_view kAppDataFolderName = "app-data";

// USERPROFILE when set and not empty, else HOME when set and not empty, else ".".
std::filesystem::path home_folder();
// TW_LOCATION_FILE when set and not empty, else the home folder's .tarnwick/location.json.
std::filesystem::path location_file_path();
std::filesystem::path dot_folder_path(const std::filesystem::path& folder);

// The folder holds a database: its main.sqlite exists (links followed), is not a directory and
// is longer than 0 bytes. An empty main.sqlite counts as absent.
bool main_db_in_folder(const std::filesystem::path& folder);

// Whether the desktop app keeps its files in this app-data folder: logs/start.log or
// desktop.json. Any failure to look counts as absent.
bool desktop_app_data_here(const std::filesystem::path& app_data);

// Both paths made canonical (absolute, links resolved) are equal; when either cannot be (it
// does not exist, say), their texts are compared exactly after turning backslashes into
// slashes and dropping trailing slashes.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);

// The database folder for a first start: `app-data` beside the pointer file, else the first of
// `app-data-2` ... `app-data-999` that is acceptable. A folder is acceptable when it does not
// exist, cannot be listed, or holds nothing but `desktop.json`, `models` and `logs`; a path that
// exists but is not a folder is not. When none is acceptable, `app-data`.
std::filesystem::path fresh_app_data_folder(const std::filesystem::path& location_file);
// As fresh_app_data_folder, taking only a folder that does not exist or is an empty directory.
std::filesystem::path free_app_data_folder(const std::filesystem::path& location_file);

// The path is one of this system's database folders: it is named `.tarnwick`; or it sits beside
// the pointer file (of location_file_path) and its name begins with `app-data`; or the pointer
// file is valid and its database is the same place.
bool is_data_folder(const std::filesystem::path& path);

// Path operations that, unlike std::filesystem's, ignore trailing separators: "/a/b/" has the
// parent "/a" and the last component "b". A root or an empty path has no parent; a bare name
// has the empty parent.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);
std::filesystem::path last_component(const std::filesystem::path& path);

// The path as people see it: its text, with bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace tw::core
