/*
 * Takes this computer off the sync account and deletes its local copy. The command first runs
 * checks that can each end it with nothing deleted, then settles the list of places to delete and
 * asks for a yes. Only after that does it leave the account, drop the stored credentials, close
 * the engine and delete files, in that order, so a failure at the account step returns while
 * credentials and files are still there. The deletion helpers don't stop at a path they cannot
 * delete: they add it to a shared list, which ends up in the final message.
 */
#include "core/twk/cloudsync/logout.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/folder/disk/records.h"
#include "core/platform/environment.h"
#include "core/platform/whole_file.h"
#include "core/sync-client/credential_items.h"
#include "core/sync-client/leave.h"
#include "core/sync-client/local_state.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_location.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/cloudsync/account_helpers.h"
#include "core/twk/cloudsync/cloud_status.h"
#include "core/twk/cloudsync/device_items.h"
#include "core/twk/cloudsync/sync_around.h"

namespace fs = std::filesystem;

namespace tw::cli {

bool device_already_removed(bool local_removed, const std::optional<std::string>& halted) {
  // Only the cloud's removal of this very device counts: "removedAhead" says another device was
  // removed while this one still holds its lines, and this device is still on the account.
  return local_removed || (halted && *halted == "removed");
}

bool made_by_twk(std::string_view name) {
  static constexpr std::array<std::string_view, 3> kDatabases = {"main.sqlite", "locked.sqlite", "vectors.sqlite"};
  for (std::string_view db : kDatabases) {
    if (name == db) return true;
    // The rest of the name must be exactly one of the three suffixes: "main.sqlite-wal" leaves
    // "-wal" and matches, while "main.sqlite.bak" leaves ".bak" and falls through to the exact
    // names below, which do not hold it.
    if (name.size() > db.size() && name.starts_with(db)) {
      const std::string_view suffix = name.substr(db.size());
      if (suffix == "-wal" || suffix == "-shm" || suffix == "-journal") return true;
    }
  }
  // Besides the databases: the engine's folders and key file, the locks twk and the engine take,
  // and the sync state files.
  static constexpr std::array<std::string_view, 12> kMade = {
      "sessions",       "backups",           "Attachments", "sync.json",  "twk-sync.lock",    "twk-device.json",
      "sync-join.json", "e2e-recovery.json", "locked.key",  "owner.lock", "automations.lock", "twk-open.lock"};
  return std::find(kMade.begin(), kMade.end(), name) != kMade.end();
}

void remove_or_note(std::vector<std::string>& left, const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  // A missing path sets ec too, so it is skipped without a note. symlink_status looks at a link
  // itself, so a dangling link still counts as present, and remove_all then deletes the link and
  // not its target.
  if (ec) return;
  fs::remove_all(path, ec);
  if (ec) left.push_back(path.string());
}

void remove_twk_files_or_note(std::vector<std::string>& left, const fs::path& folder) {
  std::error_code ec;
  (void)fs::symlink_status(folder, ec);
  if (ec) return;
  // Matches are gathered first and deleted after the loop, because whether a directory iterator
  // sees entries removed while it runs is unspecified.
  std::vector<fs::path> ours;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (made_by_twk(it->path().filename().string())) ours.push_back(it->path());
  }
  // A listing that broke off may have missed names, so nothing in the folder is deleted and the
  // folder as a whole is noted.
  if (ec) {
    left.push_back(folder.string());
    return;
  }
  for (const fs::path& path : ours) remove_or_note(left, path);
  // The folder itself goes only when nothing of the person's own stays in it.
  if (fs::is_empty(folder, ec) && !ec) {
    // remove, unlike remove_all, fails on a directory that is not empty, so a file that appears
    // after the check above is kept and the folder is noted instead.
    fs::remove(folder, ec);
    if (ec) left.push_back(folder.string());
  }
}

std::optional<fs::path> chosen_visible_folder(const core::DataLocation& location) {
  if (location.found_by == core::FoundBy::DataDirEnv && !platform::env_var("TW_FOLDER")) return std::nullopt;
  if (location.folder.empty()) return std::nullopt;
  return location.folder;
}

