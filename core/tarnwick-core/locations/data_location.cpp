/*
 * Works out where the database, the visible folder and the app data lie, and how that was decided.
 * gather_location_inputs collects the environment variables, the pointer file's path, the app data
 * choice and the home folder; resolve_data_dir then picks by fixed precedence: TW_DATA_DIR,
 * TW_FOLDER, the pointer file, then a search without a pointer. The result carries a state of
 * ready, first start or lost, which callers need to check before they rely on the database path.
 * The remaining functions describe a resolved location or derive paths from it.
 */
#include "core/tarnwick-core/locations/data_location.h"

#include <fmt/format.h>

#include "core/platform/environment.h"
#include "core/tarnwick-core/engine.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> path_env(std::string_view name) {
  if (auto v = platform::env_var_nonempty(name)) return fs::path(*v);
  return std::nullopt;
}

// If the pointer file's path has no parent, the result is the bare folder name, relative to the
// working directory.
fs::path app_data_beside(const fs::path& location_file) {
  return parent_folder(location_file).value_or(fs::path()) / kAppDataFolderName;
}

// The visible folder is known and no pointer is used: its own database, else the app data
// folder's, else a first start.
DataLocation without_pointer(const LocationInputs& in, fs::path folder) {
  DataLocation loc;
  loc.folder = std::move(folder);
  loc.location_file = in.location_file;
  // A database inside the visible folder wins over one in app data. The app data itself still goes
  // beside the pointer file, not into the visible folder, and app_choice stays unset.
  if (const fs::path dot = dot_folder_path(loc.folder); main_db_in_folder(dot)) {
    loc.database = dot;
    loc.app_data = app_data_beside(in.location_file);
    loc.found_by = FoundBy::InFolder;
    loc.state = LocationState::ready();
    return loc;
  }
  // Recorded for a first start too, so the caller can see which app data folder was considered.
  loc.app_choice = in.app_choice;
  if (main_db_in_folder(in.app_choice.folder)) {
    loc.database = loc.app_data = in.app_choice.folder;
    loc.found_by = FoundBy::InAppData;
    loc.state = LocationState::ready();
    return loc;
  }
  loc.database = loc.app_data = fresh_app_data_folder(in.location_file);
  loc.found_by = FoundBy::NothingFound;
  loc.state = LocationState::first_start();
  return loc;
}

}  // namespace

// Takes the choice as a function so that it runs only when needed: it is skipped when the pointer
// file names the app data folder.
LocationInputs gather_location_inputs(const std::function<AppDataChoice()>& process_choice) {
  LocationInputs in;
  in.data_dir_env = path_env("TW_DATA_DIR");
  in.folder_env = path_env("TW_FOLDER");
  in.location_file = location_file_path();
  bool pointer_names_app = false;
  // With either variable set, resolve_data_dir does not read the pointer file, so reading it here
  // would be wasted.
  if (!in.data_dir_env && !in.folder_env) {
    const PointerFileRead read = read_pointer_file(in.location_file);
    // A read error or an absent pointer leaves this false, and process_choice then decides.
    pointer_names_app = read && *read && (*read)->app;
  }
  if (pointer_names_app) {
    // The pointer decides the app data folder itself; probing would only cost two opens.
    in.app_choice.folder = default_app_data_folder();
    in.app_choice.source = AppDataSource{AppDataSource::Kind::AppDataFolder, {}};
  } else {
    in.app_choice = process_choice();
  }
  in.home = home_folder();
  return in;
}

LocationInputs gather_location_inputs() {
  return gather_location_inputs([] { return app_data_choice(); });
}

