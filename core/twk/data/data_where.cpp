/*
 * Describes where each part of the account's data lives, as JSON or as text. cmd_data_where looks
 * the location up once and gives it to one of two builders, which derive the individual places
 * from it and measure them on disk as they go. Both builders use the same helpers for sizes,
 * existence, leftovers of earlier moves and the move hint, so a change in a helper reaches both
 * outputs. File system errors are not reported: they turn into a size of 0, a shorter list or a
 * place shown as not there.
 */
#include "core/twk/data/data_where.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>

#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFirstStartText = "no account yet: open the Tarnwick app to choose your folder";

// Only the Lost state brings its own message; the other two have fixed texts. The return after the
// switch covers a value outside the listed kinds.
std::string state_text(const core::LocationState& state) {
  switch (state.kind) {
    case core::LocationState::Kind::Ready:
      return "ready";
    case core::LocationState::Kind::FirstStart:
      return std::string(kFirstStartText);
    case core::LocationState::Kind::Lost:
      return state.message;
  }
  return {};
}

std::string_view found_by_text(core::FoundBy kind) {
  switch (kind) {
    case core::FoundBy::DataDirEnv:
      return "env";
    case core::FoundBy::PointerFile:
      return "pointer";
    case core::FoundBy::InFolder:
      return "folder";
    case core::FoundBy::InAppData:
      return "appData";
    case core::FoundBy::NothingFound:
      return "nothing";
  }
  return "nothing";
}

// Any error counts as not there: a missing path, a link whose target is gone, or a parent folder
// that may not be searched.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// Looks only at the direct entries of the app data folder. A folder that cannot be opened gives an
// empty list, and an error partway keeps what was found so far. Directory order is unspecified, so
// the sort is what keeps the output stable.
std::vector<fs::path> kept_after_moves(const fs::path& app_data) {
  std::vector<fs::path> kept;
  std::error_code ec;
  for (fs::directory_iterator it(app_data, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_kept_after_move(name)) kept.push_back(it->path());
  }
  std::sort(kept.begin(), kept.end());  // path order compares component by component
  return kept;
}

std::optional<std::string> move_hint(const core::DataLocation& location) {
  if (location.state.kind != core::LocationState::Kind::Ready) return std::nullopt;
  // The hint names a command, and data_move_request refuses that command while TW_DATA_DIR is set
  // without TW_LOCATION_FILE. App data already beside the pointer needs no hint.
  if (core::app_data_beside_pointer(location) || location.found_by == core::FoundBy::DataDirEnv) return std::nullopt;
  // app_data_for_move also supplies the target in data_move_request, so the hint names the same
  // folder the move would be given.
  return fmt::format(
      "Your app data is still in a folder Windows keeps per app. `twk data move --to \"{}\"` moves it to {} (and the "
      "database into your folder).",
      core::display_path(location.folder), core::display_path(core::app_data_for_move(location)));
}

}  // namespace

uint64_t tree_size(const fs::path& path) {
  std::error_code ec;
  // symlink_status examines the link itself. With a status call that follows links, a link
  // pointing back to a parent folder would make the recursion go round. A missing path sets ec and
  // gives 0.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || fs::is_symlink(st)) return 0;
  if (!fs::is_directory(st)) {
    const uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
  }
  uint64_t total = 0;
  // Only file lengths add up; a folder's own entry adds nothing. An error while listing ends the
  // loop and keeps the partial total.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) total += tree_size(it->path());
  return total;
}

// The unit is chosen before rounding, so 1048575 bytes is just under 1024 KB and prints as "1024
// KB", not "1 MB". For the halves, 2560 bytes is 2.5 and prints "2 KB", while 3584 is 3.5 and
// prints "4 KB". GB is the largest unit and the only one with a decimal.
std::string size_text(uint64_t bytes) {
  const double k = static_cast<double>(bytes) / 1024.0;
  if (k < 1) return fmt::format("{} B", bytes);
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  if (k < 1024) return fmt::format("{} KB", static_cast<uint64_t>(std::nearbyint(k)));
  if (k < 1048576) return fmt::format("{} MB", static_cast<uint64_t>(std::nearbyint(k / 1024)));
  return fmt::format("{:.1f} GB", k / 1048576);
}

uint64_t files_size_with_wal(const fs::path& folder, const std::vector<std::string>& names) {
  uint64_t total = 0;
  for (const std::string& name : names) {
    for (const std::string& file : {name, name + "-wal"}) {
      std::error_code ec;
      const uintmax_t n = fs::file_size(folder / file, ec);
      // On error file_size returns the largest uintmax_t value, so adding it unchecked would wrap
      // the total. Unlike tree_size, file_size follows links.
      if (!ec) total += n;
    }
  }
  return total;
}

uint64_t database_size(const fs::path& folder) {
  return files_size_with_wal(folder, {"main.sqlite", "locked.sqlite", "vectors.sqlite"});
}

