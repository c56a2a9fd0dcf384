/*
 * Signs this computer in to an account and sets up what syncing needs here. cmd_login first
 * settles where the data lives, making the visible folder if there is none, then the update and
 * report choices, and only then opens the engine. The engine's state decides between reporting an
 * existing sign-in, signing in again and joining afresh. After the browser sign-in it stores the
 * session, local state and device record, and prints a result. The order matters: the engine opens
 * on the location settled before it, and refusals come before the sign-in.
 */
#include "core/twk/cloudsync/login.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

#include "core/json/write.h"
#include "core/platform/clock.h"
#include "core/platform/secret_store.h"
#include "core/sync-client/credential_items.h"
#include "core/sync-client/folder_choice.h"
#include "core/sync-client/local_state.h"
#include "core/sync-client/sign_in.h"
#include "core/sync-client/update_choice.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_location.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/sync/join.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/cloudsync/account_helpers.h"
#include "core/twk/cloudsync/cloud_status.h"
#include "core/twk/cloudsync/logout.h"
#include "core/twk/cloudsync/sync_around.h"
#include "core/twk/health/health_state.h"

namespace fs = std::filesystem;

namespace tw::cli {

json::Value already_signed_in_result(bool app_data_here) {
  json::Object members;
  members.emplace_back("already", json::Value(true));
  members.emplace_back("line", json::Value(std::string(app_data_here ? kAppSignedInLine : kAlreadySignedInLine)));
  members.emplace_back("ok", json::Value(true));
  return json::Value(std::move(members));
}

// Device and name go through json::to_text, so a quote or backslash in a computer's name is
// escaped. The doubled braces are how fmt writes a single one.
std::string device_record_text(std::string_view device, std::string_view name, bool made_folder, int64_t at_ms) {
  // Members in the order people read them, which a JSON object value would sort away.
  return fmt::format("{{\n  \"version\": 1,\n  \"device\": {},\n  \"name\": {},\n  \"madeFolder\": {},\n  \"at\": {}\n}}",
                     json::to_text(json::Value(std::string(device))), json::to_text(json::Value(std::string(name))),
                     made_folder ? "true" : "false", at_ms);
}

void write_device_record(const fs::path& app_data, std::string_view device, std::string_view name, bool made_folder,
                         int64_t at_ms) {
  const fs::path path = app_data / kDeviceRecordFile;
  std::error_code ec;
  // An existing record keeps its "madeFolder": it tells a later logout whether the first login
  // made the visible folder.
  if (!made_folder && fs::exists(path, ec)) return;
  // This point is reached when there is no record yet or when this login made the folder; in the
  // second case an older record is replaced whole.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << device_record_text(device, name, made_folder, at_ms);
}

bool device_record_made_folder(const fs::path& app_data) {
  // Only a stored true counts. A record that is no object, lacks the member or holds another type
  // there reads as false, so a damaged record never claims that login made the folder.
  const json::Value record = read_device_record(app_data);
  const json::Value* made = record.is_object() ? record.find("madeFolder") : nullptr;
  return made && made->is_bool() && made->as_bool();
}

namespace {

EngineError refused_login(std::string message, std::string fix) {
  return EngineError::make(ErrorCode::Refused, std::move(message), std::move(fix));
}

void write_join_marker(const fs::path& app_data, int64_t at_ms) {
  std::ofstream out(app_data / kJoinMarkerFile, std::ios::binary | std::ios::trunc);
  out << fmt::format("{{\"version\":1,\"at\":{}}}", at_ms);
}

void remove_join_marker(const fs::path& app_data) {
  // The error_code form keeps remove from throwing, so a marker that is already gone or cannot be
  // deleted does not end the login.
  std::error_code ec;
  fs::remove(app_data / kJoinMarkerFile, ec);
}

// Where the visible folder goes when there is no data yet, and the folder made there.
Result<fs::path> choose_and_make_folder(const LoginOptions& options, const core::DataLocation& location) {
  // The default stands when --yes is given without --folder, when no answer can be read, or when
  // the answer is empty. With --folder nothing is asked.
  const fs::path fallback = core::home_folder() / "Tarnwick";
  fs::path chosen = fallback;
  if (options.folder) {
    chosen = *options.folder;
    // An empty --folder is left as it is and is refused by the path check below. A relative one is
    // taken from the current directory, so "Tarnwick" run in /home/you becomes /home/you/Tarnwick.
    if (!chosen.empty()) {
      std::error_code ec;
      fs::path absolute = fs::absolute(chosen, ec);
      if (!ec) chosen = std::move(absolute);
    }
  } else if (!options.yes) {
    if (auto answer = ask_line(fmt::format("Where should your Tarnwick folder go? [{}]: ", fallback.string()));
        answer && !answer->empty()) {
      // A path pasted with quotes around it loses them: "D:\My Data" becomes D:\My Data. An answer
      // made of quotes alone ends up empty and is refused below; it does not fall back to the
      // default.
      std::string text = *answer;
      while (!text.empty() && text.front() == '"') text.erase(text.begin());
      while (!text.empty() && text.back() == '"') text.pop_back();
      chosen = text;
    }
  }
  if (!chosen.has_parent_path() || !chosen.has_filename()) {
    return fail(refused_login(fmt::format("{} cannot be your Tarnwick folder.", chosen.string()),
                              "Pass a full path, for example --folder C:\\Users\\you\\Tarnwick."));
  }
  auto made = sync_client::make_chosen_folder(chosen.parent_path().string(), chosen.filename().string(),
                                              location.app_data, location.location_file);
  if (!made) return fail(refused_login(made.error(), "Pick another place with --folder."));
  return *made;
}

// The automatic-updates choice: given, kept from before, or the default (on).
bool settle_update_choice(const LoginOptions& options) {
  if (options.auto_update) {
    (void)sync_client::save_update_choice(*options.auto_update, "twk login");
    // The given choice is returned whether or not it could be saved, so the notice printed by this
    // login follows what the person asked for.
    return *options.auto_update;
  }
  return sync_client::read_update_choice().automatic;
}

// The problem-report choice given on the command line is kept, as `twk health on|off` keeps it;
// without the option the current choice stands.
bool settle_reports_choice(const LoginOptions& options) {
  if (options.reports) {
    health::save_reports_choice(*options.reports);
    return *options.reports;
  }
  return health::reports_choice_on();
}

}  // namespace

Result<void> cmd_login(const LoginOptions& options) {
  const core::DataLocation location = core::data_location();
  // A lost location is refused first, before a new folder could be made beside data that is only
  // out of reach.
  if (location.state.kind == core::LocationState::Kind::Lost) {
    return fail(refused_login(location.state.message, "Open the Tarnwick app, or fix ~/.tarnwick/location.json."));
  }
  bool made_folder = false;
  // A data folder named through the environment counts as settled even when the state is not
  // Ready, so no visible folder is made for it.
  if (location.state.kind == core::LocationState::Kind::Ready || location.found_by == core::FoundBy::DataDirEnv) {
    if (options.folder && !core::main_db_in_folder(location.database)) {
      return fail(refused_login("Your Tarnwick folder is already chosen on this computer.",
                                "Run `twk data where` to see it."));
    }
  } else {
    auto made = choose_and_make_folder(options, location);
    if (!made) return fail(std::move(made.error()));
    made_folder = true;
    std::fputs(fmt::format("twk: made your Tarnwick folder at {}\n", made->string()).c_str(), stderr);
  }
  const bool auto_update = settle_update_choice(options);
  const bool reports = settle_reports_choice(options);
  // With --json only these notices are left out; the choices themselves were already settled
  // above.
  if (!options.json) {
    std::fputs(fmt::format("twk: {}\ntwk: problem reports {}.\n",
                           auto_update ? "Automatic updates: on. twk gets a new version by itself and tells you each "
                                         "time."
                                       : "Automatic updates: off. twk tells you when a new version is out; nothing is "
                                         "downloaded until you run twk update.",
                           reports ? "on (no text, titles or names)" : "off")
                   .c_str(),
               stderr);
  }

  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  auto status = engine->read_sync_status();
  if (!status) return fail(std::move(status.error()));
  // The location is read again because the one from the start may predate the folder made above.
  // The paths used from here on come from this reading.
  const core::DataLocation here = core::data_location();
  std::shared_ptr<sync_client::SecretStore> store = sync_client::make_secret_store(*engine);
  const std::optional<std::string> session = read_cloud_session(*store);

  // True means that this computer joins the account for the first time, which is allowed only when
  // its data is empty. It turns false when sync is already enabled but the session or the base is
  // missing, and then the sign-in renews an existing connection.
  bool fresh_join = true;
  if (status->enabled) {
    // With both a session and a base there is nothing left to do, so the command succeeds here
    // without loading a key or opening a browser.
    if (session && status->base) {
      print_account_result(already_signed_in_result(desktop_app_data_here(here.app_data)), options.json);
      return {};
    }
    fresh_join = false;
  } else {
    auto counts = engine->local_data_counts();
    if (!counts) return fail(std::move(counts.error()));
    // Data that does not sync yet is not joined to an account from here; the refusal comes before
    // a key is made or a marker written.
    if (!counts->empty) {
      return fail(refused_login("This computer already has a Tarnwick account that does not sync.",
                                "Turn on Cloud Sync in the Tarnwick app on this computer (Settings → Data sync), or "
                                "run twk with another TW_DATA_DIR."));
    }
  }

  const std::string device = engine->device_id();
  auto key = sync_client::load_or_make_sync_key(*store, device);
  if (!key) return fail(std::move(key.error()));
  // The key moves into the round, which is why the sign-in below takes its signer from round.key.
  RoundClient round = client_for_engine(*engine, std::move(*key), std::nullopt);
  platform::Clock& clock = round.client->clock();

  // The sign-in keeps the session in the credential store's own form; the command line's items
  // are scoped to this data folder, so the session is copied under the scoped name once known.
  platform::SecretStore credentials = platform::SecretStore::for_current_user();
  // The marker lies in the data folder for as long as a first join is under way. It is removed
  // before the result is looked at, so a failed sign-in clears it too and it stays only if the
  // program ends in between.
  if (fresh_join) write_join_marker(here.app_data, clock.now_ms());
  auto user = sync_client::browser_sign_in(sync_client::AccountSignIn{
      .engine = *engine,
      .client = *round.client,
      .store = credentials,
      .signer = *round.key,
      .fresh_join = fresh_join,
      .no_browser = options.no_browser,
      .err = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
      }});
  if (fresh_join) remove_join_marker(here.app_data);
  if (!user) return fail(std::move(user.error()));
  if (auto signed_in = round.client->current_session()) {
    // Kept once, under this folder's name: a copy under the bare name would outlive a logout.
    if (store->set(sync_client::session_item_name(sync_client::kAppIdentifier), *signed_in)) {
      (void)credentials.remove(sync_client::kCredentialService,
                               sync_client::cloud_session_item(sync_client::kCredentialService));
    }
  }

