/*
 * Turns the update state into JSON text and back, and loads and saves it at a path. A change reads
 * the file, lets a callback edit the record in memory, builds the whole text again and replaces
 * the file. Parsing goes through the generic JSON reader, while writing goes key by key here, so a
 * new field also has to be added to update_state_text or the next save loses it.
 */
#include "core/twk/update/update_state.h"

#include <fmt/format.h>

#include "core/json/write.h"
#include "core/platform/atomic_file.h"
#include "core/platform/user_folders.h"
#include "core/platform/whole_file.h"
#include "core/twk/update/update_records_json.h"

namespace tw::update {
namespace {

void put_key(std::string& out, std::string_view key) {
  // The text starts as "{", so a size of 1 means no key has been written yet and no comma is due.
  if (out.size() > 1) out += ',';
  json::write_string(out, key);
  out += ':';
}

void put_text(std::string& out, std::string_view key, const std::optional<std::string>& value, bool always) {
  if (!value && !always) return;
  put_key(out, key);
  if (value) {
    json::write_string(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace

std::filesystem::path home_dot_folder() { return platform::home_folder() / ".tarnwick"; }
std::filesystem::path update_state_path() { return home_dot_folder() / kUpdateStateFileName; }

std::optional<Seen> parse_update_state(std::string_view text) {
  auto seen = json::from_text<Seen>(text);
  if (!seen) return std::nullopt;
  return std::move(*seen);
}

std::string update_state_text(const Seen& state) {
  // Written by hand rather than by the record's description: notedAt is left out when 0, and the
  // staged entry keeps its own key order.
  std::string out = "{";
  put_key(out, "checkedAt");
  json::write_uint(out, state.checkedAt);
  put_text(out, "latest", state.latest, true);
  put_text(out, "notes", state.notes, false);
  put_text(out, "minSupported", state.minSupported, false);
  put_text(out, "skip", state.skip, false);
  if (state.staged) {
    put_key(out, "staged");
    json::write_json(out, *state.staged);
  }
  if (state.updated) {
    put_key(out, "updated");
    json::write_json(out, *state.updated);
  }
  put_text(out, "failed", state.failed, false);
  if (state.notedAt != 0) {
    put_key(out, "notedAt");
    json::write_uint(out, state.notedAt);
  }
  out += '}';
  return json::indent_json(out);
}

Seen read_update_state(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return {};
  return parse_update_state(*text).value_or(Seen{});
}

void write_update_state(const std::filesystem::path& path, const Seen& state) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temp = path;
  // replace_extension swaps ".json" and adds the dot itself: for process 42, "twk-update.json"
  // becomes "twk-update.json.42.tmp". The name stays in the target's folder, and the process id
  // keeps two processes off the same temporary file.
  temp.replace_extension(fmt::format("json.{}.tmp", platform::current_process_id()));
  (void)platform::replace_file_atomically(path, temp, update_state_text(state), platform::FileAccess::Shared);
}

Seen change_update_state(const std::function<void(Seen&)>& change) {
  const std::filesystem::path path = update_state_path();
  Seen state = read_update_state(path);
  // If the callback throws, the write is not reached and the file keeps its old content.
  change(state);
  write_update_state(path, state);
  return state;
}

}  // namespace tw::update
