/*
 * Builds one JSON object about how this computer syncs from the engine, the local sync state, the
 * secret store and files in the app data folder. cloud_status reads most sources into locals first
 * and then fills the members, while the end-to-end status, the device record and any sizes taken
 * from disk are read during the filling. Small helpers turn each source into a value or a default.
 * There is no error result: a source that gives nothing shows up as null, zero, false, an empty
 * list or a fallback text.
 */
#include "core/twk/cloudsync/cloud_status.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/json/tree.h"
#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/platform/user_folders.h"
#include "core/schema/unicode_text.h"
#include "core/sync-client/local_state.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/query.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/twk/cloudsync/account_helpers.h"
#include "core/twk/data/data_where.h"

namespace tw::cli {

namespace {

constexpr std::string_view kLockedDeviceText = "locked: run twk unlock, or approve this computer on another device";
constexpr std::string_view kKeysRenewedText =
    "needs the key again (the keys changed on another device): run twk unlock, or approve this computer on another "
    "device";

// Sizes arrive signed but are shown unsigned; without the clamp, -1 would turn into
// 18446744073709551615 bytes.
uint64_t non_negative(int64_t value) { return value < 0 ? 0 : static_cast<uint64_t>(value); }

// A failed query and an answer of another kind both give none, and cloud_status then measures the
// files on disk instead.
std::optional<core::StorageFacts> status_storage_facts(core::Engine& engine) {
  // Read as the person: the AI permissions must not hide files from the one who owns them.
  auto answer = core::host_query(engine, core::Actor::user(engine.device_id()), core::Query(core::StorageQuery{}));
  if (!answer) return std::nullopt;
  if (auto* storage = std::get_if<core::StorageAnswer>(&*answer)) return std::move(storage->facts);
  return std::nullopt;
}

// A default json::Value is null, so an absent text still keeps its key in the object.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

// A null pointer and a status that is off give the same short object; the counts and "thisDevice"
// appear only when end-to-end is on.
json::Value end_to_end_value(const core::E2eStatus* status) {
  json::Value out;
  if (!status || !status->on) {
    out.set("on", false);
    return out;
  }
  out.set("on", true);
  out.set("parkedLines", status->parked_lines);
  out.set("waitingLines", status->waiting_lines);
  out.set("waitingParts", status->waiting_parts);
  std::string_view device = "unlocked";
  // Locked is tested first, so a device that is locked and whose keys also changed reads as
  // locked. The renewed-keys text is left for a device that is unlocked under keys that have since
  // changed.
  if (!status->unlocked) {
    device = kLockedDeviceText;
  } else if (status->keys_changed) {
    device = kKeysRenewedText;
  }
  out.set("thisDevice", device);
  return out;
}

// Divides by 1024 * 1024: 1572864 bytes give "1.5 MB", while 10000 bytes round down to "0.0 MB".
// cloud_status therefore puts the exact count beside the files and text sizes.
std::string megabytes_text(uint64_t bytes) {
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'048'576.0);
}

json::Value read_device_record(const std::filesystem::path& app_data) {
  std::ifstream file(app_data / kDeviceRecordFileName, std::ios::binary);
  if (!file) return json::Value();
  std::stringstream text;
  // Inserting an empty file adds no characters and sets the fail bit on text, not on file, so an
  // empty record goes on to the parser, which rejects it.
  text << file.rdbuf();
  if (file.bad()) return json::Value();
  // The tree points into the text it was parsed from, so the text must outlive it.
  const std::string bytes = text.str();
  auto tree = json::Tree::parse(bytes);
  if (!tree) return json::Value();
  return tree->to_value(tree->root());
}

// Does not look at keys_changed, so a device whose keys were renewed elsewhere is still "unlocked"
// here; end_to_end_value tells the two apart.
std::string e2e_state_word(core::Engine& engine) {
  auto status = engine.read_e2e_status();
  if (!status || !status->on) return "off";
  return status->unlocked ? "unlocked" : "locked";
}

std::string device_display_name() {
  if (auto name = platform::computer_name()) {
    // trimmed points into name, so the text is built before name goes out of scope. A name of
    // blanks only counts as no name.
    std::string_view trimmed = schema::trim_unicode_space(*name);
    if (!trimmed.empty()) return "Tarnwick on " + std::string(trimmed);
  }
  return "This computer";
}

json::Value cloud_status(core::Engine& engine, const SyncSurroundings& around) {
  const core::DataLocation location = around.location ? around.location() : core::data_location();
  auto status = engine.read_sync_status();
  // Being enabled is not enough: a base must be there too, and a status that could not be read
  // counts as not syncing.
  const bool syncing = status && status->enabled && status->base;
  const std::filesystem::path& app_data = engine.app_data();
  const sync_client::Local local = sync_client::load_local(app_data, engine.device_id());
  std::shared_ptr<sync_client::SecretStore> store =
      around.secret_store ? around.secret_store(engine) : sync_client::make_secret_store(engine);
  // Says only that a stored session was found. It is independent of syncing: a computer can be set
  // to sync and still be signed out.
  const bool signed_in = read_cloud_session(*store).has_value();
  const std::optional<core::StorageFacts> facts = status_storage_facts(engine);
  const bool app_here = desktop_app_data_here(app_data);
  const bool app_running = desktop_app_running(location);
  const int64_t now = platform::clock_or_system(around.clock).now_ms();

  // The object orders its keys itself, so the set calls may come in any order: "heldBack" is set
  // before "filesBytes" yet is listed after it.
  json::Value out;
  std::optional<std::string> account;
  // The e-mail wins over the name only when account_email_for_display accepts it. An address
  // ending in kPlaceholderEmailSuffix falls through to accountName, and with no name either the
  // account is null.
  if (local.accountEmail && account_email_for_display(json::Value(json::Object{{"email", *local.accountEmail}}))) {
    account = local.accountEmail;
  } else if (local.accountName) {
    account = local.accountName;
  }
  out.set("account", optional_text(account));
  out.set("appData", app_data.string());
  out.set("database", engine.folder().string());
  out.set("databaseFile", facts ? optional_text(facts->database_path) : json::Value());
  json::Value desktop;
  desktop.set("here", app_here);
  desktop.set("running", app_running);
  out.set("desktopApp", std::move(desktop));

  const json::Value record = read_device_record(app_data);
  // The record may be null or another JSON type, so find runs only on an object. record_name
  // points into record, which has to stay alive while it is used.
  const json::Value* record_name = record.is_object() ? record.find("name") : nullptr;
  if (record_name && record_name->is_string()) {
    out.set("device", record_name->as_string());
  } else {
    out.set("device", app_here ? device_display_name() : device_name());
  }
  out.set("deviceId", engine.device_id());
  {
    // e2e has to outlive the call, because end_to_end_value reads it through a pointer.
    auto e2e = engine.read_e2e_status();
    out.set("endToEnd", end_to_end_value(e2e ? &*e2e : nullptr));
  }

  uint64_t files_bytes = 0;
  // The engine's own figure is preferred; the Attachments folder is measured only when the facts,
  // or their files_here part, are missing.
  if (facts && facts->files_here) {
    files_bytes = non_negative(facts->files_here->bytes);
  } else {
    files_bytes = tree_size(app_data / "Attachments");
  }
  out.set("files", megabytes_text(files_bytes));
  {
    // Lines of other devices this device refused: they and the lines behind them wait, so the
    // person learns whose changes are missing here and why.
    json::Array held_back;
    // Without a status the list stays empty, so "heldBack" is an array in either case and never
    // null.
    if (status) {
      for (const core::sync::HeldBack& held : status->held_back) {
        json::Value one;
        one.set("device", held.device);
        one.set("line", held.n);
        one.set("lines", held.lines);
        one.set("problem", held.reason);
        one.set("reason", held_back_reason(held));
        held_back.push_back(std::move(one));
      }
    }
    out.set("heldBack", json::Value(std::move(held_back)));
  }
  out.set("filesBytes", files_bytes);
  // A count of zero gives null just as missing facts do, so an object here means at least one
  // file.
  if (facts && facts->files_not_here && facts->files_not_here->count > 0) {
    json::Value cloud_only;
    cloud_only.set("count", facts->files_not_here->count);
    cloud_only.set("size", megabytes_text(non_negative(facts->files_not_here->bytes)));
    out.set("filesOnlyInCloud", std::move(cloud_only));
  } else {
    out.set("filesOnlyInCloud", json::Value());
  }
  const bool no_folder = location.found_by == core::FoundBy::DataDirEnv && !platform::env_var("TW_FOLDER");
  out.set("folder", no_folder ? json::Value() : json::Value(location.folder.string()));
  out.set("lastSynced", time_ago_text(local.lastSyncedAt, now));
  out.set("lastSyncedAt", local.lastSyncedAt ? json::Value(*local.lastSyncedAt) : json::Value());

  std::string_view leave = "nothing to leave: this computer is not syncing";
  // The app's data decides before syncing does: where it is present, leaving is done in the app
  // even if twk is the one syncing.
  if (app_here) {
    leave = "in the Tarnwick app: Settings → Devices (twk uses the app's data and sign-in)";
  } else if (syncing) {
    leave = "twk logout (takes this computer off your account and deletes its copy here)";
  }
  out.set("leave", leave);
  out.set("removed", local.removed);
  out.set("signedIn", signed_in);
  out.set("stopped", status ? optional_text(status->halted) : json::Value());

  std::string_view sync = "twk syncs (before each command; live while twk mcp or twk sync runs)";
  // The order matters. Not syncing hides the other states, and a running app is tested before the
  // sign-in, so with the app running and no stored session the text names the app instead of
  // asking for a login.
  if (!syncing) {
    sync = "not syncing";
  } else if (app_running) {
    sync = "the desktop app syncs (it is running)";
  } else if (!signed_in) {
    sync = "signed out: run twk login";
  }
  out.set("sync", sync);

  const uint64_t text_bytes = facts ? non_negative(facts->text_bytes)
                                    : files_size_with_wal(engine.folder(), {"main.sqlite", "locked.sqlite",
                                                                            "vectors.sqlite"});
  out.set("text", megabytes_text(text_bytes));
  out.set("textBytes", text_bytes);
  // An unread status shows 0, which looks the same as having nothing left to send.
  out.set("waitingToSend", status ? status->waiting : uint64_t{0});
  return out;
}

}  // namespace tw::cli