DataLocation resolve_data_dir(const LocationInputs& in) {
  const fs::path default_folder = in.home / kDefaultFolderName;

  if (in.data_dir_env) {
    DataLocation loc;
    // One folder serves as both database and app data, and the state is ready without looking for
    // a database in it. TW_FOLDER can still name the visible folder.
    loc.database = loc.app_data = *in.data_dir_env;
    loc.folder = in.folder_env.value_or(default_folder);
    loc.location_file = in.location_file;
    loc.found_by = FoundBy::DataDirEnv;
    loc.state = LocationState::ready();
    return loc;
  }
  // TW_FOLDER bypasses the pointer file, so a pointer to another folder has no effect.
  if (in.folder_env) return without_pointer(in, *in.folder_env);

  PointerFileRead read = read_pointer_file(in.location_file);
  // A failed read is kept apart from "no pointer". Treating it as absent could report a first
  // start while the user's database lies where the pointer says.
  if (!read) {
    DataLocation loc;
    loc.database = loc.app_data = app_data_beside(in.location_file);
    loc.folder = default_folder;
    loc.location_file = in.location_file;
    loc.found_by = FoundBy::PointerFile;
    loc.state = LocationState::lost(std::move(read.error()));
    return loc;
  }
  if (!*read) return without_pointer(in, default_folder);

  // A reference into `read`, so the pointer is moved out only at the end, after its fields have
  // been copied.
  Pointer& pointer = **read;
  DataLocation loc;
  loc.database = pointer.database;
  loc.folder = pointer.folder;
  loc.app_data = pointer.app.value_or(in.app_choice.folder);
  loc.location_file = in.location_file;
  loc.found_by = FoundBy::PointerFile;
  if (main_db_in_folder(loc.database)) {
    loc.state = LocationState::ready();
  } else {
    std::error_code ec;
    // An error during the check counts as no folder. The two messages tell a folder that is there
    // without its database from a folder that is gone.
    if (fs::is_directory(loc.folder, ec)) {
      loc.state = LocationState::lost(fmt::format("Your folder is at {}, but its database is not at {}.",
                                                  display_path(loc.folder), display_path(loc.database)));
    } else {
      loc.state = LocationState::lost(fmt::format("Your Tarnwick folder is not at {} any more.", display_path(loc.folder)));
    }
  }
  loc.pointer = std::move(pointer);
  return loc;
}

// Gathers and resolves anew on each call, so two calls can differ if the variables or files change
// in between.
DataLocation data_location() { return resolve_data_dir(gather_location_inputs()); }

fs::path data_folder() { return data_location().database; }

EngineOptions default_engine_options() { return EngineOptions{data_folder(), std::nullopt}; }

std::string describe_location(const DataLocation& loc) {
  const std::string pointer = display_path(loc.location_file);
  std::string how;
  switch (loc.found_by) {
    case FoundBy::DataDirEnv:
      how = "from TW_DATA_DIR";
      break;
    case FoundBy::PointerFile:
      how = fmt::format("from {}", pointer);
      break;
    case FoundBy::InFolder:
      how = fmt::format("found in the folder (no pointer at {})", pointer);
      break;
    case FoundBy::InAppData:
      // without_pointer sets app_choice whenever it reports InAppData; the plain text covers a
      // location built without it.
      how = loc.app_choice ? fmt::format("no pointer; {}", describe_app_data_choice(*loc.app_choice))
                           : std::string("no pointer; the app data folder");
      break;
    case FoundBy::NothingFound:
      how = fmt::format("nothing found (no pointer at {})", pointer);
      break;
  }
  std::string state;
  switch (loc.state.kind) {
    case LocationState::Kind::Ready:
      state = "ready";
      break;
    case LocationState::Kind::FirstStart:
      state = "first start";
      break;
    case LocationState::Kind::Lost:
      state = fmt::format("lost: {}", loc.state.message);
      break;
  }
  // With TW_DATA_DIR set, the closing part reads "(from TW_DATA_DIR; ready)".
  return fmt::format("database {}, folder {}, app data {} ({}; {})", display_path(loc.database),
                     display_path(loc.folder), display_path(loc.app_data), how, state);
}

// Sessions follow the database, while everything else follows the app data, so the two part when
// the database lies in the visible folder. Only paths are built; nothing is created.
AppPlaces app_places(const DataLocation& loc) {
  AppPlaces p;
  p.attachments = loc.app_data / "Attachments";
  p.backups = loc.app_data / "backups";
  p.sessions = loc.database / "sessions";
  p.start_log = loc.app_data / "logs" / "start.log";
  p.desktop_json = loc.app_data / "desktop.json";
  p.link = loc.app_data / "link";
  p.models = loc.app_data / "models";
  return p;
}

// Compares the parents, so the app data folder may have any name. If either path has no parent,
// the answer is false.
bool app_data_beside_pointer(const DataLocation& loc) {
  const auto a = parent_folder(loc.app_data);
  const auto b = parent_folder(loc.location_file);
  return a && b && same_place(*a, *b);
}

bool database_in_folder(const DataLocation& loc) { return same_place(loc.database, dot_folder_path(loc.folder)); }

// Keeps the present app data folder when it already lies beside the pointer file, and otherwise
// asks for a free one based on the pointer file's place.
fs::path app_data_for_move(const DataLocation& loc) {
  return app_data_beside_pointer(loc) ? loc.app_data : free_app_data_folder(loc.location_file);
}

}  // namespace tw::core