  // The state is loaded and then changed, so fields that login does not set keep their earlier
  // values. Clearing removed matters for a device that was marked so before it signed in again.
  sync_client::Local local = sync_client::load_local(here.app_data, device);
  local.device = device;
  local.lastSyncedAt = clock.now_ms();
  local.removed = false;
  const json::Value* name = user->is_object() ? user->find("name") : nullptr;
  local.accountName = name && name->is_string() ? std::optional<std::string>(name->as_string()) : std::nullopt;
  local.accountEmail = account_email_for_display(*user);
  (void)sync_client::save_local(local, here.app_data);
  write_device_record(here.app_data, device, device_name(), made_folder, clock.now_ms());
  write_folder_after_sync(*engine);

  const core::DataLocation after = core::data_location();
  json::Object members;
  // The email is preferred, then the name. With neither, the member is null instead of absent, so
  // a reader of the JSON finds "account" in every case; "folder" below works the same way.
  if (local.accountEmail) {
    members.emplace_back("account", json::Value(*local.accountEmail));
  } else if (local.accountName) {
    members.emplace_back("account", json::Value(*local.accountName));
  } else {
    members.emplace_back("account", json::Value());
  }
  members.emplace_back("database", json::Value(after.database.string()));
  members.emplace_back("device", json::Value(device_name()));
  members.emplace_back("endToEnd", json::Value(e2e_state_word(*engine)));
  if (auto folder = chosen_visible_folder(after)) {
    members.emplace_back("folder", json::Value(folder->string()));
  } else {
    members.emplace_back("folder", json::Value());
  }
  members.emplace_back("leave", json::Value(std::string(
                                    "Leave: twk logout (takes this computer off your account and deletes its copy here)")));
  members.emplace_back("next", json::Value(std::string("Connect a coding agent: claude mcp add tarnwick -- twk mcp")));
  members.emplace_back("ok", json::Value(true));
  members.emplace_back("sizes", json::Value(std::string("See where it is and how big: twk status")));
  members.emplace_back("syncs", json::Value(std::string("It syncs with your other devices through Cloud Sync: around "
                                                        "each command, and every few seconds while `twk mcp` runs.")));
  print_account_result(json::Value(std::move(members)), options.json);
  return {};
}

}  // namespace tw::cli