// The two facts treat links differently: a link to an existing file has 0 bytes and still exists.
json::Value place_json(const fs::path& path) {
  json::Value out;
  out.set("bytes", tree_size(path));
  out.set("exists", exists_following_links(path));
  out.set("path", core::display_path(path));
  return out;
}

// Takes the size from the caller so that the database line can show something other than the whole
// tree. The size is shown only when the path exists. The longest label in use, "Kept after a
// move", fills the 17 columns exactly; a longer one would push its path out of line.
static std::string place_line(std::string_view label, const fs::path& path, std::string_view suffix, uint64_t size) {
  const std::string shown = exists_following_links(path) ? size_text(size) : std::string("not there yet");
  return fmt::format("  {:<17} {}  ({}){}\n", label, core::display_path(path), shown, suffix);
}

std::string place_line(std::string_view label, const fs::path& path, std::string_view suffix) {
  return place_line(label, path, suffix, tree_size(path));
}

// The prefix is 12 characters long, so the bare prefix passes and "before-move", with 11, does
// not.
bool is_kept_after_move(std::string_view name) { return name.size() >= 12 && name.starts_with("before-move-"); }

json::Value data_where_json(const core::DataLocation& location) {
  const core::AppPlaces places = core::app_places(location);
  json::Value out;
  out.set("about", core::describe_location(location));
  out.set("appData", place_json(location.app_data));
  out.set("appDataInHome", core::app_data_beside_pointer(location));
  out.set("backups", place_json(places.backups));
  json::Value database = place_json(location.database);
  // Replaces the whole-folder size from place_json with that of the database files and their logs,
  // the number the text form shows too.
  database.set("bytes", database_size(location.database));
  out.set("database", std::move(database));
  out.set("databaseInFolder", core::database_in_folder(location));
  json::Value outside;
  // Both the pointer and its reason can be absent; in either case the key is still written, with
  // an empty value.
  if (location.pointer && location.pointer->database_outside_because) outside = *location.pointer->database_outside_because;
  out.set("databaseOutsideBecause", std::move(outside));
  out.set("folder", place_json(location.folder));
  json::Value found;
  found.set("kind", found_by_text(location.found_by));
  out.set("foundBy", std::move(found));
  json::Array kept;
  for (const fs::path& p : kept_after_moves(location.app_data)) kept.push_back(place_json(p));
  out.set("keptAfterMoves", json::Value(std::move(kept)));
  out.set("models", place_json(places.models));
  const std::optional<std::string> hint = move_hint(location);
  out.set("moveHint", hint ? json::Value(*hint) : json::Value());
  json::Array others;
  if (location.app_choice) {
    for (const core::AccountProbe& p : location.app_choice->other_accounts) others.emplace_back(core::display_path(p.folder));
  }
  out.set("otherAccounts", json::Value(std::move(others)));
  out.set("pairing", place_json(places.link));
  out.set("photos", place_json(places.attachments));
  out.set("pointer", place_json(location.location_file));
  out.set("sessions", place_json(places.sessions));
  out.set("startLog", place_json(places.start_log));
  out.set("state", state_text(location.state));
  out.set("windowSettings", place_json(places.desktop_json));
  return out;
}

std::string data_where_text(const core::DataLocation& location) {
  const core::AppPlaces places = core::app_places(location);
  std::string out = fmt::format("Where your Tarnwick data lives ({}):\n", state_text(location.state));
  out += place_line("Your folder", location.folder, "");
  out += place_line("Database", location.database,
                    core::database_in_folder(location) ? ", hidden in your folder" : "", database_size(location.database));
  out += place_line("Sessions", places.sessions, "");
  out += place_line("App data", location.app_data, "");
  out += place_line("Photo store", places.attachments, "");
  out += place_line("Backups", places.backups, "");
  for (const fs::path& p : kept_after_moves(location.app_data)) {
    out += place_line("Kept after a move", p, ", removed after 30 days");
  }
  out += place_line("Start log", places.start_log, "");
  out += place_line("Window settings", places.desktop_json, "");
  out += place_line("Browser pairing", places.link, "");
  out += place_line("AI models", places.models, "");
  out += place_line("Pointer", location.location_file, "");
  if (location.app_choice) {
    for (const core::AccountProbe& p : location.app_choice->other_accounts) {
      out += fmt::format("  Another account, not opened: {}\n", core::display_path(p.folder));
    }
  }
  // The hint carries no line end of its own, so one is added here.
  if (auto hint = move_hint(location)) out += *hint + "\n";
  return out;
}

void cmd_data_where(bool json) {
  const core::DataLocation location = core::data_location();
  if (json) {
    print_result(data_where_json(location), true);
    return;
  }
  const std::string text = data_where_text(location);
  // Writes by length, so the text is never read as a format string.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tw::cli
