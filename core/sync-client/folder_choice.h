// The visible Tarnwick folder a person picks when a computer is set up without one: judging a
// full path, judging a place and a typed name, and making the chosen folder with its database
// and the pointer file that records it. The texts are worded for a folder picker with a Browse
// button. A folder on a cloud or network drive keeps its database in the app-data folder on this
// computer, and the pointer file says why.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::sync_client {

// The verdict on one folder.
struct FolderCheck {
  std::string path;                    // the full path (empty when the name itself was refused)
  std::string kind;                    // "new", "empty", "notEmpty", "tarnwick" or "invalid"
  std::optional<std::string> place;    // the cloud or network drive it lies on
  std::optional<std::string> message;  // what to tell the person
  bool hasDatabase = false;            // .tarnwick in it holds a non-empty main.sqlite
  bool usable = false;                 // a new folder may be made here ("new" or "empty")
  bool openable = false;               // an existing Tarnwick folder with its database
  bool operator==(const FolderCheck&) const = default;
};

inline constexpr std::string_view kFolderNameRefusal = "A folder name cannot use < > : \" / \\ | ? * or end with a dot.";

// Which drive a path lies on ("OneDrive", "a network drive", ...), or nothing for a local one.
// Empty: the folder worker's own detection.
using FolderPlaceLookup = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// The verdict on a full path; never fails.
FolderCheck check_folder_place(const std::filesystem::path& path, const FolderPlaceLookup& place_of = {});
// The verdict on a place (parent folder) and a folder name as typed, both trimmed; never fails.
FolderCheck check_new_folder(std::string_view place, std::string_view name, const FolderPlaceLookup& place_of = {});
// Makes the chosen folder (and parents), creates its database when there is none (in its
// .tarnwick folder, or in `app_data` on a cloud or network drive), writes the pointer file, and
// gives the made folder's path; else the message to show. What was made before a failure stays.
std::expected<std::filesystem::path, std::string> make_chosen_folder(std::string_view place, std::string_view name,
                                                                     const std::filesystem::path& app_data,
                                                                     const std::filesystem::path& pointer_file,
                                                                     const FolderPlaceLookup& place_of = {});

}  // namespace tw::sync_client
