/*
 * Decides whether a path can take a new folder and, when it can, makes that folder. A typed place
 * and name are first trimmed and refused on their text alone; only then is the joined path judged
 * by what is on disk. Making runs the same judgement again rather than relying on a verdict the
 * caller got earlier, then goes on in a fixed order: folder, database, pointer file. Nothing is
 * kept between calls, and each failure comes back as text for the person.
 */
#include "core/sync-client/folder_choice.h"

#include <fmt/format.h>

#include "core/tarnwick-core/locations/cloud_places.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/locations/pointer_file.h"

namespace tw::sync_client {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileHasName = "A file already has this name.";
constexpr std::string_view kTarnwickHere = "A Tarnwick folder is already here. Open this folder.";
constexpr std::string_view kDatabaseStayed =
    "This Tarnwick folder has no database here: it stayed on the computer that made it.";
constexpr std::string_view kNotEmpty = "This folder is not empty. Pick another name or place.";
constexpr std::string_view kGiveName = "Give your folder a name.";
constexpr std::string_view kPickPlace = "Pick a place with Browse\u2026.";
constexpr std::string_view kCannotUse = "This folder cannot be used.";
// Characters Windows refuses in a file name; refused here too so a folder made on this
// computer can be opened by the desktop app on any other.
constexpr std::string_view kRefusedNameChars = "<>:\"/\\|?*";

// The path stays empty and all three flags stay false, which tells a refused name apart from a
// refused path.
FolderCheck refused_name(std::string_view message) {
  FolderCheck check;
  check.kind = "invalid";
  check.message = std::string(message);
  return check;
}

std::optional<std::string> place_note(const std::optional<std::string>& place) {
  if (!place) return std::nullopt;
  return fmt::format("This folder is on {}, so your database stays on this computer.", *place);
}

// Whether the folder has no entries; a listing that cannot be opened or read is not empty.
bool folder_is_empty(const fs::path& path) {
  std::error_code ec;
  // The error_code form reports a folder that cannot be opened through ec instead of throwing, so
  // the caller still gets a verdict.
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  return it == fs::directory_iterator();
}

}  // namespace

FolderCheck check_folder_place(const fs::path& path, const FolderPlaceLookup& place_of) {
  FolderCheck check;
  check.path = core::display_path(path);
  // An empty std::function tests as false and selects the built-in detection. The place is filled
  // in before the first return, so refusals carry it too.
  check.place = place_of ? place_of(path) : core::folder_place_kind(path);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!ec && fs::is_regular_file(status)) {
    check.kind = "invalid";
    check.message = std::string(kFileHasName);
    return check;
  }
  // A status error counts as new as well. With a plain file as the parent, such as
  // plain-file/Notes, the verdict is "new" and the failure shows up only when the folder is made.
  if (ec || !fs::exists(status)) {
    check.kind = "new";
    check.usable = true;
    check.message = place_note(check.place);
    return check;
  }
  const fs::path dot = core::dot_folder_path(path);
  check.hasDatabase = core::main_db_in_folder(dot);
  // This must come before the bare directory test below, which is also true for a folder with a
  // database and would report it as not openable.
  if (check.hasDatabase) {
    check.kind = "tarnwick";
    check.openable = true;
    check.message = std::string(kTarnwickHere);
    return check;
  }
  // A plain file named like the dot folder is not a directory, so it falls through and ends as
  // "notEmpty".
  if (fs::is_directory(dot, ec)) {
    check.kind = "tarnwick";
    check.message = std::string(kDatabaseStayed);
    return check;
  }
  if (folder_is_empty(path)) {
    check.kind = "empty";
    check.usable = true;
    check.message = place_note(check.place);
    return check;
  }
  check.kind = "notEmpty";
  check.message = std::string(kNotEmpty);
  return check;
}

FolderCheck check_new_folder(std::string_view place, std::string_view name, const FolderPlaceLookup& place_of) {
  const std::string_view trimmed_place = schema::trim_unicode_space(place);
  const std::string_view trimmed_name = schema::trim_unicode_space(name);
  // The empty name must be refused first, because back() below is undefined on an empty view.
  if (trimmed_name.empty()) return refused_name(kGiveName);
  // "." and ".." end with a dot too, so they can never climb out of the chosen place.
  if (trimmed_name.find_first_of(kRefusedNameChars) != std::string_view::npos || trimmed_name.back() == '.') {
    return refused_name(kFolderNameRefusal);
  }
  const fs::path parent(trimmed_place);
  // A relative place would depend on the working directory of the process. An empty place is not
  // absolute either and gets the same message.
  if (!parent.is_absolute()) return refused_name(kPickPlace);
  return check_folder_place(parent / fs::path(trimmed_name), place_of);
}

std::expected<fs::path, std::string> make_chosen_folder(std::string_view place, std::string_view name,
                                                        const fs::path& app_data, const fs::path& pointer_file,
                                                        const FolderPlaceLookup& place_of) {
  const FolderCheck check = check_new_folder(place, name, place_of);
  if (!check.usable) return std::unexpected(check.message.value_or(std::string(kCannotUse)));
  const fs::path folder(check.path);
  std::error_code ec;
  // An empty folder that already exists is no error here, so ec is tested and not the returned
  // bool.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Could not make {}: {}.", check.path, ec.message()));
  // A database on a cloud or network drive would be copied half-written by the drive's own
  // sync, so it stays on this computer.
  const fs::path database = check.place ? app_data : core::dot_folder_path(folder);
  // A local folder judged usable has no database yet, but app_data may already hold one; that one
  // is kept and used.
  if (!core::main_db_in_folder(database)) {
    // The engine is opened only to create the database and is destroyed at the end of this block,
    // before the pointer file is written.
    auto engine = core::Engine::open_with(core::EngineOptions{database, std::nullopt}, app_data);
    if (!engine) return std::unexpected(fmt::format("Could not make your account: {}", engine.error().message));
  }
  const core::Pointer pointer = core::Pointer::make(folder, database, app_data, check.place);
  // Written last, so that the pointer file is not left naming a folder or database that could not
  // be made.
  if (auto written = core::write_pointer_file(pointer_file, pointer); !written) {
    return std::unexpected(fmt::format("Could not save where your folder is ({}).", written.error().message()));
  }
  return folder;
}

}  // namespace tw::sync_client