namespace {

json::Value logout_result(bool ok, std::string_view line) {
  json::Object members;
  members.emplace_back("line", json::Value(std::string(line)));
  members.emplace_back("ok", json::Value(ok));
  return json::Value(std::move(members));
}

// Returns success even when ok is false: a person who answers "no" gets a result line and exit
// status 0, not an error.
Result<void> print_logout_line(bool ok, std::string_view line, bool json) {
  print_account_result(logout_result(ok, line), json);
  return {};
}

EngineError refused_logout(std::string message, std::string fix) {
  return EngineError::make(ErrorCode::Refused, std::move(message), std::move(fix));
}

// Whether the answer is yes in any mix of cases.
bool answer_is_yes(std::string_view answer) {
  // The length check keeps the three indexes below in range and makes the match whole: "YES"
  // passes, "y" and "yes please" do not.
  if (answer.size() != 3) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return lower(answer[0]) == 'y' && lower(answer[1]) == 'e' && lower(answer[2]) == 's';
}

std::string places_text(const std::vector<fs::path>& places) {
  std::vector<std::string> shown;
  for (const fs::path& place : places) {
    const std::string text = place.string();
    // The database folder and the app data folder can be the same path, so each text is shown
    // once, at its first position.
    if (std::find(shown.begin(), shown.end(), text) == shown.end()) shown.push_back(text);
  }
  std::string out;
  for (const std::string& text : shown) out += fmt::format("  {}\n", text);
  return out;
}

std::string changes_text(uint64_t count) {
  return count == 1 ? std::string("1 change") : fmt::format("{} changes", count);
}

}  // namespace

