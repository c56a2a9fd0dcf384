// Where a person's data lives, decided before anything opens an Engine. Four places are
// involved: the database folder (holds main.sqlite; the folder an Engine opens), the app data
// folder (the app's own files: Attachments, backups, logs, ...), the visible folder (the
// Markdown files the folder worker keeps in step) and the pointer file location.json shared
// with the desktop app and the MCP server.
//
// Resolution never fails: every problem becomes a state with a message, or a fallback. First
// match wins: TW_DATA_DIR names the database folder outright; TW_FOLDER names the visible folder
// (the pointer file is then not read); else the pointer file decides; without one, the visible
// folder's own .tarnwick, then the app data folder, else a first start in a fresh app-data
// folder beside the pointer file. Nothing is cached but the process-wide app data choice, so
// each call sees a pointer written since.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/tarnwick-core/locations/account_probe.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/locations/pointer_file.h"

namespace tw::core {

struct EngineOptions;

// What resolution starts from, gathered once per resolution.
struct LocationInputs {
  AppDataChoice app_choice;
  std::filesystem::path location_file;  // where the pointer file is (it need not exist)
  std::filesystem::path home;
  std::optional<std::filesystem::path> data_dir_env;  // TW_DATA_DIR
  std::optional<std::filesystem::path> folder_env;    // TW_FOLDER
};

struct LocationState {
  enum class Kind {
    Ready,       // use the database folder
    FirstStart,  // nothing was found; the database folder is a fresh, empty place
    Lost,        // the pointer cannot be used, or names a place that is gone (see message)
  };
  Kind kind = Kind::Ready;
  std::string message;  // Lost only

  static LocationState ready() { return {Kind::Ready, {}}; }
  static LocationState first_start() { return {Kind::FirstStart, {}}; }
  static LocationState lost(std::string message) { return {Kind::Lost, std::move(message)}; }
  bool operator==(const LocationState&) const = default;
};

// Which rule decided, in the order the rules are tried.
enum class FoundBy { DataDirEnv, PointerFile, InFolder, InAppData, NothingFound };

struct DataLocation {
  // Only for InAppData and NothingFound: the app data choice that was weighed.
  std::optional<AppDataChoice> app_choice;
  std::filesystem::path database;
  std::filesystem::path app_data;
  std::filesystem::path folder;
  std::filesystem::path location_file;  // as gathered
  std::optional<Pointer> pointer;       // only for PointerFile with a valid pointer
  LocationState state;
  FoundBy found_by = FoundBy::NothingFound;

  bool operator==(const DataLocation&) const = default;
};

// The places `twk data where` lists; only sessions lies under the database folder.
struct AppPlaces {
  std::filesystem::path attachments;
  std::filesystem::path backups;
  std::filesystem::path sessions;
  std::filesystem::path start_log;
  std::filesystem::path desktop_json;
  std::filesystem::path link;
  std::filesystem::path models;
};

// resolve_data_dir of gather_location_inputs.
DataLocation data_location();
std::filesystem::path data_folder();
// The database folder of data_location, no device id.
EngineOptions default_engine_options();

// Reads TW_DATA_DIR, TW_FOLDER, the pointer file's path and the home folder. The app data
// choice is the process-wide one, except when neither variable is set and the pointer file is
// valid and names an app folder: then the default app data folder is taken without probing.
LocationInputs gather_location_inputs();
// As above, with `process_choice` standing in for the process-wide choice (called only when
// the choice is needed).
LocationInputs gather_location_inputs(const std::function<AppDataChoice()>& process_choice);

DataLocation resolve_data_dir(const LocationInputs& inputs);

// "database {}, folder {}, app data {} ({how}; {state})".
std::string describe_location(const DataLocation& location);
AppPlaces app_places(const DataLocation& location);
// The app data folder's parent and the pointer file's parent are the same place.
bool app_data_beside_pointer(const DataLocation& location);
// The database folder is the visible folder's own .tarnwick.
bool database_in_folder(const DataLocation& location);
// Where a move takes the app data: the current folder when it sits beside the pointer file
// already, else a free folder there.
std::filesystem::path app_data_for_move(const DataLocation& location);

}  // namespace tw::core
