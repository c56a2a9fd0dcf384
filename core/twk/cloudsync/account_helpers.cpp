/*
 * Gives the account commands their answers about the session, the desktop app and elapsed time,
 * and turns a command's JSON result into text. Stored or parsed input is checked for presence and
 * type before use, and a failed check ends in an empty optional, false or a default word, not in
 * an error. Terminal and clock access sit in thin wrappers around functions that take the streams
 * or the time as arguments, which lets tests drive the logic directly.
 */
#include "core/twk/cloudsync/account_helpers.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "core/folder/disk/owner_lock.h"
#include "core/folder/worker/requests.h"
#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/platform/terminal.h"
#include "core/schema/unicode_text.h"
#include "core/sync-client/sign_in.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {

std::optional<std::string> read_cloud_session(sync_client::SecretStore& store) {
  sync_client::CredentialRead read = store.get(sync_client::kSessionItemName);
  // The first test catches a store that failed, the second an item that is not there; callers
  // cannot tell the two apart.
  if (!read || !*read) return std::nullopt;
  // Trimming serves only this test. The text returned keeps its outer white space.
  if (schema::trim_unicode_space(**read).empty()) return std::nullopt;
  return std::move(**read);
}

std::optional<std::string> account_email_for_display(const json::Value& user) {
  const json::Value* email = user.is_object() ? user.find("email") : nullptr;
  if (!email || !email->is_string()) return std::nullopt;
  const std::string& text = email->as_string();
  // A text that is exactly the suffix counts as a placeholder too. An empty e-mail is not one and
  // is returned as an empty string.
  if (text.size() > kPlaceholderEmailSuffix.size() - 1 && text.ends_with(kPlaceholderEmailSuffix)) {
    return std::nullopt;
  }
  return text;
}


bool desktop_app_running(const core::DataLocation& location) {
  // Answers before any lock is read, so a lock in location.folder does not count in this case.
  if (location.found_by == core::FoundBy::DataDirEnv && !platform::env_var("TW_FOLDER")) return false;
  const std::optional<folder::OwnerLock> lock = folder::read_owner_lock(location.folder);
  return lock && lock->owner == folder::OwnerKind::Desktop;
}

std::string time_ago_text(std::optional<int64_t> last_ms, int64_t now_ms) {
  if (!last_ms) return "never";
  const int64_t now = now_ms < 0 ? 0 : now_ms;
  // Future times end here, which also keeps the subtraction below from going under zero.
  if (*last_ms >= now) return "just now";
  // Taken in unsigned arithmetic: the true difference of any two stored times fits there, so a
  // time far in the past cannot wrap into a wrong word.
  const uint64_t diff = static_cast<uint64_t>(now) - static_cast<uint64_t>(*last_ms);
  if (diff <= 59'999) return "just now";
  const uint64_t secs = diff / 1000;
  // One of a unit reads "1 minute ago", not "1 minutes ago".
  auto ago = [](uint64_t count, std::string_view unit) {
    return fmt::format("{} {}{} ago", count, unit, count == 1 ? "" : "s");
  };
  // The limits are in milliseconds and the counts round down: 90,000 ms is 90 s, and 90 / 60 gives
  // "1 minute ago". At 3,599,999 ms it is 3,599 / 60, so 59 minutes.
  if (diff <= 3'599'999) return ago(secs / 60, "minute");
  // Days are tested before hours, so the last line is left with 1 to 23 hours.
  if (diff > 86'399'999) return ago(secs / 86'400, "day");
  return ago(secs / 3'600, "hour");
}

std::string time_ago_text(std::optional<int64_t> last_ms) { return time_ago_text(last_ms, platform::wall_clock_ms()); }

std::optional<std::string> ask_line_from(std::string_view question, bool in_terminal, std::istream& in,
                                         std::ostream& err) {
  // Returns before touching either stream, so a script's piped input is not consumed and no
  // question is printed.
  if (!in_terminal) return std::nullopt;
  err << question;
  err.flush();
  std::string line;
  // End of input gives none, while a bare Enter gives an empty string; callers can tell "no
  // answer" from "empty answer".
  if (!std::getline(in, line)) return std::nullopt;
  return std::string(schema::trim_unicode_space(line));
}

std::optional<std::string> ask_line(std::string_view question) {
  // The question goes to standard error, which keeps standard output free for the command's
  // result.
  return ask_line_from(question, platform::is_terminal(STDIN_FILENO), std::cin, std::cerr);
}

void open_browser(std::string_view url, bool no_browser) { sync_client::open_browser(url, no_browser); }

namespace {
// Falls back when the value is not an object, the member is absent or it is not a text, so a null
// folder reads like a missing one.
std::string text_member_or(const json::Value& value, std::string_view key, std::string_view otherwise) {
  const json::Value* member = value.is_object() ? value.find(key) : nullptr;
  return member && member->is_string() ? member->as_string() : std::string(otherwise);
}
}  // namespace

std::string account_result_text(const json::Value& result, bool json) {
  if (json) return result_text(result, true);
  // A text "line" replaces the whole summary, whatever other members the result has.
  if (const json::Value* line = result.is_object() ? result.find("line") : nullptr; line && line->is_string()) {
    return line->as_string() + "\n";
  }
  std::string out = fmt::format("Signed in as {}. This computer is \"{}\".\n", text_member_or(result, "account", "you"),
                                text_member_or(result, "device", ""));
  // No folder chosen (the data folder named by TW_DATA_DIR has none): no empty line for it.
  if (std::string folder = text_member_or(result, "folder", ""); !folder.empty()) {
    out += fmt::format("Your folder: {}\n", folder);
  }
  // This list fixes the order of the printed lines; the order of members in the result has no
  // influence.
  for (std::string_view key : {"syncs", "sizes", "leave", "next"}) {
    const json::Value* member = result.is_object() ? result.find(key) : nullptr;
    if (member && member->is_string()) out += member->as_string() + "\n";
  }
  return out;
}

void print_account_result(const json::Value& result, bool json, std::FILE* out) {
  // JSON goes straight to print_result(), so account commands and tool commands share one JSON
  // form.
  if (json) {
    print_result(result, true, out);
    return;
  }
  const std::string text = account_result_text(result, false);
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace tw::cli