// yes skips only the question. The refusals still apply under it, and one of them, for unsent
// changes on a removed device, exists only under it.
Result<void> cmd_logout(bool yes, bool json) {
  const core::DataLocation location = core::data_location();
  // Checked before the engine is opened, so a folder without a database ends here and does not
  // gain one.
  if (location.state.kind == core::LocationState::Kind::Lost || !core::main_db_in_folder(location.database)) {
    return print_logout_line(true, "twk is not signed in on this computer. Nothing to do.", json);
  }
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  if (desktop_app_data_here(location.app_data) || desktop_app_running(location)) {
    json::Object members;
    members.emplace_back("kept", json::Value(true));
    members.emplace_back("line", json::Value(std::string(
                                     "The Tarnwick app on this computer uses this data and this sign-in, so twk leaves "
                                     "both as they are. To remove this computer, use the app: Settings → Devices.")));
    members.emplace_back("ok", json::Value(true));
    print_account_result(json::Value(std::move(members)), json);
    return {};
  }
  auto status = engine->read_sync_status();
  if (!status) return fail(std::move(status.error()));
  if (!status->enabled || !status->base) return print_logout_line(true, kNotSignedInNothingChanged, json);

  const std::string device = engine->device_id();
  const sync_client::Local local = sync_client::load_local(location.app_data, device);
  // This one flag steers three later steps: a removed device skips the check for files that are
  // not here, has its unsent changes counted, and does not call the cloud to leave.
  const bool removed = device_already_removed(local.removed, status->halted);
  if (!removed) {
    const folder::FilesHere files_here = folder::read_files_here(location.app_data, platform::read_whole_file);
    if (auto away = folder::files_here_count(files_here)) {
      return fail(refused_logout(folder::files_not_here_text(*away),
                                 "Nothing was changed. Open the Tarnwick app, choose Settings → Storage → Files on "
                                 "this device → All files, let them come back, then run twk logout again."));
    }
  }
  std::shared_ptr<sync_client::SecretStore> store = sync_client::make_secret_store(*engine);
  const std::optional<std::string> session = read_cloud_session(*store);

  std::vector<fs::path> places;
  const json::Value record = read_device_record(location.app_data);
  const json::Value* made = record.is_object() ? record.find("madeFolder") : nullptr;
  // The visible folder is listed only when the device record holds madeFolder as a true boolean.
  // With no such record the folder is neither shown nor deleted.
  if (made && made->is_bool() && made->as_bool()) {
    if (auto folder = chosen_visible_folder(location)) places.push_back(*folder);
  }
  places.push_back(location.database);
  places.push_back(location.app_data);

  if (auto e2e = engine->read_e2e_status(); e2e && e2e->on) {
    std::fputs("This device holds a key. Do you still have your recovery words?\n", stderr);
  }
  // A device the cloud took off already cannot send what it still holds: deleting the copy loses
  // those changes, so the person is told how many and --yes alone does not do it.
  const uint64_t unsent = removed ? status->waiting : 0;
  // A device still on the account counts as 0 here whatever waiting says. With waiting at 1, a
  // removed device is told "1 change".
  if (unsent > 0) {
    std::fputs(fmt::format("This computer was removed from your account with {} that never reached it; logging out "
                           "deletes them.\n",
                           changes_text(unsent))
                   .c_str(),
               stderr);
    if (yes) {
      return fail(refused_logout(
          fmt::format("twk logout would delete {} that only this computer has.", changes_text(unsent)),
          "Nothing was changed. Copy what you need first (twk export), then run twk logout in a terminal and type "
          "yes."));
    }
  }
  if (!yes) {
    std::fputs(fmt::format("twk logout removes \"{}\" from your account and deletes the copy on this computer:\n{}"
                           "Your data stays in your account and on your other devices.\n",
                           device_name(), places_text(places))
                   .c_str(),
               stderr);
    std::fflush(stderr);
    const std::optional<std::string> answer = ask_line("Type yes to go on: ");
    // No answer, as without a terminal or at the end of input, is an error, while any word other
    // than yes ends normally with nothing changed.
    if (!answer) return fail(refused_logout("twk logout needs a yes.", "Run it in a terminal, or add --yes."));
    if (!answer_is_yes(*answer)) return print_logout_line(false, "Nothing was changed.", json);
  }

  if (!removed) {
    // The session matters only for a device still on the account; a removed one can finish logging
    // out without it.
    if (!session) {
      return fail(refused_logout("This computer is signed out, so twk cannot remove it from your account.",
                                 "Run `twk login` first, or remove it from another device: Settings → Devices."));
    }
    auto key = sync_client::load_or_make_sync_key(*store, device);
    if (!key) return fail(std::move(key.error()));
    RoundClient round = client_for_engine(*engine, std::move(*key), session);
    // Must succeed before anything below runs: the client is built from the session and sync key
    // that are deleted next.
    auto left_account = sync_client::leave_account(*engine, *round.client, *round.key);
    if (!left_account) return fail(std::move(left_account.error()));
  }

  store->remove(sync_client::sync_key_item_name(device));
  store->remove(sync_client::session_item_name(sync_client::kAppIdentifier));
  forget_e2e_keys(*store, device);
  // Closed before the deletions so that this process does not itself hold the database files open.
  engine->close();

  std::vector<std::string> left;
  const bool named_folder = location.found_by == core::FoundBy::DataDirEnv;
  for (const fs::path& place : places) {
    // The folder the person named with TW_DATA_DIR may hold files of their own: only what twk and
    // the engine made there goes, and the folder only when that leaves it empty. A visible folder
    // login made is twk's as a whole.
    const bool data_place = place == location.database || place == location.app_data;
    // A visible folder that is also a data place gets the selective deletion, so the person's own
    // files in a named folder stay.
    if (named_folder && data_place) {
      remove_twk_files_or_note(left, place);
    } else {
      remove_or_note(left, place);
    }
  }
  if (!named_folder) {
    std::error_code ec;
    fs::remove(location.location_file, ec);
  }

  json::Object members;
  json::Array left_values;
  for (const std::string& path : left) left_values.push_back(json::Value(path));
  // Leftover paths do not turn the result into a failure, since the device has already left the
  // account: ok stays true, and the paths appear both in this line and in "left".
  std::string line = left.empty() ? std::string(kSignedOutLine)
                                  : fmt::format("Signed out. This computer is off your account. Delete these by hand "
                                                "(a program still holds them): {}",
                                                fmt::join(left, ", "));
  members.emplace_back("left", json::Value(std::move(left_values)));
  members.emplace_back("line", json::Value(std::move(line)));
  members.emplace_back("ok", json::Value(true));
  print_account_result(json::Value(std::move(members)), json);
  return {};
}

}  // namespace tw::cli
