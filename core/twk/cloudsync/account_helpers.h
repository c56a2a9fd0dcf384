// Small helpers the account commands (login, logout, status, unlock) and the sync around
// commands share: the stored cloud session, the signs that the desktop app uses this data or owns
// the visible folder, the "last synced" wording, a one-line question on the terminal, the
// account's e-mail for display and the text form of the commands' results. None of them fails:
// anything missing gives the empty, negative or default answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/sync-client/cloud_client.h"
#include "core/sync-client/credential_items.h"
#include "core/tarnwick-core/locations/data_location.h"
#include "core/tarnwick-core/locations/data_paths.h"

namespace tw::cli {

// The name this computer registers under ("twk on …") is the cloud client's: one rule for
// every command.
using sync_client::device_name;

// Shows the link in the browser unless `no_browser` or TWK_NO_BROWSER (any value) is set; never
// waits and ignores failures (the link is already on the screen). The sign-in's opener.
void open_browser(std::string_view url, bool no_browser);

// The address ending the cloud gives accounts made without an e-mail (a reserved domain that
// never delivers mail): 16 bytes.
inline constexpr std::string_view kPlaceholderEmailSuffix = "@noemail.invalid";

// The stored cloud session: none when absent, when the store fails, or when it is only white
// space; otherwise the stored text unchanged.
std::optional<std::string> read_cloud_session(sync_client::SecretStore& store);

// The user record's "email" when it is a text and not the placeholder of an account without one.
std::optional<std::string> account_email_for_display(const json::Value& user);

using core::desktop_app_data_here;

// Whether the desktop app runs and owns the visible folder (a live ownership lock of the kind
// "desktop"). A data folder named by TW_DATA_DIR without TW_FOLDER has no visible folder: no.
bool desktop_app_running(const core::DataLocation& location);

// "never", "just now" (within 59,999 ms, the future included), "{n} minutes ago", "{n} hours
// ago" or "{n} days ago", all rounded down, the unit always plural.
std::string time_ago_text(std::optional<int64_t> last_ms, int64_t now_ms);
std::string time_ago_text(std::optional<int64_t> last_ms);

// Asks one line: none at once (nothing written) when `in_terminal` is false; else writes the
// question as given, flushes, and gives the line read, trimmed (none when the read fails).
std::optional<std::string> ask_line_from(std::string_view question, bool in_terminal, std::istream& in,
                                         std::ostream& err);
// The same on standard input and standard error.
std::optional<std::string> ask_line(std::string_view question);

// The text an account command prints: with `json` the print_result form; a text member "line"
// alone; else the login summary ("Signed in as …", "Your folder: …", then "syncs", "sizes",
// "leave" and "next" when they are texts). Every line ends with a line end.
std::string account_result_text(const json::Value& result, bool json);
void print_account_result(const json::Value& result, bool json, std::FILE* out = stdout);

}  // namespace tw::cli
